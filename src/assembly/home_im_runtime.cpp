/*
 * Builds, runs and tears down one IM session at a time for a signed-in identity. A start waits for
 * earlier closes, settles on a plan and hands it to install, which wires up clients, stores and
 * stickers, makes the session current, and spawns the name load, the recovery and the poll. A
 * close takes the session out of m_current at once and queues its shutdown behind m_closeChain.
 * Callbacks and coroutines read the shared m_alive flag before they touch the runtime, then
 * isCurrent before they act for a session. The cursor store and the composer drafts can pass to
 * the next session of the same namespace.
 */
#include "assembly/home_im_runtime.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_access.h"
#include "media/file_cache/im_file_cache.h"
#include "media/files/room_composer_draft.h"
#include "media/upload/im_upload_cancel_token.h"
#include "net/im/im_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_sticker_client.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_failed_send_store.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/im_room_read_coordinator.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "state/sticker/sticker_hooks.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace pelican {

DesktopImWorkspaceLifecycle::~DesktopImWorkspaceLifecycle() = default;

DesktopImWorkspaceControllerLifecycle::DesktopImWorkspaceControllerLifecycle(
    std::unique_ptr<DesktopImWorkspaceController> controller)
    : m_controller(std::move(controller))
{
}

// Defaulted here because the header only forward-declares the controller, and unique_ptr needs the
// complete type to delete it.
DesktopImWorkspaceControllerLifecycle::~DesktopImWorkspaceControllerLifecycle() = default;

// Leaves the controller owned, so dispose can still reach it; the runtime calls the two in that
// order.
Task<> DesktopImWorkspaceControllerLifecycle::shutdown()
{
    if (m_controller)
        co_await m_controller->shutdown();
}

void DesktopImWorkspaceControllerLifecycle::dispose()
{
    if (m_controller)
        m_controller->dispose();
}

ImRuntimeSession::ImRuntimeSession(PrincipalCacheNamespace ns)
    : ns(std::move(ns))
{
}
// Members die in reverse order of declaration: the read coordinator before the store its callbacks
// point to, and the file access before the cache it holds by raw pointer.
ImRuntimeSession::~ImRuntimeSession() = default;

// Both futures begin completed, so ready() holds nobody up before the first start, and the first
// close has nothing to wait for.
HomeImRuntime::HomeImRuntime(HomeImRuntimeInputs options)
    : m_options(std::move(options))
    , m_ready(completedFuture())
    , m_closeChain(completedFuture())
{
    if (!m_options.http)
        m_options.http = std::make_shared<HttpClient>();
}

/// Drafts typed in the rooms of a session that closed without a sign-out: a rebuilt session of
/// the same person takes them, and anything else deletes their files.
struct HomeImRuntime::KeptDrafts {
    PrincipalCacheNamespace ns;
    QHash<QString, ImStore::DraftPtr> drafts;
    /// The next session's store, once there is one: drafts saved late go straight to it.
    QPointer<ImStore> adopter;

    void add(QHash<QString, ImStore::DraftPtr> more)
    {
        // The QPointer reads null once the store is destroyed; a store that still exists but is
        // disposed is passed over too, and the drafts then stay in the map.
        if (adopter && !adopter->isDisposed()) {
            adopter->adoptComposerDrafts(more);
            return;
        }
        // A later draft replaces the one kept under the same key.
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            drafts.insert(it.key(), it.value());
    }
    void discard()
    {
        // The map is emptied before the loop, so a second discard finds nothing to delete.
        for (const ImStore::DraftPtr& draft : std::exchange(drafts, {})) {
            // Caught per draft, so one that fails does not keep the files of the others from being
            // deleted.
            try {
                if (draft)
                    draft->discardFiles();
            } catch (const std::exception& e) {
                Log::w(u"im"_s, u"kept draft discard failed type="_s + exceptionTypeName(e));
            }
        }
    }
};

