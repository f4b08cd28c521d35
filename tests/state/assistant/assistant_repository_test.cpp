/*
 * Runs an assistant repository over fake provider services and a JSON store in a temporary
 * directory, and checks what callers get when a service answers, fails, stays silent or is closed.
 * A typical test starts a task, makes the fake answer or moves the fake clock, and awaits the task
 * last, so timeouts need no real waiting. The registry's live lease count shows whether a request
 * is still held open. History tests fill the store first, then load through a repository that
 * combines it with a remote list. Failed answers arrive as exceptions, while failed loads, saves
 * and remote changes come back as results.
 */
#include "activity/activity_registry.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/assistant/assistant_repository.h"
#include "state/assistant/assistant_session_guard.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "state/assistant/assistant_fakes.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
// Named: batched with other test files in one unit, whose helpers share names with these.
namespace assistant_repository_test {

// Conversation timestamps count microseconds, so 5 * kRepositorySecond is 5000000. The fake clock
// and the timeouts below count milliseconds instead.
constexpr qint64 kRepositorySecond = 1000000;

// Builds a conversation with its messages loaded. With messages = 2 it holds m0 created at 1000000
// and m1 at 2000000; updatedAt is set apart from these, so a test can vary it without touching the
// messages.
AssistantConversation cachedConversation(const QString& id, qint64 updatedAt, int messages,
    std::optional<qint64> revision = std::nullopt, std::optional<qint64> archivedAt = std::nullopt)
{
    QList<AssistantMessage> list;
    for (int i = 0; i < messages; ++i) {
        AssistantMessage m;
        m.id = u"m%1"_s.arg(i);
        m.conversationId = id;
        m.markdown = u"x"_s;
        m.createdAt = (i + 1) * kRepositorySecond;
        list.append(m);
    }
    return AssistantConversation::make(id, u"t"_s, kRepositorySecond, updatedAt, std::move(list),
        { .archivedAt = archivedAt, .historyRevision = revision });
}

// Builds a list entry as a remote side would send it: a message count but no messages. Its title
// differs from that of cachedConversation, so a merged result shows which side the title came
// from.
AssistantConversation summary(const QString& id, qint64 updatedAt, qint64 count,
    std::optional<qint64> revision = std::nullopt, std::optional<qint64> archivedAt = std::nullopt)
{
    return AssistantConversation::make(id, u"remote"_s, kRepositorySecond, updatedAt, {},
        { .archivedAt = archivedAt, .messageCount = count, .messagesLoaded = false,
            .historyRevision = revision });
}

AssistantRequest repositoryRequest(const QString& id, QStringList artifacts = {})
{
    AssistantRequest r;
    r.clientMessageId = id;
    r.conversationId = u"c1"_s;
    r.text = u"问"_s;
    r.inputArtifactIds = std::move(artifacts);
    return r;
}

// Runs fn and returns the kind of the AssistantException it throws. The retriable flag is written
// just in that case, so callers preset it to the opposite of what they expect. If fn returns
// normally the test is marked failed, even where Unknown is the expected kind; other exception
// types escape to the test.
AssistantErrorKind failureKind(const std::function<void()>& fn, bool* retriable = nullptr)
{
    try {
        fn();
    } catch (const AssistantException& e) {
        if (retriable)
            *retriable = e.retriable();
        return e.kind();
    }
    ADD_FAILURE() << "no AssistantException";
    return AssistantErrorKind::Unknown;
}

// Member order matters: paths is built from dir, so dir comes first, and the store is created
// while the path override is in place. Destruction runs the other way round.
class AssistantRepositoryTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    // The store has one fixed namespace whichever fake service a test uses, so two repositories in
    // the same test read the same cached conversations.
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));

    // Takes the concrete service type so that tests can keep their own pointer to the fake and
    // steer it after the repository has its share. The session test for artifact access always
    // says yes, which keeps session loss out of these tests.
    template<typename Service>
    std::unique_ptr<AssistantRepository> repositoryOver(std::shared_ptr<Service> service,
        qint64 timeoutMs = 120000, AssistantRemoteHistorySync sync = {})
    {
        auto access = std::make_shared<SessionGuardedArtifactAccess>(
            UnavailableArtifactAccess::instance(), [] { return true; });
        return std::make_unique<AssistantRepository>(std::move(service), false, &registry, store,
            timeoutMs, std::move(access), std::move(sync));
    }

    // ASSERT_TRUE returns from this helper alone. A failed save marks the test as failed but does
    // not stop its body.
    void cache(const QList<AssistantConversation>& list)
    {
        ASSERT_TRUE(test::await(store->save(list)).ok);
    }
};

