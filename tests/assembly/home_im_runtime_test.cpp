/*
 * Drives the IM runtime through start, close, suspend, resume and its poll against a local fake
 * server. The fixture records the runtime's notices in `events`, where "ready 1" means epoch 1
 * became ready, and keeps a share in the stores made through its factories, so tests can inspect
 * them after the runtime has dropped them. Workspace shutdowns can be held back by one completer,
 * which opens the time in which closes and starts overlap. A fake clock moves the poll and the age
 * of the last refresh without real waiting.
 */
#include "assembly/home_im_runtime.h"
#include "assembly/no_file_dialogs.h"

#include "auth/tokens/service_token_cache.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "media/file_cache/im_file_actions.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/im_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

Me imMe(const QString& sub)
{
    Me me;
    me.principal.sub = sub;
    // The spaces around the name are deliberate: the first test expects it trimmed in the
    // directory.
    me.principal.name = u" 王小明 "_s;
    me.capabilities.im = true;
    return me;
}

// A messages workspace whose shutdown waits for the test.
class HeldWorkspace final : public DesktopImWorkspaceLifecycle {
public:
    explicit HeldWorkspace(SharedFuture<> gate)
        : m_gate(std::move(gate))
    {
    }
    DesktopImWorkspaceController* controller() const override { return nullptr; }
    // Ends at once when the gate is an already completed future, so the same class serves the
    // tests that hold nothing.
    Task<> shutdown() override { co_await m_gate.settled(); }
    void dispose() override { }

private:
    SharedFuture<> m_gate;
};

class HomeImRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        HomeImRuntimeInputs options { .fileActions = &fileActions };
        options.onUnavailable = [this](quint64 epoch) { events.push_back(u"unavailable %1"_s.arg(epoch)); };
        options.onReady = [this](quint64 epoch) { events.push_back(u"ready %1"_s.arg(epoch)); };
        options.onNamesLoaded = [this] { events.push_back(u"names"_s); };
        options.newCursorStore = [this](const PrincipalCacheNamespace& ns) {
            // Kept in the fixture as well, in the order of creation: `front()` is the store of the
            // first start.
            auto store = std::make_shared<ImReadCursorStore>(ns);
            cursorStores.push_back(store);
            return store;
        };
        options.newDirectoryStore = [this](const PrincipalCacheNamespace& ns) {
            auto store = std::make_shared<ImDirectoryStore>(ns);
            directoryStores.push_back(store);
            return store;
        };
        // `holdShutdowns` is read when the workspace is made, not when it is shut down, so a test
        // must set it before the start.
        options.makeWorkspaceLifecycle = [this](std::shared_ptr<ImClient>, ImStore*) {
            return std::make_unique<HeldWorkspace>(holdShutdowns ? release.future() : completedFuture());
        };
        runtime = std::make_unique<HomeImRuntime>(std::move(options));
    }

    void TearDown() override
    {
        // The runtime goes first; the work it leaves in the queue then runs while the server and
        // the clock still exist.
        runtime.reset();
        test::drainEvents();
    }

    ImRuntimeStart startOf(quint64 epoch, const QString& sub)
    {
        // Namespace, `me` and session all come from the same `sub`. `isIdentityCurrent` stays
        // true, so a start that gives up in these tests does so because of a close.
        ImRuntimeStart s(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, sub));
        s.epoch = epoch;
        s.me = imMe(sub);
        s.session = StoredAppSession { u"app"_s, u"https://id.example"_s, s.me };
        s.tokens = tokens();
        s.config = ImConfig { http.url(u"/im"_s).toString() };
        s.isIdentityCurrent = [] { return true; };
        return s;
    }

    static std::shared_ptr<ServiceTokenCache> tokens()
    {
        return std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
    }

    int listRequests() const
    {
        int n = 0;
        // Counts the requests for the room list alone, which makes it the measure of how many
        // refreshes ran.
        for (const auto& r : http.requests())
            n += r.path == u"/im/room.list.v2"_s ? 1 : 0;
        return n;
    }

    void startAndSettle(quint64 epoch, const QString& sub)
    {
        test::await(runtime->start(startOf(epoch, sub)));
        // `contains` compares whole entries and finds old ones too, so a test that starts again
        // without clearing `events` must use a new epoch.
        ASSERT_TRUE(test::runUntil([&] { return events.contains(u"ready %1"_s.arg(epoch)); }));
    }

    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    FakeHttpServer http;
    QStringList events;
    std::vector<std::shared_ptr<ImReadCursorStore>> cursorStores;
    std::vector<std::shared_ptr<ImDirectoryStore>> directoryStores;
    bool holdShutdowns = false;
    // One completer for every held workspace: completing it lets all of their shutdowns end.
    Completer<> release;
    ImFileActions fileActions { std::make_shared<test::NoFileDialogs>(), nullptr };
    // Declared last and so destroyed first, because it holds a pointer to `fileActions` and
    // callbacks into the members above.
    std::unique_ptr<HomeImRuntime> runtime;
};

