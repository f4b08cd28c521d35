/*
 * Exercises the desktop shell frame with the pieces it rests on: the sidebar and preview width
 * rules, and the stores for the last tab and the sidebar width. Inputs go in through start and
 * update, user actions through the select, drag and keyboard calls; the frame then changes its
 * mode or width, calls its hooks and queues saves. Store work runs off the UI thread in call
 * order, so the tests wait for idle before they read a file. The frame loads from both stores, and
 * a choice already made wins over what they return.
 */
#include "core/files.h"
#include "state/shell/desktop_shell_frame.h"
#include "state/shell/desktop_shell_stores.h"
#include "state/shell/desktop_shell_widths.h"
#include "state/shell/desktop_workspace_selection_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/thread_pool_hold.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelican {
namespace {

using WorkspaceMode = DesktopWorkspaceMode;
using Pane = DesktopPreviewPane;

void settle(SharedFuture<> future)
{
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(std::move(future)));
}

/// A tab store whose loads wait until the test answers them.
class HeldTabStore final : public DesktopTabStore {
public:
    using DesktopTabStore::DesktopTabStore;
    // Leaves the file alone: the answer is whatever the test puts into pending. Calls made before
    // pending is replaced share one answer, while save is still the real one and writes to the
    // path.
    SharedFuture<std::optional<DesktopTab>> load() override
    {
        ++loads;
        return pending.future();
    }
    Completer<std::optional<DesktopTab>> pending;
    int loads = 0;
};

TEST(DesktopShellWidths, ResolveByTheRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Expected triples are minimum, maximum, width. The maximum is the smaller of half the
    // available width and what is left after the reserved part and 401: 1400 gives min(700, 999) =
    // 700, and with 361 reserved min(700, 638) = 638. At 600 just 199 is left, below the usual
    // minimum of 224, so the minimum drops to 199 as well. At 100 the subtraction would go
    // negative, and half the space, 50, is used.
    const struct {
        std::optional<double> preferred;
        double reserved;
        double available;
        DesktopSidebarWidthResolution expected;
    } sidebar[] = {
        { std::nullopt, 0, 1000, { 224, 500, 224 } },
        { std::nullopt, 0, 1400, { 224, 700, 264 } },
        { std::nullopt, 0, 600, { 199, 199, 199 } },
        { std::nullopt, 0, 100, { 50, 50, 50 } },
        { std::nullopt, 361, 1400, { 224, 638, 264 } },
        { 5000.0, 0, 1400, { 224, 700, 264 } },
        { 200.0, 0, 1400, { 224, 700, 264 } },
        { 600.0, 0, 1400, { 224, 700, 600 } },
        { 680.0, 0, 1000, { 224, 500, 500 } },
        { std::nan(""), -5, inf, { 0, 0, 0 } },
    };
    // A preference outside the accepted range counts as none, so 5000 and 200 both give 264; 680
    // is accepted but cut to the 500 that fits. NaN, a negative reserve and infinite space
    // together end in zeros.
    for (const auto& c : sidebar)
        EXPECT_EQ(resolveDesktopSidebarWidth(c.preferred, c.reserved, c.available), c.expected)
            << c.available << " reserved " << c.reserved;

    // The preview has no half-width cap: with nothing reserved, 1400 - 401 = 999 is the maximum.
    // With 225 reserved it is 774, which also cuts a preference of 900; 270 lies below the minimum
    // of 280 and falls back to the default 360.
    const struct {
        std::optional<double> preferred;
        double reserved;
        double available;
        DesktopSidebarWidthResolution expected;
    } preview[] = {
        { std::nullopt, 225, 1400, { 280, 774, 360 } },
        { std::nullopt, 0, 1400, { 280, 999, 360 } },
        { std::nullopt, 225, 1200, { 280, 574, 320 } },
        { 270.0, 225, 1400, { 280, 774, 360 } },
        { 900.0, 225, 1400, { 280, 774, 774 } },
        { std::nullopt, 225, 700, { 74, 74, 74 } },
    };
    for (const auto& c : preview)
        EXPECT_EQ(resolveDesktopPreviewWidth(c.preferred, c.reserved, c.available), c.expected) << c.available;
}

