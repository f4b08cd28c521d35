/*
 * Runs the home page's connection to the agent hub. A client made here feeds snapshots into the
 * truth store, which drives the ready flag, the rebuilds and the offline copies, and reports
 * rejected credentials back for clean-up. The beacon chat controller is kept in step with the
 * truth store's beacon host and talks through the mode's current client. Callbacks can arrive
 * after an identity switch or after this object is gone, so they test a shared alive flag and the
 * `isCurrent` given with the client before acting.
 */
#include "assembly/home_agent_hub.h"

#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/credentials/provider_credential_scope.h"
#include "auth/tokens/hub_ticket.h"
#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "net/agents/hub_client.h"
#include "protocol/agents/hub_envelope.h"
#include "state/agents/agent_mode_controller.h"
#include "state/agents/offline_cache_store.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/truth_store.h"
#include "state/assistant/beacon_chat_controller.h"
#include "state/identity/identity_coordinator.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Gives nullopt when the payload is missing, is not an object or has no such key, so callers can
// skip the projection step without failing.
std::optional<qint64> projectionIdOf(const Envelope& envelope)
{
    if (!envelope.payload || !envelope.payload->is_object())
        return std::nullopt;
    const auto it = envelope.payload->find("projection_id");
    if (it == envelope.payload->end())
        return std::nullopt;
    return json::integerLiteral(*it);
}

const QString kCompassHubAudience = u"compass-hub"_s;

} // namespace

HomeAgentHub::HomeAgentHub(HomeAgentHubInputs host)
    : m_host(std::move(host))
{
}

HomeAgentHub::~HomeAgentHub()
{
    *m_alive = false;
    teardownBeaconController();
}

bool HomeAgentHub::mounted() const
{
    // A host that supplies no `mounted` callback counts as mounted.
    return !m_host.mounted || m_host.mounted();
}

// Throws StateError when there is no identity or no current provider lease. The client is returned
// already connected.
std::shared_ptr<HubClient> HomeAgentHub::makeClient(HubConfig config, std::function<bool()> isCurrent)
{
    IdentityCoordinator* identity = m_host.identity;
    const std::optional<ProviderRuntimeLease> lease
        = identity ? identity->providerLeaseGuard().current() : std::nullopt;
    if (!lease)
        throw StateError(u"Hub client cannot start without a provider lease"_s);
    // Records who the client was made for: epoch, lease and principal namespace.
    // `rejectionCurrent` compares these with the live identity later.
    auto captured = std::make_shared<Captured>(Captured { config, isCurrent, identity->identityEpoch(), *lease,
        identity->principalNamespace(), {}, false });

    HubTicketProvider tickets;
    if (const auto tokens = identity->serviceTokens())
        tickets = compassHubTicketProvider(isCurrent, tokens);
    // Must be read before the provider is moved into the client below. Without service tokens the
    // provider stays empty and this is false.
    captured->usesTickets = static_cast<bool>(tickets);
    TruthStore* truth = m_host.truth;
    auto client = std::make_shared<HubClient>(
        config, [truth](const QString& id) { return truth->canControlDevice(id); },
        [truth](const QString& id) { return truth->canObserveDevice(id); }, std::move(tickets));
    // Held weakly: the client's callbacks keep `captured`, so an owning pointer back would keep
    // both alive for good.
    captured->client = client;

    const auto alive = m_alive;
    client->connect(
        [this, alive, captured] {
            if (*alive && mounted() && captured->isCurrent())
                spawn(onAuthRejected(captured));
        },
        [this, alive, isCurrent](const Envelope& envelope) {
            if (*alive)
                onSnapshot(envelope, isCurrent);
        },
        [alive, identity, isCurrent](const QString& rejectedToken) {
            if (!*alive || !isCurrent())
                return;
            // Names the rejected token, so the cache can tell it from one fetched since.
            if (const auto tokens = identity->serviceTokens())
                tokens->invalidateIfCurrent(kCompassHubAudience, rejectedToken);
        });
    return client;
}

void HomeAgentHub::onSnapshot(const Envelope& envelope, const std::function<bool()>& isCurrent)
{
    if (!mounted() || !isCurrent())
        return;
    const bool begin = envelope.kind == u"projection_begin";
    const bool end = envelope.kind == u"projection_end";
    const bool full = envelope.kind == u"full_snapshot";
    const std::shared_ptr<OfflineCacheStore> offline = m_host.mode ? m_host.mode->offlineStore() : nullptr;
    // A projection that names no device covers them all: the offline store opens it under its id,
    // and the transcript cache is told to retain an empty set. An id that is missing, zero or
    // negative skips both.
    if (begin && envelope.deviceId.isEmpty()) {
        if (const auto id = projectionIdOf(envelope); id && *id > 0) {
            if (offline)
                offline->beginProjection(*id);
            TranscriptCache::shared()->retainProjectedDevices({});
        }
    }
    if (!m_host.truth->applyFullSnapshot(envelope))
        return;
    // Asked again after the apply, so a client that is no longer current changes neither the ready
    // flag nor the page.
    if (!isCurrent())
        return;
    // Ready falls at a projection's begin and rises at its end. A full snapshot raises it only
    // when no projection is open, so begin, full, full, end gives one fall and one rise, while a
    // lone full raises it at once.
    if (m_host.setHubSnapshotReady) {
        if (begin)
            m_host.setHubSnapshotReady(false);
        else if (end || (full && !m_host.truth->isProjectionOpen()))
            m_host.setHubSnapshotReady(true);
    }
    if (m_host.rebuild)
        m_host.rebuild();
    if (full && envelope.payload) {
        if (offline)
            spawn(offline->saveSnapshot(envelope.deviceId, *envelope.payload));
        return;
    }
    if (end) {
        const QSet<QString> devices = m_host.truth->projectedDeviceIds();
        TranscriptCache::shared()->retainProjectedDevices(devices);
        // The values go in as parameters, not captures: parameters live in the coroutine's own
        // frame, while the lambda object is gone when this statement ends.
        if (const auto id = projectionIdOf(envelope); id && offline)
            spawn([](std::shared_ptr<OfflineCacheStore> store, qint64 id, QSet<QString> devices) -> Task<> {
                co_await store->commitProjection(id, std::move(devices));
            }(offline, *id, devices));
    }
}