// The limits are in milliseconds: two, three and five minutes.
TEST_F(AssistantRepositoryTest, TimeOutsByProvider)
{
    EXPECT_EQ(AssistantRepository::responseTimeoutMsFor(BusinessProviderCode::Birch), 120000);
    EXPECT_EQ(AssistantRepository::responseTimeoutMsFor(BusinessProviderCode::Sable), 180000);
    EXPECT_EQ(AssistantRepository::responseTimeoutMsFor(BusinessProviderCode::Crm), 300000);
}

TEST_F(AssistantRepositoryTest, AnswerHoldsOneLeaseUntilItEnds)
{
    // Two requests hold two leases. Each lease is given back when its own answer ends, whether
    // that is a good reply or a rejected one, so the count goes 2, 1, 0.
    auto service = std::make_shared<test::FakeSableService>();
    auto repo = repositoryOver(service);
    auto first = repo->respond(repositoryRequest(u"r1"_s));
    auto second = repo->respond(repositoryRequest(u"r2"_s));
    EXPECT_EQ(registry.liveLeaseCount(), 2);
    service->answer(u"r1"_s, test::replyFor(u"r1"_s));
    EXPECT_EQ(test::await(std::move(first)).clientMessageId(), u"r1"_s);
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    // The reply names another client message than the request it answers, so it must be refused
    // instead of being handed to the caller.
    service->answer(u"r2"_s, test::replyFor(u"other"_s));
    EXPECT_EQ(failureKind([&] { test::await(std::move(second)); }), AssistantErrorKind::BadResponse);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(AssistantRepositoryTest, InvalidArtifactIdsNeverReachTheBackEnd)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto repo = repositoryOver(service);
    // One broken rule per list: four ids, a repeated id, a space inside an id, an empty id, and an
    // id of 65 characters.
    const QList<QStringList> invalid { { u"a"_s, u"b"_s, u"c"_s, u"d"_s }, { u"a"_s, u"a"_s },
        { u"a b"_s }, { u""_s }, { QString(65, u'x') } };
    for (const QStringList& ids : invalid) {
        // Reset to true on each pass, so the check below proves that this failure cleared it.
        bool retriable = true;
        EXPECT_EQ(failureKind([&] { test::await(repo->respond(repositoryRequest(u"r"_s, ids))); }, &retriable),
            AssistantErrorKind::BadResponse);
        EXPECT_FALSE(retriable);
    }
    // The rejection comes before the service is called, and no lease is left behind.
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_EQ(registry.liveLeaseCount(), 0);
    // The accepted side of the same limits: three distinct ids using letters, digits, an
    // underscore and a hyphen, the longest exactly 64 characters.
    auto valid = repo->respond(repositoryRequest(u"ok"_s, { u"A_1"_s, u"b-2"_s, QString(64, u'z') }));
    EXPECT_EQ(service->requests.size(), 1);
    service->answer(u"ok"_s, test::replyFor(u"ok"_s));
    EXPECT_NO_THROW(test::await(std::move(valid)));
}

TEST_F(AssistantRepositoryTest, SilentAnswerTimesOutAndItsLateAnswerIsDropped)
{
    auto service = std::make_shared<test::FakeBirchService>();
    auto repo = repositoryOver(service, 120000);
    auto answering = repo->respond(repositoryRequest(u"r1"_s));
    // One millisecond short of the limit the request is still pending; the next step reaches
    // 120000 exactly and ends it.
    clock.advance(119999);
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    clock.advance(1);
    bool retriable = false;
    EXPECT_EQ(failureKind([&] { test::await(std::move(answering)); }, &retriable),
        AssistantErrorKind::Timeout);
    EXPECT_TRUE(retriable);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
    // The caller has already been given the timeout. Draining the event loop while the repository
    // still exists lets anything the late answer sets off run inside the test.
    service->answer(u"r1"_s, test::replyFor(u"r1"_s));
    test::drainEvents();
}

