/*
 * Builds a DesktopAssistantShell over a real IM store, workspace and group controller, while a
 * fake HTTP server answers their requests and small stubs stand in for the cursor sink, the room
 * controllers, the assistant area and the session. A test fills the store from room JSON, then
 * calls make(), which creates the shell from inputs(). Those inputs are borrowed pointers into the
 * host, so the order of its members and the steps of its destructor matter. After a later refresh,
 * pushRows() hands the shell the rows worked out from the store again.
 */
#pragma once

#include "core/json.h"
#include "net/im/im_conversation_group_client.h"
#include "net/im/im_room_client.h"
#include "state/im/conversation_group_controller.h"
#include "state/im/conversation_rows.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_bearer_test_client.h"
#include "state/im/im_read_cursor_sink.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/shell/desktop_shell_stores.h"
#include "state/shell/desktop_workspace_selection_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/target_platform.h"

#include <QApplication>
#include <QDir>

#include <memory>

namespace pelican::test {

// Starts the store with no cursors, no marks and no epochs, and drops whatever is saved, so each
// host begins from the same blank state.
class ShellHostCursorSink final : public ImReadCursorSink {
public:
    Task<ImRoomSeqMap> load() override { co_return ImRoomSeqMap {}; }
    Task<QSet<QString>> loadMarkedUnread() override { co_return QSet<QString> {}; }
    Task<ImRoomSeqMap> loadMembershipEpochs() override { co_return ImRoomSeqMap {}; }
    Task<> save(ImRoomSeqMap, std::optional<QSet<QString>>) override { co_return; }
    Task<> reconcileMembershipEpoch(QString, std::optional<qint64>) override { co_return; }
};

/// A room controller that stays offline: the messages pane shows no room page for it.
class ShellHostRoomPort final : public ImRoomControllerPort {
public:
    explicit ShellHostRoomPort(QString roomId)
        : m_roomId(std::move(roomId))
    {
    }
    QString roomId() const override { return m_roomId; }
    qint64 displayedReadSeq() const override { return 0; }
    Task<> attach() override { co_return; }
    Task<> detach() override { co_return; }
    Task<> applyRoomSummary(ImRoomSummaryV2) override { co_return; }
    void dispose() override { }
    ChangeNotifier& changes() override { return m_changes; }

private:
    QString m_roomId;
    ChangeNotifier m_changes;
};

// Reports one fixed conversation and counts requests for a new one, so a test can check that an
// action in the shell reached the assistant area.
class ShellHostAssistant final : public DesktopAssistantArea {
public:
    QString currentConversationId() const override { return QStringLiteral("c1"); }
    int archivedCount() const override { return 0; }
    void startNewConversation() override { ++newConversations; }
    int newConversations = 0;
};

/// The signed-in session as the shell asks it: conversations may be started, the row menus'
/// pins are recorded, and the room pages take `roomInputs`.
class ShellHostSession final : public DesktopImSession {
public:
    bool canStartConversations() const override { return true; }
    void composeDirectChat() override { }
    void composeGroupChat() override { }
    Task<> openDirectChat(QString) override { co_return; }
    bool canSearchPeople() const override { return false; }
    Task<QList<ImPersonOption>> searchPeople(QString) override { co_return QList<ImPersonOption> {}; }
    void setConversationPinned(const ConversationRow& row, bool on) override { pinned.append({ row->id, on }); }
    void setConversationMuted(const ConversationRow&, bool) override { }
    void hideConversation(const ConversationRow&) override { }
    // Returned by value, so a test sets `roomInputs` before the shell asks; replacing it later
    // reaches only later calls.
    RoomPageInputs roomPageInputs() override { return roomInputs; }
    void installRoomComposer(RoomPage*) override { }
    DirectGroupOutcomePtr directGroupOutcomeOf(const QString&) const override { return nullptr; }

    // Room id and requested state in call order. The request is only recorded here and the store's
    // rows are left as they were.
    QList<std::pair<QString, bool>> pinned;
    RoomPageInputs roomInputs;
};

// One room as the list reply carries it. Rooms share the same last_seq and updated_at unless
// `extra` says otherwise.
inline Json shellRoomJson(const char* id, const char* title, const char* type, int unread, Json extra = Json::object())
{
    Json room = { { "room_id", id }, { "title", title }, { "room_type", type }, { "scene", "chat" },
        { "phase", "active" }, { "last_seq", 20 }, { "unread_message_count", unread },
        { "updated_at", "2026-01-01T10:00:00Z" }, { "muted", false }, { "hidden", false }, { "membership_epoch", 1 } };
    // Merged last so that a key in `extra` replaces the default: { "hidden", true } wins over the
    // false above, and the other keys stay.
    room.update(extra);
    return room;
}

/// The real IM store, workspace and conversation groups over a loopback fake, the stores in a
/// temporary directory, and a shell over them shown offscreen at 1400 x 900.
struct DesktopShellHost {
    // Declared first, so it is in place before the controllers are built and is destroyed after
    // them.
    FakeClock clock;
    TempDir dir;
    ImBearerTestClient im;
    FakeHttpServer& server = im.server;
    std::shared_ptr<ImRoomClient> client = std::make_shared<ImRoomClient>(im.core);
    std::unique_ptr<ImStore> store;
    // The workspace keeps a pointer to the fence, so the fence is declared first and outlives it.
    ViewingFence fence;
    std::unique_ptr<DesktopImWorkspaceController> workspace;
    std::unique_ptr<ConversationGroupController> groups
        = std::make_unique<ConversationGroupController>(std::make_shared<ImConversationGroupClient>(im.core));
    DesktopTabStore tabStore { dir.filePath(QStringLiteral("docs/desktop_tab.json")) };
    DesktopSidebarWidthStore widthStore { dir.filePath(QStringLiteral("docs/desktop_sidebar_width.json")) };
    DesktopWorkspaceSelectionController selection;
    ShellHostAssistant assistant;
    QWidget window;
    // Declared after `window`: it is built on a complete widget and is gone before that widget is
    // destroyed.
    ReducedMotionScope motion { true, &window };
    // The host leaves this empty for a test to fill. Declared before `shell`, it also outlasts it.
    std::unique_ptr<TargetPlatformScope> platform;
    ShellHostSession session;
    QList<std::pair<QString, bool>>& pinned = session.pinned;
    // Declared after everything inputs() points to. Although `window` is its parent, this pointer
    // deletes it, which also takes it off the window's list of children.
    std::unique_ptr<DesktopAssistantShell> shell;
    int retries = 0;

