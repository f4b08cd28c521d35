/*
 * Tests how an artifact is resolved over a hub link, with the test playing the hub. An access
 * first sends a status_request to negotiate a contract, then a beacon_artifact_resolve for each
 * request, and turns the reply into a result or an exception with a kind and a retry flag. The
 * scripted transport records calls in order, and tests answer or fail them by index, so the
 * sequence of calls matters. The last two tests cover a wrapper that checks the session around
 * calls and an access that refuses to resolve.
 */
#include "artifact_test_fixtures.h"
#include "state/artifact/beacon_artifact_access.h"
#include "state/artifact/beacon_artifact_authority_transport.h"
#include "state/artifact/session_guarded_artifact_access.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::AccessFailure;
using test::ScriptedHubTransport;
using Kind = ArtifactTransportErrorKind;

ArtifactResolveRequestV1 resolveRequest(QString id = u"a1"_s)
{
    return { ArtifactScope::conversation(u"c-1"_s), std::move(id), ArtifactPurpose::Preview };
}

// Runs the task to its end and turns an ArtifactAccessException into a value that can be compared.
// Success gives nullopt, and an exception of another type passes through to the test.
template<typename T>
std::optional<AccessFailure> accessFailureOf(Task<T>&& task)
{
    try {
        test::await(std::move(task));
    } catch (const ArtifactAccessException& e) {
        return AccessFailure { e.kind(), e.retriable() };
    }
    return std::nullopt;
}

class BeaconArtifactAccessTest : public ::testing::Test {
protected:
    std::shared_ptr<BeaconArtifactAccess> make()
    {
        // The lambda reads the fixture's members each time a transport is acquired, not when the
        // access is made. A test can therefore swap hub or flip giveNothing afterwards, and the
        // fixture must outlive the access.
        auto transport = std::make_shared<BeaconArtifactAuthorityTransport>(
            [this](bool) -> Task<std::shared_ptr<BeaconHubTransport>> {
                ++acquires;
                // With heldAcquire set, the connect stays suspended until the test completes it,
                // which opens a window for acting in the middle of connecting.
                if (heldAcquire) {
                    const auto future = heldAcquire->future();
                    co_return co_await future;
                }
                co_return giveNothing ? nullptr : hub;
            });
        return std::make_shared<BeaconArtifactAccess>(std::move(transport));
    }

    // Answers the pending status request with `status`.
    void answerStatus(const Json& status)
    {
        // Answering can resume waiting resolves at once, and these append their own calls, so the
        // size is read again on every pass. Completed requests are skipped, which lets a test use
        // this several times on one hub.
        for (size_t i = 0; i < hub->calls.size(); ++i) {
            if (hub->calls[i]->kind == u"status_request"_s && !hub->calls[i]->answer.isCompleted())
                hub->answer(i, status);
        }
    }

    std::shared_ptr<ScriptedHubTransport> hub = std::make_shared<ScriptedHubTransport>();
    int acquires = 0;
    bool giveNothing = false;
    // Empty by default, in which case an acquire finishes without waiting.
    std::optional<Completer<std::shared_ptr<BeaconHubTransport>>> heldAcquire;
};

TEST_F(BeaconArtifactAccessTest, ConcurrentResolvesShareOneNegotiation)
{
    auto access = make();
    QSignalSpy changed(access.get(), &ArtifactAccess::contractChanged);
    // Both resolves start before there is a contract and must wait for the same status request.
    // Its answer releases them in order, so call 0 is the status and calls 1 and 2 are the
    // resolves for a1 and a2.
    auto first = access->resolve(resolveRequest());
    auto second = access->resolve(resolveRequest(u"a2"_s));
    test::drainEvents();
    EXPECT_EQ(hub->count(u"status_request"_s), 1);
    EXPECT_EQ(hub->calls[0]->payload, Json::object());
    answerStatus(test::statusWithContract(3));
    EXPECT_EQ(access->contract().revision, 3);
    EXPECT_EQ(access->contract().maxBytes, 104857600);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(hub->count(u"beacon_artifact_resolve"_s), 2);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(hub->calls[1]->payload.dump(),
        R"({"conversation_id":"c-1","artifact_id":"a1","purpose":"preview"})");
    hub->answer(1, test::readyData(u"https://h.example/artifact/content/t1"_s));
    hub->answer(2, test::readyData(u"https://h.example/artifact/content/t2"_s));
    EXPECT_TRUE(test::await(std::move(first)).isReady());
    // The second task gets t2, the answer to call 2, so replies are not mixed up between resolves
    // that run side by side.
    EXPECT_EQ(test::await(std::move(second)).access->accessUrl.path(), u"/artifact/content/t2"_s);
    EXPECT_EQ(acquires, 1);
    // A kept contract: no further status request.
    auto third = access->resolve(resolveRequest());
    EXPECT_EQ(hub->count(u"status_request"_s), 1);
    // Index 3 is the third resolve, after one status request and two earlier resolves.
    hub->fail(3, u"ACCESS_EXPIRED"_s);
    EXPECT_EQ(accessFailureOf(std::move(third)), (AccessFailure { Kind::Expired, true }));
}

