/*
 * Ties one assistant controller to the current principal. Both public bind calls go through
 * `bind`, which keeps the controller if `reconcile` finds the same principal, and otherwise
 * releases it, asks the factory for a new one and waits for its first load. Controllers let go by
 * a rebind, an identity loss or `dispose` pass through `release`, which disposes them and records
 * each unfinished drain in a shared map. `dispose` then waits for what that map holds.
 */
#include "state/assistant/provider_assistant_binding_coordinator.h"

#include "core/errors.h"
#include "core/shared_task.h"
#include "state/assistant/assistant_controller.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using BindingRetirements = std::map<quint64, SharedFuture<>>;

// Owns the controller and the map jointly, so the drain can finish and remove its entry even after
// the coordinator is destroyed.
Task<> bindingDrain(std::shared_ptr<AssistantController> controller,
    std::shared_ptr<BindingRetirements> retirements, quint64 serial)
{
    try {
        auto draining = controller->drain();
        co_await std::move(draining);
    } catch (...) {
        // A failed drain must not hold the identity change.
    }
    retirements->erase(serial);
}

// The shared pointer keeps the controller alive during the load, even if another bind replaces it
// meanwhile.
Task<> bindingFirstLoad(std::shared_ptr<AssistantController> controller)
{
    auto loading = controller->initialization();
    co_await std::move(loading);
}

// Works on its own copies of the futures, because drains erase their map entries while this waits.
Task<> bindingDisposeWait(std::vector<SharedFuture<>> waits)
{
    for (const SharedFuture<>& wait : waits)
        co_await wait.settled();
}

} // namespace

ProviderAssistantBindingCoordinator::ProviderAssistantBindingCoordinator(
    ControllerFactory controllerFactory)
    : m_controllerFactory(std::move(controllerFactory))
{
}

ProviderAssistantBindingCoordinator::~ProviderAssistantBindingCoordinator()
{
    // A destructor cannot await, so the bound controller is disposed without a drain; drains
    // already running hold their own references.
    if (m_binding)
        m_binding->controller->dispose();
}

AssistantController* ProviderAssistantBindingCoordinator::controller() const
{
    return m_binding ? m_binding->controller.get() : nullptr;
}

std::optional<std::shared_ptr<AssistantController>> ProviderAssistantBindingCoordinator::reconcile(
    const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns)
{
    // Both the stable subject and the namespace must match; a difference in either leads to a new
    // controller.
    if (!m_binding || m_binding->identity.stableSubject() != identity.stableSubject()
        || !(m_binding->principalNamespace == ns))
        return std::nullopt;
    // A refresh of the same principal: the controller, its drafts and running answers stay.
    m_binding->identity = identity;
    return m_binding->controller;
}

Task<> ProviderAssistantBindingCoordinator::bindPrincipalOrReconcile(
    AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns)
{
    auto binding = bind(std::move(identity), std::move(ns));
    co_await std::move(binding);
}

Task<> ProviderAssistantBindingCoordinator::switchPrincipalIdentity(
    AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns)
{
    auto binding = bind(std::move(identity), std::move(ns));
    co_await std::move(binding);
}

Task<> ProviderAssistantBindingCoordinator::bind(
    AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns)
{
    if (m_disposed)
        throw StateError(u"AssistantBindingCoordinator is disposed"_s);
    std::shared_ptr<AssistantController> controller;
    if (auto kept = reconcile(identity, ns)) {
        controller = std::move(*kept);
    } else {
        if (m_binding) {
            // The binding is emptied before the factory runs, so nothing stays bound if the
            // factory throws or returns null. The old controller's drain is not awaited here.
            std::shared_ptr<AssistantController> previous = std::move(m_binding->controller);
            m_binding.reset();
            release(std::move(previous));
        }
        controller = m_controllerFactory(identity, ns);
        if (!controller)
            throw StateError(u"AssistantController factory built no controller"_s);
        // A controller with the wrong namespace is never bound, but it is released like the
        // others, so `dispose` also waits for its drain.
        if (controller->principalNamespace() != ns.principal()) {
            release(std::move(controller));
            throw StateError(u"AssistantController factory ignored the supplied principal namespace"_s);
        }
        m_binding = Binding { std::move(identity), std::move(ns), controller };
    }
    // A kept controller is waited for as well. If the load throws, the caller gets the exception
    // and the binding stays.
    auto loading = bindingFirstLoad(std::move(controller));
    co_await std::move(loading);
}

SharedFuture<> ProviderAssistantBindingCoordinator::release(
    std::shared_ptr<AssistantController> controller)
{
    controller->dispose();
    const quint64 serial = ++m_nextRetirement;
    const SharedFuture<> drained = shareTask(bindingDrain(std::move(controller), m_retirements, serial));
    // A drain that has already finished ran its `erase` before this line. Storing it now would
    // leave an entry that nothing removes: with serial 1, `erase(1)` found nothing, and
    // `pendingRetirements` would stay at 1.
    if (!drained.isFinished())
        (*m_retirements)[serial] = drained;
    return drained;
}

Task<> ProviderAssistantBindingCoordinator::confirmedIdentityLost(AssistantIdentityLossReason)
{
    if (!m_binding)
        co_return;
    // Unbound before the wait, so `controller()` is null during the drain and a second call
    // returns at once.
    std::shared_ptr<AssistantController> controller = std::move(m_binding->controller);
    m_binding.reset();
    const SharedFuture<> drained = release(std::move(controller));
    co_await drained.settled();
}

Task<> ProviderAssistantBindingCoordinator::dispose()
{
    // The first call does the work; later calls skip to the shared future. `m_disposed` is set
    // first, so a new `bind` throws from here on.
    if (!m_disposeFuture) {
        m_disposed = true;
        if (m_binding) {
            std::shared_ptr<AssistantController> controller = std::move(m_binding->controller);
            m_binding.reset();
            // The returned future can be dropped: if the drain is unfinished, the loop below finds
            // it in the map.
            release(std::move(controller));
        }
        std::vector<SharedFuture<>> waits;
        for (const auto& [serial, wait] : *m_retirements)
            waits.push_back(wait);
        m_disposeFuture = shareTask(bindingDisposeWait(std::move(waits)));
    }
    const SharedFuture<> disposing = *m_disposeFuture;
    co_await disposing.settled();
}

} // namespace pelican
