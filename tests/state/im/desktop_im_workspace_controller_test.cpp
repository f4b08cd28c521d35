/*
 * Drives DesktopImWorkspaceController against an ImStore that talks to a fake HTTP server, with
 * recording fakes in place of the room controllers. One string log is shared by the controller
 * factory, the fakes and a listener on the store, so a test can compare the order of create,
 * attach, detach, read and dispose steps across all three. A test changes the selection, the
 * activity, the fence or the room list, waits for the queued work, then takes the log and compares
 * it whole. The workspace gets raw pointers to the store and the fence, so both must exist before
 * it and outlive it.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "log/log.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_state_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_bearer_test_client.h"
#include "state/im/im_read_cursor_sink.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Loads nothing and drops what is saved, so each test starts without read cursors and the cursors
// it raises live in the store's memory alone.
class WorkspaceMemoryCursorSink final : public ImReadCursorSink {
public:
    Task<ImRoomSeqMap> load() override { co_return ImRoomSeqMap {}; }
    Task<QSet<QString>> loadMarkedUnread() override { co_return QSet<QString> {}; }
    Task<ImRoomSeqMap> loadMembershipEpochs() override { co_return ImRoomSeqMap {}; }
    Task<> save(ImRoomSeqMap, std::optional<QSet<QString>>) override { co_return; }
    Task<> reconcileMembershipEpoch(QString, std::optional<qint64>) override { co_return; }
};

/// Read acknowledgements stay off the network: the store treats them as best effort.
class WorkspaceOfflineRoomState final : public ImRoomStateApi {
public:
    // With no co_return in the body this is a plain function, so the exception leaves the call
    // itself instead of waiting in a task. The same holds for roomSetting.
    Task<ImRoomReadResult> roomRead(QString, qint64) override
    {
        throw ImApiException(ImErrorKind::Network);
    }
    Task<ImRoomSetting> roomSetting(QString, ImRoomSettingChange) override
    {
        throw ImApiException(ImErrorKind::Network);
    }
};

// Makes notifyChanged callable from outside, so that a fake controller can fire a change on
// demand.
class WorkspaceProbeNotifier final : public ChangeNotifier {
public:
    using ChangeNotifier::notifyChanged;
};

/// A room controller that writes each call into the shared event log.
class RecordingRoomController final : public ImRoomControllerPort {
public:
    // Keeps a reference to the log, not a copy, so the log must outlive the controller. The
    // fixture declares `log` ahead of the members that hold controllers for this reason.
    RecordingRoomController(QString roomId, QStringList& log)
        : m_roomId(std::move(roomId))
        , m_log(log)
    {
    }

    QString roomId() const override { return m_roomId; }
    qint64 displayedReadSeq() const override { return readSeq; }
    Task<> attach() override
    {
        // Logged before the possible throw, so a failed attach still leaves its line. The body is
        // a coroutine, which means the exception reaches whoever awaits the task.
        m_log.append(u"attach "_s + m_roomId);
        if (failAttach)
            throw std::runtime_error("attach failed");
        co_return;
    }
    Task<> detach() override
    {
        m_log.append(u"detach "_s + m_roomId);
        co_return;
    }
    Task<> applyRoomSummary(ImRoomSummaryV2 summary) override
    {
        // Every store notification hands the summary on, so it stays out of the call log.
        summaryPhases.append(summary.phase);
        co_return;
    }
    void dispose() override
    {
        // Counted as well as logged, because the count survives takeLog and can still show a
        // second dispose later in the test.
        ++disposals;
        m_log.append(u"dispose "_s + m_roomId);
    }
    ChangeNotifier& changes() override { return m_notifier; }

    /// The room page reports `seq` as displayed.
    void display(qint64 seq)
    {
        // The value is set before the notification, since a listener that asks for
        // displayedReadSeq during it must already get the new seq.
        readSeq = seq;
        m_notifier.notifyChanged();
    }

    // Tests also set this directly, without a notification, to model a position that is shown but
    // not yet reported.
    qint64 readSeq = 0;
    int disposals = 0;
    QStringList summaryPhases;
    // Looked at when attach runs, so a factory has to set it before it returns the controller.
    bool failAttach = false;

private:
    QString m_roomId;
    QStringList& m_log;
    WorkspaceProbeNotifier m_notifier;
};

// The default last_seq of 20 lies above the seqs the tests display, the highest being 12.
Json workspaceRoomJson(const char* id, Json extra = Json::object())
{
    Json room = { { "room_id", id }, { "title", "面料群" }, { "room_type", "group" },
        { "scene", "chat" }, { "phase", "active" }, { "last_seq", 20 },
        { "unread_message_count", 3 }, { "updated_at", "2026-01-01T10:00:00Z" }, { "muted", false },
        { "hidden", false }, { "membership_epoch", 1 } };
    // Keys in `extra` replace the defaults: passing phase "disbanded" yields the same room with
    // just that field changed.
    room.update(extra);
    return room;
}

FakeHttpReply workspaceListReply(std::vector<Json> rooms)
{
    Json body = { { "schema_version", 2 }, { "server_time", "t" }, { "rooms", Json::array() } };
    for (auto& room : rooms)
        body["rooms"].push_back(std::move(room));
    return FakeHttpReply::json(200, QByteArray::fromStdString(body.dump()));
}

// Members are destroyed in reverse order, so the workspace goes first, while the fence, the store,
// the factory and the log it may still reach are alive. Keep `workspace` last when adding members.
class DesktopImWorkspaceControllerTest : public ::testing::Test {
protected:
    test::FakeClock fakeClock;
    test::ImBearerTestClient im;
    test::FakeHttpServer& server = im.server;
    std::shared_ptr<ImRoomClient> client = std::make_shared<ImRoomClient>(im.core);
    QStringList log;
    // The last cursor seen for each room. A room not seen before reads as 0, so its first positive
    // cursor counts as a raise.
    std::map<QString, qint64> cursors;
    // Holds a second owner for each fake, so a test can still inspect a controller after the
    // workspace has let go of it.
    QList<std::shared_ptr<RecordingRoomController>> created;
    std::function<std::shared_ptr<ImRoomControllerPort>(const ImRoomSummary&)> factory;
    std::unique_ptr<ImStore> store;
    ViewingFence fence;
    std::unique_ptr<DesktopImWorkspaceController> workspace;

    ~DesktopImWorkspaceControllerTest() override { Log::resetForTesting(); }

    void SetUp() override
    {
        Log::resetForTesting();
        server.route("GET", u"/im/history.paginate"_s,
            FakeHttpReply::json(200, R"({"messages":[],"has_more":false})"));
        server.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, "[]"));
        store = std::make_unique<ImStore>(client, std::make_shared<WorkspaceOfflineRoomState>(),
            std::make_shared<WorkspaceMemoryCursorSink>(), u"staff:1"_s, [] {});
        // Runs before the listener below is connected and before the workspace exists, so the
        // initial room list leaves no trace in the log.
        refreshWith({ workspaceRoomJson("A"), workspaceRoomJson("B"), workspaceRoomJson("C") });
        // Every raise of a read cursor lands in the log, between the controller calls around it.
        QObject::connect(store.get(), &ImStore::changed, store.get(), [this] {
            for (const auto& row : store->rooms()) {
                // The store's change signal does not say what changed, so the cursors are compared
                // with the last ones seen. Going from 0 to 7 logs "read A 7"; a later signal with
                // the cursor still at 7 logs nothing.
                const qint64 cursor = store->readCursorOf(row.roomId);
                if (cursor > cursors[row.roomId])
                    log.append(u"read %1 %2"_s.arg(row.roomId).arg(cursor));
                cursors[row.roomId] = cursor;
            }
        });
        factory = [this](const ImRoomSummary& room) {
            log.append(u"create "_s + room.roomId);
            created.append(std::make_shared<RecordingRoomController>(room.roomId, log));
            return created.back();
        };
        // The lambda looks up `factory` when it is called, so a test can swap the factory after
        // the workspace has been built.
        workspace = std::make_unique<DesktopImWorkspaceController>(
            [this](const ImRoomSummary& room) { return factory(room); }, store.get(), &fence);
    }
    void TearDown() override
    {
        // A test may have destroyed the workspace itself. Otherwise the shutdown is awaited here,
        // so that queued steps finish before the fixture's members go away.
        if (workspace)
            test::await(workspace->shutdown());
    }

    void refreshWith(std::vector<Json> rooms)
    {
        // The new reply stands for the complete room list, so a room left out of it is gone from
        // the server's view. Awaiting the refresh covers the store only; use settle for the
        // workspace's reaction.
        server.route("GET", u"/im/room.list.v2"_s, workspaceListReply(std::move(rooms)));
        test::await(store->refresh());
    }
    ImRoomSummary room(const char* id) const
    {
        for (const auto& row : store->rooms())
            if (row.roomId == QString::fromLatin1(id))
                return row;
        // An id the store does not list gives a summary with nothing but that id set, which is how
        // a test gets hold of a room with a blank id.
        ImRoomSummary missing;
        missing.roomId = QString::fromLatin1(id);
        return missing;
    }
    void select(const char* id) { test::await(workspace->selectRoom(room(id))); }
    void activate(bool on) { test::await(workspace->setActive(on)); }
    /// Runs everything queued so far.
    void settle() { test::await(workspace->setActive(workspace->isActive())); }
    // Returns the first controller created for the id, even if a later one exists. Null shows that
    // none was ever created.
    std::shared_ptr<RecordingRoomController> controllerOf(const char* id) const
    {
        for (const auto& c : created)
            if (c->roomId() == QString::fromLatin1(id))
                return c;
        return nullptr;
    }
    QStringList takeLog()
    {
        // Emptying the log here means each comparison covers only the steps since the last one.
        QStringList out = log;
        log.clear();
        return out;
    }
    bool logged(const QString& line) const
    {
        // Compares the end of the line, which leaves out whatever precedes the level. The lines
        // are not consumed, so a match may come from any earlier step of the same test.
        for (const auto& l : Log::pendingLines())
            if (l.endsWith(u"W [desktop.im.workspace] "_s + line))
                return true;
        return false;
    }
};

// ---- Switching rooms --------------------------------------------------------------------------

TEST_F(DesktopImWorkspaceControllerTest,
    ReadingMarksEachHigherSeqAndLeavingMarksTheBoundaryBeforeDispose)
{
    activate(true);
    select("A");
    EXPECT_EQ(takeLog(), (QStringList { u"create A"_s, u"attach A"_s }));
    EXPECT_EQ(fence.state().displayedRoomId, u"A"_s);
    ASSERT_EQ(workspace->roomController(), controllerOf("A").get());

    // The first report raises the cursor from 0 to 7, and neither 7 again nor 5 raises it further.
    // By the time settle runs the controller shows 5, so the 7 must have been picked up at the
    // report itself.
    controllerOf("A")->display(7);
    controllerOf("A")->display(7);
    controllerOf("A")->display(5);
    settle();
    EXPECT_EQ(takeLog(), QStringList { u"read A 7"_s }) << "equal and lower seqs mark nothing";

    controllerOf("A")->readSeq = 12; // shown, not yet reported through a change
    select("B");
    // Seq 12 was never notified, so leaving the room has to ask the controller for it. The mark
    // comes after the detach and before the dispose, while the controller can still be asked.
    EXPECT_EQ(takeLog(),
        (QStringList {
            u"detach A"_s, u"read A 12"_s, u"dispose A"_s, u"create B"_s, u"attach B"_s }));
    EXPECT_EQ(fence.state().displayedRoomId, u"B"_s);

    select("B");
    EXPECT_TRUE(takeLog().isEmpty()) << "the selected room again creates nothing";
    EXPECT_EQ(created.size(), 2);
}

TEST_F(DesktopImWorkspaceControllerTest,
    OnlyTheLastOfQuickSelectionsGetsAControllerAndTheFirstBoundaryStillCounts)
{
    activate(true);
    select("A");
    takeLog();
    controllerOf("A")->readSeq = 5;
    // C is chosen before the task for B is awaited, so the step for B is superseded before it
    // creates a controller. A is still left exactly once, with its mark at 5.
    auto toB = workspace->selectRoom(room("B"));
    auto toC = workspace->selectRoom(room("C"));
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"C"_s) << "the selection changes at once";
    test::await(std::move(toB));
    test::await(std::move(toC));
    EXPECT_EQ(takeLog(),
        (QStringList {
            u"detach A"_s, u"read A 5"_s, u"dispose A"_s, u"create C"_s, u"attach C"_s }));
    EXPECT_EQ(controllerOf("A")->disposals, 1);
    EXPECT_EQ(controllerOf("B"), nullptr);
}

TEST_F(DesktopImWorkspaceControllerTest, ARoomNotInViewIsLeftWithoutAMark)
{
    activate(true);
    select("A");
    controllerOf("A")->display(3);
    settle();
    takeLog();
    // With this window state A no longer counts as viewed, so seq 9 is marked neither when it is
    // reported nor when the room is left. The cursor stays at the 3 marked before.
    fence.setWindowState(false, true);
    controllerOf("A")->display(9);
    select("B");
    EXPECT_EQ(
        takeLog(), (QStringList { u"detach A"_s, u"dispose A"_s, u"create B"_s, u"attach B"_s }));
    EXPECT_EQ(store->readCursorOf(u"A"_s), 3);

    controllerOf("B")->display(4);
    settle();
    EXPECT_TRUE(takeLog().isEmpty());
    // No new report follows, yet the 4 shown while out of view is marked by the time settle
    // returns. The test does not tell whether the fence change or the repeated activation triggers
    // it.
    fence.setWindowState(true, true);
    settle();
    EXPECT_EQ(takeLog(), QStringList { u"read B 4"_s }) << "back in view, it marks what it shows";
}

TEST_F(DesktopImWorkspaceControllerTest, SelectingTheSameRoomAgainDiscardsItsBoundary)
{
    activate(true);
    select("A");
    takeLog();
    auto toB = workspace->selectRoom(room("B"));
    // A is chosen again while the step for B is still pending. A detach or a second create would
    // appear in the log, so an empty log means the same controller stayed attached throughout.
    auto backToA = workspace->selectRoom(room("A"));
    test::await(std::move(toB));
    test::await(std::move(backToA));
    EXPECT_TRUE(takeLog().isEmpty()) << "the superseded step does nothing; A stays attached";
    EXPECT_EQ(workspace->roomController(), controllerOf("A").get());
}

TEST_F(DesktopImWorkspaceControllerTest, ClearingTheSelectionRetiresTheViewedRoomWithItsBoundary)
{
    activate(true);
    select("A");
    takeLog();
    controllerOf("A")->readSeq = 4;
    test::await(workspace->clearSelection());
    EXPECT_EQ(takeLog(), (QStringList { u"detach A"_s, u"read A 4"_s, u"dispose A"_s }));
    EXPECT_EQ(workspace->selectedRoom(), std::nullopt);
    EXPECT_EQ(workspace->roomController(), nullptr);
    EXPECT_EQ(fence.state().displayedRoomId, std::nullopt);
    // Clearing empties the displayed room but not the active flag: the workspace is still active,
    // just with nothing selected.
    EXPECT_TRUE(fence.state().imActive);
}

TEST_F(DesktopImWorkspaceControllerTest, DestroyedWithoutShutdownItStillReleasesItsController)
{
    activate(true);
    select("A");
    auto toB = workspace->selectRoom(room("B"));
    // The step for B is still queued at this point. Its task must complete all the same, or the
    // await below would hang.
    workspace.reset();
    test::await(std::move(toB));
    EXPECT_EQ(controllerOf("A")->disposals, 1);
    EXPECT_EQ(controllerOf("B"), nullptr) << "queued work of a destroyed workspace does not run";
}

// ---- Activation -------------------------------------------------------------------------------

TEST_F(DesktopImWorkspaceControllerTest, DeactivationDetachesAndMarksButKeepsTheController)
{
    select("A");
    EXPECT_EQ(takeLog(), QStringList { u"create A"_s }) << "inactive: created, not attached";
    EXPECT_EQ(fence.state().displayedRoomId, std::nullopt) << "and the fence is left alone";

    activate(true);
    EXPECT_EQ(takeLog(), QStringList { u"attach A"_s });
    EXPECT_TRUE(fence.state().imActive);
    EXPECT_EQ(fence.state().displayedRoomId, u"A"_s);
    controllerOf("A")->readSeq = 6;
    activate(false);
    EXPECT_EQ(takeLog(), (QStringList { u"detach A"_s, u"read A 6"_s }));
    EXPECT_FALSE(fence.state().imActive);
    EXPECT_EQ(fence.state().displayedRoomId, u"A"_s) << "the displayed room stays";

    // The display happens while inactive and repeats a seq that is already marked, so activating
    // again adds an attach line and no read line.
    controllerOf("A")->display(6);
    activate(true);
    EXPECT_EQ(takeLog(), QStringList { u"attach A"_s })
        << "the same controller; 6 is marked already";
    EXPECT_EQ(created.size(), 1);
}

TEST_F(
    DesktopImWorkspaceControllerTest, ActivatingAgainRestoresTheFenceAndCreatesAMissingController)
{
    activate(true);
    // The return type is spelled out because a body that only throws would deduce void, which the
    // std::function could not accept. Logging first records the attempt even though no controller
    // results.
    factory = [this](const ImRoomSummary& room) -> std::shared_ptr<ImRoomControllerPort> {
        log.append(u"create "_s + room.roomId);
        throw std::runtime_error("no controller");
    };
    select("A");
    EXPECT_EQ(takeLog(), QStringList { u"create A"_s });
    EXPECT_TRUE(logged(u"create failed type=std::runtime_error"_s));
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"A"_s) << "stays selected without a controller";
    EXPECT_EQ(workspace->roomController(), nullptr);

    factory = [this](const ImRoomSummary& room) {
        log.append(u"create "_s + room.roomId);
        created.append(std::make_shared<RecordingRoomController>(room.roomId, log));
        return created.back();
    };
    // Puts the fence out of step by hand. The workspace is already active, so the next call
    // changes no state of its own, yet it has to write both fence values again and retry the
    // creation that failed.
    fence.setImActive(false);
    fence.setDisplayedRoom(std::nullopt);
    activate(true);
    EXPECT_TRUE(fence.state().imActive);
    EXPECT_EQ(fence.state().displayedRoomId, u"A"_s);
    EXPECT_EQ(takeLog(), (QStringList { u"create A"_s, u"attach A"_s }));
}

TEST_F(DesktopImWorkspaceControllerTest, FailuresAreLoggedByTypeAndTheChainGoesOn)
{
    activate(true);
    factory = [this](const ImRoomSummary& room) {
        log.append(u"create "_s + room.roomId);
        // Answers a request for A with a controller whose id is X. The workspace has to compare
        // the ids and dispose the stray one without attaching it.
        created.append(std::make_shared<RecordingRoomController>(u"X"_s, log));
        return created.back();
    };
    select("A");
    EXPECT_EQ(takeLog(), (QStringList { u"create A"_s, u"dispose X"_s }))
        << "a stray controller is never installed";
    EXPECT_TRUE(logged(u"create-room-mismatch failed type=StateError"_s));
    EXPECT_EQ(workspace->roomController(), nullptr);
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"A"_s);

    factory = [this](const ImRoomSummary& room) {
        log.append(u"create "_s + room.roomId);
        created.append(std::make_shared<RecordingRoomController>(room.roomId, log));
        created.back()->failAttach = true;
        return created.back();
    };
    select("B");
    EXPECT_TRUE(logged(u"attach failed type=std::runtime_error"_s));
    // Leaving B shows the clean-up after a failed attach: detach and dispose both run before C is
    // created. No read line appears because B never displayed a seq above 0.
    select("C");
    EXPECT_EQ(takeLog(),
        (QStringList { u"create B"_s, u"attach B"_s, u"detach B"_s, u"dispose B"_s, u"create C"_s,
            u"attach C"_s }))
        << "a controller whose attach failed still counts as attached";

    // The exception comes from the call itself, before there is a task to await, and the selection
    // must remain on C.
    EXPECT_THROW((void)workspace->selectRoom(room(" ")), ArgumentError);
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"C"_s);
}

// ---- Store changes ----------------------------------------------------------------------------

TEST_F(DesktopImWorkspaceControllerTest, OnlyACompletedRefreshWithoutTheRoomClearsTheSelection)
{
    activate(true);
    select("A");
    takeLog();

    // Three ways for A to drop out of sight are tried in turn: a local hide, a failed refresh and
    // a successful refresh without it. Only the last one ends the selection.
    store->hideRoomLocally(u"A"_s);
    settle();
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"A"_s) << "a local change keeps the selection";

    server.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(500, R"({"error":"down"})"));
    // Awaited without a catch: a refresh answered with status 500 is expected to finish normally
    // rather than throw.
    test::await(store->refresh());
    settle();
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"A"_s) << "a failed refresh keeps it";
    EXPECT_TRUE(takeLog().isEmpty());

    refreshWith({ workspaceRoomJson("B") });
    settle();
    EXPECT_EQ(workspace->selectedRoom(), std::nullopt);
    EXPECT_EQ(fence.state().displayedRoomId, std::nullopt);
    EXPECT_EQ(takeLog(), (QStringList { u"detach A"_s, u"dispose A"_s }));
}

TEST_F(DesktopImWorkspaceControllerTest, ANewerSummaryIsHandedOnAndADisbandedGroupStaysOpen)
{
    activate(true);
    select("A");
    takeLog();
    refreshWith({ workspaceRoomJson("A", { { "phase", "disbanded" } }) });
    settle();
    EXPECT_EQ(workspace->selectedRoom()->phase, u"disbanded"_s) << "the store's newer summary";
    EXPECT_EQ(controllerOf("A")->summaryPhases.back(), u"disbanded"_s);
    EXPECT_TRUE(takeLog().isEmpty());

    // The same reply cleared the selection in the test above, where A was still active. Here the
    // last known phase is "disbanded", which keeps both the selection and the controller.
    refreshWith({ workspaceRoomJson("B") });
    settle();
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"A"_s) << "its end state stays visible";
    EXPECT_NE(workspace->roomController(), nullptr);
}

// ---- Shutdown ---------------------------------------------------------------------------------

TEST_F(DesktopImWorkspaceControllerTest, ShutdownRetiresTheViewedRoomOnceAndClosesForGood)
{
    activate(true);
    select("A");
    takeLog();
    controllerOf("A")->readSeq = 8;
    // Both calls are made before either task is awaited, so the checks that follow show that the
    // fence and the active flag change at once, ahead of the queued detach and dispose.
    auto first = workspace->shutdown();
    auto second = workspace->shutdown();
    EXPECT_FALSE(fence.state().imActive);
    EXPECT_EQ(fence.state().displayedRoomId, std::nullopt);
    EXPECT_FALSE(workspace->isActive());
    // Awaited in reverse order, as neither caller may depend on the other being awaited first. The
    // log then holds a single retirement of A.
    test::await(std::move(second));
    test::await(std::move(first));
    EXPECT_EQ(takeLog(), (QStringList { u"detach A"_s, u"read A 8"_s, u"dispose A"_s }));
    EXPECT_TRUE(workspace->isDisposed());

    // Room B is still in the store, so it is the closed workspace that stops the selection, not a
    // missing room.
    select("B");
    activate(true);
    workspace->dispose();
    test::await(workspace->shutdown());
    EXPECT_TRUE(takeLog().isEmpty()) << "every call after shutdown is a no-op";
    EXPECT_EQ(controllerOf("A")->disposals, 1);
    EXPECT_FALSE(fence.state().imActive);
}

} // namespace
} // namespace pelican
