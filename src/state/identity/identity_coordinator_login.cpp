/*
 * Installs a successful sign-in as the running identity, on one path for CRM and another for Birch
 * and Sable. Each path advances the epoch, drops what belonged to the previous identity, waits for
 * the teardowns and queues the credential write on the chain shared with sign-out. The namespace
 * and the credential source are set only after that write has ended as stored or memory-only. A
 * login superseded during a wait stops without an error, leaving the members to the newer
 * operation.
 */
#include "state/identity/identity_coordinator.h"

#include "auth/credentials/app_session_store.h"
#include "auth/credentials/birch_session_store.h"
#include "auth/credentials/compass_hub_settings.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/credentials/provider_credential_scope.h"
#include "auth/credentials/provider_selection_store.h"
#include "auth/credentials/sable_session_store.h"
#include "auth/credentials/secure_key_set.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "log/log.h"
#include "state/identity/compass_mode_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_shell_bindings.h"
#include "state/identity/im_runtime.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

Task<> IdentityCoordinator::loginSuccess(
    BusinessLoginOutcome outcome, ProviderRuntimeLease lease, StillCurrent additionalStillCurrent)
{
    if (!isActive())
        co_return;
    if (additionalStillCurrent && !additionalStillCurrent())
        co_return;
    // An outcome the guard does not accept ends the login here, before the provider selection is
    // saved or the epoch moves.
    auto context = m_leaseGuard.acceptOutcome(lease, outcome);
    if (!context)
        co_return;
    // Not awaited: the login goes on while the selection is being saved, and the selection is
    // saved even if this login is superseded later.
    spawn(m_deps.selectionStore->save(lease.providerCode()));
    if (std::holds_alternative<CrmBusinessLoginOutcome>(outcome)) {
        if (context->usesCrmRuntime()) {
            auto login = crmLogin(std::move(*context), std::move(lease));
            co_await std::move(login);
        }
        co_return;
    }
    auto login = businessLogin(std::move(*context), std::move(lease), std::move(additionalStillCurrent));
    co_await std::move(login);
}

Task<> IdentityCoordinator::crmLogin(ProviderRuntimeContext context, ProviderRuntimeLease lease)
{
    const LifeToken life = token();
    const LoginResult result = context.crmOutcome().loginResult;
    const PrincipalCacheNamespace newNamespace = context.principalNamespace();
    const std::optional<PrincipalCacheNamespace> oldNamespace = m_namespace;
    // False for a first login and for the same principal signing in again. Going from namespace A
    // to B purges A's mode data, clears the reader and passes true to `teardownIm`; going from A
    // to A only suspends the mode and passes false.
    const bool principalChanges = oldNamespace && *oldNamespace != newNamespace;

    const quint64 epoch = m_epoch.advance();
    m_deps.shell->invalidatePushIdentity(epoch);
    const SharedFuture<> readerClear = principalChanges
        ? shareTask(m_deps.shell->queueLargeTextReaderClear())
        : completedFuture();
    if (principalChanges) {
        if (!isActive())
            co_return;
        update([this] { m_identityResolved = false; });
    }
    bindAssistant(context, newNamespace, true);
    dropResumeCoordinator();
    m_me.reset();
    resetServiceTokens();
    const SharedFuture<> modeTeardown = principalChanges
        ? shareTask(m_deps.mode->purgeAll(*oldNamespace))
        : shareTask(m_deps.mode->suspend());
    m_deps.shell->teardownBeaconController();

    // `life` is tested first, so a destroyed coordinator is not touched through `this`.
    const StillCurrent check = [this, life, lease, epoch] {
        return life && stillActiveAt(life, lease, epoch);
    };
    // The steps are waited for in three separate calls, each with its own 5000 ms limit, so
    // hanging teardowns can hold a CRM login for about 15 seconds. The IM teardown starts only
    // after the reader step, while the mode teardown has been running since before it.
    std::vector<TeardownWait> reader { { u"readerClear"_s, readerClear } };
    const bool readerSettled = co_await settledInOrder(std::move(reader), check);
    if (!readerSettled)
        co_return;
    std::vector<TeardownWait> im { { u"teardownIm"_s,
        shareTask(m_deps.shell->teardownIm(principalChanges)) } };
    const bool imSettled = co_await settledInOrder(std::move(im), check);
    if (!imSettled)
        co_return;
    m_deps.shell->popPrincipalRoutes();
    std::vector<TeardownWait> mode { { u"mode"_s, modeTeardown } };
    const bool modeSettled = co_await settledInOrder(std::move(mode), check);
    if (!modeSettled)
        co_return;

    // A function rather than a started task, so storage stays untouched until the credential chain
    // reaches this login.
    std::function<Task<bool>()> persist = [this, result, epoch, lease] {
        return persistLoginResult(result, epoch, lease);
    };
    auto persisting = persistOrUseMemory(lease, std::move(persist), check);
    const std::optional<CredSource> source = co_await std::move(persisting);
    if (!source || !check())
        co_return;

    // From the check above to `applyIdentity` nothing waits, so context, session, `Me` and
    // namespace change together for other code on the UI thread.
    m_deps.im->retainCursorsOnlyFor(newNamespace);
    m_context = context;
    m_appSession = StoredAppSession::fromLoginResult(result);
    m_me = result.me;
    m_namespace = newNamespace;
    std::optional<HubConfig> hub = usableHubConfig(result.me, result.hubConfig);
    // A login without an app session gets neither a resume coordinator nor a token cache, and the
    // mode receives the hub configuration of the login itself, if usable.
    if (m_appSession) {
        installResumeCoordinator(*m_appSession, epoch, lease);
        m_serviceTokens = m_deps.identityApi->tokenCacheFor(*m_appSession);
        hub = compassHubConfigFor(result.me, hub);
    }
    co_await m_deps.mode->applyIdentity(result.me, hub, newNamespace);
    if (!check())
        co_return;
    m_deps.shell->setupIm();
    // The identity counts as resolved only after the mode has been applied and IM set up; a login
    // superseded during `applyIdentity` reaches neither step.
    update([this, source] {
        m_identityResolved = true;
        m_credSource = source;
        m_deps.shell->syncModeSnapshot();
    });
}

