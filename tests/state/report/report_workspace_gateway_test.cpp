/*
 * Checks the hub-backed report gateway against fake transports, from the exact text of its frames
 * to the exception a bad reply turns into. A typical test starts an operation with start(),
 * settles the matching call on hub(), calls settle() and then reads the recorded Outcome. The
 * gateway keeps one transport for its calls until close() or certain hub failures drop it, so call
 * indices run on within a transport and begin at 0 on the next. The last test covers the gateway
 * that refuses report operations outright.
 */
#include "core/json_object.h"
#include "state/report/hub_report_workspace_gateway.h"
#include "state/report/report_gateway_exception.h"
#include "state/report/report_test_fixtures.h"
#include "state/report/unavailable_report_workspace_gateway.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::await;
using test::ReportHubAcquireFake;
using test::ReportHubTransportFake;

// `failure` holds a gateway error with its code and raw text, `otherFailure` just the message of
// another PelicanError. With `done` set and both empty, the operation succeeded.
struct Outcome {
    bool done = false;
    std::optional<ReportGatewayException> failure;
    QString otherFailure;
};

// Starts `task` and records how it ends.
template<typename T>
std::shared_ptr<Outcome> start(Task<T>&& task)
{
    auto outcome = std::make_shared<Outcome>();
    // The lambda captures nothing and takes both arguments by value, so they live in the
    // coroutine's frame once the lambda object is gone. The tests count on the operation having
    // run up to its first wait when start() returns, since they look at the sent frame right away.
    [](Task<T> t, std::shared_ptr<Outcome> o) -> Task<> {
        try {
            co_await std::move(t);
        } catch (const ReportGatewayException& e) {
            o->failure = e;
        } catch (const PelicanError& e) {
            o->otherFailure = e.message();
        }
        o->done = true;
    }(std::move(task), outcome);
    return outcome;
}

class ReportGatewayTest : public ::testing::Test {
protected:
    // Must stay above the gateway, whose acquire function points back at it: this way it is built
    // first and destroyed last.
    ReportHubAcquireFake acquire;
    HubReportWorkspaceGateway gateway { acquire.function() };

    ReportHubTransportFake& hub() { return acquire.last(); }
    void settle() { test::runUntil([] { return true; }, 0); }
};

TEST_F(ReportGatewayTest, FramesCapabilitiesAndAvailability)
{
    auto caps = start(gateway.capabilities());
    ASSERT_EQ(hub().calls.size(), 1u);
    const auto& call = *hub().calls[0];
    EXPECT_EQ(call.kind, u"beacon_plugin_query"_s);
    EXPECT_EQ(call.timeoutMs, 30000);
    const QString id = hub().requestId(0);
    // An id is "req_" plus 32 more characters, 4 + 32 = 36, with no upper-case letters.
    EXPECT_TRUE(id.startsWith(u"req_"_s) && id.size() == 36) << id.toStdString();
    EXPECT_EQ(id.mid(4), id.mid(4).toLower());
    // Compares serialised text, so the order of keys and block types counts too. The id differs
    // per call and is therefore spliced in.
    EXPECT_EQ(call.frame.dump(),
        R"({"plugin_id":"crm","op":"report.capabilities","request_id":")" + id.toStdString()
            + R"(","payload":{"supported_schema_versions":[1],"supported_block_types":["section","grid",)"
              R"("hero","metric","ranking","progress","chart","table","narrative","notice","source_footer",)"
              R"("comparison"]}})");
    EXPECT_NE(id, newReportRequestId());
    // A `reason` that is not text does not fail the read, while a `share` that is not a boolean
    // does, and that failure also takes the availability back.
    hub().succeed(0, Json::parse(R"({"workspace_read":true,"create_adjust":false,"share":true,"reason":1})"));
    ASSERT_TRUE(caps->done);
    EXPECT_FALSE(caps->failure);
    EXPECT_TRUE(gateway.isAvailable());

    auto bad = start(gateway.capabilities());
    hub().succeed(1, Json::parse(R"({"workspace_read":true,"create_adjust":false,"share":"yes"})"));
    ASSERT_TRUE(bad->failure);
    EXPECT_EQ(bad->failure->raw(), u"bad_response:share"_s);
    EXPECT_FALSE(gateway.isAvailable());

    // Commands carry the frame's request id inside their payload as well.
    auto shared = start(gateway.share(u"rp1"_s, u"room1"_s));
    EXPECT_EQ(hub().calls[2]->kind, u"beacon_plugin_command"_s);
    EXPECT_EQ(hub().calls[2]->frame["payload"].dump(),
        R"({"report_id":"rp1","room_id":"room1","request_id":")" + hub().requestId(2).toStdString() + R"("})");
    EXPECT_EQ(acquire.forceRefreshes.size(), 1u); // one transport for every call
}

