/*
 * Ties the refresh of a stored CRM session to the live identity. installResumeCoordinator supplies
 * the steps an attempt runs in order: suspend what depends on the identity, fetch the person
 * again, then apply the answer or clear the identity. Session, epoch and provider lease travel
 * through the steps and are compared with the current state after waits, because the identity can
 * change meanwhile. Applying saves first, then swaps the coordinator's fields, then brings back
 * the hub and IM.
 */
#include "core/json_object.h"
#include "state/identity/identity_coordinator.h"

#include "auth/credentials/app_session_store.h"
#include "auth/credentials/compass_hub_settings.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/signin/identity_api_exception.h"
#include "auth/credentials/provider_credential_scope.h"
#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "state/identity/compass_mode_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_resume_coordinator.h"
#include "state/identity/identity_shell_bindings.h"
#include "state/identity/im_runtime.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// A step that does nothing, returned when the coordinator is gone so that the attempt still has a
// task to await.
Task<> identityRefreshSkipped()
{
    co_return;
}

} // namespace

// Tells whether a refresh begun for this session still concerns the signed-in one. Of Me only the
// principal's sub is compared, so a refreshed copy of the session passes too, as applyRefreshed
// needs.
bool IdentityCoordinator::sameSession(
    const StoredAppSession& session, quint64 epoch, const ProviderRuntimeLease& lease) const
{
    return isCurrent(lease) && lease.providerCode() == BusinessProviderCode::Crm
        && m_epoch.current() == epoch && m_appSession
        && m_appSession->appSession == session.appSession
        && m_appSession->identityApiUrl == session.identityApiUrl
        && m_appSession->me.principal.sub == session.me.principal.sub;
}

void IdentityCoordinator::installResumeCoordinator(
    StoredAppSession session, quint64 epoch, ProviderRuntimeLease lease)
{
    dropResumeCoordinator();
    // Each closure tests this token before it touches `this`, since a running attempt holds copies
    // of the closures that can outlast the coordinator.
    const LifeToken life = token();
    IdentityResumeCoordinator::Steps steps;
    steps.suspendForRefresh = [this, life, epoch, lease](StoredAppSession s) {
        return life ? suspendForRefresh(std::move(s), epoch, lease) : identityRefreshSkipped();
    };
    steps.applyRefreshed = [this, life, epoch, lease](StoredAppSession s) {
        return life ? applyRefreshed(std::move(s), epoch, lease) : identityRefreshSkipped();
    };
    // m_refreshLossReason is read when the step runs, not when it is built, so it reflects the
    // latest fetch.
    steps.invalidate = [this, life, lease] {
        return life ? clearIdentity(lease, m_refreshLossReason) : identityRefreshSkipped();
    };
    // The home page shows the failed attempt with its own retry.
    steps.retryScheduled = [this, life] {
        if (life)
            update();
    };
    IdentityResumeRefresher refresher([this, life, session, epoch, lease]() -> Task<Me> {
        if (!life)
            throw StateError(u"stale provider identity refresh"_s);
        return fetchMeForRefresh(session, epoch, lease);
    });
    m_resume = std::make_shared<IdentityResumeCoordinator>(std::move(refresher), std::move(steps));
}

Task<> IdentityCoordinator::retryCurrentSession()
{
    if (!isActive() || !m_appSession || !m_resume)
        co_return;
    // The local shared_ptr keeps the resume coordinator alive through the wait even if m_resume is
    // dropped meanwhile.
    const std::shared_ptr<IdentityResumeCoordinator> resume = m_resume;
    co_await resume->retryNow(*m_appSession);
}

Task<Me> IdentityCoordinator::fetchMeForRefresh(
    StoredAppSession session, quint64 epoch, ProviderRuntimeLease lease)
{
    const LifeToken life = token();
    // Set anew for each fetch, so a Forbidden from an earlier attempt does not stick. An answer
    // naming another principal also ends with this value.
    m_refreshLossReason = AssistantIdentityLossReason::VantorUnauthorized;
    const std::shared_ptr<IdentityApiAccess> api = m_deps.identityApi;
    try {
        Me me = co_await api->me(session);
        if (!life || !sameSession(session, epoch, lease))
            throw StateError(u"stale provider identity refresh"_s);
        co_return me;
    } catch (const IdentityApiException& e) {
        if (life && sameSession(session, epoch, lease) && e.kind() == IdentityApiErrorKind::Forbidden)
            m_refreshLossReason = AssistantIdentityLossReason::VantorForbidden;
        throw;
    }
}

