#pragma once

#include "auth/identity/me.h"
#include "auth/identity/principal_cache_namespace.h"
#include "auth/identity/stored_app_session.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImFailedSendStore;

class DesktopImWorkspaceController;
class ImAgentClient;
class ImAnnouncementClient;
class ImClient;
class ImDirectoryStore;
class ImExternalPersonClient;
class ImGovernanceClient;
class ImMessageClient;
class ImPushClient;
class ImReactionClient;
class ImRoomClient;
class ImRoomMembershipClient;
class ImRoomReadCoordinator;
class ImStore;
class ServiceTokenCache;

/// The area clients of one IM session, all over one request core. The core is the session's
/// identity: two sessions are the same while their cores are.
struct ImSessionClients {
    std::shared_ptr<ImClient> core;
    std::shared_ptr<ImRoomClient> rooms;
    std::shared_ptr<ImAgentClient> agents;
    std::shared_ptr<ImAnnouncementClient> announcements;
    std::shared_ptr<ImReactionClient> reactions;
    std::shared_ptr<ImGovernanceClient> governance;
    std::shared_ptr<ImRoomMembershipClient> membership;
    std::shared_ptr<ImMessageClient> messages;
    std::shared_ptr<ImExternalPersonClient> externalPeople;
    std::shared_ptr<ImPushClient> push;

    /// Every area client over `core`.
    static ImSessionClients over(std::shared_ptr<ImClient> core);
};

/// What the IM features read of the running IM session. A copy may be kept across a
/// wait; its raw members are used only after `ImSessionAccess::isCurrentSession` said yes again.
struct ImSession {
    ImSessionClients clients;
    QPointer<ImStore> store;
    /// None when the bootstrap plan names no principal (then rooms open on pushed pages).
    QPointer<DesktopImWorkspaceController> workspace;
    ImRoomReadCoordinator* reads = nullptr;
    /// The session's directory store.
    ImDirectoryStore* names = nullptr;
    std::optional<PrincipalCacheNamespace> cacheNamespace;
    /// The principal of the session's bootstrap plan.
    std::optional<QString> planPrincipal;
    /// The principal's failed sends, kept across restarts; none without a namespace.
    std::shared_ptr<ImFailedSendStore> failedSends;
};

/// What the features over the IM session read of the signed-in identity and its IM runtime, and
/// the few screen services they ask for. Each call answers the present state. The home page
/// implements it over its members; tests over plain values. UI thread.
class ImSessionAccess {
public:
    /// How long a transient notice stays.
    static constexpr int kNoticeMs = 4000;

    virtual ~ImSessionAccess();

    virtual bool mounted() const = 0;
    virtual quint64 identityEpoch() const = 0;
    virtual std::optional<StoredAppSession> appSession() const = 0;
    virtual std::optional<Me> me() const = 0;
    virtual std::shared_ptr<ServiceTokenCache> serviceTokens() const = 0;
    virtual std::optional<PrincipalCacheNamespace> principalNamespace() const = 0;
    /// The IM runtime's current session, when one runs and its own identity check passes.
    virtual std::optional<ImSession> imSession() const = 0;
    /// The session the runtime still holds, even once its identity has moved on (an identity
    /// that ends is given up before its session is torn down).
    virtual std::optional<ImSession> runtimeImSession() const { return imSession(); }
    /// The session's directory store, else the one the runtime retains; may be null.
    virtual ImDirectoryStore* imNames() const = 0;
    /// A transient notice on the home page's snack bar host.
    virtual void showNotice(const QString& text, int durationMs) = 0;
    /// A notice that stays until dismissed, with one action.
    virtual void showPersistentNotice(const QString& text, const QString& actionLabel,
        std::function<void()> action)
        = 0;
    /// Hides the notice shown now.
    virtual void hideNotice() { }

    /// The current session still has the client and store of `captured`.
    bool isCurrentSession(const ImSession& captured) const;
    /// Mounted, the identity epoch is `epoch` and `captured` is the current session.
    bool isCurrentAt(quint64 epoch, const ImSession& captured) const;
};

} // namespace pelican
