/*
 * Moves the app from one business identity to the next. `beginProviderTransition` issues a new
 * lease and epoch at once, withdraws the old identity and hands its teardown to
 * `finishTransition`, which waits and then clears the remaining fields. `resolveProviderSession`
 * runs such a transition and then installs a work-phone or stored session, or ends
 * unauthenticated. Coroutines compare their lease, and where needed their epoch, after a wait and
 * stop when a newer transition has replaced them. An install has to follow the settled teardown,
 * which would otherwise clear the fields just filled.
 */
#include "state/identity/identity_coordinator.h"

#include "auth/credentials/provider_credential_scope.h"
#include "auth/signin/business_provider_registry.h"
#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/task_timeout.h"
#include "log/log.h"
#include "state/identity/assistant_binding_coordinator.h"
#include "state/identity/compass_mode_controller.h"
#include "state/identity/identity_resume_coordinator.h"
#include "state/identity/identity_shell_bindings.h"
#include "state/identity/im_runtime.h"
#include "state/identity/provider_runtime_resolvers.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

IdentityCoordinator::IdentityCoordinator(Inputs collaborators, QObject* parent)
    : ControllerBase(parent)
    , m_deps(std::move(collaborators))
{
}

IdentityCoordinator::~IdentityCoordinator()
{
    dispose();
}

bool IdentityCoordinator::isActive() const
{
    return !m_disposed && m_deps.shell->isShellMounted();
}

int IdentityCoordinator::refreshAttempts() const
{
    return m_resume ? m_resume->attempts() : 0;
}

bool IdentityCoordinator::stillAt(
    const LifeToken& life, const ProviderRuntimeLease& lease, quint64 epoch) const
{
    // Callers test `life` before calling: a member call on a destroyed coordinator is undefined.
    return life && isCurrent(lease) && m_epoch.current() == epoch;
}

// Adds to `stillAt` that the coordinator is not disposed and the shell is mounted, for steps that
// set up something new.
bool IdentityCoordinator::stillActiveAt(
    const LifeToken& life, const ProviderRuntimeLease& lease, quint64 epoch) const
{
    return stillAt(life, lease, epoch) && isActive();
}

// The change runs first, so the shell and the listeners see the new fields. Listeners are told
// even when the shell is not mounted; an empty function just announces.
void IdentityCoordinator::update(const Mutation& mutate)
{
    if (mutate)
        mutate();
    if (isActive())
        m_deps.shell->refreshShell();
    notifyChanged();
}

void IdentityCoordinator::resetServiceTokens()
{
    // Late token requests of the old identity must fail, not reach the new one.
    if (auto tokens = std::move(m_serviceTokens))
        tokens->clear();
}

// The member is emptied before `cancel` runs, so anything that reacts to the cancel finds no
// resume coordinator here.
void IdentityCoordinator::dropResumeCoordinator()
{
    if (auto resume = std::move(m_resume))
        resume->cancel();
}

// Accepts a hub configuration only for a person with the capability and the same user id. If the
// hub names "u7" and the principal "u9", the result is empty and the caches are bound without a
// hub configuration.
std::optional<HubConfig> IdentityCoordinator::usableHubConfig(
    const Me& me, const std::optional<HubConfig>& hub)
{
    if (!me.capabilities.compass || !hub || !me.principal.compassUserId
        || hub->userId != *me.principal.compassUserId)
        return std::nullopt;
    return hub;
}

// An identity outside the CRM runtime leaves nothing to do. Without a namespace there is no key to
// delete caches by, so the controller is just suspended; with one, its caches are purged.
SharedFuture<> IdentityCoordinator::startModeTeardown(
    bool oldCrm, const std::optional<PrincipalCacheNamespace>& old)
{
    if (!oldCrm)
        return completedFuture();
    if (!old)
        return shareTask(m_deps.mode->suspend());
    return shareTask(m_deps.mode->purgeAll(*old));
}

// Also runs for an identity outside the CRM runtime if an IM session is still held. The beacon
// controller goes before the IM teardown is requested.
SharedFuture<> IdentityCoordinator::startImTeardown(bool oldCrm, bool purgeCursors)
{
    if (!oldCrm && !m_deps.im->hasSession())
        return completedFuture();
    m_deps.shell->teardownBeaconController();
    return shareTask(m_deps.shell->teardownIm(purgeCursors));
}