Task<> IdentityCoordinator::suspendForRefresh(
    StoredAppSession session, quint64 epoch, ProviderRuntimeLease lease)
{
    if (!sameSession(session, epoch, lease))
        co_return;
    // Only m_me is cleared. m_appSession stays, because sameSession needs it to recognise this
    // refresh in the later steps.
    m_me.reset();
    if (m_serviceTokens)
        m_serviceTokens->invalidateAll();
    m_deps.shell->teardownBeaconController();
    m_deps.im->suspend();
    if (sameSession(session, epoch, lease))
        m_deps.mode->suspendHubForIdentityRefresh();
    update();
}

Task<> IdentityCoordinator::applyRefreshed(
    StoredAppSession refreshed, quint64 epoch, ProviderRuntimeLease lease)
{
    const LifeToken life = token();
    const auto same = [this, &life, &refreshed, epoch, &lease] {
        return life && sameSession(refreshed, epoch, lease);
    };
    if (!same())
        co_return;

    std::optional<HubConfig> legacyHub;
    if (m_credSource == CredSource::Memory) {
        // A memory-only identity has nothing stored to update: its hub settings are the ones
        // it signed in with.
        if (m_context && m_context->usesCrmRuntime())
            legacyHub = usableHubConfig(refreshed.me, m_context->crmOutcome().loginResult.hubConfig);
    } else {
        // Saving comes before any change in memory: if it reports false or the identity changed
        // during it, the suspended state stays as it is.
        const bool saved = co_await lease.scope().crmAppSessionStore().saveRefreshed(refreshed);
        if (!same() || !saved)
            co_return;
        legacyHub = co_await matchingLegacyHubConfig(refreshed.me, epoch, lease);
        if (!same())
            co_return;
    }

    const LoginResult result = LoginResult::v2(
        refreshed.appSession, refreshed.identityApiUrl, refreshed.me.toJson(), legacyHub);
    if (!m_context)
        co_return;
    const ProviderRuntimeContext context = m_context->reconcile(CrmBusinessLoginOutcome(result));
    const PrincipalCacheNamespace ns = context.principalNamespace();
    // The plan is asked for before the fields below are replaced. There is no co_await until the
    // hub step, so no suspension splits the swap.
    const std::optional<ImBootstrapPlan> plan
        = m_deps.im->resumablePlan(refreshed, m_deps.imConfig, ns);

    m_appSession = refreshed;
    m_context = context;
    m_namespace = ns;
    bindAssistant(context, ns, false);
    resetServiceTokens();
    m_serviceTokens = m_deps.identityApi->tokenCacheFor(refreshed);
    const std::optional<HubConfig> hub = compassHubConfigFor(refreshed.me, legacyHub);
    const Me me = refreshed.me;
    m_me = me;

    const bool hubResumed = m_deps.mode->resumeHubAfterIdentityRefresh(me, hub, ns);
    if (!hubResumed) {
        // IM is closed here when a hub client is active, when compass hub settings are about to be
        // applied, or when there is no plan. With a plan and no hub on either side, the suspended
        // IM session is left for the resume below.
        if (m_deps.mode->hasActiveHubClient() || (me.capabilities.compass && hub) || !plan) {
            co_await m_deps.shell->teardownIm(false);
            if (!same() || !isActive())
                co_return;
            m_deps.shell->popPrincipalRoutes();
        }
        co_await m_deps.mode->applyIdentity(me, hub, ns);
    }
    if (!same() || !isActive())
        co_return;
    const auto applied = [this, hubResumed] {
        if (!hubResumed)
            m_deps.shell->syncModeSnapshot();
    };
    // Resuming keeps the suspended session. Without a plan, or when resume returns false, IM is
    // torn down and set up afresh.
    if (plan && m_deps.im->resume(*plan, m_serviceTokens, m_deps.shell->currentRoomController())) {
        update(applied);
        co_return;
    }
    co_await m_deps.shell->teardownIm(false);
    if (!same() || !isActive())
        co_return;
    m_deps.shell->setupIm();
    update(applied);
}

// Returns the stored legacy hub settings if they are usable for this person, otherwise none.
// Without the compass capability the store is cleared unread. If the identity went stale during
// the load, the store is left untouched.
Task<std::optional<HubConfig>> IdentityCoordinator::matchingLegacyHubConfig(
    Me me, quint64 epoch, ProviderRuntimeLease lease)
{
    const LifeToken life = token();
    if (!(life && stillAt(life, lease, epoch)))
        co_return std::nullopt;
    CompassLegacyCredentialStore& legacy = lease.scope().crmLegacyStore();
    if (!me.capabilities.compass) {
        co_await legacy.clear();
        co_return std::nullopt;
    }
    const std::optional<HubConfig> loaded = co_await legacy.load();
    if (!loaded || !(life && stillAt(life, lease, epoch)))
        co_return std::nullopt;
    if (auto usable = usableHubConfig(me, loaded))
        co_return usable;
    co_await legacy.clearIfCurrent(*loaded);
    co_return std::nullopt;
}

} // namespace pelican
