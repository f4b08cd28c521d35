/*
 * Signs the current identity out in two stages. The first runs without a wait: it advances the
 * epoch, drops the context and services, and starts the teardowns. The second waits for them in
 * groups, deletes stored credentials in between and resets the remaining members last. After each
 * wait the renewed lease and the epoch are checked, so a newer identity operation ends the
 * sign-out and keeps what it installed.
 */
#include "state/identity/identity_coordinator.h"

#include "auth/credentials/provider_credential_scope.h"
#include "core/shared_task.h"
#include "state/identity/assistant_binding_coordinator.h"
#include "state/identity/identity_shell_bindings.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Gives the deletion lambda a task for its skip branch, where both paths must return `Task<bool>`;
// the awaiting code ignores the value.
Task<bool> identityClearSkipped()
{
    co_return false;
}

} // namespace

Task<> IdentityCoordinator::clearIdentity(
    ProviderRuntimeLease lease, AssistantIdentityLossReason reason)
{
    if (!isCurrent(lease))
        co_return;
    const LifeToken life = token();
    const ProviderRuntimeLease renewed = m_leaseGuard.renewCurrent(lease);
    const bool oldCrm = m_context && m_context->usesCrmRuntime();
    // Must be read before `m_context` is reset below. A memory-only identity
    // (`CredSource::Memory`) skips the deletion.
    const bool deleteStored = m_context && m_credSource == CredSource::Store;
    const std::optional<PrincipalCacheNamespace> oldNamespace = m_namespace;

    // Advanced before the first wait, so operations still waiting under the previous epoch stop
    // when they resume.
    const quint64 epoch = m_epoch.advance();
    m_deps.shell->invalidatePushIdentity(epoch);
    const SharedFuture<> readerClear = shareTask(m_deps.shell->queueLargeTextReaderClear());
    m_context.reset();
    m_deps.shell->disposeAiDataConsent();
    m_identityResolved = false;
    const SharedFuture<> assistantLost = shareTask(m_deps.assistant->confirmedIdentityLost(reason));
    m_deps.shell->retirePrincipalServices();
    dropResumeCoordinator();
    m_me.reset();
    resetServiceTokens();
    const SharedFuture<> modeTeardown = startModeTeardown(oldCrm, oldNamespace);
    const SharedFuture<> imTeardown = startImTeardown(oldCrm, false);
    m_deps.shell->popPrincipalRoutes();
    update();

    const StillCurrent check
        = [this, life, renewed, epoch] { return life && stillAt(life, renewed, epoch); };
    // Both waits share one limit of 5000 ms, so a teardown that never ends delays the credential
    // deletion but cannot prevent it.
    std::vector<TeardownWait> waits1 { { u"readerClear"_s, readerClear }, { u"teardownIm"_s, imTeardown } };
    const bool settled1 = co_await settledInOrder(std::move(waits1), check);
    if (!settled1)
        co_return;
    if (deleteStored) {
        // Checked again inside the chain: credentials a newer login stored meanwhile stay.
        std::function<Task<bool>()> deletion = [this, life, renewed, epoch] {
            return (life && stillAt(life, renewed, epoch)) ? renewed.scope().clearCurrentProvider()
                                                 : identityClearSkipped();
        };
        auto deleting = m_credentialChain.run<bool>(std::move(deletion));
        co_await std::move(deleting);
        if (!check())
            co_return;
    }
    std::vector<TeardownWait> waits2 { { u"mode"_s, modeTeardown }, { u"assistantLost"_s, assistantLost } };
    const bool settled2 = co_await settledInOrder(std::move(waits2), check);
    if (!settled2)
        co_return;
    std::vector<TeardownWait> retirement { { u"pendingRetirement"_s,
        shareTask(m_deps.shell->pendingRetirement()) } };
    const bool retired = co_await settledInOrder(std::move(retirement), check);
    // `check` does not cover the mounted shell, which the final update calls into.
    if (!retired || !isActive())
        co_return;
    update([this] {
        m_credSource.reset();
        m_me.reset();
        m_appSession.reset();
        m_namespace.reset();
        m_deps.shell->clearModeSnapshot();
        m_identityResolved = true;
    });
}

} // namespace pelican