struct ShellStoreFixture : ::testing::Test {
    test::TempDir dir;
    QString tabPath = dir.filePath(QStringLiteral("docs/desktop_tab.json"));
    QString widthPath = dir.filePath(QStringLiteral("docs/desktop_sidebar_width.json"));

    ShellStoreFixture() { QDir().mkpath(dir.filePath(QStringLiteral("docs"))); }

    template <typename T> static T loaded(SharedFuture<T> future)
    {
        return test::await([](SharedFuture<T> f) -> Task<T> { co_return co_await f; }(std::move(future)));
    }
};

TEST_F(ShellStoreFixture, StoresReadOnlyTheirOwnShapeAndWriteThroughAReplace)
{
    // A tab counts only with an integer version of 1 and a known name: version 1.0 and the unknown
    // reports both read as absent, just like broken JSON.
    const struct {
        const char* text;
        std::optional<DesktopTab> tab;
    } tabs[] = {
        { R"({"version":1,"tab":"organization"})", DesktopTab::Organization },
        { R"({"version":1,"tab":"assistant"})", DesktopTab::Assistant },
        { R"({"version":2,"tab":"assistant"})", std::nullopt },
        { R"({"version":1.0,"tab":"assistant"})", std::nullopt },
        { R"({"version":1,"tab":"reports"})", std::nullopt },
        { R"({"version":1,"tab":3})", std::nullopt },
        { "not json", std::nullopt },
        { "[1]", std::nullopt },
    };
    DesktopTabStore tabStore(tabPath);
    EXPECT_EQ(loaded(tabStore.load()), std::nullopt);
    for (const auto& c : tabs) {
        dir.writeFile(QStringLiteral("docs/desktop_tab.json"), c.text);
        EXPECT_EQ(loaded(tabStore.load()), c.tab) << c.text;
    }

    // Integers and fractions both pass, but the number has to lie in range: 200 and 5000 are
    // dropped, not clamped.
    const struct {
        const char* text;
        std::optional<double> width;
    } widths[] = {
        { R"({"version":1,"preferred_width":300})", 300.0 },
        { R"({"version":1,"preferred_width":312.5})", 312.5 },
        { R"({"version":1,"preferred_width":5000})", std::nullopt },
        { R"({"version":1,"preferred_width":200})", std::nullopt },
        { R"({"version":1,"preferred_width":"300"})", std::nullopt },
        { R"({"version":1,"preferred_width":null})", std::nullopt },
        { R"({"version":2,"preferred_width":300})", std::nullopt },
    };
    DesktopSidebarWidthStore widthStore(widthPath);
    for (const auto& c : widths) {
        dir.writeFile(QStringLiteral("docs/desktop_sidebar_width.json"), c.text);
        EXPECT_EQ(loaded(widthStore.load()), c.width) << c.text;
    }

    // Saves replace the file whole: no temporary file is left beside it.
    settle(tabStore.save(DesktopTab::Workbench));
    EXPECT_EQ(readFileIfPresent(tabPath), QByteArray(R"({"version":1,"tab":"workbench"})"));
    settle(widthStore.save(4097));
    settle(widthStore.save(std::nan("")));
    EXPECT_EQ(loaded(widthStore.load()), std::nullopt);
    settle(widthStore.save(333));
    EXPECT_EQ(readFileIfPresent(widthPath), QByteArray(R"({"version":1,"preferred_width":333.0})"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("docs"))).entryList(QDir::Files).size(), 2);
    settle(widthStore.clear());
    EXPECT_FALSE(QFile::exists(widthPath));
}