TEST_F(AssistantRepositoryTest, FailuresAreTranslated)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto repo = repositoryOver(service);
    auto passing = repo->respond(repositoryRequest(u"a"_s));
    // A failure that is already an AssistantException keeps its kind.
    service->failWith(u"a"_s, AssistantErrorKind::Forbidden);
    EXPECT_EQ(failureKind([&] { test::await(std::move(passing)); }), AssistantErrorKind::Forbidden);
    auto foreign = repo->respond(repositoryRequest(u"b"_s));
    // An exception of a foreign type must not leak to the caller. It becomes Unknown and is not
    // retriable, since nothing is known about its cause.
    service->fail(u"b"_s, std::make_exception_ptr(std::runtime_error("boom")));
    bool retriable = true;
    EXPECT_EQ(failureKind([&] { test::await(std::move(foreign)); }, &retriable), AssistantErrorKind::Unknown);
    EXPECT_FALSE(retriable);
    // The Sable fake has no remote history, so messages cannot be fetched from it and the call
    // fails as Unavailable.
    EXPECT_EQ(failureKind([&] { test::await(repo->loadConversationMessages(u"c"_s)); }, &retriable),
        AssistantErrorKind::Unavailable);
}

TEST_F(AssistantRepositoryTest, CancelAndCloseEndPendingAnswers)
{
    auto service = std::make_shared<test::FakeBeaconService>();
    auto repo = repositoryOver(service);
    auto cancelled = repo->respond(repositoryRequest(u"r1"_s));
    auto closing = repo->respond(repositoryRequest(u"r2"_s));
    // The fake never answers r1; cancelling alone ends the caller's task, as Interrupted. An id
    // with no pending request is still passed on to the service.
    repo->cancelRequest(u"r1"_s);
    repo->cancelRequest(u"unknown"_s);
    EXPECT_EQ(failureKind([&] { test::await(std::move(cancelled)); }), AssistantErrorKind::Interrupted);
    auto closed = repo->close();
    // The second close starts before the first is awaited. Both tasks must finish, yet the service
    // is closed once.
    auto closedAgain = repo->close();
    test::await(std::move(closed));
    test::await(std::move(closedAgain));
    EXPECT_EQ(service->closeCount, 1);
    // An answer cut off by close reports Unavailable, unlike the Interrupted of a cancelled one,
    // so callers can tell the two apart.
    EXPECT_EQ(failureKind([&] { test::await(std::move(closing)); }), AssistantErrorKind::Unavailable);
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    EXPECT_EQ(failureKind([&] { test::await(repo->respond(repositoryRequest(u"r3"_s))); }),
        AssistantErrorKind::Unavailable);
    // After close a cancel is no longer passed on, so the service's list still ends with the
    // earlier two ids.
    repo->cancelRequest(u"r2"_s);
    EXPECT_EQ(service->cancelled, QStringList({ u"r1"_s, u"unknown"_s }));
    // History calls on a closed repository do not throw as respond does; they return a Retired
    // failure.
    EXPECT_EQ(test::await(repo->loadHistory()),
        AssistantLoadResult::failed(AssistantStoreFailureKind::Retired));
    EXPECT_EQ(test::await(repo->archiveRemoteConversation(u"c"_s)),
        AssistantStoreResult::failed(AssistantStoreFailureKind::Retired));
}

TEST_F(AssistantRepositoryTest, SaveAfterCloseLeavesTheFileUntouched)
{
    cache({ cachedConversation(u"c"_s, kRepositorySecond, 1) });
    // Comparing the file's content before and after catches a write that a Retired result alone
    // would not reveal.
    const auto before = readFileIfPresent(store->filePath());
    auto repo = repositoryOver(std::make_shared<test::FakeSableService>());
    test::await(repo->close());
    EXPECT_EQ(test::await(repo->saveHistory({ cachedConversation(u"d"_s, kRepositorySecond, 1) })),
        AssistantStoreResult::failed(AssistantStoreFailureKind::Retired));
    EXPECT_EQ(readFileIfPresent(store->filePath()), before);
}