Task<> IdentityCoordinator::businessLogin(ProviderRuntimeContext context,
    ProviderRuntimeLease lease, StillCurrent additionalStillCurrent)
{
    const LifeToken life = token();
    const bool birch = context.providerCode() == BusinessProviderCode::Birch;
    if (birch && (!isActive() || (additionalStillCurrent && !additionalStillCurrent())))
        co_return;
    const std::optional<PrincipalCacheNamespace> oldNamespace = m_namespace;
    // Has to be read before `m_context` is reset or replaced below, since it describes the
    // identity being torn down.
    const bool oldCrm = m_context && m_context->usesCrmRuntime();
    const PrincipalCacheNamespace newNamespace = context.principalNamespace();

    const quint64 epoch = m_epoch.advance();
    m_deps.shell->invalidatePushIdentity(epoch);
    const SharedFuture<> readerClear
        = m_context ? shareTask(m_deps.shell->queueLargeTextReaderClear()) : completedFuture();
    // A Birch identity is shown only once its shop choice is stored.
    if (birch) {
        m_context.reset();
    } else {
        m_context = context;
        bindAssistant(context, newNamespace, true);
    }
    m_identityResolved = false;
    dropResumeCoordinator();
    m_me.reset();
    resetServiceTokens();
    const SharedFuture<> modeTeardown = startModeTeardown(oldCrm, oldNamespace);
    const SharedFuture<> imTeardown = startImTeardown(oldCrm, oldNamespace.has_value());
    m_deps.shell->popPrincipalRoutes();
    update();

    // Only Birch keeps testing the caller's condition after each wait; for Sable the lease, the
    // epoch and an active coordinator decide.
    const StillCurrent additional = birch ? additionalStillCurrent : StillCurrent {};
    const StillCurrent check = [this, life, lease, epoch, additional] {
        return (life && stillActiveAt(life, lease, epoch)) && (!additional || additional());
    };
    // All three teardowns are already running and share a single 5000 ms limit, unlike the
    // separate waits in `crmLogin`.
    std::vector<TeardownWait> waits1 { { u"readerClear"_s, readerClear },
        { u"teardownIm"_s, imTeardown }, { u"mode"_s, modeTeardown } };
    const bool settled1 = co_await settledInOrder(std::move(waits1), check);
    if (!settled1)
        co_return;

    std::function<Task<bool>()> persist;
    if (birch) {
        persist = [lease, session = std::get<BirchBusinessLoginOutcome>(context.outcome()).session] {
            return lease.scope().birchSessionStore().save(session);
        };
    } else {
        // Every provider code other than Birch lands here and must carry a Sable outcome,
        // otherwise `std::get` throws `std::bad_variant_access`. The session is copied into the
        // lambda because the write runs later, on the chain.
        persist = [lease, session = std::get<SableBusinessLoginOutcome>(context.outcome()).session] {
            return lease.scope().sableSessionStore().save(session);
        };
    }
    auto persisting = persistOrUseMemory(lease, std::move(persist), check);
    const std::optional<CredSource> source = co_await std::move(persisting);
    if (!source || !check())
        co_return;
    m_context = context;
    if (birch)
        bindAssistant(context, newNamespace, true);
    m_credSource = source;
    m_me.reset();
    m_appSession.reset();
    m_namespace = newNamespace;
    update([this] {
        m_identityResolved = true;
        m_deps.shell->clearModeSnapshot();
    });
}