TEST_F(ShellStoreFixture, ChainKeepsCallOrderAndAFailedWriteDoesNotBreakIt)
{
    // A directory where the file should be: every write fails, the loads after them still run.
    QDir().mkpath(tabPath);
    DesktopTabStore blocked(tabPath);
    blocked.save(DesktopTab::Assistant);
    EXPECT_EQ(loaded(blocked.load()), std::nullopt);

    // The fixture makes docs alone, so the first save here also has to create the folder. Two
    // saves queued in a row leave the later value.
    DesktopTabStore store(dir.filePath(QStringLiteral("other/desktop_tab.json")));
    store.save(DesktopTab::Assistant);
    store.save(DesktopTab::Messages);
    EXPECT_EQ(loaded(store.load()), DesktopTab::Messages);
}

TEST_F(ShellStoreFixture, FileWorkLeavesTheUiThreadAndKeepsLoadSaveAndClearInOrder)
{
    // Every worker is held: whatever the stores do on the UI thread happens before the release.
    test::ThreadPoolHold hold;

    DesktopTabStore tabStore(tabPath);
    DesktopSidebarWidthStore widthStore(widthPath);
    // Each load is queued between the writes around it, so its answer shows the file as it stood
    // at that point: absent, organization, 300, then absent after clear.
    auto firstTab = tabStore.load();
    tabStore.save(DesktopTab::Organization);
    auto savedTab = tabStore.load();
    widthStore.save(300);
    auto savedWidth = widthStore.load();
    widthStore.clear();
    auto clearedWidth = widthStore.load();
    test::drainEvents();
    EXPECT_FALSE(QFile::exists(tabPath)) << "nothing was written on the UI thread";
    EXPECT_FALSE(QFile::exists(widthPath));
    EXPECT_FALSE(savedTab.isFinished());

    // The waits below need the workers, so the release has to come before the first of them.
    hold.release();
    EXPECT_EQ(loaded(firstTab), std::nullopt) << "the load asked first ran before the save";
    EXPECT_EQ(loaded(savedTab), DesktopTab::Organization);
    EXPECT_EQ(loaded(savedWidth), 300.0);
    EXPECT_EQ(loaded(clearedWidth), std::nullopt);
    EXPECT_FALSE(QFile::exists(widthPath));
    EXPECT_EQ(readFileIfPresent(tabPath), QByteArray(R"({"version":1,"tab":"organization"})"));
}

/// A frame over real stores in a temporary directory.
struct FrameFixture : ShellStoreFixture {
    // Declared ahead of the frame so that the clock is in place before the frame can start a
    // timer.
    test::FakeClock clock;
    DesktopTabStore tabStore { tabPath };
    DesktopSidebarWidthStore widthStore { widthPath };
    DesktopWorkspaceSelectionController selection;
    QList<bool> activeCalls;
    int retries = 0;
    QList<Pane> closedPanes;
    // Declared after the stores, the selection and the lists its hooks write to, so it is
    // destroyed before them.
    std::unique_ptr<DesktopShellFrame> frame = std::make_unique<DesktopShellFrame>(DesktopShellFrameHooks {
        [this](bool active) { activeCalls.append(active); },
        [this] { ++retries; },
        [this](Pane left) { closedPanes.append(left); },
    });
    int assistantA = 0;
    int assistantB = 0;

    // Starts from the fullest case, with everything offered and a workspace present; tests take a
    // copy and withdraw what they need. The const_casts are there because the method is const
    // while the inputs take mutable pointers. assistantA and assistantB serve through their
    // addresses alone, so their values do not matter.
    DesktopShellFrameInputs inputs() const
    {
        DesktopShellFrameInputs in;
        in.assistantKey = &assistantA;
        in.analysisEnabled = true;
        in.reportsAvailable = true;
        in.organizationOffered = true;
        in.workbenchOffered = true;
        in.imWorkspacePresent = true;
        in.tabStore = const_cast<DesktopTabStore*>(&tabStore);
        in.widthStore = const_cast<DesktopSidebarWidthStore*>(&widthStore);
        in.workspaceSelection = const_cast<DesktopWorkspaceSelectionController*>(&selection);
        return in;
    }
    // Waits for queued saves first, since reading earlier could miss a choice just made. Empty
    // means no file or one that decode refuses.
    std::optional<DesktopTab> storedTab()
    {
        settle(tabStore.idle());
        const auto bytes = readFileIfPresent(tabPath);
        return bytes ? DesktopTabStore::decode(*bytes) : std::nullopt;
    }
    std::optional<double> storedWidth()
    {
        settle(widthStore.idle());
        const auto bytes = readFileIfPresent(widthPath);
        return bytes ? DesktopSidebarWidthStore::decode(*bytes) : std::nullopt;
    }
};

