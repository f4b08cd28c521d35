/*
 * Runs the choice of provider as a chain of awaited callbacks and reports each stage through one
 * state callback. `start` takes the fixed provider, then the remembered one, and otherwise primes
 * the CRM default and reports that nobody is signed in. `selectProvider` joins the same `resolve`
 * step. Each run takes a new number from `m_generation`, and a run whose number is no longer the
 * newest ends without reporting.
 */
#include "state/identity/provider_bootstrap_coordinator.h"

#include "core/errors.h"
#include "core/spawn.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ProviderBootstrapCoordinator::ProviderBootstrapCoordinator(
    std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> buildConfig,
    Inputs callbacks)
    : m_config(std::move(buildConfig))
    , m_callbacks(std::move(callbacks))
{
}

void ProviderBootstrapCoordinator::emitState(ProviderBootstrapState state)
{
    if (m_callbacks.onBootstrapStateChanged)
        m_callbacks.onBootstrapStateChanged(state);
}

Task<> ProviderBootstrapCoordinator::start()
{
    const auto* config = std::get_if<PelicanProviderBuildConfig>(&m_config);
    if (!config) {
        // Outdates a resolution still in flight, so its late answer can't replace the config
        // error.
        ++m_generation;
        emitState(ProviderBootstrapState::ConfigError);
        co_return;
    }
    if (!config->allowsSelection && config->fixedProvider) {
        co_await resolve(*config->fixedProvider);
        co_return;
    }
    // The coordinator may be destroyed during the await. The token tells so afterwards, and the
    // copied callbacks stay alive in the coroutine's own frame.
    const LifeToken life = m_life.token();
    const auto callbacks = m_callbacks;
    const std::optional<BusinessProviderCode> remembered = co_await callbacks.loadRememberedProvider();
    if (!life)
        co_return;
    if (remembered) {
        co_await resolve(*remembered);
        co_return;
    }
    const quint64 generation = ++m_generation;
    emitState(ProviderBootstrapState::Resolving);
    try {
        co_await callbacks.primeDefaultProvider(BusinessProviderCode::Crm);
    } catch (...) {
        // The sign-in page shows either way.
    }
    if (life && m_generation == generation)
        emitState(ProviderBootstrapState::Unauthenticated);
}

Task<> ProviderBootstrapCoordinator::selectProvider(BusinessProviderCode code)
{
    const auto* config = std::get_if<PelicanProviderBuildConfig>(&m_config);
    if (!config || !config->allowsSelection)
        throw StateError(u"固定业务方包不提供业务方选择"_s);
    // Saving the choice runs on its own; the resolution doesn't wait for it.
    spawn(m_callbacks.rememberProvider(code));
    co_await resolve(code);
}

Task<> ProviderBootstrapCoordinator::resolve(BusinessProviderCode code)
{
    const LifeToken life = m_life.token();
    const auto callbacks = m_callbacks;
    // If one pick takes generation 1 and a second pick takes 2, the first answer finds 1 != 2 and
    // is dropped, whichever arrives first.
    const quint64 generation = ++m_generation;
    emitState(ProviderBootstrapState::Resolving);
    ProviderSessionResolution resolution = ProviderSessionResolution::unauthenticatedFor(code);
    try {
        // A failed resolution counts as not signed in, so the screen never stays at Resolving
        // because of an exception.
        resolution = co_await callbacks.resolveProviderSession(code);
    } catch (...) {
        resolution = ProviderSessionResolution::unauthenticatedFor(code);
    }
    if (!life || m_generation != generation)
        co_return;
    // A session answered for another provider doesn't count as signed in.
    const bool authenticated = resolution.authenticated && resolution.providerCode == code;
    emitState(authenticated ? ProviderBootstrapState::Authenticated
                            : ProviderBootstrapState::Unauthenticated);
}

} // namespace pelican