TEST_F(ReportGatewayTest, ReplyChecksAndServiceErrors)
{
    struct Case {
        const char* name;
        std::function<void(ReportHubTransportFake&)> answer;
        ReportErrorCode code;
        QString message;
        QString raw;
        bool retryable;
    };
    const QString other = u"暂时无法打开"_s;
    // Malformed plugin replies become `other` with a raw tag naming the failed check, and are not
    // retryable. A code from the service stays in raw even when it is unknown. A blank message,
    // here two spaces, falls back to the local wording for its code, while a real one is shown as
    // sent.
    const Case cases[] = {
        { "wrong echo", [](auto& h) { h.reply(0, Json::parse(R"({"request_id":"req_x","ok":true,"result":{}})")); },
            ReportErrorCode::other, other, u"bad_response:identity"_s, false },
        { "wrong plugin", [](auto& h) { h.reply(0, Json::parse(R"({"plugin_id":"im","ok":true,"result":{}})")); },
            ReportErrorCode::other, other, u"bad_response:identity"_s, false },
        { "ok not bool", [](auto& h) { h.reply(0, Json::parse(R"({"ok":1})")); }, ReportErrorCode::other, other,
            u"bad_response:ok"_s, false },
        { "result not object", [](auto& h) { h.reply(0, Json::parse(R"({"ok":true,"result":[]})")); },
            ReportErrorCode::other, other, u"bad_response:result"_s, false },
        { "blank message", [](auto& h) { h.reply(0, Json::parse(R"({"ok":false,"error":{"code":"share_revoked","message":"  "}})")); },
            ReportErrorCode::shareRevoked, u"已撤销"_s, u"share_revoked"_s, false },
        { "server message", [](auto& h) { h.reply(0, Json::parse(R"({"ok":false,"error":{"code":"ledger_unavailable","message":"稍后"}})")); },
            ReportErrorCode::ledgerUnavailable, u"稍后"_s, u"ledger_unavailable"_s, true },
        { "unknown code", [](auto& h) { h.reply(0, Json::parse(R"({"ok":false,"error":{"code":"novel"}})")); },
            ReportErrorCode::other, other, u"novel"_s, true },
        { "hub refusal", [](auto& h) { h.refuse(0, u"not_member"_s); }, ReportErrorCode::notMember,
            u"权限已变化"_s, u"not_member"_s, true },
        { "hub timeout", [](auto& h) { h.failWith(0, BeaconHubClientFailure::Timeout); }, ReportErrorCode::other,
            u"请求超时，请重试"_s, u"hub_timeout"_s, true },
        { "hub closed", [](auto& h) { h.failWith(0, BeaconHubClientFailure::Closed); }, ReportErrorCode::other,
            other, u"hub_closed"_s, false },
        { "hub bad response", [](auto& h) { h.failWith(0, BeaconHubClientFailure::BadResponse); },
            ReportErrorCode::other, other, u"hub_badResponse"_s, true },
    };
    for (const Case& c : cases) {
        // Each row gets its own gateway and transport, so its answer is call 0 and a transport
        // dropped by one row cannot affect the next.
        ReportHubAcquireFake fresh;
        HubReportWorkspaceGateway own(fresh.function());
        auto outcome = start(own.getReport(u"rp1"_s));
        c.answer(fresh.last());
        settle();
        ASSERT_TRUE(outcome->failure) << c.name;
        EXPECT_EQ(outcome->failure->code(), c.code) << c.name;
        EXPECT_EQ(outcome->failure->message(), c.message) << c.name;
        EXPECT_EQ(outcome->failure->raw(), c.raw) << c.name;
        EXPECT_EQ(outcome->failure->retryable(), c.retryable) << c.name;
    }
}