    DesktopShellHost()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("docs")));
        server.route("GET", QStringLiteral("/im/history.paginate"), FakeHttpReply::json(200, R"({"messages":[],"has_more":false})"));
        server.route("GET", QStringLiteral("/im/member.list"), FakeHttpReply::json(200, "[]"));
        // Group g1 holds room A, whose key here is the room id with an "im:" prefix. Nothing in
        // this constructor loads the groups.
        server.route("POST", QStringLiteral("/im/conversation.group.get"),
            FakeHttpReply::json(200, R"({"revision":1,"groups":[{"id":"g1","name":"供应商","order":1}],"assignments":{"im:A":["g1"]}})"));
        store = std::make_unique<ImStore>(client, client, std::make_shared<ShellHostCursorSink>(), QStringLiteral("staff:1"), [] {});
        // The workspace gets raw pointers to the store and the fence, and each room it opens gets
        // an offline port from this factory.
        workspace = std::make_unique<DesktopImWorkspaceController>(
            [](const ImRoomSummary& room) { return std::make_shared<ShellHostRoomPort>(room.roomId); }, store.get(), &fence);
        window.resize(1400, 900);
    }
    ~DesktopShellHost()
    {
        // The shell goes first because it holds a raw pointer to the workspace. The shutdown is
        // then awaited while the store and the fence are still alive.
        shell.reset();
        await(workspace->shutdown());
    }

    // Makes `rooms` the whole list the server returns, not an addition to earlier ones, and
    // returns once the store has finished its refresh.
    void refreshWith(std::vector<Json> rooms)
    {
        Json body = { { "schema_version", 2 }, { "server_time", "t" }, { "rooms", Json::array() } };
        for (auto& room : rooms)
            body["rooms"].push_back(std::move(room));
        server.route("GET", QStringLiteral("/im/room.list.v2"), FakeHttpReply::json(200, QByteArray::fromStdString(body.dump())));
        await(store->refresh());
    }
    void standardRooms()
    {
        // A, B and D are visible with 3 + 0 + 1 = 4 unread messages; hidden C would make it 6. D
        // has the older updated_at, so ordering by time can be checked.
        refreshWith({ shellRoomJson("A", "面料群", "group", 3), shellRoomJson("B", "王经理", "direct", 0),
            shellRoomJson("C", "隐藏供应商", "group", 2, { { "hidden", true } }),
            shellRoomJson("D", "辅料群", "group", 1, { { "updated_at", "2025-12-30T10:00:00Z" } }) });
    }

    // The rows are worked out at the time of the call, so refresh the store first. The display
    // name has a space at both ends, which shows whether the shell trims it.
    DesktopAssistantShellInputs inputs()
    {
        DesktopAssistantShellInputs in;
        in.assistant = &assistant;
        in.analysisEnabled = true;
        in.displayName = QStringLiteral(" 陈晓 ");
        in.desktopTabStore = &tabStore;
        in.sidebarWidthPersistence = &widthStore;
        in.workspaceSelection = &selection;
        in.viewingFence = &fence;
        in.imWorkspace = workspace.get();
        in.conversationRows = imConversationRows(*store);
        // Captures the host itself, so the host must stay at its address for as long as the shell
        // lives.
        in.onRetryIm = [this] { ++retries; };
        in.imSession = &session;
        in.conversationGroups = groups.get();
        return in;
    }
    DesktopAssistantShell& make(DesktopAssistantShellInputs in)
    {
        // On a second call the new shell is constructed before the old one is deleted, so for a
        // moment both are children of the window.
        shell = std::make_unique<DesktopAssistantShell>(std::move(in), &window);
        // The window has no layout, so the shell has to be given its size by hand.
        shell->resize(window.size());
        window.show();
        shell->show();
        QApplication::setActiveWindow(&window);
        shell->setFocus();
        // Activation may arrive only through the event loop, and keyboard focus needs an active
        // window, so wait for it before a test sends keys.
        runUntil([this] { return QApplication::activeWindow() == &window; });
        return *shell;
    }
    DesktopAssistantShell& make() { return make(inputs()); }
    /// The shell rebuilt with the store's rows now.
    void pushRows()
    {
        // Starts from the shell's current inputs, so whatever a test changed before make() is kept
        // and only the rows are replaced. Needs a shell, so call make() first.
        auto in = shell->inputs();
        in.conversationRows = imConversationRows(*store);
        shell->setInputs(std::move(in));
    }
};

} // namespace pelican::test
