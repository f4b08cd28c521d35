#pragma once

#include "auth/identity/me.h"
#include "auth/identity/principal_cache_namespace.h"
#include "auth/identity/stored_app_session.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/required.h"
#include "core/task.h"
#include "media/upload/doc_upload_client.h"
#include "net/im/im_bootstrap_plan.h"
#include "net/im/im_config.h"
#include "net/im/room_client_metadata.h"
#include "state/identity/im_runtime.h"
#include "state/sticker/sticker_library.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class DesktopFileLocation;
class DesktopImWorkspaceController;
class HttpClient;
class ImClient;
class ImDirectoryStore;
class ImFailedSendStore;
class ImFileActions;
class ImFileCache;
class ImFileCacheAccess;
class ImReadCursorStore;
class ImRoomClient;
class ImRoomReadCoordinator;
class ImStore;
class ImUploadCancelToken;

/// The desktop messages workspace of one IM session, as the runtime ends it.
class DesktopImWorkspaceLifecycle {
public:
    virtual ~DesktopImWorkspaceLifecycle();
    /// The workspace controller the shell shows, if any.
    virtual DesktopImWorkspaceController* controller() const = 0;
    virtual Task<> shutdown() = 0;
    virtual void dispose() = 0;
};

/// The lifecycle of one `DesktopImWorkspaceController`, which it owns.
class DesktopImWorkspaceControllerLifecycle final : public DesktopImWorkspaceLifecycle {
public:
    explicit DesktopImWorkspaceControllerLifecycle(std::unique_ptr<DesktopImWorkspaceController> controller);
    ~DesktopImWorkspaceControllerLifecycle() override;
    DesktopImWorkspaceController* controller() const override { return m_controller.get(); }
    Task<> shutdown() override;
    void dispose() override;

private:
    std::unique_ptr<DesktopImWorkspaceController> m_controller;
};

/// The one running IM session of `HomeImRuntime`: the client, the room list, the principal's
/// read-cursor and name stores, the read coordinator, the sticker library, the IM file access and
/// the desktop messages workspace.
struct ImRuntimeSession {
    quint64 epoch = 0;
    PrincipalCacheNamespace ns;
    std::shared_ptr<ImClient> client;
    std::shared_ptr<ImRoomClient> rooms;
    std::unique_ptr<ImStore> store;
    std::shared_ptr<ImReadCursorStore> cursorStore;
    std::shared_ptr<ImDirectoryStore> directory;
    std::shared_ptr<ImFailedSendStore> failedSends;
    std::function<bool()> isIdentityCurrent;
    Completer<> readyCompleter;
    std::shared_ptr<ImFileCache> fileCache;
    std::unique_ptr<ImFileCacheAccess> fileAccess;
    std::unique_ptr<StickerLibrary> stickers;
    std::shared_ptr<ImUploadCancelToken> uploadCancel;
    ImBootstrapPlan plan;
    std::unique_ptr<ImRoomReadCoordinator> readCoordinator;
    std::unique_ptr<DesktopImWorkspaceLifecycle> workspace;
    QMetaObject::Connection storeListener;
    Timer pollTimer;
    bool suspended = false;

    explicit ImRuntimeSession(PrincipalCacheNamespace ns);
    ~ImRuntimeSession();
};

/// What the home page hands the runtime: its callbacks and, for tests, the stores and
/// transports it makes.
struct HomeImRuntimeInputs {
    static constexpr qint64 kPollIntervalMs = 30000;

    /// What the sessions' file access opens, reveals and saves with.
    Required<const ImFileActions*> fileActions;
    /// Told of each session as it becomes the current one; none: nobody builds on it.
    std::function<void(ImRuntimeSession&)> onStarted {};
    /// Told when the epoch's session cannot start or is closed; none: nobody is told.
    std::function<void(quint64 epoch)> onUnavailable {};
    /// Told when the epoch's session is ready, its rooms loaded or tried; none: nobody is told.
    std::function<void(quint64 epoch)> onReady {};
    /// Told of every change of the current session's store; none: nobody is told.
    std::function<void(ImStore*, quint64 epoch)> onChanged {};
    /// Told when the server refuses the session's credentials; none: the session stays.
    std::function<void(ImStore*, quint64 epoch)> onSessionInvalid {};
    /// Told when the people's names have loaded; none: nobody is told.
    std::function<void()> onNamesLoaded {};
    /// The desktop messages workspace of a session, or none.
    std::function<std::unique_ptr<DesktopImWorkspaceLifecycle>(std::shared_ptr<ImClient>, ImStore*)>
        makeWorkspaceLifecycle {};
    /// The read cursors of a principal; none: a store made for its namespace.
    std::function<std::shared_ptr<ImReadCursorStore>(const PrincipalCacheNamespace&)>
        newCursorStore {};
    /// The people directory of a principal; none: a store made for its namespace.
    std::function<std::shared_ptr<ImDirectoryStore>(const PrincipalCacheNamespace&)>
        newDirectoryStore {};
    /// Shared by every IM client of the runtime; an own one when none.
    std::shared_ptr<HttpClient> http {};
    DocUploadOptions docUpload {};
    /// Reads a built-in sticker image from the app's resources; none: a built-in sticker whose
    /// copy is not on disk yet cannot be sent as a favourite.
    StickerLibrary::AssetLoader loadAsset {};
    /// The download folder setting; none: the process's own.
    DesktopFileLocation* fileLocation = nullptr;
    qint64 pollIntervalMs = kPollIntervalMs;
};