TEST_F(FrameFixture, UnofferedModesAreRefusedWithoutWritingAndTheCurrentModeAgainIsRemembered)
{
    auto in = inputs();
    in.analysisEnabled = false;
    in.reportsAvailable = false;
    in.organizationOffered = false;
    in.workbenchOffered = false;
    frame->start(in);
    for (auto mode : { WorkspaceMode::Analysis, WorkspaceMode::Reports, WorkspaceMode::Organization, WorkspaceMode::Workbench }) {
        EXPECT_FALSE(frame->selectMode(mode)) << int(mode);
        EXPECT_EQ(frame->mode(), WorkspaceMode::Messages);
    }
    EXPECT_EQ(storedTab(), std::nullopt);

    frame->selectPreview(Pane::RoomSpreadsheet);
    EXPECT_TRUE(frame->selectMode(WorkspaceMode::Messages));
    EXPECT_EQ(frame->preview().pane(), Pane::RoomSpreadsheet) << "choosing the mode again keeps the column";
    EXPECT_EQ(storedTab(), DesktopTab::Messages);

    EXPECT_TRUE(frame->selectMode(WorkspaceMode::ScheduledTasks));
    EXPECT_EQ(frame->preview().pane(), Pane::None);
    EXPECT_EQ(closedPanes, QList<Pane> { Pane::RoomSpreadsheet });
    // The file knows coarser tabs than the frame has modes: ScheduledTasks is stored as Assistant,
    // and the exact mode stays in lastAssistantMode.
    EXPECT_EQ(storedTab(), DesktopTab::Assistant);
    EXPECT_EQ(frame->lastAssistantMode(), WorkspaceMode::ScheduledTasks);
    EXPECT_EQ(activeCalls, (QList<bool> { true, false }));

    // Without persist nothing is counted or written.
    const int count = frame->modeSelectionCount();
    frame->selectMode(WorkspaceMode::Messages, false);
    EXPECT_EQ(frame->modeSelectionCount(), count);
    EXPECT_EQ(storedTab(), DesktopTab::Assistant);
}

TEST_F(FrameFixture, RailAssistantReturnsToTheLastAssistantSideModeUntilItIsWithdrawn)
{
    frame->start(inputs());
    frame->selectMode(WorkspaceMode::Reports);
    frame->selectFromRail(WorkspaceMode::Messages);
    // The rail's Assistant entry goes back to Reports, the last mode used on that side, not to the
    // plain Assistant page.
    frame->selectFromRail(WorkspaceMode::Assistant);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Reports);

    frame->selectMode(WorkspaceMode::Analysis);
    frame->selectMode(WorkspaceMode::Messages);
    auto in = inputs();
    in.analysisEnabled = false;
    frame->update(in);
    // Analysis was the last one used, but it was withdrawn while Messages was up, so the plain
    // Assistant page opens.
    frame->selectFromRail(WorkspaceMode::Assistant);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Assistant);

    frame->selectMode(WorkspaceMode::Reports);
    in.reportsAvailable = false;
    frame->update(in);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Assistant);
    EXPECT_EQ(storedTab(), DesktopTab::Assistant);
}

