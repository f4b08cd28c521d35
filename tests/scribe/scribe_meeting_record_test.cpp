/*
 * Checks how loosely typed service JSON turns into meeting records and action items. Each test
 * parses a literal into a Json value, passes it to a fromJson factory or to scribeItemTexts, and
 * compares the resulting fields. The inputs mix wrong types, nulls and absent keys, because the
 * readers are expected to give defaults for these rather than fail.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "scribe/scribe_action_item.h"
#include "scribe/scribe_meeting_record.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// The parse result is dereferenced without a check, so the literal passed in must be valid JSON;
// only its shape may be wrong.
Json recordJson(const char* text) { return *json::parseJson(QByteArray(text)); }

TEST(ScribeMeetingRecordTest, StatusFallsBackToStatusOnlyWhenProcessStatusHoldsNoValue)
{
    struct Case {
        const char* json;
        qint64 processStatus;
        bool isNumber;
        qint64 detailStatus;
    };
    // A null or absent processStatus lets status through, so null with status 1 gives 1. The text
    // "2" still counts as a value: it reads as 2 and wins over status 1, but processStatusIsNumber
    // stays false.
    const Case cases[] = {
        { R"({"processStatus":2,"status":1})", 2, true, 2 },
        { R"({"processStatus":null,"status":1})", 0, false, 1 },
        { R"({"status":4})", 0, false, 4 },
        { R"({"processStatus":"2","status":1})", 2, false, 2 },
        { R"({})", 0, false, 0 },
    };
    for (const Case& c : cases) {
        const ScribeMeetingRecord r = ScribeMeetingRecord::fromJson(recordJson(c.json));
        EXPECT_EQ(r.processStatus, c.processStatus) << c.json;
        EXPECT_EQ(r.processStatusIsNumber, c.isNumber) << c.json;
        EXPECT_EQ(r.detailStatus(), c.detailStatus) << c.json;
    }
}

TEST(ScribeMeetingRecordTest, KeepsTheIdAsGivenAndReadsTheRestLeniently)
{
    // Numbers are accepted as text and cut to whole values, while flags accept only real booleans:
    // "yes" leaves canEdit unset and 1 leaves canShare false.
    const ScribeMeetingRecord r = ScribeMeetingRecord::fromJson(recordJson(
        R"({"id":"12","title":7,"canEdit":"yes","canDelete":false,"canShare":1,"participantCount":"5",
            "participants":[{"staffId":12.9,"name":"李四","depName":"面料部"},{"staffId":"abc"},3],"autoSend":0})"));
    EXPECT_EQ(r.idValue, Json("12"));
    EXPECT_EQ(r.id, 12);
    EXPECT_EQ(r.idText, u"12"_s);
    EXPECT_EQ(r.title, u"7"_s);
    EXPECT_EQ(r.canEdit, std::nullopt);
    EXPECT_EQ(r.canDelete, std::optional<bool>(false));
    EXPECT_FALSE(r.canShare);
    EXPECT_EQ(r.participantCount, 5);
    EXPECT_TRUE(r.hasParticipantCount);
    EXPECT_FALSE(r.participantCountIsNumber);
    // The bare 3 still takes a slot as a default person, so list positions match the input.
    ASSERT_EQ(r.participants.size(), 3);
    EXPECT_EQ(r.participants[0], (ScribeMeetingPerson { 12, u"12.9"_s, u"李四"_s, u"面料部"_s }));
    EXPECT_EQ(r.participants[1], (ScribeMeetingPerson { std::nullopt, u"abc"_s, {}, {} }));
    EXPECT_EQ(r.participants[2], ScribeMeetingPerson {});
    EXPECT_FALSE(r.autoSend);

    // A root that is not an object reads like an empty one. There autoSend defaults to true,
    // whereas the 0 above turned it off.
    const ScribeMeetingRecord none = ScribeMeetingRecord::fromJson(recordJson("[1,2]"));
    EXPECT_EQ(none, ScribeMeetingRecord::fromJson(Json::object()));
    EXPECT_TRUE(none.idValue.is_null());
    EXPECT_TRUE(none.autoSend);
    EXPECT_EQ(ScribeMeetingRecord::withId(9).idValue, Json(9));
}

TEST(ScribeActionItemTest, CriteriaComeFromJsonTextListsMapsOrPlainText)
{
    // The raw literals with outer quotes are JSON strings, some holding JSON themselves. The
    // string "12" therefore decodes to a number and gives no text, while a string that does not
    // decode is kept as plain text.
    const QList<std::pair<const char*, QStringList>> cases = {
        { R"("[\"a\",\"b\",\"c\",\"d\"]")", { u"a"_s, u"b"_s, u"c"_s, u"d"_s } },
        { R"("[{\"content\":\"x\"},{\"summary\":\"y\",\"text\":null},{\"other\":1}]")", { u"x"_s, u"y"_s } },
        { R"("不是 JSON")", { u"不是 JSON"_s } },
        { R"("   ")", {} },
        { R"(12)", {} },
        { R"("12")", {} },
        { R"(null)", {} },
        { R"({"quote":"引用"})", { u"引用"_s } },
        { R"([" ","有"])", { u"有"_s } },
    };
    for (const auto& [value, texts] : cases)
        EXPECT_EQ(scribeItemTexts(recordJson(value)), texts) << value;
    const ScribeActionItem item = ScribeActionItem::fromJson(
        recordJson(R"({"item_id":"4","title":"t","item_category":"risk","criteria_json":"[\"a\",\"b\",\"c\",\"d\"]"})"));
    EXPECT_EQ(item.itemId, 4);
    EXPECT_EQ(item.itemCategory, u"risk"_s);
    EXPECT_EQ(item.criteria.size(), 4);
}

} // namespace
} // namespace pelican
