/*
 * Checks the records behind report lists, details and queries by parsing small JSON texts and
 * comparing fields, derived flags or error messages. Optional values tend to fall back quietly,
 * while identifiers and wrongly typed nested objects raise errors whose text is compared in full.
 * The detail cases also fix the order in which those checks run. Timestamp formatting is tested
 * from a table of inputs and outputs, and the query request in the direction of writing.
 */
#include "core/json_object.h"
#include "protocol/report/report_detail.h"
#include "protocol/report/report_display_timestamp.h"
#include "protocol/report/report_history_item.h"
#include "protocol/report/report_query_state.h"
#include "protocol/report/report_summary.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

TEST(ReportWorkspaceRecordsTest, SummaryHistoryAndShare)
{
    // Shows three results for odd values: the whole number 2.0 is taken as 2, the text "3" leaves
    // an optional number absent, and the numeric status becomes an empty text.
    const ReportSummary summary = ReportSummary::fromJson(
        parse(R"({"report_id":"rp1","share_count":2.0,"current_version_no":"3","status":5})"));
    EXPECT_EQ(summary.title, u""_s);
    EXPECT_EQ(summary.shareCount, 2);
    EXPECT_FALSE(summary.currentVersionNo);
    EXPECT_EQ(summary.status, u""_s);
    EXPECT_EQ(messageOf([] { ReportSummary::fromJson(parse(R"({"title":"x"})")); }),
        u"missing_field:report_id"_s);

    const ReportHistoryItem item
        = ReportHistoryItem::fromJson(parse(R"({"version_id":"v1","is_current":true})"));
    // Fields are given by position, so a new or moved member in the record changes the meaning of
    // this line. Keys missing from the JSON end up as 0, empty or absent.
    EXPECT_EQ(item, (ReportHistoryItem { u"v1"_s, 0, {}, {}, std::nullopt, {}, true }));
    EXPECT_EQ(messageOf([] { ReportHistoryItem::fromJson(parse("{}")); }), u"missing_field:version_id"_s);

    // The state is compared with case in mind; the same word in capitals does not count as
    // delivered.
    EXPECT_TRUE(ReportShareInfo::fromJson(parse(R"({"share_id":"s","state":"room_accepted"})")).isDelivered());
    EXPECT_FALSE(ReportShareInfo::fromJson(parse(R"({"share_id":"s","state":"ROOM_ACCEPTED"})")).isDelivered());
}