TEST_F(FrameFixture, TabMemoryAppliesOnlyWhenNoChoiceWasMadeAndOnceTheIdentityIsKnown)
{
    // In the fourth row the stored tab is not offered, so Messages stays. In the fifth the tab is
    // read but held back until the identity is known. In the last an earlier request already
    // counts as a choice, so the file is not loaded at all.
    const struct {
        const char* file;
        bool organizationOffered;
        bool identityPending;
        bool requestBeforeStart;
        WorkspaceMode expected;
        int loads;
    } cases[] = {
        { nullptr, true, false, false, WorkspaceMode::Messages, 1 },
        { R"({"version":1,"tab":"assistant"})", true, false, false, WorkspaceMode::Assistant, 1 },
        { R"({"version":1,"tab":"organization"})", true, false, false, WorkspaceMode::Organization, 1 },
        { R"({"version":1,"tab":"organization"})", false, false, false, WorkspaceMode::Messages, 1 },
        { R"({"version":1,"tab":"assistant"})", true, true, false, WorkspaceMode::Messages, 1 },
        { R"({"version":1,"tab":"assistant"})", true, false, true, WorkspaceMode::Messages, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        QFile::remove(tabPath);
        if (c.file)
            dir.writeFile(QStringLiteral("docs/desktop_tab.json"), c.file);
        HeldTabStore store(tabPath);
        DesktopWorkspaceSelectionController requests;
        if (c.requestBeforeStart)
            requests.showMessages();
        DesktopShellFrame shell;
        auto in = inputs();
        in.tabStore = &store;
        in.workspaceSelection = &requests;
        in.organizationOffered = c.organizationOffered;
        in.identityPending = c.identityPending;
        shell.start(in);
        EXPECT_EQ(store.loads, c.loads);
        if (store.loads) {
            const auto bytes = readFileIfPresent(tabPath);
            // HeldTabStore does not read the file, so the answer a real load would give is decoded
            // here by hand.
            store.pending.complete(bytes ? DesktopTabStore::decode(*bytes) : std::nullopt);
        }
        test::runUntil([] { return true; });
        EXPECT_EQ(shell.mode(), c.expected);
        // The tab has been read but waits in restoredTab; the update that ends the pending state
        // applies it.
        if (c.identityPending) {
            EXPECT_EQ(shell.restoredTab(), DesktopTab::Assistant);
            in.identityPending = false;
            shell.update(in);
            EXPECT_EQ(shell.mode(), WorkspaceMode::Assistant);
            EXPECT_EQ(shell.modeSelectionCount(), 0) << "a restored tab is no choice";
        }
        settle(store.idle());
        const auto bytes = readFileIfPresent(tabPath);
        EXPECT_EQ(bytes.has_value(), c.file != nullptr) << "only choices write";
        // The request counted as a choice, so the assistant in the file was overwritten with
        // messages.
        if (c.requestBeforeStart) {
            EXPECT_EQ(DesktopTabStore::decode(*bytes), DesktopTab::Messages);
        }
        shell.dispose();
    }
}

TEST_F(FrameFixture, AChoiceWhileTheFileIsReadWinsAndANewAssistantLoadsAgain)
{
    HeldTabStore store(tabPath);
    auto in = inputs();
    in.tabStore = &store;
    frame->start(in);
    frame->selectMode(WorkspaceMode::Workbench);
    store.pending.complete(DesktopTab::Assistant);
    test::runUntil([] { return true; });
    EXPECT_EQ(frame->mode(), WorkspaceMode::Workbench);
    EXPECT_TRUE(frame->workbenchVisited());

    frame->jumpToNextUnread();
    EXPECT_EQ(frame->unreadJumpRequest(), 1);
    // Another key means another assistant: the mode, the visited pages and the unread jump count
    // start over, and the tab is loaded again.
    in.assistantKey = &assistantB;
    // The old completer is already answered, so it is replaced before update; otherwise the second
    // load would get the first answer at once.
    store.pending = {};
    frame->update(in);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Messages);
    EXPECT_FALSE(frame->workbenchVisited());
    EXPECT_EQ(frame->unreadJumpRequest(), 0);
    EXPECT_EQ(store.loads, 2);
    store.pending.complete(DesktopTab::Assistant);
    test::runUntil([] { return true; });
    EXPECT_EQ(frame->mode(), WorkspaceMode::Assistant);
}

