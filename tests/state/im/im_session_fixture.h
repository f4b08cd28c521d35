/*
 * Gives tests a signed-in IM session whose HTTP traffic goes to a loopback server, while identity,
 * notices and read cursors are handled in memory. The fixture builds the clients and the store and
 * routes the side requests they make. A test then loads rooms with listRooms() and hands the
 * session to the home access object with startSession(). Room controllers come from a replaceable
 * factory. Teardown ends the workspace before the store, because the workspace holds a plain
 * pointer to it.
 */
#pragma once

#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "log/log.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_client.h"
#include "net/im/im_external_person_client.h"
#include "net/im/im_live_room_channel.h"
#include "net/im/im_message_client.h"
#include "net/im/im_reaction_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_membership_client.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_read_cursor_sink.h"
#include "state/im/im_room_opening.h"
#include "state/im/im_session_access.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_chat_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelican::test {

/// The session access of the home page, over plain values.
class FakeImSessionAccess final : public ImSessionAccess {
public:
    // A timed notice leaves `action` and `run` empty. A persistent one has duration 0 and keeps
    // its callback, so a test can press the action by calling `run`.
    struct Notice {
        QString text;
        int durationMs = 0;
        QString action;
        std::function<void()> run;
    };

    // The getters hand out the public fields as they are at the time of the call, so a test plays
    // an unmount or a change of identity by assigning a field.
    bool mounted() const override { return isMounted; }
    quint64 identityEpoch() const override { return epoch; }
    std::optional<StoredAppSession> appSession() const override { return session; }
    std::optional<Me> me() const override { return signedIn; }
    std::shared_ptr<ServiceTokenCache> serviceTokens() const override { return tokens; }
    std::optional<PrincipalCacheNamespace> principalNamespace() const override { return ns; }
    std::optional<ImSession> imSession() const override { return im; }
    ImDirectoryStore* imNames() const override { return names; }
    void showNotice(const QString& text, int durationMs) override { notices.push_back({ text, durationMs, {}, {} }); }
    void showPersistentNotice(const QString& text, const QString& actionLabel, std::function<void()> action) override
    {
        notices.push_back({ text, 0, actionLabel, std::move(action) });
    }
    // Only counted. The notices shown so far stay in the list, so noticeTexts() also includes
    // hidden ones.
    void hideNotice() override { ++hides; }

    QStringList noticeTexts() const
    {
        QStringList out;
        for (const auto& n : notices)
            out.append(n.text);
        return out;
    }

    bool isMounted = true;
    quint64 epoch = 1;
    std::optional<StoredAppSession> session;
    std::optional<Me> signedIn;
    std::shared_ptr<ServiceTokenCache> tokens;
    std::optional<PrincipalCacheNamespace> ns;
    std::optional<ImSession> im;
    // Not owned, and null until a test sets it.
    ImDirectoryStore* names = nullptr;
    std::vector<Notice> notices;
    int hides = 0;
};

// Keeps nothing: loads come back empty and writes are dropped. The store therefore starts without
// read state, and its epoch writes have nothing to wait for.
class MemoryReadCursorSink final : public ImReadCursorSink {
public:
    Task<ImRoomSeqMap> load() override { co_return ImRoomSeqMap {}; }
    Task<QSet<QString>> loadMarkedUnread() override { co_return QSet<QString> {}; }
    Task<ImRoomSeqMap> loadMembershipEpochs() override { co_return ImRoomSeqMap {}; }
    Task<> save(ImRoomSeqMap, std::optional<QSet<QString>>) override { co_return; }
    Task<> reconcileMembershipEpoch(QString, std::optional<qint64>) override { co_return; }
};

/// A room of "/room.list.v2".
inline Json imRoomJson(const QString& id, const char* type = "group", const char* scene = "chat", Json extra = Json::object())
{
    Json room = { { "room_id", id.toStdString() }, { "title", "面料群" }, { "room_type", type }, { "scene", scene },
        { "phase", "active" }, { "last_seq", 20 }, { "unread_message_count", 0 }, { "updated_at", "2026-01-01T10:00:00Z" },
        { "muted", false }, { "hidden", false }, { "membership_epoch", 1 } };
    // Fields in `extra` replace the defaults by key and may add new ones, so { "last_seq", 5 }
    // turns the 20 into 5.
    room.update(extra);
    return room;
}