TEST(ReportWorkspaceRecordsTest, DetailReadsNestedObjectsInOrder)
{
    const ReportDetail detail = ReportDetail::fromJson(parse(R"({"report_id":"rp1","owner_is_me":true,
        "current_version":{"version_id":"v3","version_no":3,"status":"ready"},
        "shares":[{"share_id":"s1","room_name":"群"}]})"));
    ASSERT_TRUE(detail.currentVersion);
    EXPECT_EQ(detail.currentVersion->versionNo, 3);
    ASSERT_EQ(detail.shares.size(), 1u);
    EXPECT_EQ(detail.shares[0].roomName, u"群"_s);

    // In the last three rows report_id is missing too, so the message shows which check came
    // first. A null current_version counts as absent, and the read then goes on to fail on the id.
    // A wrong list is reported as "shares", a wrong element as "shares[]".
    const std::pair<const char*, QString> failures[] = {
        { R"({"report_id":"r","current_version":{"version_no":1}})", u"missing_field:version_id"_s },
        { R"({"report_id":"r","shares":["s"]})", u"invalid_field:shares[]"_s },
        { R"({"report_id":"r","shares":"s"})", u"invalid_field:shares"_s },
        { R"({"report_id":"r","shares":[{"room_id":"x"}]})", u"missing_field:share_id"_s },
        // Nested objects are tested before the id.
        { R"({"current_version":3})", u"invalid_field:current_version"_s },
        { R"({"latest_run":[]})", u"invalid_field:latest_run"_s },
        { R"({"current_version":null})", u"missing_field:report_id"_s },
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(messageOf([&] { ReportDetail::fromJson(parse(text)); }), message) << text;
}

TEST(ReportDisplayTimestampTest, Table)
{
    // In this default mode the text is cut down, not converted: seconds and the trailing Z go, and
    // 08:30 stays 08:30 with no shift of time zone. Input that doesn't fit the pattern comes back
    // unchanged, including an hour with one digit and a date without a time.
    const std::pair<QString, QString> cases[] = {
        { u"2025-03-01T08:30:59Z"_s, u"2025-03-01 08:30"_s },
        { u"2025-03-01 08:30"_s, u"2025-03-01 08:30"_s },
        { u"2025-03-01"_s, u"2025-03-01"_s },
        { u""_s, u""_s },
        { u"2025-03-01T8:30"_s, u"2025-03-01T8:30"_s },
        { u"昨天"_s, u"昨天"_s },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(reportDisplayTimestamp(in), out) << in.toStdString();
    // With the second argument set to true, a bare date gains a time of 00:00, where the default
    // mode leaves it alone. Text that can't be read as a time is still returned as it is.
    EXPECT_EQ(reportDisplayTimestamp(u"not a time"_s, true), u"not a time"_s);
    EXPECT_EQ(reportDisplayTimestamp(u"2025-03-01"_s, true), u"2025-03-01 00:00"_s);
    EXPECT_EQ(reportDisplayTimestamp(u"2025-03-01 08:30:00"_s, true), u"2025-03-01 08:30"_s);
}

TEST(ReportQueryRecordsTest, StateReaderAndDerivedValues)
{
    // The text "true" is not accepted as a boolean. The message is the bare field name, with no
    // "missing_field:" in front.
    EXPECT_EQ(messageOf([] { ReportQueryState::fromJson(parse(R"({"can_query":"true"})")); }), u"can_query"_s);
    const ReportQueryState bare = ReportQueryState::fromJson(
        parse(R"({"can_query":false,"report_id":"r","current_version_id":"v"})"));
    EXPECT_FALSE(bare.queryFinishedAt);
    EXPECT_FALSE(bare.task);
    // The finish time sits inside query_execution in the JSON but is read from the state directly.
    // Without that object, as in the state above, it is absent and the read still succeeds.
    const ReportQueryState finished = ReportQueryState::fromJson(parse(R"({"can_query":true,
        "report_id":"r","current_version_id":"v","query_execution":{"query_finished_at":"t"}})"));
    EXPECT_EQ(finished.queryFinishedAt, u"t"_s);
    EXPECT_FALSE(finished.periodStart);

    // Two styles of message appear, and callers that match on them must keep them apart. A
    // required text that is absent or empty gives the bare key, as for report_id and refresh,
    // while a wrong type in an optional part gives "invalid_field:" and the key.
    const std::pair<const char*, QString> failures[] = {
        { R"({"can_query":true,"report_id":"","current_version_id":"v"})", u"report_id"_s },
        { R"({"can_query":true,"report_id":"r"})", u"current_version_id"_s },
        { R"({"can_query":true,"report_id":"r","current_version_id":"v","task":"t"})", u"invalid_field:task"_s },
        { R"({"can_query":true,"report_id":"r","current_version_id":"v","task":{"task_id":"t","status":"queued","version_id":4}})",
            u"invalid_field:version_id"_s },
        { R"({"can_query":true,"report_id":"r","current_version_id":"v","query_policy":{"refresh":""}})", u"refresh"_s },
        { R"({"can_query":true,"report_id":"r","current_version_id":"v","query_execution":{"anchor":1}})",
            u"invalid_field:anchor"_s },
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(messageOf([&] { ReportQueryState::fromJson(parse(text)); }), message) << text;
    EXPECT_EQ(messageOf([] { ReportQueryResult::fromJson(parse(R"({"report_id":"","status":"x"})")); }),
        u"report_id"_s);

    struct TaskCase {
        const char* json;
        bool running;
        bool successful;
    };
    // Finishing is not enough for success: a completed task also needs a version_id that isn't
    // empty. A superseded execution status rules success out even when a version is present. An
    // unconfirmed start still counts as running, so it is treated like a queued task.
    const TaskCase tasks[] = {
        { R"({"task_id":"t","status":"completed"})", false, false },
        { R"({"task_id":"t","status":"completed","version_id":""})", false, false },
        { R"({"task_id":"t","status":"completed","version_id":"v"})", false, true },
        { R"({"task_id":"t","status":"ready","version_id":"v","execution_status":"superseded"})", false, false },
        { R"({"task_id":"t","status":"queued"})", true, false },
        { R"({"task_id":"t","status":"start_unconfirmed"})", true, false },
    };
    for (const TaskCase& c : tasks) {
        const ReportQueryTask task = ReportQueryTask::fromJson(parse(c.json));
        EXPECT_EQ(task.isRunning(), c.running) << c.json;
        EXPECT_EQ(task.isSuccessful(), c.successful) << c.json;
    }
    // Of these three modes, manual is the one that doesn't query on opening. The first element
    // spells out std::pair so that the type of the list can be deduced, and the plain braces after
    // it follow that type.
    for (const auto& [mode, onOpen] : { std::pair { "manual", false }, { "daily_open", true }, { "every_open", true } }) {
        Json policy = Json::object();
        policy["refresh"] = mode;
        EXPECT_EQ(ReportQueryPolicy::fromJson(policy).queriesOnOpen(), onOpen) << mode;
    }
    // Values are given by position. The second one is written as base_version_id, and the text
    // comparison also fixes the order of the keys.
    const ReportQueryRequest request { u"r"_s, u"v"_s, u"req_1"_s, u"open"_s };
    EXPECT_EQ(request.toJson().dump(),
        R"({"report_id":"r","base_version_id":"v","request_id":"req_1","trigger":"open"})");
}

} // namespace
} // namespace pelican
