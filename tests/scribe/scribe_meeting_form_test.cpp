/*
 * Checks the meeting form from parsing its JSON up to the requests it sends. scribeReadMeetingForm
 * turns JSON into a plain state, scribeMeetingFormError judges that state, and the time sheet
 * edits start and end as minutes of one day. ScribeMeetingFormModel holds such a state, and its
 * save and compose calls go through a ScribeClient to a fake HTTPS server. Sent bodies are
 * compared as exact text, so key order counts, and an answer must be routed before the call that
 * needs it.
 */
#include "core/json_object.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_meeting_form.h"
#include "scribe/scribe_meeting_form_model.h"
#include "support/fake_clock.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

QDateTime formAt(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

Json formJson(const char* text) { return Json::parse(text); }

TEST(ScribeMeetingFormTest, RecordAndComposeReadingsDifferOnlyOnUnreadableIds)
{
    // The ids cover the awkward forms: 12.9 is cut to 12 and so meets the later 12, where one
    // entry remains at the first place with the later name. The Record reading keeps an entry with
    // id 0 and the negative id; Compose drops both. With no end given, the end is one hour after
    // the start, 15:00 for 14:00.
    const Json source = formJson(R"({"title":"周会","location":3,"meetingTime":"2025-03-18 14:00:00",
        "participants":[{"staffId":"abc","name":"张三"},{"staffId":12.9,"name":"李四"},{"staffId":"7"},5,
                        {"staffId":12,"name":"李四四"},{"staffId":-3,"name":"负"}]})");
    const ScribeMeetingFormState record = scribeReadMeetingForm(source, ScribeMeetingReading::Record);
    EXPECT_EQ(record.title, u"周会"_s);
    EXPECT_EQ(record.location, u"3"_s);
    EXPECT_EQ(record.start, formAt("2025-03-18T14:00:00"));
    EXPECT_EQ(record.end, formAt("2025-03-18T15:00:00"));
    EXPECT_EQ(scribeMeetingTimeLabel(*record.start, record.end), u"2025-03-18 14:00-15:00"_s);
    const QList<ScribeParticipant> fromRecord { { 0, QString() }, { 12, u"李四四"_s }, { 7, QString() }, { -3, u"负"_s } };
    EXPECT_EQ(record.participants.list(), fromRecord);

    const ScribeMeetingFormState composed = scribeReadMeetingForm(source, ScribeMeetingReading::Compose);
    const QList<ScribeParticipant> fromCompose { { 12, u"李四四"_s }, { 7, QString() } };
    EXPECT_EQ(composed.participants.list(), fromCompose);

    const ScribeMeetingFormState empty = scribeReadMeetingForm(Json::object(), ScribeMeetingReading::Compose);
    EXPECT_TRUE(empty.title.isEmpty());
    EXPECT_FALSE(empty.start);
    EXPECT_FALSE(empty.end);
    EXPECT_TRUE(empty.autoSend);
}

TEST(ScribeMeetingFormTest, AutoSendIsOffOnlyForFalseOrZero)
{
    // Only a boolean or numeric zero turns it off. The text "0" and null leave it on, like a
    // missing field.
    const std::pair<const char*, bool> cases[] = {
        { R"({"autoSend":false})", false },
        { R"({"autoSend":0})", false },
        { R"({"autoSend":0.0})", false },
        { R"({})", true },
        { R"({"autoSend":null})", true },
        { R"({"autoSend":"0"})", true },
        { R"({"autoSend":1})", true },
    };
    for (const auto& [json, on] : cases)
        EXPECT_EQ(scribeReadMeetingForm(formJson(json), ScribeMeetingReading::Record).autoSend, on) << json;
}

