/*
 * Checks the consent remote that talks to the account through a hub transport: the requests it
 * builds, how it acquires, keeps and drops a transport, which failures it retries, and which
 * answers it refuses. The fixture's acquire function lends a scripted transport or nothing, and
 * notes the time and the refresh flag of each attempt. Replies are queued before a call and built
 * from the request when it arrives, since the request id isn't known beforehand. Waiting for a
 * transport is driven by the fake clock.
 */
#include "state/identity/hub_ai_data_consent_remote.h"

#include "auth/signin/identity_api_exception.h"
#include "core/completer.h"
#include "core/errors.h"
#include "log/log.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"

#include "core/json_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::await;

/// A hub transport that answers each request with the next scripted reply, built from the
/// request itself so replies can echo or break the request id.
class ConsentHubTransport final : public BeaconHubTransport {
public:
    using Reply = std::function<BeaconHubCommandResult(const QString& kind, const Json& payload)>;
    struct Call {
        QString kind;
        Json payload;
        qint64 timeoutMs;
    };

    Task<BeaconHubCommandResult> request(QString kind, Json payload, qint64 timeoutMs) override
    {
        // Noted before the script is checked, so a request without a reply is still counted.
        calls.push_back({ kind, payload, timeoutMs });
        if (replies.empty())
            throw StateError(u"unscripted request"_s);
        Reply reply = std::move(replies.front());
        replies.pop_front();
        co_return reply(kind, payload);
    }
    Task<> ensureEventSubscription() override { co_return; }
    Task<> close() override
    {
        ++closeCount;
        co_return;
    }

    std::deque<Reply> replies;
    std::vector<Call> calls;
    int closeCount = 0;
};

Json snapshotJson(const char* status, qint64 revision)
{
    Json result = Json::object();
    result["disclosure_version"] = "2026-09-07-qwen-v1";
    result["status"] = status;
    result["revision"] = revision;
    // Compared as a string because two character pointers would compare addresses. The time
    // depends on the status alone, so granted with revision 0 gives a record that the parser must
    // refuse.
    result["accepted_at"] = std::string(status) == "granted" ? Json("2026-09-08T01:02:03Z") : Json(nullptr);
    return result;
}

// Builds a correct answer to whatever request arrives. The optional spoil function runs last and
// can therefore overwrite any field. Both arguments are captured by value, because the reply runs
// after this function has returned.
ConsentHubTransport::Reply echoing(Json result, std::function<void(Json&)> spoil = {})
{
    return [result, spoil](const QString& kind, const Json& payload) {
        Json data = Json::object();
        data["plugin_id"] = payload["plugin_id"];
        data["op"] = payload["op"];
        data["request_id"] = payload["request_id"];
        data["ok"] = true;
        data["result"] = result;
        // An empty std::function throws when called, so the default has to be skipped.
        if (spoil)
            spoil(data);
        return BeaconHubCommandResult { kind, true, std::nullopt, std::make_shared<const Json>(data) };
    };
}

// The request itself fails here, whereas refused below completes it with a negative result and an
// error code.
ConsentHubTransport::Reply throwing(BeaconHubClientFailure failure)
{
    return [failure](const QString&, const Json&) -> BeaconHubCommandResult {
        throw BeaconHubClientException(failure);
    };
}

// Only the pointer is captured, so the code must outlive the reply; string literals do.
ConsentHubTransport::Reply refused(const char* code)
{
    return [code](const QString& kind, const Json&) {
        return BeaconHubCommandResult { kind, false, QString::fromLatin1(code), nullptr };
    };
}

class HubAiDataConsentRemoteTest : public ::testing::Test {
protected:
    void SetUp() override { Log::resetForTesting(); }

    // Reads the lend flag at each attempt, so a test can withhold the transport. The capture lives
    // in the lambda and not in the coroutine, so the returned function must stay alive while a
    // task from it is running.
    BeaconHubAcquire acquirer()
    {
        return [this](bool forceRefresh) -> Task<std::shared_ptr<BeaconHubTransport>> {
            acquisitions.push_back({ clock.nowMicros(), forceRefresh });
            co_return lend ? transport : nullptr;
        };
    }

    test::FakeClock clock;
    std::shared_ptr<ConsentHubTransport> transport = std::make_shared<ConsentHubTransport>();
    bool lend = true;
    // Time in microseconds and the force-refresh flag, one pair per attempt, including attempts
    // that got no transport.
    std::vector<std::pair<qint64, bool>> acquisitions;
};