TEST_F(HomeImRuntimeTest, ASessionLoadsNamesAndTheListThenBecomesReady)
{
    startAndSettle(1, u"staff:1"_s);
    // The names have a notice of their own, awaited apart from "ready".
    ASSERT_TRUE(test::runUntil([&] { return events.contains(u"names"_s); }));
    ImRuntimeSession* session = runtime->current();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->directory->nameOf(u"staff:1"_s), u"王小明"_s) << "the own name, trimmed";
    EXPECT_TRUE(session->store->lastRefreshAt().has_value());
    EXPECT_NE(session->readCoordinator, nullptr) << "a v2 list with a principal starts read acknowledgements";
    EXPECT_TRUE(runtime->ready().isFinished());
    EXPECT_EQ(listRequests(), 1);

    // A start does not replace a running session; it throws until that session has been closed.
    EXPECT_THROW(test::await(runtime->start(startOf(2, u"staff:2"_s))), StateError);
}

TEST_F(HomeImRuntimeTest, ACloseWhileAStartWaitsForEarlierShutdownsMakesTheStartGiveUp)
{
    holdShutdowns = true;
    startAndSettle(1, u"staff:1"_s);
    // Copied before the close, which detaches the session the namespace is read from.
    const auto ns = runtime->current()->ns;
    // `shareTask` gives a future that can be looked at while the close is still waiting, where
    // `test::await` would block on the held shutdown.
    const auto firstClose = shareTask(runtime->close(1, ns, true));
    test::drainEvents();
    EXPECT_FALSE(firstClose.isFinished());
    EXPECT_FALSE(runtime->hasSession()) << "a close detaches at once";
    EXPECT_EQ(runtime->pendingCloses(), 1);

    const auto start = shareTask(runtime->start(startOf(2, u"staff:2"_s)));
    test::drainEvents();
    EXPECT_FALSE(start.isFinished()) << "a start waits until every earlier shutdown ends";
    EXPECT_FALSE(runtime->ready().isFinished());

    const auto secondClose = shareTask(runtime->close(2, std::nullopt, false));
    // Checked without draining events first: the release happens within the call to `close`, while
    // the shutdown is still held.
    EXPECT_TRUE(runtime->ready().isFinished()) << "a close releases whoever waits on the start";
    release.complete();
    ASSERT_TRUE(test::runUntil([&] { return start.isFinished() && secondClose.isFinished(); }));
    // Giving up is a normal end of the start, not an error.
    EXPECT_FALSE(start.hasError());
    EXPECT_FALSE(runtime->hasSession()) << "the start gave up: its generation moved";
    EXPECT_EQ(runtime->pendingCloses(), 0);
    // The first close asked for the purge, and it takes place once the held shutdown has ended.
    EXPECT_TRUE(cursorStores.front()->isClosed());
}