// The flag goes down first, because running coroutines and callbacks hold their own copy of it and
// may outlive this object. The session itself may live on too, held by loadNames or recover.
HomeImRuntime::~HomeImRuntime()
{
    *m_alive = false;
    // Drafts no session has adopted have no later taker, so their files go now.
    if (m_keptDrafts)
        m_keptDrafts->discard();
    if (m_current) {
        QObject::disconnect(m_current->storeListener);
        m_current->pollTimer.cancel();
    }
}

std::shared_ptr<ImReadCursorStore> HomeImRuntime::makeCursorStore(const PrincipalCacheNamespace& ns) const
{
    return m_options.newCursorStore ? m_options.newCursorStore(ns) : std::make_shared<ImReadCursorStore>(ns);
}

std::shared_ptr<ImDirectoryStore> HomeImRuntime::makeDirectoryStore(const PrincipalCacheNamespace& ns) const
{
    return m_options.newDirectoryStore ? m_options.newDirectoryStore(ns) : std::make_shared<ImDirectoryStore>(ns);
}

// Needs both the installed session and an identity check that still answers true; an empty check
// counts as not current. A session can therefore sit in m_current and still fail here once the
// identity has changed.
bool HomeImRuntime::isCurrent(const ImRuntimeSession* session) const
{
    return session && m_current.get() == session && session->isIdentityCurrent && session->isIdentityCurrent();
}

Task<> HomeImRuntime::start(ImRuntimeStart args)
{
    // Tested before anything changes, so a refused call leaves the generation and ready() as they
    // were.
    if (m_current)
        throw StateError(u"close the current IM runtime before starting another"_s);
    // Marks this call: the first start takes g = 1, a close during its wait raises the counter to
    // 2, and gaveUp then answers true because 2 != 1.
    const quint64 g = ++m_startGeneration;
    Completer<> startCompleter;
    m_startCompleter = startCompleter;
    m_ready = startCompleter.future();
    const auto alive = m_alive;
    // The alive flag must be read first, since the generation is a member of the runtime.
    const auto gaveUp = [&] {
        return !*alive || m_startGeneration != g || !args.isIdentityCurrent || !args.isIdentityCurrent();
    };

    // A close during the wait replaces m_closeChain. If one close was pending and a second
    // arrives, the count is still 1 when the first chain settles, so the loop waits again on the
    // newer chain.
    while (*alive && m_pendingCloses > 0) {
        auto chain = m_closeChain;
        co_await chain.settled();
    }
    if (gaveUp()) {
        startCompleter.complete();
        co_return;
    }
    ImBootstrapPlan plan = args.customerPlan ? *args.customerPlan : ImBootstrapPlan::resolve(args.config, args.session);
    // Set before the plan is judged, so plan() also answers for a start that is refused below;
    // close clears it.
    m_plan = plan;
    // Bearer needs a token cache and a dev session does not; every other mode is refused.
    const bool usable = (plan.authMode == ImAuthMode::Bearer && args.tokens)
        || plan.authMode == ImAuthMode::DevSession;
    if (!usable) {
        startCompleter.complete();
        if (m_options.onUnavailable)
            m_options.onUnavailable(args.epoch);
        co_return;
    }
    // Only a start with a customer plan opens a cache for itself; any other start uses what it was
    // given, which may be none.
    if (args.customerPlan && !args.fileCache) {
        try {
            args.fileCache = std::shared_ptr<ImFileCache>(ImFileCache::open(args.ns));
        } catch (...) {
            // Without a cache the session runs without files.
        }
        if (gaveUp()) {
            startCompleter.complete();
            co_return;
        }
    }
    install(args, std::move(plan), startCompleter);
}

