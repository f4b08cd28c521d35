#pragma once

#include "auth/identity/birch_business_session.h"
#include "auth/identity/business_provider_code.h"
#include "auth/identity/provider_build_config.h"
#include "auth/identity/sable_business_session.h"
#include "state/artifact/artifact_access.h"
#include "state/assistant/assistant_session_guard.h"
#include "state/report/report_workspace_gateway.h"
#include "state/artifact/session_guarded_artifact_access.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// What the assistant of one principal and provider session works through.
struct AssistantProviderBinding {
    /// The session-guarded back end.
    std::shared_ptr<AssistantService> service;
    /// The provider's artifact access behind the same session test.
    std::shared_ptr<SessionGuardedArtifactAccess> artifactAccess;
    /// True for `crm` when `crm` is allowed.
    bool reportsEnabled = false;
};

/// Picks and builds, for one signed-in provider session, the back end (wrapped in its session
/// guard), the artifact access and the report gateway.
class ProviderAssistantServiceFactory {
public:
    using BeaconServiceMaker = std::function<std::shared_ptr<AssistantService>()>;
    using SableServiceMaker
        = std::function<std::shared_ptr<AssistantService>(const SableBusinessSession&)>;
    using BirchServiceMaker
        = std::function<std::shared_ptr<AssistantService>(const BirchBusinessSession&)>;
    using ArtifactAccessMaker = std::function<std::shared_ptr<ArtifactAccess>()>;
    using ReportGatewayMaker = std::function<std::shared_ptr<ReportWorkspaceGateway>()>;

    ProviderAssistantServiceFactory(PelicanProviderBuildConfig buildConfig,
        BeaconServiceMaker beaconServiceMaker, SableServiceMaker sableServiceMaker,
        BirchServiceMaker birchServiceMaker, ArtifactAccessMaker artifactAccessMaker = {},
        ReportGatewayMaker reportGatewayMaker = {});

    /// Selection is allowed, or `provider` is the fixed one.
    bool isAllowed(BusinessProviderCode provider) const;

    /// A working binding in every case: a provider not allowed, or Sable or Birch without its
    /// session, answers (unavailable, not retriable) and has no artifacts.
    AssistantProviderBinding createBinding(AssistantSessionTest sessionTest,
        AssistantSessionCleanup sessionCleanup, BusinessProviderCode provider,
        std::optional<SableBusinessSession> sableSession,
        std::optional<BirchBusinessSession> birchSession) const;

    /// The `crm` gateway of the maker when allowed, else the unavailable one.
    std::shared_ptr<ReportWorkspaceGateway> createReportGateway(BusinessProviderCode provider) const;

    /// The same factory with the `crm` makers replaced (the capability assembly's binding).
    ProviderAssistantServiceFactory withCrmMakers(BeaconServiceMaker beaconServiceMaker,
        ArtifactAccessMaker artifactAccessMaker, ReportGatewayMaker reportGatewayMaker) const;

private:
    std::shared_ptr<AssistantService> buildService(const AssistantSessionTest& sessionTest,
        const AssistantSessionCleanup& sessionCleanup, BusinessProviderCode provider,
        const std::optional<SableBusinessSession>& sableSession,
        const std::optional<BirchBusinessSession>& birchSession) const;

    PelicanProviderBuildConfig m_buildConfig;
    BeaconServiceMaker m_beaconServiceMaker;
    SableServiceMaker m_sableServiceMaker;
    BirchServiceMaker m_birchServiceMaker;
    ArtifactAccessMaker m_artifactAccessMaker;
    ReportGatewayMaker m_reportGatewayMaker;
};

} // namespace pelican