TEST_F(HomeImRuntimeTest, TwoPurgingClosesRunOneAfterTheOtherAndBothDelete)
{
    holdShutdowns = true;
    startAndSettle(1, u"staff:1"_s);
    const auto ns = runtime->current()->ns;
    QStringList order;
    const auto first = shareTask(runtime->close(1, ns, true, [&] { order << u"first"_s; }));
    // No session and, after the first purge, no kept stores: fresh ones are made only to clear.
    const auto second = shareTask(runtime->close(1, ns, true, [&] { order << u"second"_s; }));
    test::drainEvents();
    EXPECT_TRUE(order.isEmpty()) << "the second shutdown waits for the first";
    // A close counts as pending from the call on, even while it waits for the one before it.
    EXPECT_EQ(runtime->pendingCloses(), 2);
    EXPECT_FALSE(cursorStores.front()->isClosed());
    release.complete();
    ASSERT_TRUE(test::runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(order, (QStringList { u"first"_s, u"second"_s }));
    // One store of each kind comes from the start and one from the second close.
    ASSERT_EQ(cursorStores.size(), 2u);
    ASSERT_EQ(directoryStores.size(), 2u);
    for (const auto& store : cursorStores)
        EXPECT_TRUE(store->isClosed());
    for (const auto& store : directoryStores)
        EXPECT_TRUE(store->isClosed());
    EXPECT_EQ(runtime->keptCursorStore(), nullptr);
}

TEST_F(HomeImRuntimeTest, ARestartForTheSameNamespaceReusesTheKeptCursorStore)
{
    startAndSettle(1, u"staff:1"_s);
    // A raw pointer is enough, since `cursorStores` keeps the store alive. Its address therefore
    // cannot be taken by a later store, and the comparisons below are meaningful.
    auto* kept = runtime->current()->cursorStore.get();
    test::await(runtime->close(1, runtime->current()->ns, false));
    startAndSettle(2, u"staff:1"_s);
    EXPECT_EQ(runtime->current()->cursorStore.get(), kept);
    EXPECT_FALSE(kept->isClosed()) << "a close without purge keeps the files";
    test::await(runtime->close(2, runtime->current()->ns, false));
    // Another principal means another namespace, so the kept store does not fit and a new one is
    // made.
    startAndSettle(3, u"staff:2"_s);
    EXPECT_NE(runtime->current()->cursorStore.get(), kept);
}

TEST_F(HomeImRuntimeTest, ThePollRefreshesEveryThirtySecondsButNotWhileSuspended)
{
    startAndSettle(1, u"staff:1"_s);
    ASSERT_EQ(listRequests(), 1);
    // One full period: the count goes from the start's single request to 2.
    clock.advance(30000);
    ASSERT_TRUE(test::runUntil([&] { return listRequests() == 2; }));

    events.clear();
    runtime->suspend();
    EXPECT_EQ(events, QStringList { u"unavailable 1"_s });
    // Two further periods pass, and the count must stay at 2.
    clock.advance(60000);
    test::drainEvents();
    EXPECT_EQ(listRequests(), 2);
}

TEST_F(HomeImRuntimeTest, AResumeWithinTenSecondsOfTheLastRefreshDoesNotRefreshAgain)
{
    startAndSettle(1, u"staff:1"_s);
    // Built by the same helper as the start, so it describes the running session and a plan can be
    // found for it.
    const auto session = *startOf(1, u"staff:1"_s).session;
    const auto ns = runtime->current()->ns;
    const ImConfig config { http.url(u"/im"_s).toString() };
    EXPECT_FALSE(runtime->resumablePlan(session, config, ns)) << "only a suspended session resumes";
    runtime->suspend();
    const auto plan = runtime->resumablePlan(session, config, ns);
    ASSERT_TRUE(plan);

    // Another principal, or no tokens: false, and the session stays suspended.
    ImBootstrapPlan other = *plan;
    other.principal = u"staff:2"_s;
    EXPECT_FALSE(runtime->resume(other, tokens(), nullptr));
    // A refused resume leaves `suspended` set, so the same plan can be tried again below.
    EXPECT_FALSE(runtime->resume(*plan, nullptr, nullptr));
    EXPECT_TRUE(runtime->current()->suspended);

    clock.advance(5000);
    events.clear();
    EXPECT_TRUE(runtime->resume(*plan, tokens(), nullptr));
    EXPECT_EQ(events, QStringList { u"ready 1"_s });
    test::drainEvents();
    EXPECT_EQ(listRequests(), 1) << "refreshed 5 s ago";

    runtime->suspend();
    // The resume at 5 s did not refresh, so the last refresh is still that of the start, now 5 +
    // 11 = 16 s ago and past the ten seconds. The poll's thirty seconds are not reached, so the
    // second request comes from the resume.
    clock.advance(11000);
    EXPECT_TRUE(runtime->resume(*plan, tokens(), nullptr));
    ASSERT_TRUE(test::runUntil([&] { return listRequests() == 2; }));
}

TEST_F(HomeImRuntimeTest, NoUsableCredentialsReportIMUnavailableWithoutASession)
{
    auto args = startOf(4, u"staff:1"_s);
    // Without tokens the start returns normally and reports its epoch as unavailable; `ready`
    // finishes too, so nobody waits for a session that will not come.
    args.tokens = nullptr;
    test::await(runtime->start(std::move(args)));
    EXPECT_FALSE(runtime->hasSession());
    EXPECT_EQ(events, QStringList { u"unavailable 4"_s });
    EXPECT_TRUE(runtime->ready().isFinished());
}

} // namespace
} // namespace pelican