// Runs without a wait. The order matters: until m_current is set, isCurrent is false for the new
// session and its callbacks stay silent.
void HomeImRuntime::install(ImRuntimeStart& args, ImBootstrapPlan plan, Completer<> startCompleter)
{
    auto session = std::make_shared<ImRuntimeSession>(args.ns);
    session->epoch = args.epoch;
    session->isIdentityCurrent = args.isIdentityCurrent;
    session->readyCompleter = startCompleter;
    session->plan = plan;
    session->client = plan.authMode == ImAuthMode::Bearer
        ? ImClient::bearer(args.config.baseUrl, args.clientMetadata, args.tokens, m_options.http)
        : ImClient::devSession(args.config.baseUrl, args.clientMetadata.value_or(RoomClientMetadata::fallback()));
    session->rooms = std::make_shared<ImRoomClient>(session->client);
    // A session rebuilt for the same namespace goes on with the same store object; another
    // namespace, or a close that purged, gets a new one.
    session->cursorStore = m_keptCursorStore && m_keptCursorStore->principalNamespace() == args.ns
        ? m_keptCursorStore
        : makeCursorStore(args.ns);
    session->directory = makeDirectoryStore(args.ns);
    session->failedSends = std::make_shared<ImFailedSendStore>(args.ns);

    const quint64 epoch = args.epoch;
    // The store's callbacks belong to the session, so a shared pointer in them would make a cycle
    // that never frees it. The raw pointer is followed only after isCurrent has matched it with
    // m_current.
    ImRuntimeSession* raw = session.get();
    const auto alive = m_alive;
    session->store = std::make_unique<ImStore>(session->rooms, session->rooms, session->cursorStore,
        plan.principal, [this, alive, raw, epoch] {
            if (*alive && isCurrent(raw) && m_options.onSessionInvalid)
                m_options.onSessionInvalid(raw->store.get(), epoch);
        });

    if (m_keptDrafts) {
        if (m_keptDrafts->ns == args.ns) {
            // From here add hands drafts straight to this store. The exchange empties the map, so
            // drafts already adopted are not discarded later with the runtime.
            m_keptDrafts->adopter = session->store.get();
            session->store->adoptComposerDrafts(std::exchange(m_keptDrafts->drafts, {}));
        } else {
            std::exchange(m_keptDrafts, nullptr)->discard();
        }
    }

    session->uploadCancel = std::make_shared<ImUploadCancelToken>();
    const DocUploadClient uploads(m_options.docUpload);
    session->fileCache = args.fileCache;
    StickerLibraryInputs stickers { .client = std::make_shared<ImStickerClient>(session->client),
        .ns = args.ns,
        .imBaseUrl = args.config.baseUrl,
        .isIdentityCurrent = args.isIdentityCurrent,
        .uploadFavorite = {},
        .downloadFavorite = {},
        .cancelUploads = [cancel = session->uploadCancel] { cancel->cancel(); } };
    // The downloader holds the cache by shared pointer, so it stays valid for as long as the
    // callback exists; without a cache the hook stays empty.
    if (auto cache = session->fileCache) {
        stickers.downloadFavorite = stickerFavoriteDownloader(
            [cache](QString url, QString docId, qint64 size, QString mime, QString name) {
                return cache->download(std::move(url), std::move(docId), size, std::move(mime), std::move(name));
            });
    }
    // The uploader reads the library it belongs to, which exists only once it is made.
    auto libraryRef = std::make_shared<QPointer<StickerLibrary>>();
    // The holder is shared because the callback moves into the library before the library has an
    // address. The QPointer in it reads null once the library is destroyed.
    stickers.uploadFavorite = [libraryRef, uploads, cancel = session->uploadCancel,
                                  current = args.isIdentityCurrent, load = m_options.loadAsset](StickerFavorite favorite) {
        return uploadStickerFavorite(*libraryRef, uploads, cancel, current, load, std::move(favorite));
    };
    session->stickers = std::make_unique<StickerLibrary>(std::move(stickers));
    *libraryRef = session->stickers.get();
    if (session->fileCache)
        session->fileAccess = std::make_unique<ImFileCacheAccess>(
            session->fileCache.get(), m_options.fileActions, m_options.fileLocation);

    m_current = session;
    m_keptCursorStore = session->cursorStore;
    m_keptDirectoryStore = session->directory;

    // Connected after the drafts were adopted, so changes made by the adoption do not reach
    // onChanged. With the store as context the connection also ends when the store does.
    session->storeListener = QObject::connect(session->store.get(), &ChangeNotifier::changed, session->store.get(),
        [this, alive, raw, epoch] {
            if (*alive && isCurrent(raw) && m_options.onChanged)
                m_options.onChanged(raw->store.get(), epoch);
        });
    if (m_options.onStarted)
        m_options.onStarted(*session);
    // onStarted may have closed this session; the local shared pointer keeps it valid for the
    // test, and nothing more is started for it.
    if (!isCurrent(raw))
        return;
    session->stickers->refresh();
    if (m_options.makeWorkspaceLifecycle)
        session->workspace = m_options.makeWorkspaceLifecycle(session->client, session->store.get());
    spawn(loadNames(session, args.me));
    spawn(recover(session));
    startPoll(raw);
}