TEST_F(AssistantRepositoryTest, RemoteListDecidesWhichCachedMessagesStay)
{
    // Each conversation covers one case: the same revision, an older revision than the remote one,
    // no revision at all, and one that the remote list does not contain.
    cache({ cachedConversation(u"same"_s, 5 * kRepositorySecond, 2, 3),
        cachedConversation(u"newer"_s, 5 * kRepositorySecond, 2, 3),
        cachedConversation(u"plain"_s, 5 * kRepositorySecond, 2, std::nullopt, 7 * kRepositorySecond),
        cachedConversation(u"gone"_s, 5 * kRepositorySecond, 2) });
    auto beacon = std::make_shared<test::FakeBeaconService>();
    beacon->listed = { summary(u"same"_s, 6 * kRepositorySecond, 9, 3), summary(u"newer"_s, 6 * kRepositorySecond, 3, 4),
        summary(u"plain"_s, 5 * kRepositorySecond, 2) };
    const auto loaded = test::await(repositoryOver(beacon)->loadHistory());
    ASSERT_TRUE(loaded.ok);
    // The conversation named gone is dropped because the listing lacks it; the others follow the
    // order of the listing.
    ASSERT_EQ(loaded.conversations.size(), 3);
    // Both sides have revision 3, so the two cached messages stay although the remote update time
    // is later (6 s against 5 s). Count and title still come from the remote entry.
    EXPECT_TRUE(loaded.conversations[0].messagesLoaded);
    EXPECT_EQ(loaded.conversations[0].messages.size(), 2);
    EXPECT_EQ(loaded.conversations[0].messageCount, 9);
    EXPECT_EQ(loaded.conversations[0].title, u"remote"_s);
    // Remote revision 4 against cached 3 means the cached messages are out of date. They are
    // dropped and the entry is marked as not loaded.
    EXPECT_FALSE(loaded.conversations[1].messagesLoaded);
    EXPECT_TRUE(loaded.conversations[1].messages.isEmpty());
    // With no revision on either side the update times decide; both are 5 s, so the messages stay.
    EXPECT_TRUE(loaded.conversations[2].messagesLoaded);
    // The Beacon listing owns the archive state.
    EXPECT_FALSE(loaded.conversations[2].archivedAt);

    // Birch does not report archive state, so the cached archive time is kept. Finding it here
    // also shows that the load through Beacon did not overwrite it in the store.
    auto birch = std::make_shared<test::FakeBirchService>();
    birch->listed = { summary(u"plain"_s, 5 * kRepositorySecond, 2) };
    const auto birchLoaded = test::await(repositoryOver(birch)->loadHistory());
    ASSERT_EQ(birchLoaded.conversations.size(), 1);
    EXPECT_EQ(birchLoaded.conversations[0].archivedAt, 7 * kRepositorySecond);
}

TEST_F(AssistantRepositoryTest, FailedOrSilentListingShowsTheCache)
{
    const QList<AssistantConversation> cached { cachedConversation(u"c"_s, 5 * kRepositorySecond, 2) };
    cache(cached);
    // The cache stands in, and says it is no list.
    AssistantLoadResult standIn = AssistantLoadResult::success(cached);
    standIn.listingFailed = true;
    auto failing = std::make_shared<test::FakeBirchService>();
    failing->listError = std::make_exception_ptr(AssistantException(AssistantErrorKind::Unavailable, true));
    EXPECT_EQ(test::await(repositoryOver(failing)->loadHistory()), standIn);

    auto silent = std::make_shared<test::FakeBirchService>();
    // The gate keeps the listing unanswered until the test completes it.
    silent->listGate.emplace();
    auto repo = repositoryOver(silent, 120000);
    auto loading = repo->loadHistory();
    clock.advance(119999);
    test::drainEvents();
    clock.advance(1);
    EXPECT_EQ(test::await(std::move(loading)), standIn);
    // Completing the gate after the load has ended lets the waiting listing finish while the
    // repository is alive; its empty list no longer has an effect on the result.
    silent->listGate->complete({});
    test::drainEvents();
}