inline FakeHttpReply imRoomList(std::vector<Json> rooms)
{
    // Starting from an empty array keeps "rooms" an array when no room is given; it would
    // otherwise have to be created by the first push.
    Json body = { { "schema_version", 2 }, { "server_time", "t" }, { "rooms", Json::array() } };
    for (auto& room : rooms)
        body["rooms"].push_back(std::move(room));
    return FakeHttpReply::json(200, QByteArray::fromStdString(body.dump()));
}

inline FakeHttpReply imJsonReply(const Json& body) { return FakeHttpReply::json(200, QByteArray::fromStdString(body.dump())); }

/// The room opening of the home page over the fixture's session: an ensured room is looked up
/// after a refresh and selected in the workspace; pushed pages are only recorded.
class WorkspaceRoomOpening final : public ImRoomOpening {
public:
    // Store and workspace come as QPointer because either can be destroyed while this coroutine is
    // suspended. The client and the epoch are not looked at.
    Task<bool> openEnsuredImRoom(std::shared_ptr<ImClient>, QPointer<DesktopImWorkspaceController> workspace, quint64,
        QString roomId, QPointer<ImStore> store) override
    {
        // Recorded before anything can fail, so `ensured` lists attempts and not successes.
        ensured.append(roomId);
        if (!store)
            co_return false;
        co_await store->refresh();
        // The store is checked again because the refresh suspended the coroutine.
        const ImRoomSummary* listed = store ? store->rowOf(roomId) : nullptr;
        if (!listed)
            co_return false;
        // Copied, since the pointer leads into the store's own rows and selectRoom() may suspend
        // while these change.
        const ImRoomSummary row = *listed;
        // A listed room counts as opened even when there is no workspace left to select it in.
        if (workspace)
            co_await workspace->selectRoom(row);
        co_return true;
    }
    // No page is built. The flag stays set until popRoomRoute() clears it.
    void openRoom(ImStore*, const ImRoomSummary& summary) override
    {
        pushed.append(summary.roomId);
        routeShown = true;
    }
    Task<> popRoomRoute() override
    {
        ++pops;
        routeShown = false;
        co_return;
    }
    bool roomRouteShown() const override { return routeShown; }
    ImRoomControllerPort* pushedRoomController() const override { return nullptr; }

    QStringList ensured;
    QStringList pushed;
    int pops = 0;
    bool routeShown = false;
};

