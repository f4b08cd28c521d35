#pragma once

#include "auth/identity/hub_config.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/required.h"
#include "core/task.h"
#include "state/identity/provider_runtime_lease.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class BeaconChatController;
class AgentModeController;
class HubClient;
class IdentityCoordinator;
class TruthStore;
struct Envelope;

/// What the agent-hub wiring reads of the home page; the pointers outlive the wiring.
struct HomeAgentHubInputs {
    Required<IdentityCoordinator*> identity;
    /// None: no hub client is current, so every hub event is stale and the offline cache unused.
    AgentModeController* mode = nullptr;
    Required<TruthStore*> truth;
    /// None: always mounted.
    std::function<bool()> mounted {};
    /// Rebuilds the page (only called while mounted); none: nothing is rebuilt.
    std::function<void()> rebuild {};
    /// The page's hub snapshot flag; none: not told.
    std::function<void(bool)> setHubSnapshotReady {};
    /// A message bar shown for `durationMs`; none: rejections are not told.
    std::function<void(const QString& text, int durationMs)> notice {};
};

/// The home page's side of the agent-hub link: makes the client of a principal for the mode
/// controller, feeds its snapshots to the truth store, the offline cache and the transcript
/// cache, answers rejected tickets and credentials, and keeps the one Beacon chat controller in
/// step with the truth store's Beacon host. Callbacks of a client made for an older identity
/// do nothing. UI thread.
class HomeAgentHub {
public:
    static constexpr int kNoticeMs = 4000;

    explicit HomeAgentHub(HomeAgentHubInputs host);
    ~HomeAgentHub();
    HomeAgentHub(const HomeAgentHub&) = delete;
    HomeAgentHub& operator=(const HomeAgentHub&) = delete;

    /// A connected client; `StateError` "Hub client cannot start without a provider lease".
    std::shared_ptr<HubClient> makeClient(HubConfig config, std::function<bool()> isCurrent);
    /// The Beacon chat controller follows the truth store's Beacon host and the hub client.
    void syncBeaconController();
    void teardownBeaconController();
    BeaconChatController* beaconController() const { return m_beacon.get(); }

private:
    struct Captured {
        HubConfig config;
        std::function<bool()> isCurrent;
        quint64 identityEpoch = 0;
        ProviderRuntimeLease lease;
        std::optional<PrincipalCacheNamespace> ns;
        std::weak_ptr<HubClient> client;
        bool usesTickets = false;
    };

    bool mounted() const;
    void onSnapshot(const Envelope& envelope, const std::function<bool()>& isCurrent);
    bool rejectionCurrent(const Captured& captured) const;
    Task<> onAuthRejected(std::shared_ptr<Captured> captured);
    void closeHubClientAfterRejection();

    HomeAgentHubInputs m_host;
    std::unique_ptr<BeaconChatController> m_beacon;
    QMetaObject::Connection m_beaconListener;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