// The recorded flags read as a history: plain first connect, forced after the rejected grant,
// plain after the timeout, forced after AuthRejected. A force lasts for one acquire, or the third
// entry would be true.
TEST_F(ReportGatewayTest, HubFailuresDropTheTransportAndForceARefresh)
{
    // "client_grant_rejected": dropped, the next connect refreshes.
    auto first = start(gateway.queryState(u"rp1"_s));
    // The pointer stays valid after the drop because `lent` still owns the transport, while hub()
    // moves on to the next one.
    auto* firstHub = &hub();
    firstHub->refuse(0, u"client_grant_rejected"_s);
    settle();
    EXPECT_TRUE(firstHub->closed);
    auto second = start(gateway.queryState(u"rp1"_s));
    EXPECT_EQ(acquire.forceRefreshes, (std::vector<bool> { false, true }));

    // A timeout drops without forcing; authRejected forces again.
    hub().failWith(0, BeaconHubClientFailure::Timeout);
    settle();
    auto third = start(gateway.queryState(u"rp1"_s));
    hub().failWith(0, BeaconHubClientFailure::AuthRejected);
    settle();
    auto fourth = start(gateway.queryState(u"rp1"_s));
    EXPECT_EQ(acquire.forceRefreshes, (std::vector<bool> { false, true, false, true }));

    // This takes effect at the next acquire, so the BadResponse below is needed to make the
    // gateway drop the transport it still holds.
    acquire.lendNothing = true;
    hub().failWith(0, BeaconHubClientFailure::BadResponse);
    settle();
    auto none = start(gateway.queryState(u"rp1"_s));
    settle();
    ASSERT_TRUE(none->failure);
    EXPECT_EQ(none->failure->raw(), u"transport_unavailable"_s);
    EXPECT_EQ(none->failure->message(), u"报表服务暂时不可用"_s);
    EXPECT_TRUE(none->failure->retryable());
}

// A repeated share with the same arguments reuses its request id while the outcome is unknown. A
// success or a definite refusal such as a conflict ends the id.
TEST_F(ReportGatewayTest, CommandIdsSurviveOnlyUnsettledOutcomes)
{
    auto share = [&] { return start(gateway.share(u"rp1"_s, u"room1"_s)); };
    auto a = share();
    const QString firstId = hub().requestId(0);
    auto twin = share(); // identical while pending: same id
    EXPECT_EQ(hub().requestId(1), firstId);
    // The timeout drops the transport, so the retry is call 0 on a second one, still under the
    // first id. The later calls stay on that transport: 1 follows the success, 2 the conflict and
    // 3 the unreadable reply.
    hub().failWith(0, BeaconHubClientFailure::Timeout);
    settle();
    auto retry = share();
    EXPECT_EQ(acquire.lent.back()->requestId(0), firstId);
    acquire.last().succeed(0, Json::parse(R"({"share_id":"sh1","state":"room_accepted"})"));
    settle();
    EXPECT_FALSE(retry->failure);
    auto afterSuccess = share();
    const QString secondId = acquire.last().requestId(1);
    EXPECT_NE(secondId, firstId);
    acquire.last().reply(1, Json::parse(R"({"ok":false,"error":{"code":"conflict"}})"));
    settle();
    auto afterConflict = share();
    EXPECT_NE(acquire.last().requestId(2), secondId);
    // A reader error leaves the id: the outcome is not settled.
    acquire.last().succeed(2, Json::parse(R"({"state":"x"})"));
    settle();
    // The missing field surfaces as a plain PelicanError, not as a gateway exception, so it lands
    // in otherFailure.
    EXPECT_EQ(afterConflict->otherFailure, u"missing_field:share_id"_s);
    auto again = share();
    EXPECT_EQ(acquire.last().requestId(3), acquire.last().requestId(2));
}

TEST_F(ReportGatewayTest, CloseFailsPendingCallsAtOnce)
{
    auto pending = start(gateway.history(u"rp1"_s));
    auto* lent = &hub();
    gateway.close();
    // There is no settle() before this check: close() itself has to finish the waiting call before
    // it returns.
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(pending->failure->message(), u"报表通道已关闭"_s);
    EXPECT_EQ(pending->failure->raw(), u"closed"_s);
    EXPECT_FALSE(pending->failure->retryable());
    EXPECT_TRUE(lent->closed);
    lent->succeed(0, Json::parse(R"({"versions":[]})")); // the late reply is dropped
    gateway.close();
    auto later = start(gateway.currentBundle(u"rp1"_s));
    EXPECT_EQ(later->failure->raw(), u"closed"_s);
    EXPECT_FALSE(gateway.isAvailable());
    EXPECT_EQ(acquire.lent.size(), 1u);
}