TEST(ScribeMeetingFormTest, ValidationNamesTheFirstBrokenRule)
{
    struct Case {
        const char* name;
        QString title;
        bool participant;
        const char* start;
        const char* end;
        bool editing;
        std::optional<QString> error;
    };
    // Each failing row breaks one rule, so its message can come from no other. Participants are
    // required for a booking but not when editing. A start may stand alone, but an end needs a
    // start that is strictly earlier, so equal times fail as well.
    const Case cases[] = {
        { "title and one participant, no time", u"周会"_s, true, nullptr, nullptr, false, std::nullopt },
        { "blank title", u"  "_s, true, nullptr, nullptr, false, u"请填写会议主题"_s },
        { "booking without participants", u"周会"_s, false, nullptr, nullptr, false, u"请至少选择 1 位参会人"_s },
        { "editing without participants", u"周会"_s, false, nullptr, nullptr, true, std::nullopt },
        { "end without start", u"周会"_s, true, nullptr, "2025-03-18T15:00:00", false, u"结束时间需要晚于开始时间"_s },
        { "end at the start", u"周会"_s, true, "2025-03-18T15:00:00", "2025-03-18T15:00:00", false, u"结束时间需要晚于开始时间"_s },
        { "start without end", u"周会"_s, true, "2025-03-18T15:00:00", nullptr, false, std::nullopt },
    };
    for (const Case& c : cases) {
        ScribeMeetingFormState state;
        state.title = c.title;
        if (c.participant)
            state.participants.set(5, u"王五"_s);
        if (c.start)
            state.start = formAt(c.start);
        if (c.end)
            state.end = formAt(c.end);
        EXPECT_EQ(scribeMeetingFormError(state, c.editing), c.error) << c.name;
    }
}

TEST(ScribeMeetingFormTest, InputsStopAtFiftyCharacters)
{
    const QString fifty = QString(u"会"_s).repeated(50);
    EXPECT_EQ(scribeLimitGraphemes(fifty + u"议"_s), fifty);
    // A flag is one character of two code points each.
    const QString flags = QString(u"🇨🇳"_s).repeated(51);
    // In UTF-16 a flag takes four units, so the 50 kept flags are 200 QChars. Cutting by QString
    // length would stop after 12 flags and split the next one.
    EXPECT_EQ(scribeLimitGraphemes(flags), QString(u"🇨🇳"_s).repeated(50));
    EXPECT_EQ(scribeLimitGraphemes(u"短"_s), u"短"_s);
}

TEST(ScribeTimeSheetTest, StepsAndClamps)
{
    const QDate today(2025, 3, 18);
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        bool stepEnd;
        int delta;
        int wantStart;
        int wantEnd;
    };
    // Wanted values are minutes from midnight: 840 is 14:00, 1440 is 24:00. At least 30 minutes
    // stay between start and end. Moving the start from 14:00 to 14:30 pushes an end of 14:30 to
    // 900, but at 23:30 there is no room left and the start stays. Steps add to the present value
    // without snapping to the half hour: 10:15 is 615 and becomes 645 or 585.
    const Case cases[] = {
        { "opening without times", nullptr, nullptr, false, 0, 840, 900 },
        { "start 23:30 plus stays", "2025-03-18T23:30:00", "2025-03-19T00:00:00", false, 30, 1410, 1440 },
        { "start pushes the end", "2025-03-18T14:00:00", "2025-03-18T14:30:00", false, 30, 870, 900 },
        { "end minus stops 30 after the start", "2025-03-18T14:00:00", "2025-03-18T14:30:00", true, -30, 840, 870 },
        { "start 00:00 minus stays", "2025-03-18T00:00:00", "2025-03-18T01:00:00", false, -30, 0, 60 },
        { "end 24:00 plus stays", "2025-03-18T22:00:00", "2025-03-19T00:00:00", true, 30, 1320, 1440 },
        { "off-grid start up", "2025-03-18T10:15:00", "2025-03-18T11:15:00", false, 30, 645, 675 },
        { "off-grid start down", "2025-03-18T10:15:00", "2025-03-18T11:15:00", false, -30, 585, 675 },
        { "an end on the next day is 24:00", "2025-03-18T22:00:00", "2025-03-19T01:00:00", false, 0, 1320, 1440 },
    };
    for (const Case& c : cases) {
        ScribeTimeSheetState sheet(c.start ? std::optional(formAt(c.start)) : std::nullopt,
            c.end ? std::optional(formAt(c.end)) : std::nullopt, today);
        // Rows with a delta of 0 check only what the constructor made of the times.
        if (c.delta != 0)
            sheet.step(c.stepEnd, c.delta);
        EXPECT_EQ(sheet.start(), c.wantStart) << c.name;
        EXPECT_EQ(sheet.end(), c.wantEnd) << c.name;
    }
}