// Loads the directory, then adds the signed-in person's own name under their sub. A name of
// nothing but spaces trims to empty and is not stored, yet onNamesLoaded is still called.
Task<> HomeImRuntime::loadNames(std::shared_ptr<ImRuntimeSession> held, Me me)
{
    ImRuntimeSession* session = held.get();
    const auto alive = m_alive;
    auto directory = session->directory;
    co_await directory->load();
    if (!*alive || !isCurrent(session))
        co_return;
    const QString sub = me.principal.sub;
    const QString name = me.principal.name.value_or(QString()).trimmed();
    if (!sub.isEmpty() && !name.isEmpty()) {
        ImDirectoryStore::Entries entries;
        entries.append({ sub, name });
        // Awaited before the callback, so listeners find the person's own name already recorded.
        co_await directory->remember(std::move(entries));
        if (!*alive || !isCurrent(session))
            co_return;
    }
    if (m_options.onNamesLoaded)
        m_options.onNamesLoaded();
}

// Loads cursors, then the room list, then starts the read coordinator where it applies. A failure
// ends these steps but not the report that the session is ready.
Task<> HomeImRuntime::recover(std::shared_ptr<ImRuntimeSession> held)
{
    ImRuntimeSession* session = held.get();
    const auto alive = m_alive;
    const auto current = [&] { return *alive && isCurrent(session); };
    try {
        ImStore* store = session->store.get();
        co_await store->loadCursors();
        if (current()) {
            co_await store->refresh();
            // In other cases readCoordinator stays null, which is why resume and shutdown test it.
            if (current() && store->listMode() == ImRoomListMode::V2 && session->plan.principal) {
                const quint64 epoch = session->epoch;
                session->readCoordinator = std::make_unique<ImRoomReadCoordinator>(session->rooms,
                    [store](const QString& roomId) { return store->membershipEpochOf(roomId); },
                    [store](const QString& roomId) { return store->mentionRevisionOf(roomId); },
                    [this, alive, session, store](const ImRoomReadResult& result, qint64 revision) {
                        // A result that arrives after close no longer matches m_current and is
                        // dropped.
                        if (*alive && isCurrent(session))
                            store->applyRoomReadResult(result, revision);
                    },
                    [this, alive, session, store, epoch] {
                        if (*alive && isCurrent(session) && m_options.onSessionInvalid)
                            m_options.onSessionInvalid(store, epoch);
                    },
                    *session->plan.principal, session->cursorStore);
                co_await session->readCoordinator->start();
            }
        }
    } catch (...) {
        // The poll retries the list; the session reports ready with what it holds.
    }
    // For a session that close has taken, close completes the start's completer itself.
    if (!current())
        co_return;
    session->readyCompleter.complete();
    // A session suspended during recovery completes ready() but holds back onReady, which resume
    // then calls.
    if (!session->suspended && m_options.onReady)
        m_options.onReady(session->epoch);
}

void HomeImRuntime::startPoll(ImRuntimeSession* session)
{
    // Stops an earlier timer first, so a resumed session never has two polls.
    session->pollTimer.cancel();
    const auto alive = m_alive;
    session->pollTimer.startRepeating(m_options.pollIntervalMs, [this, alive, session] {
        if (!*alive || !isCurrent(session) || session->suspended)
            return;
        // Spawned rather than awaited, because the timer callback is no coroutine.
        spawn(session->store->refresh());
        // Stickers are polled only while changes are pending: at a count of 2 each tick refreshes
        // the library, at 0 none does.
        if (session->stickers->pendingChangeCount() > 0)
            session->stickers->refresh();
    });
}