TEST_F(FrameFixture, ExternalRequestsShowMessagesOncePerRequestAndRetryWithoutAWorkspace)
{
    auto in = inputs();
    in.imWorkspacePresent = false;
    frame->start(in);
    frame->selectMode(WorkspaceMode::Assistant);
    // Acted on within the call, with no update in between. With no workspace present the retry
    // hook runs as well.
    selection.showMessages();
    EXPECT_EQ(frame->mode(), WorkspaceMode::Messages);
    EXPECT_EQ(retries, 1);
    frame->selectMode(WorkspaceMode::Assistant);
    frame->update(in);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Assistant) << "a seen request is not acted on again";

    // The request is made before the frame knows this controller, so update has to notice it;
    // listening for later changes would miss it.
    DesktopWorkspaceSelectionController replaced;
    replaced.showMessages();
    in.workspaceSelection = &replaced;
    frame->update(in);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Messages);
    EXPECT_EQ(storedTab(), DesktopTab::Messages);
}

TEST_F(FrameFixture, IdentityKnownFallsBackFromWithdrawnPages)
{
    frame->start(inputs());
    frame->selectMode(WorkspaceMode::Organization);
    auto in = inputs();
    in.organizationOffered = false;
    in.identityPending = true;
    frame->update(in);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Organization) << "held while the identity is pending";
    in.identityPending = false;
    frame->update(in);
    EXPECT_EQ(frame->mode(), WorkspaceMode::Messages);
    EXPECT_FALSE(frame->organizationVisited());
}

TEST_F(FrameFixture, SidebarCollapsesOnlyOnTheAssistantSideAndRunsItsTransition)
{
    frame->start(inputs());
    frame->toggleSidebar();
    EXPECT_FALSE(frame->sidebarCollapsed()) << "messages never collapses";

    frame->selectMode(WorkspaceMode::Assistant);
    frame->toggleSidebar();
    EXPECT_TRUE(frame->sidebarCollapsed());
    // Collapsed is the target, mounted is what is still there: the sidebar stays mounted until the
    // transition is reported finished. On the way back it mounts first and settles at the end.
    EXPECT_TRUE(frame->sidebarMounted());
    frame->finishSidebarTransition();
    EXPECT_FALSE(frame->sidebarMounted());

    frame->selectMode(WorkspaceMode::Messages);
    EXPECT_FALSE(frame->sidebarCollapsed());
    EXPECT_TRUE(frame->sidebarMounted());
    EXPECT_FALSE(frame->sidebarSettled());
    frame->finishSidebarTransition();
    EXPECT_TRUE(frame->sidebarSettled());

    auto in = inputs();
    in.reduceMotion = true;
    frame->update(in);
    // The collapse made earlier was kept while Messages showed the sidebar, so returning to the
    // assistant side collapses it again.
    frame->selectMode(WorkspaceMode::Assistant);
    EXPECT_FALSE(frame->sidebarMounted()) << "no animation: straight to the end state";
    frame->toggleSidebar();
    EXPECT_TRUE(frame->sidebarMounted());
    EXPECT_TRUE(frame->sidebarSettled());
}

TEST_F(FrameFixture, DragsCommitMovedWidthsAndRollBackTinyOrCancelledOnes)
{
    frame->start(inputs());
    frame->layout(1400, false);
    frame->beginSidebarDrag();
    frame->updateSidebarDrag(0.005);
    frame->commitSidebarDrag();
    EXPECT_EQ(frame->preferredSidebarWidth(), std::nullopt);
    EXPECT_EQ(storedWidth(), std::nullopt);

    frame->beginSidebarDrag();
    // Updates add up from the default 264: 264 + 30 + 6 = 300. The preference already shows this
    // during the drag, and cancel takes it back to unset.
    frame->updateSidebarDrag(30);
    frame->updateSidebarDrag(6);
    EXPECT_EQ(frame->preferredSidebarWidth(), 300.0);
    frame->cancelSidebarDrag();
    EXPECT_EQ(frame->preferredSidebarWidth(), std::nullopt);
    EXPECT_EQ(storedWidth(), std::nullopt);

    const int revision = frame->resizeRevision();
    frame->beginSidebarDrag();
    // 264 + 2000 goes far past the limit; 700 is half of 1400.
    frame->updateSidebarDrag(2000);
    frame->commitSidebarDrag();
    EXPECT_EQ(frame->resizeRevision(), revision + 1);
    EXPECT_EQ(frame->preferredSidebarWidth(), 700.0) << "clamped to the maximum";
    EXPECT_EQ(storedWidth(), 700.0);

    // Collapsing cancels a running drag.
    frame->selectMode(WorkspaceMode::Assistant);
    frame->layout(1400, false);
    frame->beginSidebarDrag();
    // Takes the running width from 700 to 600; the cancel goes back to the committed 700.
    frame->updateSidebarDrag(-100);
    frame->toggleSidebar();
    EXPECT_FALSE(frame->sidebarDragging());
    EXPECT_EQ(frame->preferredSidebarWidth(), 700.0);
}