TEST(ScribeTimeSheetTest, DaysLabelsNoteAndResult)
{
    const QDate today(2025, 3, 18); // a Tuesday
    ScribeTimeSheetState sheet(std::nullopt, std::nullopt, today);
    EXPECT_EQ(sheet.days().size(), 7);
    EXPECT_EQ(sheet.dayLabel(0), u"今天"_s);
    EXPECT_EQ(sheet.dayLabel(1), u"明天"_s);
    EXPECT_EQ(sheet.dayLabel(2), u"20日"_s);
    EXPECT_EQ(sheet.weekdayLabel(0), u"周二"_s);
    // Index 5 counts from today, so it is 23 March, a Sunday.
    EXPECT_EQ(sheet.weekdayLabel(5), u"周日"_s);
    EXPECT_EQ(sheet.noteText(), u"⏱ 时长 1 小时 · 每档 30 分钟，开始须早于结束"_s);
    EXPECT_EQ(ScribeTimeSheetState::durationText(90), u"1 小时 30 分钟"_s);
    EXPECT_EQ(ScribeTimeSheetState::durationText(30), u"30 分钟"_s);
    EXPECT_EQ(ScribeTimeSheetState::clockText(1440), u"24:00"_s);
    EXPECT_EQ(ScribeTimeSheetState::clockText(545), u"09:05"_s);

    // Last week's start opens on today at the same clock times.
    ScribeTimeSheetState old(formAt("2025-03-11T09:00:00"), formAt("2025-03-11T10:00:00"), today);
    EXPECT_EQ(old.day(), 0);
    EXPECT_EQ(old.result().start, formAt("2025-03-18T09:00:00"));

    // Midnight after the chosen day is held as 24:00 of that day, so the sheet stays on index 2,
    // 20 March, and the result turns it back into 00:00 on the 21st.
    ScribeTimeSheetState late(formAt("2025-03-20T22:00:00"), formAt("2025-03-21T00:00:00"), today);
    EXPECT_EQ(late.day(), 2);
    EXPECT_EQ(late.result().end, formAt("2025-03-21T00:00:00"));
}

QString formParamsOf(const test::FakeHttpRecord& record)
{
    // QUrlQuery leaves a plus sign alone, but form encoding uses it for a space. It is replaced
    // before decoding, so that a real plus, sent as %2B, survives.
    const QUrlQuery form(QString::fromUtf8(record.body).replace(u'+', u' '));
    return form.queryItemValue(u"jsonParam"_s, QUrl::FullyDecoded);
}

class ScribeMeetingFormModelTest : public ::testing::Test {
protected:
    ScribeMeetingFormModelTest()
        : client(u"sess-1"_s, server.url(test::kScribeGatewayPath), [] { return true; }, u"staff:42"_s,
            test::scribeLoopbackHosts(server))
    {
    }
    test::FakeClock clock;
    // Declared before the client, whose construction already needs the server's address. Members
    // are destroyed in reverse, so the client also goes first.
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
    ScribeClient client;
};

TEST_F(ScribeMeetingFormModelTest, SaveSendsTheExactBodies)
{
    server.route("POST", test::kScribeGatewayPath, test::scribeOk(R"({"id":"31"})"));
    {
        ScribeMeetingFormModel booking(client, std::nullopt);
        QSignalSpy finished(&booking, &ScribeMeetingFormModel::finished);
        booking.setTitle(u" 周会 "_s);
        booking.setParticipants({ { 9, u"甲"_s }, { 4, u"乙"_s } });
        test::await(booking.save());
        const Json sent = Json::parse(formParamsOf(server.lastRequest()).toStdString());
        EXPECT_EQ(sent["operation"], "create");
        // The title is trimmed, unset times go out as empty strings, and participants are sent as
        // ids alone, in the order they were set rather than sorted.
        EXPECT_EQ(sent["params"].dump(),
            R"({"title":"周会","location":"","meetingTime":"","meetingEndTime":"","autoSend":true,"participantStaffIds":[9,4]})");
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished[0][0].toLongLong(), 31);
    }
    {
        ScribeMeetingFormModel editing(
            client, ScribeMeetingRecord::fromJson(formJson(R"({"id":"8","title":"评审","meetingTime":"2025-03-18 14:00:00","autoSend":0})")));
        QSignalSpy finished(&editing, &ScribeMeetingFormModel::finished);
        test::await(editing.save());
        const Json sent = Json::parse(formParamsOf(server.lastRequest()).toStdString());
        EXPECT_EQ(sent["operation"], "update");
        // The record gave no end and a numeric 0 for autoSend, so the body shows what the reading
        // made of them: 15:00 and false.
        EXPECT_EQ(sent["params"].dump(),
            R"({"meetingRecordId":8,"title":"评审","location":"","meetingTime":"2025-03-18 14:00:00","meetingEndTime":"2025-03-18 15:00:00","autoSend":false,"participantStaffIds":[]})");
        ASSERT_EQ(finished.size(), 1);
        // The server still answers with id 31 here, so for an edit the signal carries the id of
        // the record being edited, not the one in the answer.
        EXPECT_EQ(finished[0][0].toLongLong(), 8);
    }
}

