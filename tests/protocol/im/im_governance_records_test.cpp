/*
 * Checks the JSON records for group management, member changes, room renaming and agents.
 * Responses are decoded with fromJson(), inspected field by field and, for several types, encoded
 * and decoded again to prove that nothing is lost; requests are only encoded and compared as exact
 * text. A thread through the tests is which malformed fields fall back to a default and which
 * throw FormatError.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_agent_invocation.h"
#include "protocol/im/im_batch_mutation_response.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_governance_results.h"
#include "protocol/im/im_group_management_view.h"
#include "protocol/im/im_room_rename_response.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::parse;

TEST(ImGroupManagementViewTest, EnterpriseVersionAndFlagsAreLenientSchemaVersionIsNot)
{
    // Missing, 3.0 and "3" all count as no version and give 0, and a flag of 1 is not true; both
    // keys then stay out of toJson(). Each fragment brings its own trailing comma, so the empty
    // one still leaves valid JSON.
    for (const char* version : { "", R"("external_enterprise_version":3.0,)", R"("external_enterprise_version":"3",)" }) {
        const auto view = ImGroupManagementView::fromJson(
            parse((std::string("{") + version + R"("schema_version":1,"can_clear_external_enterprise":1})").c_str()));
        EXPECT_EQ(view.externalEnterpriseVersion, 0) << version;
        EXPECT_FALSE(view.canClearExternalEnterprise);
        EXPECT_FALSE(view.toJson().contains("external_enterprise_version"));
        EXPECT_FALSE(view.toJson().contains("can_clear_external_enterprise"));
    }
    // Unlike the enterprise version, a string here is an error and not a default.
    EXPECT_THROW(ImGroupManagementView::fromJson(parse(R"({"schema_version":"1"})")), FormatError);

    const auto bound = ImGroupManagementView::fromJson(parse(
        R"({"external_enterprise_version":4,"can_clear_external_enterprise":true,"external_enterprise_sn":"1001","schema_version":2})"));
    EXPECT_EQ(bound.externalEnterpriseVersion, 4);
    const auto keys = bound.toJson();
    // Collects the keys as toJson() emits them. The input puts schema_version last, so the
    // expected list proves a fixed order, and it also shows that sections absent from the input
    // are still written.
    std::vector<std::string> order;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        order.push_back(it.key());
    EXPECT_EQ(order,
        (std::vector<std::string> { "schema_version", "external_enterprise_version", "can_clear_external_enterprise",
            "external_enterprise_sn", "room_id", "room_type", "phase", "ownership", "caller", "capabilities",
            "members" }));
}

TEST(ImGroupManagementViewTest, CapabilityPresenceMarksRoundTrip)
{
    struct Case {
        const char* capabilities;
        bool written;
    };
    // What counts is whether the key was present, not its value: null still gets can_rename
    // written, as the decoded bool, while a missing key stays missing. can_disband is written even
    // when absent from the input, and can_recall_others is left out.
    const Case cases[] = {
        { R"({})", false },
        { R"({"can_rename":false})", true },
        { R"({"can_rename":null})", true },
        { R"({"can_rename":true})", true },
    };
    for (const auto& c : cases) {
        const auto caps = ImGroupCapabilities::fromJson(parse(c.capabilities));
        const auto json = caps.toJson();
        EXPECT_EQ(json.contains("can_rename"), c.written) << c.capabilities;
        if (c.written) {
            EXPECT_EQ(json["can_rename"], caps.canRename) << c.capabilities;
        }
        EXPECT_TRUE(json.contains("can_disband"));
        EXPECT_FALSE(json.contains("can_recall_others"));
    }
}

TEST(ImGroupManagementViewTest, MembersAndNestedObjects)
{
    // The array for ownership falls back to a default object, and the stray 5 among the members is
    // skipped, so two members remain and staff:8 moves to index 1.
    const auto view = ImGroupManagementView::fromJson(parse(R"({"schema_version":1,"ownership":[1],"caller":null,
        "members":[{"principal":"staff:9","group_role":"member","membership_epoch":2,"join_seq":15,
        "actions":{"can_remove":true}}, 5, {"principal":"staff:8","leave_seq":30}]})"));
    EXPECT_EQ(view.ownership, ImGroupOwnership {});
    ASSERT_EQ(view.members.size(), 2u);
    EXPECT_EQ(view.members[0].leaveSeq, std::nullopt);
    EXPECT_TRUE(view.members[0].actions.canRemove);
    // An unset leave_seq is written as null, not left out.
    EXPECT_TRUE(view.members[0].toJson()["leave_seq"].is_null());
    EXPECT_EQ(view.members[1].leaveSeq, 30);
    EXPECT_EQ(ImGroupManagementView::fromJson(view.toJson()), view);

    // An object where the array belongs gives no members, but a member whose leave_seq is a string
    // makes the whole view throw.
    EXPECT_TRUE(ImGroupManagementView::fromJson(parse(R"({"members":{"a":{}}})")).members.empty());
    EXPECT_THROW(ImGroupManagementView::fromJson(parse(R"({"members":[{"leave_seq":"3"}]})")), FormatError);
}

TEST(ImGovernanceRequestTest, BodiesKeepTheirKeyOrder)
{
    // The last argument is false, and share_recent_history is then left out of the body; it
    // appears only once set to true.
    ImBatchAddRequest add { QStringLiteral("r1"), QStringLiteral("c1"), { { QStringLiteral("staff:9") } }, false };
    EXPECT_EQ(add.toJson().dump(), R"({"schema_version":1,"room_id":"r1","client_request_id":"c1","targets":[{"principal":"staff:9"}]})");
    add.shareRecentHistory = true;
    EXPECT_EQ(add.toJson()["share_recent_history"], true);

    const ImBatchRemoveRequest remove { QStringLiteral("r1"), QStringLiteral("c1"), { { QStringLiteral("staff:9"), 2 } } };
    EXPECT_EQ(remove.toJson()["targets"].dump(), R"([{"principal":"staff:9","expected_membership_epoch":2}])");
    const ImRoomRenameRequest rename { QStringLiteral("r1"), QStringLiteral("面料群"), QStringLiteral("c1") };
    EXPECT_EQ(rename.toJson().dump(-1, ' ', false),
        R"({"schema_version":1,"operation":"rename","room_id":"r1","new_title":"面料群","client_request_id":"c1"})");
    // The two numbers are positional: 2 is the target's membership epoch and 5 the owner version.
    // Different values make a swap show up.
    const ImOwnerTransferRequest transfer { QStringLiteral("r1"), QStringLiteral("c1"), QStringLiteral("staff:9"), 2, 5 };
    EXPECT_EQ(transfer.toJson().dump(),
        R"({"schema_version":1,"room_id":"r1","client_request_id":"c1","target_principal":"staff:9","expected_target_membership_epoch":2,"expected_owner_version":5})");
    const ImTerminalAckRequest ack { QStringLiteral("r1"), QStringLiteral("te-1"), QStringLiteral("c1") };
    EXPECT_EQ(ack.toJson().dump(), R"({"schema_version":1,"room_id":"r1","terminal_event_id":"te-1","client_request_id":"c1"})");
}

TEST(ImGovernanceResultsTest, TerminalReceiptAndResultsRoundTrip)
{
    // No ack time is given, so ackedAt must stay unset through the round trip.
    const auto receipt = ImTerminalReceipt::fromJson(parse(R"({"schema_version":1,"terminal_event_id":"te-1",
        "room_id":"r1","kind":"removed","membership_epoch":3,"actor":{"principal":"staff:1"},"leave_seq":40})"));
    EXPECT_EQ(receipt.ackedAt, std::nullopt);
    EXPECT_EQ(receipt.actor.principal, QStringLiteral("staff:1"));
    EXPECT_EQ(ImTerminalReceipt::fromJson(receipt.toJson()), receipt);
    EXPECT_THROW(ImTerminalReceipt::fromJson(parse(R"({"leave_seq":"40"})")), FormatError);

    const auto role = ImMemberRoleSetResult::fromJson(parse(
        R"({"schema_version":1,"client_request_id":"c1","member":{"principal":"staff:9","group_role":"admin","membership_epoch":3},"management_event_id":"me-1"})"));
    EXPECT_EQ(role.member.groupRole, QStringLiteral("admin"));
    EXPECT_EQ(ImMemberRoleSetResult::fromJson(role.toJson()), role);
    // leave_seq is cut from 7.9 to 7, and the string "true" does not count as true. A leave_seq
    // given as a string, as in the receipt above, throws instead.
    const auto leave = ImMemberLeaveResult::fromJson(parse(R"({"leave_seq":7.9,"hidden_from_room_list":"true"})"));
    EXPECT_EQ(leave.leaveSeq, 7);
    EXPECT_FALSE(leave.hiddenFromRoomList);
}

TEST(ImBatchMutationResponseTest, ApplyingFinalizedAndUnknownStatuses)
{
    const auto applying = ImBatchMutationResponse::fromJson(parse(R"({"request_status":"applying","retry_after_ms":800})"));
    EXPECT_TRUE(applying.isApplying());
    EXPECT_FALSE(applying.isFinalized());
    EXPECT_EQ(applying.retryAfterMs, 800);
    // Fields absent from the input are written with their defaults, 0 and an empty string, while
    // no result fields appear for a pending request.
    EXPECT_EQ(applying.toJson().dump(),
        R"({"schema_version":0,"client_request_id":"","request_status":"applying","retry_after_ms":800})");

    // A status that is missing or not a string becomes empty, which is neither applying nor
    // finalized. ImRoomRenameResponse differs: there a missing status means finalized.
    for (const char* body : { R"({"request_status":5})", R"({})" }) {
        const auto r = ImBatchMutationResponse::fromJson(parse(body));
        EXPECT_EQ(r.requestStatus, QString()) << body;
        EXPECT_FALSE(r.isApplying());
        EXPECT_FALSE(r.isFinalized());
        EXPECT_FALSE(r.result);
    }

    // Once finalized, retry_after_ms is dropped even though 99 was sent. The bare 1 in succeeded
    // is skipped, leaving one entry, and the missing summary becomes a default one.
    const auto done = ImBatchMutationResponse::fromJson(parse(R"({"schema_version":1,"client_request_id":"c1",
        "operation":"member_batch_add","request_status":"finalized","succeeded":[1,{"principal":"staff:9","membership_epoch":3}],
        "failed":[{"principal":"staff:8","code":"STALE_MEMBERSHIP_EPOCH"}],"retry_after_ms":99})"));
    ASSERT_TRUE(done.isFinalized());
    EXPECT_EQ(done.clientRequestId, QStringLiteral("c1"));
    EXPECT_EQ(done.retryAfterMs, std::nullopt);
    EXPECT_EQ(done.result->summary, ImBatchMutationSummary {});
    ASSERT_EQ(done.result->succeeded.size(), 1u);
    EXPECT_EQ(done.result->failed[0].expectedMembershipEpoch, std::nullopt);
    EXPECT_EQ(ImBatchMutationResponse::fromJson(done.toJson()), done);
    EXPECT_THROW(ImBatchMutationResponse::fromJson(
                     parse(R"({"request_status":"finalized","summary":{"requested":"3"}})")),
        FormatError);
}

TEST(ImRoomRenameResponseTest, MissingStatusIsFinalized)
{
    // There is no request_status here, so the flat title and sequence fields are read into result
    // and the status is filled in as finalized.
    const auto done = ImRoomRenameResponse::fromJson(
        parse(R"({"schema_version":1,"client_request_id":"c1","room_id":"r1","title":"新名","room_seq":42,"management_event_id":"me-4"})"));
    ASSERT_TRUE(done.isFinalized());
    EXPECT_EQ(done.result->title, QStringLiteral("新名"));
    EXPECT_EQ(done.requestStatus, QStringLiteral("finalized"));

    // An unknown status is kept word for word and written back, but it yields no result.
    const auto queued = ImRoomRenameResponse::fromJson(parse(R"({"request_status":"queued","retry_after_ms":300})"));
    EXPECT_EQ(queued.requestStatus, QStringLiteral("queued"));
    EXPECT_FALSE(queued.isFinalized());
    EXPECT_FALSE(queued.result);
    EXPECT_EQ(queued.toJson()["request_status"], "queued");
    EXPECT_TRUE(ImRoomRenameResponse::fromJson(parse(R"({"request_status":"applying"})")).isApplying());
}

TEST(ImAgentRecordsTest, InvocationStatusPollingAndRetry)
{
    struct Case {
        const char* status;
        const char* retryable;
        ImAgentInvocationStatusKind kind;
        bool polling;
        bool retry;
    };
    // Polling depends on the status alone: queued and running. A retry needs both failed and a
    // retryable of true, so cancelled with true is refused. Matching is case-sensitive, which
    // makes Queued Unknown and therefore not polled.
    const Case cases[] = {
        { "queued", "false", ImAgentInvocationStatusKind::Queued, true, false },
        { "running", "true", ImAgentInvocationStatusKind::Running, true, false },
        { "failed", "true", ImAgentInvocationStatusKind::Failed, false, true },
        { "failed", "null", ImAgentInvocationStatusKind::Failed, false, false },
        { "cancelled", "true", ImAgentInvocationStatusKind::Cancelled, false, false },
        { "Queued", "true", ImAgentInvocationStatusKind::Unknown, false, false },
        { "", "true", ImAgentInvocationStatusKind::Unknown, false, false },
    };
    for (const auto& c : cases) {
        // status goes in with quotes and retryable without, so the table can supply a bare false
        // or null as well as true.
        const auto inv = ImAgentInvocation::fromJson(
            parse((std::string(R"({"status":")") + c.status + R"(","retryable":)" + c.retryable + "}").c_str()));
        EXPECT_EQ(inv.statusKind(), c.kind) << c.status;
        EXPECT_EQ(inv.needsPolling(), c.polling) << c.status;
        EXPECT_EQ(inv.canRetry(), c.retry) << c.status << " " << c.retryable;
    }
    EXPECT_EQ(toString(ImAgentInvocationStatusKind::Cancelled), QStringLiteral("ImAgentInvocationStatusKind.cancelled"));

    EXPECT_THROW(ImAgentInvocation::fromJson(parse(R"({"attempt":"1"})")), FormatError);
    const auto inv = ImAgentInvocation::fromJson(parse(R"({"invocation_id":"i1","status":"succeeded","attempt":2,"reply_room_seq":9})"));
    EXPECT_EQ(inv.replyMsgId, std::nullopt);
    EXPECT_FALSE(inv.toJson().contains("reply_msg_id"));
    EXPECT_EQ(inv.toJson()["reply_room_seq"], 9);
    EXPECT_EQ(ImAgentInvocation::fromJson(inv.toJson()), inv);
    // A string in place of the invocation object gives a default record and does not throw.
    EXPECT_EQ(ImAgentInvocationRetryResult::fromJson(parse(R"({"applied":true,"invocation":"x"})")).invocation,
        ImAgentInvocation {});
}

TEST(ImAgentRecordsTest, DirectoryPagesAndRoomResults)
{
    // A cursor that is not a string is dropped, and missing agents give an empty list, so this
    // page decodes as empty with no next page.
    const auto page = ImAgentPage::fromJson(parse(R"({"next_cursor":5})"));
    EXPECT_TRUE(page.agents.empty());
    EXPECT_EQ(page.nextCursor, std::nullopt);
    const auto agent = ImAgent::fromJson(parse(R"({"agent_id":"a1","display_name":"版型助手","shared":true})"));
    EXPECT_FALSE(agent.toJson().contains("avatar_url"));
    EXPECT_EQ(ImAgent::fromJson(agent.toJson()), agent);
    // A sequence number sent as a string throws in this record too.
    EXPECT_THROW(ImAgentRoomAddResult::fromJson(parse(R"({"agent_membership_epoch":1,"join_seq":"5"})")), FormatError);
    EXPECT_EQ(ImAgentDirectResult::fromJson(parse(R"({"room":{"room_id":"r5"},"agent_membership_epoch":1})")).room.roomId,
        QStringLiteral("r5"));
}

} // namespace
} // namespace pelican