TEST_F(FrameFixture, KeyboardBurstIsSavedOnce320msAfterTheLastKeyAndADragFlushesIt)
{
    frame->start(inputs());
    frame->layout(1400, false);
    int writes = 0;
    QFile::remove(widthPath);
    // Each key restarts the 320 ms wait and the gaps are 200 ms, so no save comes due inside the
    // loop. Three steps of 10 give 264 + 30 = 294.
    for (int i = 0; i < 3; ++i) {
        frame->adjustSidebarWidth(10);
        clock.advance(200);
        if (readFileIfPresent(widthPath))
            ++writes;
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(frame->preferredSidebarWidth(), 294.0);
    // 200 ms have already passed since the last key: 200 + 119 = 319 is too early, and one more
    // makes 320.
    clock.advance(119);
    EXPECT_EQ(storedWidth(), std::nullopt);
    clock.advance(1);
    EXPECT_EQ(storedWidth(), 294.0);

    frame->setSidebarWidthToBoundary(false);
    EXPECT_EQ(frame->preferredSidebarWidth(), 224.0);
    frame->beginSidebarDrag();
    EXPECT_EQ(storedWidth(), 224.0) << "a drag saves the waiting keyboard width first";
    frame->cancelSidebarDrag();
    // Well past the 320 ms wait, so a keyboard save still pending after the flush would have run
    // by now.
    clock.advance(1000);
    EXPECT_EQ(storedWidth(), 224.0);

    // 224 + 40 = 264 equals the default width at 1400, yet it is a set preference and is stored.
    frame->adjustSidebarWidth(40);
    frame->dispose();
    EXPECT_EQ(storedWidth(), 264.0) << "dispose saves a waiting change";
}

TEST_F(FrameFixture, StoredWidthLoadsUnlessTheUserAlreadyChangedItAndResetDeletesIt)
{
    dir.writeFile(QStringLiteral("docs/desktop_sidebar_width.json"), R"({"version":1,"preferred_width":410})");
    frame->start(inputs());
    test::runUntil([&] { return frame->sidebarWidthLoaded(); });
    EXPECT_EQ(frame->preferredSidebarWidth(), 410.0);
    frame->layout(1400, false);
    frame->resetSidebarWidth();
    EXPECT_EQ(frame->preferredSidebarWidth(), std::nullopt);
    settle(widthStore.idle());
    EXPECT_FALSE(QFile::exists(widthPath));

    // A replaced store is read afresh: this shell's own changes belonged to the old one.
    dir.writeFile(QStringLiteral("docs/second.json"), R"({"version":1,"preferred_width":500})");
    DesktopSidebarWidthStore second(dir.filePath(QStringLiteral("docs/second.json")));
    auto in = inputs();
    in.widthStore = &second;
    // Taking the new store has to clear the loaded flag, or the wait below would end before 500
    // was read.
    frame->update(in);
    test::runUntil([&] { return frame->sidebarWidthLoaded(); });
    EXPECT_EQ(frame->preferredSidebarWidth(), 500.0);
}

} // namespace
} // namespace pelican