// The steps share one deadline: if the first takes 300 ms, the second has `kTeardownWaitMs` less
// 300 left. A step that runs out of time is logged and passed over, so a stuck one cannot block
// the switch. False means that `check` failed and the caller must stop.
Task<bool> IdentityCoordinator::settledInOrder(
    std::vector<TeardownWait> waits, StillCurrent check)
{
    const qint64 deadline = clock().nowMillis() + kTeardownWaitMs;
    for (const TeardownWait& wait : waits) {
        // A finished step needs no time, so it passes without a warning even when the deadline is
        // over.
        if (!wait.done.isFinished()) {
            // Clamped: a clock set back must not stretch the wait.
            const qint64 left = std::clamp<qint64>(deadline - clock().nowMillis(), 0, kTeardownWaitMs);
            try {
                auto bounded = withTimeout(awaitSettled(wait.done), left);
                co_await std::move(bounded);
            } catch (const TimeoutError&) {
                Log::w(u"auth"_s, u"identity teardown step="_s + wait.step + u" did not finish; going on"_s);
            }
        }
        if (!check())
            co_return false;
    }
    co_return true;
}

// Both calls are spawned, so an install goes on without waiting for the assistant.
void IdentityCoordinator::bindAssistant(
    const ProviderRuntimeContext& context, const PrincipalCacheNamespace& ns, bool switchIdentity)
{
    auto identity = assistantIdentityFor(context);
    if (switchIdentity)
        spawn(m_deps.assistant->switchPrincipalIdentity(std::move(identity), ns));
    else
        spawn(m_deps.assistant->bindPrincipalOrReconcile(std::move(identity), ns));
}

AssistantPrincipalIdentity IdentityCoordinator::assistantIdentityFor(
    const ProviderRuntimeContext& context) const
{
    if (!context.usesCrmRuntime())
        return AssistantPrincipalIdentity(
            context.stableSubject(), context.displayName(), context.accountLabel());
    // Reached for a CRM context only, which is the one that holds a login result.
    const LoginResult& result = context.crmOutcome().loginResult;
    return AssistantPrincipalIdentity(context.stableSubject(), context.displayName(),
        context.accountLabel(), result.me, result.appSession.has_value());
}

void IdentityCoordinator::dispose()
{
    if (m_disposed)
        return;
    // Set first, so `isActive` is false during the rest. Epoch and lease are outdated before the
    // resume is cancelled, so a coroutine that wakes up finds itself stale.
    m_disposed = true;
    m_epoch.advance();
    m_leaseGuard.invalidate();
    dropResumeCoordinator();
    resetServiceTokens();
    ControllerBase::dispose();
}

ProviderIdentityTransition IdentityCoordinator::beginProviderTransition(BusinessProviderCode code)
{
    // These checks and the provider selection come before any change of identity, so an exception
    // here leaves the present one in place.
    if (!isActive())
        throw StateError(u"identity coordinator is inactive"_s);
    if (!m_deps.registry)
        throw StateError(u"provider registry is unavailable for invalid config"_s);
    m_deps.registry->selectProvider(code);

    // Copied now because the context is reset below and the choice of teardown still depends on
    // both.
    const auto oldNamespace = m_namespace;
    const bool oldCrm = m_context && m_context->usesCrmRuntime();
    // Called while the old context is still set and before the new lease is issued.
    m_deps.shell->retirePrincipalServices();
    const ProviderRuntimeLease lease = m_leaseGuard.activate(
        std::make_shared<ProviderCredentialScope>(*m_deps.secureStore, code), code);
    m_selectedProvider = code;
    m_context.reset();
    m_deps.shell->disposeAiDataConsent();
    // False marks an identity that is still being decided; an install or `finishUnauthenticated`
    // makes it true.
    m_identityResolved = false;
    const quint64 epoch = m_epoch.advance();
    m_deps.shell->invalidatePushIdentity(epoch);
    const SharedFuture<> readerClear = shareTask(m_deps.shell->queueLargeTextReaderClear());
    dropResumeCoordinator();
    m_me.reset();
    resetServiceTokens();
    // Spawned and not among the awaited steps, so the transition does not wait for the assistant
    // to drain.
    if (m_deps.assistant->holdsPrincipal())
        spawn(m_deps.assistant->confirmedIdentityLost(AssistantIdentityLossReason::ExplicitLogout));
    const SharedFuture<> modeTeardown = startModeTeardown(oldCrm, oldNamespace);
    const SharedFuture<> imTeardown = startImTeardown(oldCrm, oldNamespace.has_value());
    m_deps.shell->popPrincipalRoutes();
    update();

    // Until this task has seen the teardown through, `m_appSession`, `m_credSource` and
    // `m_namespace` keep the old values; the method itself returns without waiting.
    const SharedFuture<> teardown = shareTask(
        finishTransition(token(), epoch, lease, readerClear, imTeardown, modeTeardown));
    return ProviderIdentityTransition { lease, epoch, teardown };
}

