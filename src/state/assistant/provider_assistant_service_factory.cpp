/*
 * Chooses the assistant service, artifact access and report gateway for a provider, and puts an
 * unavailable implementation wherever the provider is not allowed or a needed session, maker or
 * maker result is missing. `createBinding` gets its service from `buildService` and adds artifact
 * access, while `createReportGateway` is called separately and repeats the provider check. Nothing
 * is cached: each call runs the makers again.
 */
#include "state/assistant/provider_assistant_service_factory.h"

#include "state/assistant/provider_unavailable_assistant_service.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/report/unavailable_report_workspace_gateway.h"

namespace pelican {

namespace {

// Treats a maker that returned null like a provider without a service.
std::shared_ptr<AssistantService> orUnavailableService(std::shared_ptr<AssistantService> service)
{
    if (service)
        return service;
    return std::make_shared<ProviderUnavailableAssistantService>();
}

} // namespace

ProviderAssistantServiceFactory::ProviderAssistantServiceFactory(
    PelicanProviderBuildConfig buildConfig, BeaconServiceMaker beaconServiceMaker,
    SableServiceMaker sableServiceMaker, BirchServiceMaker birchServiceMaker,
    ArtifactAccessMaker artifactAccessMaker, ReportGatewayMaker reportGatewayMaker)
    : m_buildConfig(std::move(buildConfig))
    , m_beaconServiceMaker(std::move(beaconServiceMaker))
    , m_sableServiceMaker(std::move(sableServiceMaker))
    , m_birchServiceMaker(std::move(birchServiceMaker))
    , m_artifactAccessMaker(std::move(artifactAccessMaker))
    , m_reportGatewayMaker(std::move(reportGatewayMaker))
{
}

bool ProviderAssistantServiceFactory::isAllowed(BusinessProviderCode provider) const
{
    // The fixed provider matters only while selection is off. With `allowsSelection` false and
    // `fixedProvider` Birch, Birch passes while Crm and Sable do not.
    return m_buildConfig.allowsSelection || m_buildConfig.fixedProvider == provider;
}

std::shared_ptr<AssistantService> ProviderAssistantServiceFactory::buildService(
    const AssistantSessionTest& sessionTest, const AssistantSessionCleanup& sessionCleanup,
    BusinessProviderCode provider, const std::optional<SableBusinessSession>& sableSession,
    const std::optional<BirchBusinessSession>& birchSession) const
{
    // Returned without the session guard, so neither the session test nor the cleanup is used on
    // this path.
    if (!isAllowed(provider))
        return std::make_shared<ProviderUnavailableAssistantService>();
    switch (provider) {
    case BusinessProviderCode::Crm:
        // A missing maker gives null, which becomes the unavailable service inside the guard.
        // Sable and Birch without a maker instead leave the switch and get it unguarded.
        return guardAssistantSession(
            orUnavailableService(m_beaconServiceMaker ? m_beaconServiceMaker() : nullptr),
            sessionTest, sessionCleanup);
    case BusinessProviderCode::Sable:
        // Both are needed before the call below: the optional is dereferenced, and calling an
        // empty `std::function` throws.
        if (!sableSession || !m_sableServiceMaker)
            break;
        return guardAssistantSession(orUnavailableService(m_sableServiceMaker(*sableSession)),
            sessionTest, sessionCleanup, false);
    case BusinessProviderCode::Birch:
        // The last guard argument further down depends on the ids: "a" and "a" pass true, "a" and
        // "b" pass false. Sable passes a plain false.
        if (!birchSession || !m_birchServiceMaker)
            break;
        // A session from the SIM login carries one id twice; it never signs out on failures.
        return guardAssistantSession(orUnavailableService(m_birchServiceMaker(*birchSession)),
            sessionTest, sessionCleanup, birchSession->sessionId == birchSession->simSessionId);
    }
    // Reached by the `break`s above and by a provider value that has no case.
    return std::make_shared<ProviderUnavailableAssistantService>();
}

AssistantProviderBinding ProviderAssistantServiceFactory::createBinding(
    AssistantSessionTest sessionTest, AssistantSessionCleanup sessionCleanup,
    BusinessProviderCode provider, std::optional<SableBusinessSession> sableSession,
    std::optional<BirchBusinessSession> birchSession) const
{
    AssistantProviderBinding binding;
    binding.service
        = buildService(sessionTest, sessionCleanup, provider, sableSession, birchSession);
    // One test decides both the artifact access and `reportsEnabled`, so the two cannot disagree
    // about the provider.
    const bool crm = provider == BusinessProviderCode::Crm && isAllowed(provider);
    std::shared_ptr<ArtifactAccess> access;
    if (crm && m_artifactAccessMaker)
        access = m_artifactAccessMaker();
    // Covers another provider, a missing maker and a maker that returned null.
    if (!access)
        access = UnavailableArtifactAccess::instance();
    // The unavailable access is wrapped too, so `artifactAccess` is set for every provider.
    binding.artifactAccess
        = std::make_shared<SessionGuardedArtifactAccess>(std::move(access), sessionTest);
    // Tells only that Crm is allowed. Without a gateway maker it is still true, and
    // `createReportGateway` then returns the unavailable gateway.
    binding.reportsEnabled = crm;
    return binding;
}

std::shared_ptr<ReportWorkspaceGateway> ProviderAssistantServiceFactory::createReportGateway(
    BusinessProviderCode provider) const
{
    // A null gateway from the maker falls through to the unavailable one.
    if (provider == BusinessProviderCode::Crm && isAllowed(provider) && m_reportGatewayMaker) {
        if (auto gateway = m_reportGatewayMaker())
            return gateway;
    }
    return std::make_shared<UnavailableReportWorkspaceGateway>();
}

ProviderAssistantServiceFactory ProviderAssistantServiceFactory::withCrmMakers(
    BeaconServiceMaker beaconServiceMaker, ArtifactAccessMaker artifactAccessMaker,
    ReportGatewayMaker reportGatewayMaker) const
{
    // This factory stays as it is; the configuration and the Sable and Birch makers are copied. An
    // empty argument does not keep the old Crm maker but replaces it, which makes that part
    // unavailable.
    return ProviderAssistantServiceFactory(m_buildConfig, std::move(beaconServiceMaker),
        m_sableServiceMaker, m_birchServiceMaker, std::move(artifactAccessMaker),
        std::move(reportGatewayMaker));
}

} // namespace pelican