// Everything up to the shutdown happens before the first wait. The generation and m_current change
// first, so onUnavailable already sees no session, and a start still waiting gives up.
Task<> HomeImRuntime::close(quint64 epoch, std::optional<PrincipalCacheNamespace> ns, bool purgeCursors,
    std::function<void()> afterWorkspaceShutdown)
{
    ++m_startGeneration;
    std::shared_ptr<ImRuntimeSession> closing = std::exchange(m_current, nullptr);
    m_plan.reset();
    if (m_options.onUnavailable)
        m_options.onUnavailable(epoch);
    if (closing) {
        QObject::disconnect(closing->storeListener);
        closing->pollTimer.cancel();
        // Only suspended here; shutdown closes the client after the workspace, the store and the
        // stickers have ended.
        closing->client->suspendForIdentityRefresh();
    }
    // Releases whoever waits on ready() for a start or recovery that this close cuts short.
    if (auto started = std::exchange(m_startCompleter, std::nullopt))
        started->complete();

    std::shared_ptr<ImReadCursorStore> cursors;
    std::shared_ptr<ImDirectoryStore> directory;
    if (closing) {
        cursors = closing->cursorStore;
        directory = closing->directory;
    }
    // Drafts outlive a session rebuilt for the same person, not a sign-out or another person.
    std::shared_ptr<KeptDrafts> drafts;
    if (purgeCursors) {
        if (m_keptDrafts)
            std::exchange(m_keptDrafts, nullptr)->discard();
    } else if (closing) {
        // Drafts of another person are deleted; those of the same namespace stay and are merged
        // with the ones taken below.
        if (m_keptDrafts && !(m_keptDrafts->ns == closing->ns))
            std::exchange(m_keptDrafts, nullptr)->discard();
        if (!m_keptDrafts)
            m_keptDrafts = std::make_shared<KeptDrafts>(KeptDrafts { closing->ns, {}, {} });
        // Must be cleared before add: the adopter may be the closing store itself, not yet
        // disposed, and the drafts just taken from it would go straight back.
        m_keptDrafts->adopter = nullptr;
        m_keptDrafts->add(closing->store->takeComposerDrafts());
        // Shutdown gets its own reference, so late drafts have a place to go even if the runtime
        // is gone.
        drafts = m_keptDrafts;
    }
    // Without a session, fall back on the stores the last one left behind.
    if (!cursors)
        cursors = m_keptCursorStore;
    if (!directory)
        directory = m_keptDirectoryStore;
    // A purge with nothing in memory still has to clear what is stored, so stores are made for the
    // namespace just to be cleared.
    if (purgeCursors && ns) {
        if (!cursors)
            cursors = makeCursorStore(*ns);
        if (!directory)
            directory = makeDirectoryStore(*ns);
    }
    // Forgets the kept stores, so a later start makes new ones; the local pointers keep these
    // valid until shutdown has cleared them.
    if (purgeCursors) {
        m_keptCursorStore.reset();
        m_keptDirectoryStore.reset();
    }

    // Counted before the shutdown begins, so a start made meanwhile waits for it.
    ++m_pendingCloses;
    auto done = shareTask(shutdown(m_closeChain, closing, std::move(afterWorkspaceShutdown),
        purgeCursors, std::move(cursors), std::move(directory), std::move(drafts)));
    // Turns any outcome into a normal end, so a failed shutdown is logged and still lowers the
    // count. It captures nothing: captures live in the lambda object, which goes when close ends,
    // while parameters are copied into the coroutine's own frame.
    auto settle = [](SharedFuture<> done, std::weak_ptr<bool> alive, HomeImRuntime* self) -> Task<> {
        try {
            co_await done;
        } catch (const std::exception& e) {
            Log::w(u"im"_s, u"runtime shutdown failed error="_s + exceptionTypeName(e));
        } catch (...) {
            Log::w(u"im"_s, u"runtime shutdown failed error="_s + currentExceptionTypeName());
        }
        // The runtime may have gone during the wait, so self is used only while the flag exists
        // and is true.
        const auto flag = alive.lock();
        if (flag && *flag)
            --self->m_pendingCloses;
    };
    m_closeChain = shareTask(settle(done, m_alive, this));
    // Waits on the shutdown itself, not the chain, so the caller receives its exception.
    co_await done;
}