TEST_F(ScribeMeetingFormModelTest, SaveFailuresKeepTheFormAndInvalidFormsSendNothing)
{
    ScribeMeetingFormModel booking(client, std::nullopt);
    booking.setTitle(u"周会"_s);
    test::await(booking.save());
    EXPECT_EQ(booking.error(), u"请至少选择 1 位参会人"_s);
    // Validation runs before sending: no route is set up yet, and none is needed.
    EXPECT_EQ(server.requestCount(), 0);

    booking.setParticipants({ { 9, u"甲"_s } });
    // The refusal arrives with HTTP status 200, so success has to be read from the code in the
    // body, and msg becomes the error shown.
    server.route("POST", test::kScribeGatewayPath, FakeHttpReply::json(200, R"({"code":3,"msg":"会议室已被占用"})"));
    test::await(booking.save());
    EXPECT_EQ(booking.error(), u"会议室已被占用"_s);
    EXPECT_FALSE(booking.isBusy());
    EXPECT_EQ(booking.state().title, u"周会"_s);
}

TEST_F(ScribeMeetingFormModelTest, ComposeSendsTheFormAndFillsItFromTheAnswer)
{
    const QString compose = test::kScribeAiPath + u"compose"_s;
    ScribeMeetingFormModel booking(client, std::nullopt);
    QSignalSpy finished(&booking, &ScribeMeetingFormModel::finished);
    booking.setTitle(u"旧 "_s);
    booking.setParticipants({ { 9, u"甲"_s } });
    // The returned formState replaces the old one, so participant 9 is gone, and it is read the
    // Compose way, which drops the entry with id "abc". Although the action is "saved", a
    // meetingId of 0 must not emit finished.
    server.route("POST", compose, test::scribeOk(R"({"formState":{"title":"新会","meetingTime":"2025-03-19 10:00:00",
        "participants":[{"staffId":"abc","name":"坏"},{"staffId":3,"name":"丙"}]},"reply":"已填好","action":"saved","meetingId":0})"));
    test::await(booking.compose(u"明天十点开新会"_s));
    // Unlike save, compose posts plain JSON with no form field around it, and its participants
    // keep their names.
    EXPECT_EQ(Json::parse(server.lastRequest().body).dump(),
        R"({"text":"明天十点开新会","formState":{"title":"旧","location":"","meetingTime":"","meetingEndTime":"","autoSend":true,"participants":[{"staffId":9,"name":"甲"}]}})");
    EXPECT_EQ(booking.state().title, u"新会"_s);
    EXPECT_EQ(booking.state().end, formAt("2025-03-19T11:00:00"));
    const QList<ScribeParticipant> people { { 3, u"丙"_s } };
    EXPECT_EQ(booking.state().participants.list(), people);
    EXPECT_EQ(booking.reply(), u"已填好"_s);
    EXPECT_TRUE(finished.isEmpty());

    // This answer has a usable id, given as text, and no formState. The form ends up empty and
    // finished is emitted with 55.
    server.route("POST", compose, test::scribeOk(R"({"reply":"已保存","action":"saved","meetingId":"55"})"));
    test::await(booking.compose(u"保存"_s));
    EXPECT_TRUE(booking.state().title.isEmpty());
    EXPECT_TRUE(booking.state().participants.isEmpty());
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toLongLong(), 55);

    server.route("POST", compose, FakeHttpReply::json(200, R"({"code":9,"msg":"没听懂"})"));
    booking.setTitle(u"保留"_s);
    test::await(booking.compose(u"啊"_s));
    EXPECT_EQ(booking.error(), u"没听懂"_s);
    // A failed compose leaves the entered form as it was, unlike the saved answer before it.
    EXPECT_EQ(booking.state().title, u"保留"_s);
}

} // namespace
} // namespace pelican