/// A signed-in staff member "staff:1" with a running IM session against the loopback IM
/// server (base "/im"): real area clients, a real room list and a desktop workspace whose
/// controllers come from `factory` (plain room controllers unless set before the first select).
class ImSessionFixture : public ::testing::Test {
protected:
    ImSessionFixture()
    {
        // Set before the body does anything else; a test may assign its own factory later.
        factory = [this](const ImRoomSummary& room) -> std::shared_ptr<ImRoomControllerPort> {
            return roomController(room);
        };
        Log::resetForTesting();
        // These paths are requested as a side effect of listing or opening rooms. The room list
        // itself has no route until listRooms() sets one.
        server.route("GET", QStringLiteral("/im/member.list"), FakeHttpReply::json(200, "[]"));
        server.route("GET", QStringLiteral("/im/history.paginate"), FakeHttpReply::json(200, R"({"messages":[],"has_more":false})"));
        server.route("POST", QStringLiteral("/im/ws.ticket"), FakeHttpReply::json(200, R"({"ticket":"t"})"));
        server.route("POST", QStringLiteral("/im/message.reaction.list"),
            FakeHttpReply::json(200, R"({"room_id":"r","revision":0,"messages":[]})"));
        server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(200, "{}"));
        store = std::make_unique<ImStore>(clients.rooms, clients.rooms, std::make_shared<MemoryReadCursorSink>(),
            QStringLiteral("staff:1"), [] {});
        Me me;
        me.principal.sub = QStringLiteral("sub-1");
        // Has to agree with the principal staff:1 that the store, the room controllers and the
        // plan are given.
        me.principal.staffId = 1;
        me.principal.name = QStringLiteral("李明");
        home.signedIn = me;
        home.session = StoredAppSession { QStringLiteral("sess-1"), server.url(QStringLiteral("/gw/api.do")).toString(), me };
        home.tokens = tokens;
        // The cache namespace is keyed by the account's `sub`, not by the staff principal.
        home.ns = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, QStringLiteral("sub-1"));
    }
    // A test may already have called shutDown(); the second call finds both pointers empty and
    // does no harm.
    ~ImSessionFixture() override { shutDown(); }

    /// Ends the workspace and the store; once.
    void shutDown()
    {
        // The shutdown is awaited while the store still exists, because the workspace works on it
        // through a plain pointer.
        if (workspace)
            await(workspace->shutdown());
        workspace.reset();
        store.reset();
        // Lets events queued by the teardown run while the server and the clients are still alive.
        drainEvents();
        Log::resetForTesting();
    }

    /// A room controller over the session's clients, as the home page makes one, without the
    /// list's read marks and hides.
    std::shared_ptr<RoomChatController> roomController(const ImRoomSummary& room)
    {
        RoomChatSetup s;
        s.roomId = room.roomId;
        s.title = room.title;
        // The title is dated with the row's last sequence, the same measure by which the store
        // orders titles.
        s.titleSeq = room.lastSeq;
        s.initialLastSeq = room.lastSeq;
        s.myPrincipal = QStringLiteral("staff:1");
        s.api = clients.rooms;
        s.agentApi = clients.agents;
        s.agentProfileApi = clients.agents;
        s.announcementApi = clients.announcements;
        s.reactionApi = clients.reactions;
        s.recallApi = clients.messages;
        s.externalPersonApi = clients.externalPeople;
        s.enterpriseApi = clients.externalPeople;
        s.roomStateApi = clients.membership;
        // Captures the client by shared pointer and not the fixture, so the controller keeps alive
        // what it needs to open its channel.
        s.openRoom = [c = core](QString roomId, qint64 resume, std::function<void(const ImMessage&)> onMessage,
                         std::function<void(ImErrorKind)> onFatal) {
            return ImLiveRoomChannel::open(c, std::move(roomId), resume, std::move(onMessage), std::move(onFatal));
        };
        return std::make_shared<RoomChatController>(std::move(s));
    }

    /// Publishes the IM session to the home page; with a workspace unless told otherwise.
    void startSession(bool withWorkspace = true)
    {
        // A workspace is made once and reused by later calls. Passing false leaves an existing one
        // running but publishes the session without it.
        if (withWorkspace && !workspace) {
            // `factory` is looked up at each call, which is why a test can still replace it after
            // the workspace exists.
            workspace = std::make_unique<DesktopImWorkspaceController>(
                [this](const ImRoomSummary& room) { return factory(room); }, store.get(), &fence);
        }
        ImSession s;
        s.clients = clients;
        // The session carries plain pointers; the fixture remains the owner of store and
        // workspace.
        s.store = store.get();
        s.workspace = withWorkspace ? workspace.get() : nullptr;
        s.cacheNamespace = home.ns;
        s.planPrincipal = QStringLiteral("staff:1");
        home.im = s;
    }
    // Replaces the list route and waits for the refresh. A failed refresh does not throw here but
    // ends up in the store's error().
    void listRooms(std::vector<Json> rooms)
    {
        server.route("GET", QStringLiteral("/im/room.list.v2"), imRoomList(std::move(rooms)));
        await(store->refresh());
    }
    // Returns a copy, so the row stays usable after the next refresh has replaced the store's own.
    std::optional<ImRoomSummary> row(const QString& id) const
    {
        if (const ImRoomSummary* r = store->rowOf(id))
            return *r;
        return std::nullopt;
    }
    // The path is compared in full, including the "/im" base.
    QList<FakeHttpRecord> requestsTo(const QString& path) const
    {
        QList<FakeHttpRecord> out;
        for (const auto& r : server.requests()) {
            if (r.path == path)
                out.append(r);
        }
        return out;
    }
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which the
    // caller can test for.
    static Json bodyOf(const FakeHttpRecord& record) { return Json::parse(record.body.toStdString(), nullptr, false); }

    // The order of the members is part of the setup: the path override needs the directory, the
    // client core needs server, tokens and HTTP client, and the area clients need the core.
    FakeClock fakeClock;
    QTemporaryDir documents;
    PlatformPathsOverride paths { documents.path() };
    FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // Issues the same token for whatever audience is asked, so no sign-in exchange takes place.
    std::shared_ptr<ServiceTokenCache> tokens = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
        co_return ServiceToken { QStringLiteral("tok"), audience, 3600, {} };
    });
    std::shared_ptr<ImClient> core = ImClient::bearer(server.url(QStringLiteral("/im")).toString(), std::nullopt, tokens, http);
    ImSessionClients clients = ImSessionClients::over(core);
    std::unique_ptr<ImStore> store;
    // The workspace is given the address of this fence, so it has to be declared before the
    // workspace and so outlive it.
    ViewingFence fence;
    FakeImSessionAccess home;
    ImRoomControllerFactory factory;
    std::unique_ptr<DesktopImWorkspaceController> workspace;
};

} // namespace pelican::test
