/*
 * Checks the texts shown for meeting records in a list and the single card they give the
 * workbench. The format tests are tables: each input runs through one formatting function and is
 * compared with an exact string, and tests that depend on today pin a fake clock or pass the
 * moment in. The card tests run loadScribeWorkbenchActivities against a fake HTTPS gateway, so
 * request, answer and card are covered together.
 */
#include "core/json_object.h"
#include "core/spawn.h"
#include "core/time_format.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_list_format.h"
#include "scribe/scribe_readers.h"
#include "scribe/scribe_workbench_activities.h"
#include "support/fake_clock.h"

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

ScribeMeetingRecord row(const char* text) { return ScribeMeetingRecord::fromJson(Json::parse(text)); }

// The text must parse, since the optional is dereferenced unchecked. The result feeds both the
// fake clock and the progress estimate.
qint64 at(const char* iso) { return *parseIsoMicros(QString::fromLatin1(iso)); }

TEST(ScribeListFormatTest, ClockAndDurationTexts)
{
    const std::pair<qint64, const char16_t*> clocks[] = { { 0, u"00:00" }, { 75, u"01:15" }, { 3599, u"59:59" },
        { 3600, u"1:00:00" }, { 3725, u"1:02:05" }, { 36000, u"10:00:00" } };
    for (const auto& [seconds, text] : clocks)
        EXPECT_EQ(scClock(seconds), QString::fromUtf16(text)) << seconds;
    // The unit is chosen from the raw seconds, and only then are minutes rounded to the nearest.
    // 89 s is 1.48 minutes and gives 1, 90 s gives 2, and 3570 s is 59.5 minutes, shown as 60.
    // Above an hour only the rest is rounded: 3629 leaves 29 s and shows no minutes, while 14390
    // leaves 3590 s after 3 hours.
    const std::pair<qint64, const char16_t*> durations[] = { { 0, u"" }, { -5, u"" }, { 59, u"59 秒" },
        { 89, u"1 分钟" }, { 90, u"2 分钟" }, { 3570, u"60 分钟" }, { 3600, u"1 小时" }, { 3629, u"1 小时" },
        { 3630, u"1 小时 1 分" }, { 14390, u"3 小时 60 分" } };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(scDuration(seconds), QString::fromUtf16(text)) << seconds;
}

TEST(ScribeListFormatTest, DatesBySectionAgainstTheLocalDay)
{
    test::FakeClock clock(at("2026-03-15T10:00:00+08:00"));
    ClockOverride pin(clock);
    struct Case {
        Json value;
        const char16_t* section;
        const char16_t* time;
    };
    // Today and yesterday have their own sections with a bare time. Older dates share one section,
    // so the day moves into the time text, with a two-digit year when the year differs. The Z row
    // expects 10:00 for 02:00 UTC, so the table needs a local time of UTC+8. Empty, unreadable and
    // null values show no time.
    const Case cases[] = {
        { "2026-03-15 08:05:00", u"今天 · 3月15日", u"08:05" },
        { "2026-03-14 23:59:59", u"3月14日 · 昨天", u"23:59" },
        { "2026-02-14 09:30:00", u"更早", u"2月14日 09:30" },
        { "2025-12-31 18:00:00", u"更早", u"25年12月31日 18:00" },
        { "2026-03-15T02:00:00Z", u"今天 · 3月15日", u"10:00" },
        { "", u"更早", u"" },
        { "yesterday", u"更早", u"" },
        { nullptr, u"更早", u"" },
    };
    for (const Case& c : cases) {
        const ScribeDateText text = scDate(scribeText(c.value));
        EXPECT_EQ(text.section, QString::fromUtf16(c.section)) << c.value.dump();
        EXPECT_EQ(text.time, QString::fromUtf16(c.time)) << c.value.dump();
    }
}

TEST(ScribeListFormatTest, PeopleTexts)
{
    // For source type 1 a participants array outranks the count, so two entries beat "9". A
    // speakerCount of 0 gives the processing text instead of a number.
    const std::pair<const char*, const char16_t*> cases[] = {
        { R"({"sourceType":1,"participantCount":4})", u"4 人参会" },
        { R"({"sourceType":1,"participantCount":"9","participants":[{},{}]})", u"2 人参会" },
        { R"({"sourceType":1})", u"" },
        { R"({"sourceType":2,"speakerCount":3})", u"约 3 人" },
        { R"({"speakerCount":0})", u"处理中" },
    };
    for (const auto& [json, text] : cases)
        EXPECT_EQ(scPeople(row(json)), QString::fromUtf16(text)) << json;
}