Task<> IdentityCoordinator::finishTransition(LifeToken life, quint64 epoch,
    ProviderRuntimeLease lease, SharedFuture<> readerClear, SharedFuture<> imTeardown,
    SharedFuture<> modeTeardown)
{
    // A superseded teardown never fails visibly: it stops at its next check.
    const StillCurrent check
        = [this, life, lease, epoch] { return life && stillAt(life, lease, epoch); };
    std::vector<TeardownWait> waits1 { { u"readerClear"_s, readerClear },
        { u"teardownIm"_s, imTeardown }, { u"mode"_s, modeTeardown } };
    const bool settled1 = co_await settledInOrder(std::move(waits1), check);
    if (!settled1)
        co_return;
    // This wait has no time limit, unlike the steps above.
    const SharedFuture<> credentials = m_credentialChain.idle();
    co_await credentials.settled();
    // Tested again after the wait: by now the fields below may belong to a newer identity.
    if (!check())
        co_return;
    m_credSource.reset();
    m_me.reset();
    m_appSession.reset();
    m_namespace.reset();
    m_deps.shell->clearModeSnapshot();
}

// Settles the state as "decided, nobody signed in". A stale lease changes nothing, so callers need
// not test it first.
void IdentityCoordinator::finishUnauthenticated(const ProviderRuntimeLease& lease)
{
    if (!isActive() || !isCurrent(lease))
        return;
    update([this] {
        m_context.reset();
        m_credSource.reset();
        m_me.reset();
        m_appSession.reset();
        m_namespace.reset();
        m_identityResolved = true;
    });
}

// Goes through a full transition and ends signed out without looking for a stored session. It
// throws before any change unless the build allows a selection and the code is CRM.
Task<> IdentityCoordinator::primeDefaultProvider(BusinessProviderCode code)
{
    const auto* config = std::get_if<PelicanProviderBuildConfig>(&m_deps.buildConfig);
    if (!config || !config->allowsSelection || code != BusinessProviderCode::Crm)
        throw StateError(u"默认业务方冷启动只用于可选业务方包的 CRM"_s);
    const LifeToken life = token();
    const ProviderIdentityTransition transition = beginProviderTransition(code);
    co_await transition.teardown.settled();
    // `life` is tested first, as `isCurrent` is a member call. If a sign-in has begun meanwhile,
    // its own lease is current and this one leaves it alone.
    if (life && isCurrent(transition.lease))
        finishUnauthenticated(transition.lease);
}

Task<ProviderSessionResolution> IdentityCoordinator::resolveProviderSession(
    BusinessProviderCode code, WorkPhoneLogin workPhoneLogin)
{
    const auto unauthenticated = ProviderSessionResolution::unauthenticatedFor(code);
    const LifeToken life = token();
    const ProviderIdentityTransition transition = beginProviderTransition(code);
    const ProviderRuntimeLease lease = transition.lease;
    co_await transition.teardown.settled();
    if (!life || !isCurrent(lease))
        co_return unauthenticated;

    // The work-phone login has three ends: a result is installed, an exception ends
    // unauthenticated without a look at the stored session, and an empty result falls through to
    // that session.
    if (code == BusinessProviderCode::Crm && workPhoneLogin) {
        std::optional<LoginResult> result;
        bool failed = false;
        try {
            result = co_await workPhoneLogin();
        } catch (...) {
            failed = true;
        }
        if (!life)
            co_return unauthenticated;
        if (failed) {
            finishUnauthenticated(lease);
            co_return unauthenticated;
        }
        if (!isCurrent(lease) || !isActive())
            co_return unauthenticated;
        if (result) {
            // The login may stop midway without an exception, so success is read from the fields
            // afterwards: same lease, identity resolved and an app session held.
            auto login = loginSuccess(CrmBusinessLoginOutcome(std::move(*result)), lease);
            co_await std::move(login);
            if (life && isCurrent(lease) && m_identityResolved && m_appSession)
                co_return ProviderSessionResolution::authenticatedFor(code);
            co_return unauthenticated;
        }
    }

    // No lambda temporaries in awaited expressions: GCC 12 destroys some of them twice.
    const StillCurrent leaseCurrent = [this, life, lease] { return life && isCurrent(lease); };
    switch (code) {
    case BusinessProviderCode::Crm: {
        // The resolver gets the currency test as well, so it can stop between its own waits.
        auto resolving = resolveCrmProviderRuntime(leaseCurrent, lease);
        CrmProviderRuntimeResolution resolution = co_await std::move(resolving);
        if (!leaseCurrent())
            co_return unauthenticated;
        if (auto* stored = std::get_if<CrmProviderRuntimeAuthenticated>(&resolution)) {
            auto installing = installCrm(transition.identityEpoch, lease, stored->loginResult);
            const bool installed = co_await std::move(installing);
            if (leaseCurrent() && installed)
                co_return ProviderSessionResolution::authenticatedFor(code);
            co_return unauthenticated;
        }
        finishUnauthenticated(lease);
        co_return unauthenticated;
    }
    case BusinessProviderCode::Birch: {
        auto resolving = resolveBirchProviderRuntime(leaseCurrent, lease);
        BirchProviderRuntimeResolution resolution = co_await std::move(resolving);
        if (!leaseCurrent())
            co_return unauthenticated;
        if (auto* stored = std::get_if<BirchProviderRuntimeAuthenticated>(&resolution)) {
            // Installs without a wait, so the lease test above still holds and none is needed
            // afterwards.
            if (installBusiness(stored->outcome, lease))
                co_return ProviderSessionResolution::authenticatedFor(code);
            co_return unauthenticated;
        }
        finishUnauthenticated(lease);
        co_return unauthenticated;
    }
    case BusinessProviderCode::Sable: {
        auto resolving = resolveSableProviderRuntime(leaseCurrent, lease);
        SableProviderRuntimeResolution resolution = co_await std::move(resolving);
        if (!leaseCurrent())
            co_return unauthenticated;
        if (auto* stored = std::get_if<SableProviderRuntimeAuthenticated>(&resolution)) {
            if (installBusiness(stored->outcome, lease))
                co_return ProviderSessionResolution::authenticatedFor(code);
            co_return unauthenticated;
        }
        finishUnauthenticated(lease);
        co_return unauthenticated;
    }
    }
    // Each case above returns, so this answers a code outside the three.
    co_return unauthenticated;
}