// Writes the CRM login as a consistent pair of session and legacy records. True means everything
// needed was stored; false makes the caller fall back to memory or, once superseded, give up. It
// must run inside the credential chain, as its steps would otherwise mix with another login's
// writes or a sign-out's deletion.
Task<bool> IdentityCoordinator::persistLoginResult(
    LoginResult result, quint64 epoch, ProviderRuntimeLease lease)
{
    const LifeToken life = token();
    AppSessionStore& sessions = lease.scope().crmAppSessionStore();
    CompassLegacyCredentialStore& legacy = lease.scope().crmLegacyStore();
    const auto current
        = [this, &life, &lease, epoch] { return life && stillAt(life, lease, epoch); };

    // Without an app session the hub configuration is the only credential to store. Both stores
    // are emptied first, so no earlier session remains beside it; a result that has no hub
    // configuration either returns false.
    if (!result.appSession) {
        const bool sessionCleared = co_await sessions.clear();
        if (!current() || !sessionCleared)
            co_return false;
        const bool legacyCleared = co_await legacy.clear();
        if (!current() || !legacyCleared || !result.hubConfig)
            co_return false;
        const bool saved = co_await legacy.save(*result.hubConfig);
        co_return current() && saved;
    }

    // Cleared before the session is saved, so a hub configuration from an earlier login cannot end
    // up next to the new session.
    const bool legacyCleared = co_await legacy.clear();
    if (!current() || !legacyCleared)
        co_return false;
    const bool sessionSaved = co_await sessions.save(result);
    if (!current() || !sessionSaved)
        co_return false;
    // A missing or unusable hub configuration is no failure here: the session alone is enough.
    const std::optional<HubConfig> usable = usableHubConfig(result.me, result.hubConfig);
    if (!usable)
        co_return true;
    const bool hubSaved = co_await legacy.save(*usable);
    if (!current())
        co_return false;
    if (hubSaved)
        co_return true;
    // Half a login must not stay stored: the session goes again.
    co_await sessions.clear();
    co_return false;
}

// Queues the write behind earlier credential changes. The coordinator may be gone when its turn
// comes, so `life` is tested before `this` is used, and the result is then empty.
Task<std::optional<CredSource>> IdentityCoordinator::persistOrUseMemory(
    ProviderRuntimeLease lease, std::function<Task<bool>()> persist, StillCurrent stillCurrent)
{
    return m_credentialChain.run<std::optional<CredSource>>(
        [this, life = token(), lease, persist, stillCurrent] {
            return life ? runPersistOrUseMemory(life, lease, persist, stillCurrent)
                        : secure_key_set::ready(std::optional<CredSource>());
        });
}

// Returns `Store` when the write succeeded, `Memory` when storage refused it, and nothing when the
// login was superseded or the coordinator destroyed, which tells the login to stop.
Task<std::optional<CredSource>> IdentityCoordinator::runPersistOrUseMemory(LifeToken life,
    ProviderRuntimeLease lease, std::function<Task<bool>()> persist, StillCurrent stillCurrent)
{
    if (!life || !stillCurrent())
        co_return std::nullopt;
    const bool persisted = co_await persist();
    if (!life)
        co_return std::nullopt;
    // The removal happens within this login's turn on the chain. A newer login's write is queued
    // behind it, so these deletions cannot erase the newer credentials.
    if (!stillCurrent()) {
        // Nothing of a superseded login stays stored.
        co_await lease.scope().clearCurrentProvider();
        co_return std::nullopt;
    }
    if (persisted)
        co_return CredSource::Store;
    // A refused write may have stored part of the login, so the provider's records are cleared
    // before falling back to memory. A failed cleanup is only logged and does not stop the login.
    const bool cleaned = co_await lease.scope().clearCurrentProvider();
    if (!life || !stillCurrent())
        co_return std::nullopt;
    Log::w(u"auth"_s,
        u"provider="_s + wireCode(lease.providerCode())
            + u" secure session persistence unavailable; using memory-only session"_s
            + (cleaned ? QString() : u"; provider record cleanup also failed"_s));
    co_return CredSource::Memory;
}

} // namespace pelican