TEST(ScribeListFormatTest, TranscriptionEstimateAndBadge)
{
    const qint64 now = at("2026-03-15T10:00:00+08:00");
    struct Case {
        const char* row;
        int percent;
        const char16_t* badge;
    };
    // Percent is elapsed over expected time, held between 3 and 99 in these rows. With no estimate
    // and no audio length, 300 s since the claim give 50, so 600 s are expected, and 600 s elapsed
    // stop at 99. A claim in the future gives 3. In the row with an estimate, 60 of 120 s give 50,
    // where the audio length would give 60 of 540, about 11.
    const Case cases[] = {
        { R"({"claimedAt":"2026-03-15 09:55:00","estSeconds":0,"audioDuration":0})", 50, u"转写中" },
        { R"({"claimedAt":"2026-03-15 09:50:00"})", 99, u"生成中" },
        { R"({"claimedAt":"2026-03-15 11:00:00"})", 3, u"转写中" },
        // 1200 s of audio expect 540 s; 459 s after the claim is 85 %.
        { R"({"claimedAt":"2026-03-15 09:52:21","audioDuration":1200})", 85, u"生成中" },
        // The service's estimate wins; without a claim the creation time counts.
        { R"({"createdDate":"2026-03-15 09:59:00","estSeconds":120,"audioDuration":1200})", 50, u"转写中" },
        // An unparsable start counts from now.
        { R"({"claimedAt":"soon"})", 3, u"转写中" },
    };
    for (const Case& c : cases) {
        const int percent = scribeProgressPercent(row(c.row), now);
        EXPECT_EQ(percent, c.percent) << c.row;
        EXPECT_EQ(scribeStatusBadge(2, percent).text, QString::fromUtf16(c.badge)) << c.row;
    }
    EXPECT_EQ(scribeStatusBadge(1, 0).tone, ScribeTone::Blue);
    EXPECT_EQ(scribeStatusBadge(3, 0).text, u"失败"_s);
    EXPECT_EQ(scribeStatusBadge(4, 0).text, u"待录音"_s);
    EXPECT_EQ(scribeStatusBadge(0, 0).tone, ScribeTone::Grey);
    EXPECT_EQ(scribeStatusBadge(7, 0).tone, ScribeTone::GreyOnRed);
}

TEST(ScribeListFormatTest, RightsTitlesAndMetaLines)
{
    test::FakeClock clock(at("2026-03-15T10:00:00+08:00"));
    ClockOverride pin(clock);
    // A boolean canEdit overrules the role both ways: false beats role 1, true beats role 3.
    // Without it roles 2 and 3 have no right, while a record with neither field has it.
    const std::pair<const char*, bool> rights[] = { { R"({"canEdit":false,"role":1})", false },
        { R"({"role":2})", false }, { R"({"role":3})", false }, { R"({"canEdit":"yes","role":1})", true },
        { R"({"canEdit":true,"role":3})", true }, { "{}", true } };
    for (const auto& [json, right] : rights) {
        const ScribeMeetingRecord r = row(json);
        EXPECT_EQ(scribeRowRight(r.canEdit, r.role), right) << json;
    }

    EXPECT_EQ(scribeCardTitle(row(R"({"processStatus":1,"title":""})")), u"未命名录音"_s);
    EXPECT_EQ(scribeCardTitle(row(R"({"processStatus":4})")), u"未命名会议"_s);
    // Empty parts are left out together with their separator. An unreadable start drops the whole
    // time range, although the end parses, so only the location remains.
    const std::pair<const char*, const char16_t*> metas[] = {
        { R"({"processStatus":4,"sourceType":1})", u"" },
        { R"({"processStatus":4,"sourceType":1,"meetingTime":"2026-03-20 14:00:00","meetingEndTime":"2026-03-20 15:30:00","participantCount":3,"location":"3F"})",
            u"3月20日 14:00–15:30 · 3 人参会 · 3F" },
        { R"({"processStatus":4,"sourceType":1,"meetingTime":"later","meetingEndTime":"2026-03-20 15:30:00","location":"3F"})", u"3F" },
        { R"({"processStatus":1,"speakerCount":2,"audioDuration":3630,"createdDate":"2026-03-15 08:00:00"})",
            u"约 2 人 · 时长 1 小时 1 分 · 08:00" },
        { R"({"processStatus":2,"createdDate":"bad"})", u"处理中" },
    };
    for (const auto& [json, text] : metas)
        EXPECT_EQ(scribeCardMeta(row(json)), QString::fromUtf16(text)) << json;
}