// Installs a CRM login in one of two ways: without an app session the login's own `me` is applied
// directly, with one the resume coordinator takes over. The lease and epoch must still be current
// on entry.
Task<bool> IdentityCoordinator::installCrm(
    quint64 epoch, ProviderRuntimeLease lease, LoginResult result)
{
    const LifeToken life = token();
    if (!(life && stillAt(life, lease, epoch)))
        co_return false;
    // An empty context means the lease guard refused the outcome; nothing has been changed by
    // then.
    auto context = m_leaseGuard.acceptOutcome(lease, CrmBusinessLoginOutcome(result));
    if (!context)
        co_return false;
    const PrincipalCacheNamespace ns = context->principalNamespace();
    m_context = context;
    m_credSource = CredSource::Store;
    m_namespace = ns;
    // False asks for `bindPrincipalOrReconcile` instead of the explicit identity switch.
    bindAssistant(*context, ns, false);
    update();

    if (!result.appSession) {
        m_appSession.reset();
        m_me = result.me;
        // The identity counts as resolved only after the caches are bound, and IM is set up once
        // this wait has shown that the install is still wanted.
        co_await m_deps.mode->applyIdentity(
            result.me, usableHubConfig(result.me, result.hubConfig), ns);
        if (!(life && stillActiveAt(life, lease, epoch)))
            co_return false;
        m_deps.shell->setupIm();
        update([this] {
            m_identityResolved = true;
            m_deps.shell->syncModeSnapshot();
        });
        co_return true;
    }

    // The dereference relies on the return above, which leaves only results with an app session.
    const StoredAppSession session = *StoredAppSession::fromLoginResult(result);
    m_appSession = session;
    // Left empty on this path: the login's `me` is not taken over here.
    m_me.reset();
    installResumeCoordinator(session, epoch, lease);
    // Keep the coordinator alive for this wait even when a newer operation drops it.
    const std::shared_ptr<IdentityResumeCoordinator> resume = m_resume;
    co_await resume->resume(session);
    if (!life || !isActive() || !sameSession(session, epoch, lease))
        co_return false;
    // The resume has ended for the same session, so the identity is decided; whether it succeeded
    // depends on the context still being set.
    update([this] { m_identityResolved = true; });
    co_return m_context.has_value();
}

// Installs a Birch or Sable identity in one go, with no wait in between. It returns false with the
// fields unchanged when the lease guard refuses the outcome or the shell is gone.
bool IdentityCoordinator::installBusiness(
    BusinessLoginOutcome outcome, const ProviderRuntimeLease& lease)
{
    auto context = m_leaseGuard.acceptOutcome(lease, outcome);
    if (!context || !isActive())
        return false;
    const PrincipalCacheNamespace ns = context->principalNamespace();
    m_context = context;
    m_namespace = ns;
    m_credSource = CredSource::Store;
    // These belong to CRM logins, so they are emptied together with the mode snapshot below.
    m_me.reset();
    m_appSession.reset();
    bindAssistant(*context, ns, false);
    update([this] {
        m_identityResolved = true;
        m_deps.shell->clearModeSnapshot();
    });
    return true;
}

} // namespace pelican