TEST_F(AssistantRepositoryTest, SableSyncMergesOrIsIgnoredAfterTwentySeconds)
{
    const auto local = cachedConversation(u"c"_s, 5 * kRepositorySecond, 1, 2);
    cache({ local });
    QHash<QString, AssistantHistoryIdentity> asked;
    // Optional so that the second load can be given a fresh gate, since the first one is completed
    // by then.
    std::optional<Completer<QList<AssistantConversation>>> gate;
    const AssistantRemoteHistorySync sync
        = [&](QHash<QString, AssistantHistoryIdentity> identities) -> Task<QList<AssistantConversation>> {
        asked = identities;
        // The inner coroutine captures nothing and takes the completer as a parameter, so its
        // frame owns a copy. A coroutine lambda that captured would refer to a closure destroyed
        // at the end of this statement, and gate itself is replaced later.
        return [](Completer<QList<AssistantConversation>> g) -> Task<QList<AssistantConversation>> {
            co_return co_await g.future();
        }(*gate);
    };
    gate.emplace();
    auto repo = repositoryOver(std::make_shared<test::FakeSableService>(), 180000, sync);
    auto slow = repo->loadHistory();
    // Waits until the sync has been called, so that the clock moves while the load is really
    // waiting for it.
    test::runUntil([&] { return !asked.isEmpty(); });
    EXPECT_EQ(asked.value(u"c"_s), (AssistantHistoryIdentity { 5 * kRepositorySecond, 2 }));
    // The sync has its own limit of 20000 ms, far below the 180000 ms for answers. Past it, the
    // load succeeds with the local copy unchanged.
    clock.advance(20000);
    const auto ignored = test::await(std::move(slow));
    ASSERT_EQ(ignored.conversations.size(), 1);
    EXPECT_EQ(ignored.conversations[0], local);
    gate->complete({});

    gate.emplace();
    auto fast = repo->loadHistory();
    test::runUntil([&] { return !asked.isEmpty(); });
    // Here the sync answers in time. Its copy of c is newer than the cached one (9 s against 5 s)
    // and replaces it, so the count goes from 1 to 3, and n is added.
    gate->complete({ cachedConversation(u"c"_s, 9 * kRepositorySecond, 3), cachedConversation(u"n"_s, kRepositorySecond, 1) });
    const auto merged = test::await(std::move(fast));
    ASSERT_EQ(merged.conversations.size(), 2);
    EXPECT_EQ(merged.conversations[0].messageCount, 3);
}

TEST_F(AssistantRepositoryTest, RemoteChangesByCapability)
{
    auto beacon = std::make_shared<test::FakeBeaconService>();
    auto beaconRepo = repositoryOver(beacon);
    EXPECT_EQ(test::await(beaconRepo->archiveRemoteConversation(u"c"_s)), AssistantStoreResult::success());
    EXPECT_EQ(test::await(beaconRepo->renameRemoteConversation(u"c"_s, u"t"_s)), AssistantStoreResult::success());
    const auto archived = test::await(beaconRepo->setRemoteConversationArchived(u"c"_s, true));
    EXPECT_TRUE(archived.ok);
    EXPECT_EQ(archived.state->archivedAt, 1);
    // Three answers that do not confirm the request: another conversation's id, a state that is
    // not archived, and an archived state without a time. Each must be reported as a failure with
    // no state attached.
    for (const auto& wrong : { AssistantConversationArchiveState { u"x"_s, true, 1 },
             AssistantConversationArchiveState { u"c"_s, false, std::nullopt },
             AssistantConversationArchiveState { u"c"_s, true, std::nullopt } }) {
        beacon->archiveAnswer = wrong;
        EXPECT_EQ(test::await(beaconRepo->setRemoteConversationArchived(u"c"_s, true)),
            (AssistantArchiveMutationResult { false, AssistantStoreFailureKind::Unknown, {} }));
    }

    auto birch = std::make_shared<test::FakeBirchService>();
    auto birchRepo = repositoryOver(birch);
    // Birch can change remote conversations but has no archive state, so this call fails while the
    // plain archive call below succeeds.
    EXPECT_EQ(test::await(birchRepo->setRemoteConversationArchived(u"c"_s, true)),
        (AssistantArchiveMutationResult { false, AssistantStoreFailureKind::Unknown, {} }));
    EXPECT_TRUE(test::await(birchRepo->archiveRemoteConversation(u"c"_s)).ok);
    // An exception from the service turns into a failed result, so callers of these changes need
    // no catch.
    birch->mutationError = std::make_exception_ptr(AssistantException(AssistantErrorKind::Timeout, true));
    EXPECT_EQ(test::await(birchRepo->renameRemoteConversation(u"c"_s, u"t"_s)),
        AssistantStoreResult::failed(AssistantStoreFailureKind::Unknown));
    // The two entries are the archive and the failed rename; the unsupported archive state call
    // never reached the service.
    EXPECT_EQ(birch->mutated, QStringList({ u"c"_s, u"c"_s }));
}

} // namespace assistant_repository_test
} // namespace pelican