class ScribeWorkbenchCardTest : public ::testing::Test {
protected:
    std::shared_ptr<ScribeClient> client(bool current = true)
    {
        return std::make_shared<ScribeClient>(u"sess-1"_s, server.url(test::kScribeGatewayPath),
            [current] { return current; }, u"staff:42"_s, test::scribeLoopbackHosts(server));
    }
    Json load(const char* home, std::shared_ptr<ScribeClient> c)
    {
        return test::await(loadScribeWorkbenchActivities(Json::parse(home), std::move(c)));
    }

    test::FakeClock clock;
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
};

TEST_F(ScribeWorkbenchCardTest, UnreadMinutesGiveOneCardInItsKeyOrder)
{
    server.route("POST", test::kScribeGatewayPath,
        test::scribeOk(R"({"latest":{"id":"88","title":"","read":false,"completedAt":"2026-03-15 09:00:00"}})"));
    // The 7 is not an object and has to be skipped without ending the search for the scribe entry.
    const Json cards = load(R"({"apps":[7,{"key":"crm"},{"key":"scribe","icon":{"name":"mic"}}]})", client());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].dump(),
        Json::parse(R"({"kind":"scribe","at":"2026-03-15 09:00:00","section":"奥贝笔录","title":"会议纪要",)"
                    R"("sub":"纪要已生成，点击查看","status_text":"未读","status_tone":"primary","icon":{"name":"mic"},)"
                    R"("steps":[],"tap":{"native":"scribe/detail/88","app_key":"scribe"}})")
            .dump());
    EXPECT_EQ(test::scribeGatewayOperations(server), QStringList { u"latestCompleted"_s });
}

TEST_F(ScribeWorkbenchCardTest, NoCardWithoutTheAppAnUnreadRecordOrAnAnswer)
{
    // No app, an inactive client: no call at all.
    EXPECT_TRUE(load(R"({"apps":[{"key":"crm"}]})", client()).empty());
    EXPECT_TRUE(load(R"({"apps":"scribe"})", client()).empty());
    EXPECT_TRUE(load(R"({"apps":[{"key":"scribe"}]})", client(false)).empty());
    EXPECT_EQ(server.requestCount(), 0);

    // A card needs read to be exactly false: absent, null and true give none. The last three rows
    // break the completion time, the id and the record itself.
    const char* latest[] = {
        R"({"latest":{"id":88,"completedAt":"2026-03-15 09:00:00"}})",
        R"({"latest":{"id":88,"read":null,"completedAt":"2026-03-15 09:00:00"}})",
        R"({"latest":{"id":88,"read":true,"completedAt":"2026-03-15 09:00:00"}})",
        R"({"latest":{"id":88,"read":false,"completedAt":"gestern"}})",
        R"({"latest":{"id":0,"read":false,"completedAt":"2026-03-15 09:00:00"}})",
        R"({"latest":null})",
    };
    for (const char* data : latest) {
        server.route("POST", test::kScribeGatewayPath, test::scribeOk(data));
        EXPECT_TRUE(load(R"({"apps":[{"key":"scribe"}]})", client()).empty()) << data;
    }
    server.route("POST", test::kScribeGatewayPath, test::FakeHttpReply::json(500, "{}"));
    EXPECT_TRUE(load(R"({"apps":[{"key":"scribe"}]})", client()).empty());
}

TEST_F(ScribeWorkbenchCardTest, ASilentGatewayGivesNoCardAfterTheLimit)
{
    server.route("POST", test::kScribeGatewayPath, test::scribeOk("{}").held());
    auto c = client();
    auto loading = loadScribeWorkbenchActivities(Json::parse(R"({"apps":[{"key":"scribe"}]})"), c);
    const auto cards = std::make_shared<std::optional<Json>>();
    // The lambda captures nothing because its closure is gone when this statement ends, while the
    // coroutine may still be suspended. The task and the result pointer are parameters, which live
    // in the coroutine frame.
    spawn([](Task<Json> task, std::shared_ptr<std::optional<Json>> out) -> Task<> {
        *out = co_await std::move(task);
    }(std::move(loading), cards));
    // The request has to be hanging at the server before the clock moves, so that the time passes
    // during the open call.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The two steps together place the limit above 34000 and at most at 35000 on the fake clock.
    clock.advance(34000);
    EXPECT_FALSE(cards->has_value());
    clock.advance(1000);
    ASSERT_TRUE(test::runUntil([&] { return cards->has_value(); }));
    EXPECT_TRUE((*cards)->empty());
    c->close();
    server.release();
}

} // namespace
} // namespace pelican