TEST_F(HubAiDataConsentRemoteTest, RequestsCarryThePluginOpIdAndExpectedRevision)
{
    HubAiDataConsentRemote remote(acquirer());
    transport->replies = { echoing(snapshotJson("not_granted", 0)), echoing(snapshotJson("granted", 1)),
        echoing(snapshotJson("revoked", 2)) };
    EXPECT_EQ(await(remote.aiConsentGet(u"ignored"_s)).status, AiDataConsentStatus::NotGranted);
    EXPECT_EQ(await(remote.aiConsentGrant(0)).revision, 1);
    EXPECT_EQ(await(remote.aiConsentRevoke(1)).status, AiDataConsentStatus::Revoked);
    ASSERT_EQ(transport->calls.size(), 3u);
    EXPECT_EQ(acquisitions.size(), 1u); // kept between calls

    const auto& get = transport->calls[0];
    EXPECT_EQ(get.kind, u"beacon_plugin_query"_s);
    EXPECT_EQ(get.timeoutMs, 15000);
    std::vector<std::string> keys;
    for (const auto& [key, value] : get.payload.items())
        keys.push_back(key);
    // The order counts too, as the keys are compared as a list.
    EXPECT_EQ(keys, (std::vector<std::string> { "plugin_id", "op", "request_id", "payload" }));
    EXPECT_EQ(get.payload["plugin_id"], "crm");
    EXPECT_EQ(get.payload["op"], "ai_consent.get");
    // An exact match: a read carries neither an expected revision nor the argument passed to it.
    EXPECT_EQ(get.payload["payload"], test::parse(R"({"disclosure_version":"2026-09-07-qwen-v1"})"));
    const QString id = QString::fromStdString(get.payload["request_id"].get<std::string>());
    // The fake clock hasn't moved since the call, so its current time is still the one in the id.
    EXPECT_TRUE(id.startsWith(u"consent-"_s + QString::number(clock.nowMicros()) + u"-"_s)) << id.toStdString();
    // Everything after the second dash, which leaves the random part of
    // "consent-<micros>-<random>".
    const QString random = id.section(u'-', 2);
    EXPECT_FALSE(random.isEmpty());
    // The random part has no padding: a leading zero is allowed only when the whole part is "0".
    EXPECT_TRUE(random == u"0"_s || !random.startsWith(u'0'));

    EXPECT_EQ(transport->calls[1].kind, u"beacon_plugin_command"_s);
    EXPECT_EQ(transport->calls[1].payload["op"], "ai_consent.grant");
    EXPECT_EQ(transport->calls[1].payload["payload"]["expected_revision"], 0);
    EXPECT_EQ(transport->calls[2].payload["payload"]["expected_revision"], 1);
}

TEST_F(HubAiDataConsentRemoteTest, NoTransportWithinFiveSecondsIsUnavailable)
{
    lend = false;
    HubAiDataConsentRemote remote(acquirer());
    const qint64 start = clock.nowMicros();
    std::optional<BeaconHubClientFailure> failure;
    bool done = false;
    // The lambda is a temporary that is gone after this statement, so the coroutine captures
    // nothing. It takes references to locals that outlive it.
    auto running = [](HubAiDataConsentRemote& r, std::optional<BeaconHubClientFailure>& f, bool& d) -> Task<> {
        try {
            co_await r.aiConsentGrant(0);
        } catch (const BeaconHubClientException& e) {
            f = e.failure();
        }
        d = true;
    }(remote, failure, done);
    // Steps of 100 ms, up to six seconds, leave room beyond the five-second limit; the loop ends
    // early once the call has finished.
    for (int i = 0; i < 60 && !done; ++i)
        clock.advance(100);
    await(std::move(running));
    ASSERT_TRUE(done);
    EXPECT_EQ(failure, BeaconHubClientFailure::Unavailable);
    // One attempt at once and one every 100 ms up to and including 5000 ms: 1 + 50 = 51.
    EXPECT_EQ(acquisitions.size(), 51u);
    EXPECT_EQ(acquisitions[1].first - start, 100000);
    EXPECT_EQ(acquisitions.back().first - start, 5000000);
}

TEST_F(HubAiDataConsentRemoteTest, AuthRejectionForcesARefreshOnTheNextAcquisitionOnly)
{
    HubAiDataConsentRemote remote(acquirer());
    // One reply for each of the four grants. A grant isn't repeated after a failure, so the first
    // two failures reach the caller and leave the later replies in place.
    transport->replies = { throwing(BeaconHubClientFailure::AuthRejected), refused("client_grant_rejected"),
        echoing(snapshotJson("granted", 1)), echoing(snapshotJson("granted", 1)) };
    EXPECT_THROW(await(remote.aiConsentGrant(0)), BeaconHubClientException);
    EXPECT_THROW(await(remote.aiConsentGrant(0)), BeaconHubClientException);
    await(remote.aiConsentGrant(0));
    await(remote.aiConsentGrant(1));
    ASSERT_EQ(acquisitions.size(), 3u);
    EXPECT_FALSE(acquisitions[0].second);
    EXPECT_TRUE(acquisitions[1].second);
    // The refusal code has the same effect as the thrown rejection. The fourth grant adds no
    // acquisition because the third one's transport is kept.
    EXPECT_TRUE(acquisitions[2].second);
    // Each rejection closes the transport that was in use, so the next call has to acquire again.
    EXPECT_EQ(transport->closeCount, 2);
}