// True only while the rejected client still matters: same lease on Crm, same epoch and namespace,
// and still the client the mode uses. A late rejection from a replaced client thus has no effect
// on its successor.
bool HomeAgentHub::rejectionCurrent(const Captured& captured) const
{
    IdentityCoordinator* identity = m_host.identity;
    if (!*m_alive || !mounted() || !captured.isCurrent() || !identity)
        return false;
    if (!identity->providerLeaseGuard().isCurrent(captured.lease)
        || captured.lease.providerCode() != BusinessProviderCode::Crm)
        return false;
    if (identity->identityEpoch() != captured.identityEpoch || identity->principalNamespace() != captured.ns)
        return false;
    const auto client = captured.client.lock();
    return client && m_host.mode && m_host.mode->hubClient() == client.get();
}

void HomeAgentHub::closeHubClientAfterRejection()
{
    if (HubClient* client = m_host.mode ? m_host.mode->hubClient() : nullptr)
        client->close();
    // The client is closed even when the page is unmounted; the flag, the rebuild and the notice
    // are for a mounted page only.
    if (!mounted())
        return;
    if (m_host.setHubSnapshotReady)
        m_host.setHubSnapshotReady(false);
    if (m_host.rebuild)
        m_host.rebuild();
    if (m_host.notice)
        m_host.notice(u"Agent 凭据已失效，消息服务不受影响"_s, kNoticeMs);
}

// The beacon controller goes in every case that is still current. With tickets the client is then
// closed; with stored credentials these are cleared first; any other source gets only a notice and
// the client is not closed here.
Task<> HomeAgentHub::onAuthRejected(std::shared_ptr<Captured> captured)
{
    if (!rejectionCurrent(*captured))
        co_return;
    const std::optional<CredSource> source = m_host.identity->credSource();
    teardownBeaconController();
    if (captured->usesTickets) {
        closeHubClientAfterRejection();
        co_return;
    }
    if (source == CredSource::Store) {
        const auto alive = m_alive;
        auto clear = captured->lease.scope().crmLegacyStore().clearIfCurrent(captured->config);
        co_await std::move(clear);
        // Things may have changed during the wait. The local copy of the flag is tested first,
        // because `rejectionCurrent` reads members that are gone if this object is.
        if (*alive && rejectionCurrent(*captured))
            closeHubClientAfterRejection();
        co_return;
    }
    if (mounted() && m_host.notice)
        m_host.notice(u"Agent 连接鉴权失败：token 已失效（开发通道，请更新凭据）"_s, kNoticeMs);
}

void HomeAgentHub::syncBeaconController()
{
    const std::optional<DeviceState> host = m_host.truth ? m_host.truth->beaconHost() : std::nullopt;
    HubClient* client = m_host.mode ? m_host.mode->hubClient() : nullptr;
    if (!host || !client || !host->beacon) {
        teardownBeaconController();
        return;
    }
    const BeaconHostMeta& meta = *host->beacon;
    // A different device or staff id means another conversation, so the old controller goes and a
    // new one is made below. With both unchanged the existing one is kept.
    if (m_beacon && (m_beacon->deviceId() != host->deviceId || m_beacon->staffId() != meta.staffId))
        teardownBeaconController();
    if (m_beacon)
        return;
    // The controller may outlive the client, so its callbacks watch it: once it is gone, adding a
    // listener gives 0, removing does nothing and a command results in nullopt.
    QPointer<HubClient> hub(client);
    m_beacon = std::make_unique<BeaconChatController>(
        [hub](std::function<void(const Envelope&)> listener) -> quint64 {
            return hub ? hub->addEnvelopeListener(std::move(listener)) : 0;
        },
        host->deviceId,
        [hub](quint64 id) {
            if (hub)
                hub->removeEnvelopeListener(id);
        },
        [hub](QString kind, Json payload, QString deviceId) -> Task<std::optional<Envelope>> {
            if (!hub)
                return []() -> Task<std::optional<Envelope>> { co_return std::nullopt; }();
            return hub->sendCommandForResult(std::move(kind), std::move(payload), std::move(deviceId));
        },
        meta.staffId);
    m_beaconListener = QObject::connect(m_beacon.get(), &ChangeNotifier::changed, m_beacon.get(), [this] {
        if (mounted() && m_host.rebuild)
            m_host.rebuild();
    });
}

void HomeAgentHub::teardownBeaconController()
{
    // Emptied before the rest runs, so a nested call finds nothing to tear down.
    auto beacon = std::exchange(m_beacon, nullptr);
    if (!beacon)
        return;
    // Disconnected before the dispose, so a change signalled during it does not rebuild the page.
    QObject::disconnect(m_beaconListener);
    beacon->dispose();
}

} // namespace pelican