/// What one `start` is given.
struct ImRuntimeStart {
    explicit ImRuntimeStart(PrincipalCacheNamespace ns)
        : ns(std::move(ns))
    {
    }

    quint64 epoch = 0;
    PrincipalCacheNamespace ns;
    Me me;
    std::optional<StoredAppSession> session;
    std::shared_ptr<ServiceTokenCache> tokens;
    ImConfig config;
    std::function<bool()> isIdentityCurrent;
    std::optional<RoomClientMetadata> clientMetadata;
    std::shared_ptr<ImFileCache> fileCache;
    std::optional<ImBootstrapPlan> customerPlan;
};

/// Owns the IM side of the signed-in identity: one session at a time, started for an identity
/// epoch, its room list kept fresh by a poll every 30 s, suspended and resumed around an identity
/// refresh, and closed strictly one after another: a start waits until every earlier shutdown
/// has finished, so a new session never shares files with one still writing them. Every callback
/// and every step after a wait checks that its session is still the current one. UI thread.
class HomeImRuntime final : public ImRuntime {
public:
    static constexpr qint64 kResumeRefreshMaxAgeMs = 10000;

    explicit HomeImRuntime(HomeImRuntimeInputs options);
    ~HomeImRuntime() override;
    HomeImRuntime(const HomeImRuntime&) = delete;
    HomeImRuntime& operator=(const HomeImRuntime&) = delete;

    /// Returns once the session is installed (or refused); names and the room list load in the
    /// background. `StateError` while a session is current.
    Task<> start(ImRuntimeStart args);
    /// Detaches the current session at once; answers its shutdown, which runs after every
    /// earlier one. `purgeCursors` also deletes the read-cursor and name files.
    Task<> close(quint64 epoch, std::optional<PrincipalCacheNamespace> ns, bool purgeCursors,
        std::function<void()> afterWorkspaceShutdown = {});

    bool hasSession() const override { return m_current != nullptr; }
    void retainCursorsOnlyFor(const PrincipalCacheNamespace& ns) override;
    std::optional<ImBootstrapPlan> resumablePlan(const StoredAppSession& session,
        const ImConfig& config, const PrincipalCacheNamespace& ns) override;
    bool resume(ImBootstrapPlan plan, std::shared_ptr<ServiceTokenCache> tokens,
        RoomChatController* room) override;
    void suspend() override;

    bool isCurrent(const ImRuntimeSession* session) const;
    ImRuntimeSession* current() const { return m_current.get(); }
    const std::optional<ImBootstrapPlan>& plan() const { return m_plan; }
    /// Completes when the latest start has finished.
    SharedFuture<> ready() const { return m_ready; }
    int pendingCloses() const { return m_pendingCloses; }
    ImReadCursorStore* keptCursorStore() const { return m_keptCursorStore.get(); }

private:
    std::shared_ptr<ImReadCursorStore> makeCursorStore(const PrincipalCacheNamespace& ns) const;
    std::shared_ptr<ImDirectoryStore> makeDirectoryStore(const PrincipalCacheNamespace& ns) const;
    void install(ImRuntimeStart& args, ImBootstrapPlan plan, Completer<> startCompleter);
    // Each holds its session until it ends, so a late step never meets a freed one.
    Task<> loadNames(std::shared_ptr<ImRuntimeSession> held, Me me);
    Task<> recover(std::shared_ptr<ImRuntimeSession> held);
    void startPoll(ImRuntimeSession* session);
    struct KeptDrafts;
    static Task<> shutdown(SharedFuture<> earlier, std::shared_ptr<ImRuntimeSession> session,
        std::function<void()> afterWorkspaceShutdown, bool purgeCursors,
        std::shared_ptr<ImReadCursorStore> cursors, std::shared_ptr<ImDirectoryStore> directory,
        std::shared_ptr<KeptDrafts> drafts);

    HomeImRuntimeInputs m_options;
    std::shared_ptr<ImRuntimeSession> m_current;
    std::shared_ptr<ImReadCursorStore> m_keptCursorStore;
    std::shared_ptr<ImDirectoryStore> m_keptDirectoryStore;
    /// The composer drafts of a closed session, for the next session of the same person.
    std::shared_ptr<KeptDrafts> m_keptDrafts;
    std::optional<ImBootstrapPlan> m_plan;
    std::optional<Completer<>> m_startCompleter;
    SharedFuture<> m_ready;
    SharedFuture<> m_closeChain;
    int m_pendingCloses = 0;
    quint64 m_startGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