// Static and given all it needs, so it can finish after the runtime is destroyed.
Task<> HomeImRuntime::shutdown(SharedFuture<> earlier, std::shared_ptr<ImRuntimeSession> session,
    std::function<void()> afterWorkspaceShutdown, bool purgeCursors,
    std::shared_ptr<ImReadCursorStore> cursors, std::shared_ptr<ImDirectoryStore> directory,
    std::shared_ptr<KeptDrafts> drafts)
{
    co_await earlier.settled();
    // The workspace was built on the client and the store, so it ends before either.
    if (session && session->workspace) {
        co_await session->workspace->shutdown();
        session->workspace->dispose();
    }
    // Called even when there was no session or no workspace to end.
    if (afterWorkspaceShutdown)
        afterWorkspaceShutdown();
    if (session) {
        if (session->readCoordinator)
            session->readCoordinator->dispose();
        // Drafts the room pages saved as they went.
        if (drafts)
            drafts->add(session->store->takeComposerDrafts());
        // Comes after the late drafts are taken out.
        session->store->dispose();
        session->stickers->dispose();
        auto client = session->client;
        co_await client->close();
    }
    // Last, when the store and the coordinator that used the cursors have been disposed.
    if (purgeCursors) {
        if (cursors)
            co_await cursors->clear();
        if (directory)
            co_await directory->clear();
        // The person's unsent messages stay in the person's folder: a sign-out decides on them.
    }
}

// The session stays in m_current with its stores intact, so resume can take it up again. The flag
// is set before the callback runs.
void HomeImRuntime::suspend()
{
    if (!m_current)
        return;
    m_current->pollTimer.cancel();
    m_current->client->suspendForIdentityRefresh();
    m_current->suspended = true;
    if (m_options.onUnavailable)
        m_options.onUnavailable(m_current->epoch);
}

bool HomeImRuntime::resume(
    ImBootstrapPlan plan, std::shared_ptr<ServiceTokenCache> tokens, RoomChatController* room)
{
    ImRuntimeSession* session = m_current.get();
    if (!session || !isCurrent(session) || !session->suspended || !tokens)
        return false;
    // The identity is compared first, so the client is not resumed under a plan for someone else.
    // On false the session stays suspended.
    if (!session->plan.sameBearerIdentity(plan) || !session->client->resumeAfterIdentityRefresh(tokens))
        return false;
    session->suspended = false;
    session->plan = plan;
    m_plan = plan;
    if (m_options.onReady)
        m_options.onReady(session->epoch);
    startPoll(session);
    // Does not wait for the next tick, which by default is 30 s away; the age limit passed is 10
    // s.
    spawn(session->store->refreshIfOlderThan(kResumeRefreshMaxAgeMs));
    session->stickers->refresh();
    if (room) {
        spawn(room->refreshRoster());
        spawn(room->refreshAgentState());
    }
    if (session->readCoordinator)
        spawn(session->readCoordinator->drain());
    return true;
}

// Changes nothing: it resolves the plan that resume would need and returns it only for a suspended
// session of the same namespace and bearer identity.
std::optional<ImBootstrapPlan> HomeImRuntime::resumablePlan(
    const StoredAppSession& session, const ImConfig& config, const PrincipalCacheNamespace& ns)
{
    if (!m_current || !m_current->suspended || !(m_current->ns == ns))
        return std::nullopt;
    const ImBootstrapPlan plan = ImBootstrapPlan::resolve(config, session);
    if (!plan.sameBearerIdentity(m_current->plan))
        return std::nullopt;
    return plan;
}

// Drops only the runtime's own reference; a session that uses the store keeps it.
void HomeImRuntime::retainCursorsOnlyFor(const PrincipalCacheNamespace& ns)
{
    if (m_keptCursorStore && !(m_keptCursorStore->principalNamespace() == ns))
        m_keptCursorStore.reset();
}

} // namespace pelican