TEST_F(HubAiDataConsentRemoteTest, TransientReadFailuresAreReadOnceMore)
{
    HubAiDataConsentRemote remote(acquirer());
    transport->replies = { throwing(BeaconHubClientFailure::Timeout), echoing(snapshotJson("granted", 1)) };
    EXPECT_EQ(await(remote.aiConsentGet({})).revision, 1);
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"[AiConsent] read_retry failure=timeout"_s));

    // With a single reply queued, a second read would end in a StateError instead of the expected
    // exception type.
    transport->replies = { throwing(BeaconHubClientFailure::BadResponse) };
    EXPECT_THROW(await(remote.aiConsentGet({})), BeaconHubClientException);

    transport->replies = { [](const QString&, const Json&) -> BeaconHubCommandResult {
                              throw IdentityApiException(IdentityApiErrorKind::Network);
                          },
        echoing(snapshotJson("revoked", 2)) };
    EXPECT_EQ(await(remote.aiConsentGet({})).status, AiDataConsentStatus::Revoked);
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"ticket_read_retry failure=network"_s));

    // The second timeout goes to the caller; there is no third attempt.
    transport->replies = { throwing(BeaconHubClientFailure::Timeout), throwing(BeaconHubClientFailure::Timeout) };
    EXPECT_THROW(await(remote.aiConsentGet({})), BeaconHubClientException);
    // 2 for the first read, 1 for the bad response, 2 for the network failure and 2 for the double
    // timeout.
    EXPECT_EQ(transport->calls.size(), 7u);
}

TEST_F(HubAiDataConsentRemoteTest, AnswersMustEchoTheRequest)
{
    // Each entry changes one field of an otherwise correct answer. The false "ok" sits inside the
    // answer's data, while the command result around it still reports success.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> spoils = {
        { "other request id", [](Json& d) { d["request_id"] = "consent-1-2"; } },
        { "other plugin", [](Json& d) { d["plugin_id"] = "erp"; } },
        { "other op", [](Json& d) { d["op"] = "ai_consent.revoke"; } },
        { "not ok", [](Json& d) { d["ok"] = false; } },
        { "result not an object", [](Json& d) { d["result"] = "granted"; } },
    };
    for (const auto& [name, spoil] : spoils) {
        SCOPED_TRACE(name);
        HubAiDataConsentRemote remote(acquirer());
        transport->replies = { echoing(snapshotJson("granted", 1), spoil) };
        EXPECT_EQ(test::messageOf([&] { await(remote.aiConsentGrant(0)); }), u"Invalid consent response"_s);
    }
    HubAiDataConsentRemote remote(acquirer());
    // The first answer echoes the request properly but holds a granted record at revision 0, so
    // the snapshot parser rejects it with its own message. The second is refused by the hub, which
    // gives a third message.
    transport->replies = { echoing(snapshotJson("granted", 0)), refused("busy") };
    EXPECT_EQ(test::messageOf([&] { await(remote.aiConsentGrant(0)); }), u"Invalid AI consent response"_s);
    EXPECT_EQ(test::messageOf([&] { await(remote.aiConsentGrant(0)); }), u"Consent request failed"_s);
}

TEST_F(HubAiDataConsentRemoteTest, CloseFailsLaterCallsAndReleasesTheTransport)
{
    HubAiDataConsentRemote remote(acquirer());
    transport->replies = { echoing(snapshotJson("granted", 1)) };
    await(remote.aiConsentGrant(0));
    remote.close();
    // A second close must not reach the transport again.
    remote.close();
    EXPECT_EQ(transport->closeCount, 1);
    EXPECT_EQ(test::messageOf([&] { await(remote.aiConsentGet({})); }), u"Consent transport closed"_s);

    // Closed while waiting for a transport: a late one is released at once.
    lend = false;
    HubAiDataConsentRemote waiting(acquirer());
    QString message;
    // Only StateError is caught, so running into the five-second limit would escape through await
    // and fail the test.
    auto running = [](HubAiDataConsentRemote& r, QString& m) -> Task<> {
        try {
            co_await r.aiConsentGrant(0);
        } catch (const StateError& e) {
            m = e.message();
        }
    }(waiting, message);
    // The call is still retrying at this point, far below its time limit. The step after close
    // lets its wait end, and it must then report the close and not a missing transport.
    clock.advance(100);
    waiting.close();
    clock.advance(100);
    await(std::move(running));
    EXPECT_EQ(message, u"Consent transport closed"_s);
}

} // namespace
} // namespace pelican
