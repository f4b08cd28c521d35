#pragma once

#include "auth/identity/business_provider_code.h"
#include "auth/identity/provider_build_config.h"
#include "core/life_guard.h"
#include "core/required.h"
#include "core/task.h"
#include "state/identity/identity_coordinator.h"

#include <functional>
#include <optional>
#include <variant>

namespace pelican {

/// What the provider bootstrap last reported.
enum class ProviderBootstrapState {
    ConfigError,
    Resolving,
    Authenticated,
    Unauthenticated,
};

/// Decides at start, and whenever the person picks a provider, which provider to resolve, and
/// reports each outcome; the newest resolution owns the screen. Holds no identity state itself.
class ProviderBootstrapCoordinator {
public:
    struct Inputs {
        Required<std::function<Task<ProviderSessionResolution>(BusinessProviderCode)>> resolveProviderSession;
        Required<std::function<Task<>(BusinessProviderCode)>> primeDefaultProvider;
        Required<std::function<Task<std::optional<BusinessProviderCode>>()>> loadRememberedProvider;
        Required<std::function<Task<>(BusinessProviderCode)>> rememberProvider;
        /// None: the outcomes are not told.
        std::function<void(ProviderBootstrapState)> onBootstrapStateChanged {};
    };

    ProviderBootstrapCoordinator(
        std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> buildConfig,
        Inputs callbacks);

    Task<> start();
    /// `StateError` "固定业务方包不提供业务方选择" unless the build lets the person choose.
    Task<> selectProvider(BusinessProviderCode code);

    quint64 generation() const { return m_generation; }

private:
    Task<> resolve(BusinessProviderCode code);
    void emitState(ProviderBootstrapState state);

    std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> m_config;
    Inputs m_callbacks;
    quint64 m_generation = 0;
    LifeGuard m_life;
};

} // namespace pelican