TEST_F(BeaconArtifactAccessTest, ContractListRules)
{
    const auto entry = [](std::string id, Json revision) {
        Json e = Json::object();
        e["id"] = std::move(id);
        e["revision"] = std::move(revision);
        return e;
    };
    Json sixteen = Json::array();
    // Sixteen entries with the ids a to p, in order and without repeats, are the longest list
    // shown to be accepted.
    for (char c = 'a'; c < 'a' + 16; ++c)
        sixteen.push_back(entry(std::string(1, c), 1));
    Json seventeen = sixteen;
    // The id z keeps the list sorted and unique, so the count of 17 is the only thing wrong with
    // it.
    seventeen.push_back(entry("z", 1));
    Json extraKey = Json::array({ entry("a", 1) });
    extraKey[0]["x"] = 1;
    // After the long list and the extra key come a revision of 0, a revision given as text, ids
    // out of order, a repeated id, an entry that is not an object and a list that is not an array.
    // One such fault rejects the whole list.
    const std::vector<Json> bad { seventeen, extraKey, Json::array({ entry("a", 0) }),
        Json::array({ entry("a", "1") }), Json::array({ entry("b", 1), entry("a", 1) }),
        Json::array({ entry("a", 1), entry("a", 1) }), Json::array({ 5 }), Json("x") };
    for (const Json& contracts : bad) {
        // A new hub per round starts with no recorded calls, so the answer goes to this round's
        // status request. It must be set before the access first connects.
        hub = std::make_shared<ScriptedHubTransport>();
        auto access = make();
        auto resolving = access->resolve(resolveRequest());
        Json status = Json::object();
        status["contracts"] = contracts;
        answerStatus(status);
        EXPECT_EQ(test::messageOf([&] { test::await(std::move(resolving)); }), u"invalid:contracts"_s)
            << contracts.dump();
    }
    hub = std::make_shared<ScriptedHubTransport>();
    auto access = make();
    auto resolving = access->resolve(resolveRequest());
    Json status = Json::object();
    status["contracts"] = sixteen;
    answerStatus(status);
    // The list itself is valid but lacks the contract that is needed, so the result is
    // UpgradeRequired and not a parse error.
    EXPECT_EQ(accessFailureOf(std::move(resolving)), (AccessFailure { Kind::UpgradeRequired, false }));
}

TEST_F(BeaconArtifactAccessTest, NoContractIsAskedForAgainByTheNextResolve)
{
    auto access = make();
    // A missing list, a null list and a list with only another id all count as no contract. That
    // outcome is not kept, so each round's resolve needs a new status answer.
    for (const Json& status : { Json::object(), Json::parse(R"({"contracts":null})"),
             Json::parse(R"({"contracts":[{"id":"other","revision":1}]})") }) {
        auto resolving = access->resolve(resolveRequest());
        answerStatus(status);
        EXPECT_EQ(accessFailureOf(std::move(resolving)), (AccessFailure { Kind::UpgradeRequired, false }));
        EXPECT_FALSE(access->contract().hasRevision());
    }
    EXPECT_GE(hub->count(u"status_request"_s), 3);
}