TEST_F(ReportGatewayTest, SelfAssertedIdentityIsRefusedBeforeAnyAcquire)
{
    for (const char* key : { "staff_id", "routing_key" }) {
        Json payload = Json::object();
        payload[key] = "s1";
        auto outcome = start(gateway.call(HubReportWorkspaceGateway::Mode::query, u"report.list"_s, payload, std::nullopt));
        EXPECT_EQ(outcome->otherFailure, u"report payloads must not self-assert staff_id or routing_key"_s);
    }
    // The payload is checked ahead of the connection, so a refused call leaves no acquire behind.
    EXPECT_TRUE(acquire.forceRefreshes.empty());
}

// All five operations run on one transport, since a reply that fails its reader does not drop it;
// hence the indices 0 to 4.
TEST_F(ReportGatewayTest, ResultReaders)
{
    auto list = start(gateway.listReports(u""_s));
    EXPECT_EQ(hub().calls[0]->frame["payload"].dump(), R"({"limit":50})");
    // The second entry, 3, is not an object and fails the whole list; the good first entry is not
    // returned alone.
    hub().succeed(0, Json::parse(R"({"items":[{"report_id":"a"},3]})"));
    settle();
    EXPECT_EQ(list->failure->raw(), u"bad_response:items[]"_s);

    auto shared = start(gateway.sharedBundle(u"sh1"_s));
    hub().succeed(1, test::reportEnvelopeJson(u"rp1"_s, u"v1"_s));
    settle();
    EXPECT_EQ(shared->failure->raw(), u"bad_response:share_id"_s);

    auto schema = start(gateway.currentBundle(u"rp1"_s));
    Json envelope = test::reportEnvelopeJson(u"rp1"_s, u"v1"_s);
    // Changed in the envelope only: the embedded bundle still says 1 and its hash still matches,
    // so the error comes from the envelope's own number. The capabilities frame lists [1] as
    // supported.
    envelope["schema_version"] = 2;
    hub().succeed(2, envelope);
    settle();
    EXPECT_EQ(schema->failure->code(), ReportErrorCode::unsupportedSchemaVersion);
    EXPECT_FALSE(schema->failure->retryable());

    auto rolled = gateway.rollback(u"rp1"_s, u"v1"_s);
    hub().succeed(3, Json::parse(R"({"version_id":"v4","version_no":4.7})"));
    const ReportHistoryItem item = await(std::move(rolled));
    // The version number 4.7 is cut to 4, not rounded to 5. The "revert" text and the final true
    // are not in the reply; the gateway supplies them.
    EXPECT_EQ(item, (ReportHistoryItem { u"v4"_s, 4, u"revert"_s, {}, std::nullopt, {}, true }));

    auto revoke = start(gateway.revokeReport(u"rp1"_s));
    // The lifecycle value is right, but the reply is about rp2 while rp1 was asked for. That
    // mismatch is reported under the lifecycle tag as well.
    hub().succeed(4, Json::parse(R"({"lifecycle":"revoked","report_id":"rp2"})"));
    settle();
    EXPECT_EQ(revoke->failure->raw(), u"bad_response:lifecycle"_s);
}

TEST(UnavailableReportGatewayTest, FailsEveryOperationAndClosesHarmlessly)
{
    UnavailableReportWorkspaceGateway gateway;
    // Capabilities is the one operation here that does not throw: it answers with a default value,
    // so a caller can ask without handling an error.
    EXPECT_EQ(await(gateway.capabilities()), ReportCapabilities {});
    // These outcomes are read without settle(), because the refusals come at once and wait for
    // nothing.
    for (auto outcome : { start(gateway.sharedBundle(u"s"_s)), start(gateway.revokeReport(u"r"_s)),
             start(gateway.listReports(std::nullopt)) }) {
        ASSERT_TRUE(outcome->failure);
        EXPECT_EQ(outcome->failure->code(), ReportErrorCode::notCrmPrincipal);
        EXPECT_EQ(outcome->failure->message(), u"当前登录态不支持 AI 报表"_s);
        EXPECT_EQ(outcome->failure->raw(), u"gateway_unavailable"_s);
        EXPECT_FALSE(outcome->failure->retryable());
    }
    gateway.close();
    gateway.close();
    EXPECT_FALSE(gateway.isAvailable());
    EXPECT_EQ(ReportGatewayException(ReportErrorCode::shareRevoked, u"已撤销"_s, u"share_revoked"_s, false).toString(),
        u"ReportGatewayException(shareRevoked raw=share_revoked: 已撤销)"_s);
}

} // namespace
} // namespace pelican