TEST_F(BeaconArtifactAccessTest, CommandFailuresMapToKinds)
{
    auto access = make();
    auto first = access->resolve(resolveRequest());
    answerStatus(test::statusWithContract());
    // The flag in each pair tells whether a retry may help. An unknown code and no code at all
    // both fall back to Unavailable with a retry allowed.
    const std::vector<std::pair<std::optional<QString>, AccessFailure>> cases {
        { u"ARTIFACT_REVOKED"_s, { Kind::Revoked, false } },
        { u"ORIGIN_MISSING"_s, { Kind::OriginMissing, true } },
        { u"PREVIEW_FAILED"_s, { Kind::PreviewFailed, true } },
        { u"OVERSIZE"_s, { Kind::Oversize, false } },
        { u"WHATEVER"_s, { Kind::Unavailable, true } },
        { std::nullopt, { Kind::Unavailable, true } },
    };
    // The first case uses the resolve that caused the negotiation, which is call 1 after the
    // status request. Later rounds reuse the contract, so their resolve is simply the last call.
    hub->fail(1, cases[0].first);
    EXPECT_EQ(accessFailureOf(std::move(first)), cases[0].second);
    for (size_t i = 1; i < cases.size(); ++i) {
        auto resolving = access->resolve(resolveRequest());
        hub->fail(hub->calls.size() - 1, cases[i].first);
        EXPECT_EQ(accessFailureOf(std::move(resolving)), cases[i].second);
    }
    auto list = access->resolve(resolveRequest());
    // Reply data that is not an object is refused as command data. An empty object gets past that
    // check and fails on its missing schema version.
    hub->answer(hub->calls.size() - 1, Json::array());
    EXPECT_EQ(test::messageOf([&] { test::await(std::move(list)); }), u"invalid:command_data"_s);
    auto malformed = access->resolve(resolveRequest());
    hub->answer(hub->calls.size() - 1, Json::object());
    EXPECT_EQ(test::messageOf([&] { test::await(std::move(malformed)); }), u"invalid:schema_version"_s);
    // The slash makes the id invalid, and the resolve fails without any answer from the hub.
    auto badId = access->resolve(resolveRequest(u"a/b"_s));
    EXPECT_EQ(test::messageOf([&] { test::await(std::move(badId)); }), u"invalid:artifact_id"_s);
}

TEST_F(BeaconArtifactAccessTest, CloseDuringConnectDetachesTheLateTransport)
{
    // Must be set before the resolve so that the acquire it starts stays pending while the access
    // is closed.
    heldAcquire.emplace();
    auto access = make();
    auto resolving = access->resolve(resolveRequest());
    EXPECT_EQ(acquires, 1);
    auto closing = access->close();
    // close() finishes although the connect is still pending; it does not wait for the transport.
    test::await(std::move(closing));
    // The transport arrives after the close. It must be closed once and never used, or the link
    // would be left open with no owner.
    heldAcquire->complete(hub);
    EXPECT_EQ(accessFailureOf(std::move(resolving)), (AccessFailure { Kind::Unavailable, false }));
    EXPECT_EQ(hub->closeCount, 1);
    EXPECT_TRUE(hub->calls.empty());
    // A closed access stays closed: later resolves fail at once, with no retry offered.
    EXPECT_EQ(accessFailureOf(access->resolve(resolveRequest())), (AccessFailure { Kind::Unavailable, false }));
}

TEST_F(BeaconArtifactAccessTest, NoCredentialAndLinkFailures)
{
    giveNothing = true;
    auto access = make();
    // Getting no transport is a passing condition, so a retry is allowed and the next resolve
    // acquires again.
    EXPECT_EQ(accessFailureOf(access->resolve(resolveRequest())), (AccessFailure { Kind::Unavailable, true }));
    // The access also negotiates by itself, so the number of acquires so far is not fixed and the
    // check below counts from here.
    const int before = acquires;
    giveNothing = false;
    hub->closed = true;
    auto resolving = access->resolve(resolveRequest());
    EXPECT_EQ(acquires, before + 1);
    // A broken link surfaces as the hub client's own exception and is not turned into an
    // ArtifactAccessException.
    EXPECT_THROW(test::await(std::move(resolving)), BeaconHubClientException);
}

TEST_F(BeaconArtifactAccessTest, NegotiatesWhenMadeAndWhenTheContractIsWanted)
{
    test::FakeClock clock;
    auto access = make();
    QSignalSpy changed(access.get(), &ArtifactAccess::contractChanged);
    // Making the access sends nothing by itself; the first negotiation goes out once the event
    // loop runs.
    EXPECT_TRUE(hub->calls.empty());
    test::drainEvents();
    ASSERT_EQ(hub->count(u"status_request"_s), 1);
    hub->fail(0, u"ARTIFACT_UNAVAILABLE"_s);
    test::drainEvents();
    // Within 30 s of a failure a read starts nothing at once.
    clock.advance(10000);
    EXPECT_FALSE(access->contract().hasRevision());
    EXPECT_EQ(hub->count(u"status_request"_s), 1);
    // 10000 + 19999 gives 29999 ms since the failure, still inside the pause. One more millisecond
    // reaches 30000, and the request goes out without another read of the contract.
    clock.advance(19999);
    EXPECT_EQ(hub->count(u"status_request"_s), 1);
    clock.advance(1);
    ASSERT_EQ(hub->count(u"status_request"_s), 2);
    EXPECT_FALSE(access->contract().hasRevision());
    EXPECT_EQ(hub->count(u"status_request"_s), 2) << "one negotiation at a time";
    answerStatus(test::statusWithContract(2));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(access->contract().revision, 2);
}

// The negotiation made with the access comes before the hub link is there; the link's coming
// up sends the next one at once instead of after the pause.
TEST_F(BeaconArtifactAccessTest, TheLinkComingUpNegotiatesAgainWithoutThePause)
{
    test::FakeClock clock;
    giveNothing = true;
    auto access = make();
    // The first negotiation is still queued and has not failed, so this call adds nothing. The
    // queue then runs it, and it fails for lack of a transport.
    access->linkUp();
    test::drainEvents();
    EXPECT_EQ(acquires, 1) << "nothing to do before a failure";
    EXPECT_TRUE(hub->calls.empty());
    giveNothing = false;
    // Now a failure is on record and a transport can be had, so the request leaves within this
    // call, without the clock moving.
    access->linkUp();
    ASSERT_EQ(hub->count(u"status_request"_s), 1);
    access->linkUp();
    EXPECT_EQ(hub->count(u"status_request"_s), 1) << "one negotiation at a time";
    answerStatus(test::statusWithContract(1));
    EXPECT_EQ(access->contract().revision, 1);
    access->linkUp();
    // Passes the full pause since the earlier failure to show that a retry left over from it sends
    // nothing once a contract is held.
    clock.advance(BeaconArtifactAccess::kRenegotiateAfterFailureMs);
    EXPECT_EQ(hub->count(u"status_request"_s), 1) << "a negotiated access asks nothing more";
}

TEST(SessionGuardedArtifactAccessTest, ChecksTheSessionAroundEveryCall)
{
    auto hub = std::make_shared<ScriptedHubTransport>();
    auto inner = std::make_shared<BeaconArtifactAccess>(std::make_shared<BeaconArtifactAuthorityTransport>(
        [hub](bool) -> Task<std::shared_ptr<BeaconHubTransport>> { co_return hub; }));
    bool current = true;
    // The predicate reads the local flag by reference, so setting it to false ends the session
    // even while a resolve is under way.
    SessionGuardedArtifactAccess guarded(inner, [&current] { return current; });
    QSignalSpy changed(&guarded, &ArtifactAccess::contractChanged);
    auto resolving = guarded.resolve(resolveRequest());
    hub->answer(0, test::statusWithContract());
    // The wrapper passes on the inner access's change signal, so listeners need to connect only to
    // the wrapper.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(guarded.contract().hasRevision());
    // The session ends between the request and its reply. The hub's answer is a success, yet the
    // caller gets Unavailable, because the session is checked again after the wait.
    current = false;
    hub->answer(1, test::readyData(u"https://h.example/artifact/content/t"_s));
    EXPECT_EQ(accessFailureOf(std::move(resolving)), (AccessFailure { Kind::Unavailable, false }));
    EXPECT_THROW(guarded.contract(), ArtifactAccessException);
    EXPECT_EQ(accessFailureOf(guarded.resolve(resolveRequest())), (AccessFailure { Kind::Unavailable, false }));
    // Closing must still work after the session has ended, and it reaches the hub through the
    // inner access.
    test::await(guarded.close());
    EXPECT_EQ(hub->closeCount, 1);
}

TEST(UnavailableArtifactAccessTest, RefusesEverything)
{
    auto access = UnavailableArtifactAccess::instance();
    // Callers share one instance, which holds no contract and answers a resolve with
    // UpgradeRequired.
    EXPECT_EQ(access, UnavailableArtifactAccess::instance());
    EXPECT_FALSE(access->contract().hasRevision());
    EXPECT_EQ(accessFailureOf(access->resolve(resolveRequest())), (AccessFailure { Kind::UpgradeRequired, false }));
    // A negotiated snapshot cannot be made with revision 0, which matches the refusal of 0 in a
    // contract list.
    EXPECT_EQ(test::messageOf([] { ArtifactContractSnapshot::negotiated(0); }),
        u"invalid:contract_revision"_s);
}

} // namespace
} // namespace pelican
