/*
 * Builds an assistant controller for one principal and ties what it uses to the provider lease
 * current at that moment. Controller creation takes the lease, binds the provider's services,
 * replaces the report gateway, then joins history, optional remote sync and timeouts in a
 * repository. For CRM it also supplies a loader that obtains Beacon hub transports from service
 * tickets or stored credentials. Closures handed out share an alive flag and carry copies of the
 * lease or epoch, so work belonging to an earlier identity stops without effect.
 */
#include "assembly/home_assistant.h"

#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/tokens/hub_ticket.h"
#include "core/errors.h"
#include "net/assistant/sable_ai_v3_api_client.h"
#include "net/assistant/sable_assistant_remote_history.h"
#include "net/beacon/beacon_hub_client.h"
#include "state/assistant/assistant_capability_assembly.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_repository.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/assistant/provider_assistant_service_factory.h"
#include "state/identity/identity_coordinator.h"

using namespace Qt::StringLiterals;

namespace pelican {

QList<AssistantPrompt> builtInAssistantPrompts()
{
    using Tier = AssistantPromptTier;
    return {
        { u"weekly_assortment_adjustment"_s, u"货盘调整"_s, u"根据最近一周的数据，帮我分析下我们的货盘应该怎么调整？"_s, Tier::Primary },
        { u"priority_customers"_s, u"优质客户"_s, u"帮我找到我疏忽的应该特别关注的优质客户清单"_s, Tier::Primary },
        { u"employee_service_issues"_s, u"员工分析"_s, u"通过微信服务记录，帮我分析下我的员工目前存在哪些问题"_s, Tier::Primary },
        { u"monthly_sales_trend"_s, u"销售趋势"_s, u"本月销售额是多少？同比、环比分别如何？"_s, Tier::More },
        { u"declining_stores"_s, u"门店表现"_s, u"哪些门店销售下滑最明显？主要原因是什么？"_s, Tier::More },
        { u"product_sell_through"_s, u"畅滞销款"_s, u"哪些款是畅销款和滞销款？库存分别还有多少？"_s, Tier::More },
        { u"inventory_risk"_s, u"库存风险"_s, u"当前有哪些缺货或库存积压风险？建议怎么处理？"_s, Tier::More },
    };
}

namespace {

// Gives the staff id as decimal text, so 42 becomes "42", and nothing when the profile or its
// staff id is missing. The transport factory uses it both to record the id and to compare it
// later, which keeps the two forms equal.
std::optional<QString> staffIdOf(const std::optional<Me>& me)
{
    if (!me || !me->principal.staffId)
        return std::nullopt;
    const QString id = QString::number(*me->principal.staffId);
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// Returns the session only when the login outcome held by the context is of the requested type.
// Asking for several outcome types is therefore harmless: at most one of them yields a session.
template<typename Outcome>
std::optional<decltype(Outcome::session)> sessionOf(const std::optional<ProviderRuntimeContext>& context)
{
    if (!context)
        return std::nullopt;
    if (const auto* outcome = std::get_if<Outcome>(&context->outcome()))
        return outcome->session;
    return std::nullopt;
}

// Values only: the loader's closure may go while this runs.
using BeaconTransportPtr = std::shared_ptr<BeaconHubTransport>;

Task<BeaconTransportPtr> loadCrmBeaconTransport(std::shared_ptr<bool> alive,
    IdentityCoordinator* coordinator, BeaconHubCredentialStore* credentials, std::function<bool()> identityCheck,
    bool hasAppSession, QString staffId, bool forceRefresh)
{
    // The alive flag comes first because the identity check and coordinator may be used only while
    // the wiring exists. Failure yields a null transport, not an exception.
    if (!*alive || !identityCheck())
        co_return BeaconTransportPtr();
    // Service tokens take precedence over stored credentials. The same ticket provider that
    // fetches the first ticket is also given to the client.
    if (auto tokens = coordinator->serviceTokens()) {
        BeaconHubTicketProvider tickets = beaconHubTicketProvider(identityCheck, tokens);
        auto fetch = tickets(forceRefresh);
        const std::optional<BeaconHubTicket> ticket = co_await std::move(fetch);
        // The identity may change during any wait, so it is tested again before the ticket is
        // turned into a credential, and again before a client is made.
        if (!ticket || !*alive || !identityCheck())
            co_return BeaconTransportPtr();
        auto make = credentials->fromServiceTicket(staffId, ticket->token);
        const std::optional<BeaconHubCredential> credential = co_await std::move(make);
        if (!credential || !*alive || !identityCheck())
            co_return BeaconTransportPtr();
        co_return BeaconTransportPtr(std::make_shared<BeaconHubClient>(*credential, tickets));
    }
    // An app session without service tokens gets no transport; it does not fall back to the stored
    // credentials below.
    if (hasAppSession)
        co_return BeaconTransportPtr();
    auto load = credentials->loadOrBootstrap(staffId);
    const std::optional<BeaconHubCredential> credential = co_await std::move(load);
    if (!credential || !*alive)
        co_return BeaconTransportPtr();
    co_return BeaconTransportPtr(std::make_shared<BeaconHubClient>(*credential));
}

Task<> expireAssistantSession(
    std::shared_ptr<bool> alive, IdentityCoordinator* coordinator, ProviderRuntimeLease lease, AssistantErrorKind kind)
{
    // A refusal can arrive after a new sign-in. Comparing the lease keeps a late error of the old
    // session from clearing the new identity.
    if (!*alive || !coordinator || !coordinator->providerLeaseGuard().isCurrent(lease))
        co_return;
    // Forbidden keeps its own reason; every other error kind is reported as unauthorized.
    const auto reason = kind == AssistantErrorKind::Forbidden ? AssistantIdentityLossReason::VantorForbidden
                                                              : AssistantIdentityLossReason::VantorUnauthorized;
    auto clear = coordinator->clearIdentity(std::move(lease), reason);
    co_await std::move(clear);
}

} // namespace

HomeAssistantWiring::HomeAssistantWiring(HomeAssistantInputs host)
    : m_host(std::move(host))
{
}

// Closures given to controllers and transports may outlive this object. They share the flag, so
// from here on they report not current or do nothing.
HomeAssistantWiring::~HomeAssistantWiring()
{
    *m_alive = false;
}

void HomeAssistantWiring::closeReportGateway()
{
    // The member is emptied before close runs, so a repeated or nested call finds nothing left to
    // close.
    if (auto gateway = std::exchange(m_reportGateway, nullptr))
        gateway->close();
}

std::shared_ptr<AssistantController> HomeAssistantWiring::makeController(
    const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns)
{
    IdentityCoordinator* coordinator = m_host.identity;
    // Read once and copied into the closures below, which binds this controller to this lease; a
    // later lease needs a new controller.
    const std::optional<ProviderRuntimeLease> lease
        = coordinator ? coordinator->providerLeaseGuard().current() : std::nullopt;
    if (!lease || !m_host.services)
        throw StateError(u"Assistant cannot bind without a provider lease"_s);
    const BusinessProviderCode provider = lease->providerCode();
    const auto alive = m_alive;
    // The alive flag must be tested before the coordinator is touched, because that pointer is
    // promised to outlive only the wiring.
    AssistantSessionTest leaseCheck = [alive, coordinator, lease = *lease] {
        return *alive && coordinator->providerLeaseGuard().isCurrent(lease);
    };
    const auto& context = coordinator->providerRuntimeContext();
    const auto sable = sessionOf<SableBusinessLoginOutcome>(context);
    const auto birch = sessionOf<BirchBusinessLoginOutcome>(context);

    // Stays empty for providers other than CRM, and also for a CRM identity without a staff id.
    SharedBeaconHubConnection::Loader transports;
    if (provider == BusinessProviderCode::Crm)
        transports = makeCrmBeaconTransportFactory(identity);
    const ProviderAssistantServiceFactory services
        = m_host.capabilities->bind(*m_host.services, std::move(transports), leaseCheck, provider);

    // The old gateway is closed only after the lease test and binding have succeeded, so a failure
    // there leaves it in place. If creating the new one throws, the member stays null.
    closeReportGateway();
    m_reportGateway = services.createReportGateway(provider);

    AssistantSessionCleanup expired = [alive, coordinator, lease = *lease](AssistantErrorKind kind) {
        return expireAssistantSession(alive, coordinator, lease, kind);
    };
    AssistantProviderBinding binding = services.createBinding(leaseCheck, std::move(expired), provider, sable, birch);

    auto history = std::make_shared<JsonAssistantHistoryStore>(ns);
    AssistantRemoteHistorySync sync;
    // Remote sync needs both the Sable provider and its login session; otherwise the repository
    // receives an empty function.
    if (provider == BusinessProviderCode::Sable && sable)
        sync = SableAssistantRemoteHistory(*sable, SableAiV3ApiClient(m_host.sableAiUrl)).syncFunction();
    auto repository = std::make_shared<AssistantRepository>(binding.service, binding.reportsEnabled,
        m_host.activities, std::move(history), AssistantRepository::responseTimeoutMsFor(provider),
        binding.artifactAccess, std::move(sync));
    return std::make_shared<AssistantController>(std::move(repository), ns.principal(), provider, m_host.activities);
}

SharedBeaconHubConnection::Loader HomeAssistantWiring::makeCrmBeaconTransportFactory(
    const AssistantPrincipalIdentity& identity)
{
    const std::optional<QString> staffId = staffIdOf(identity.crmIdentity());
    if (!staffId)
        return {};
    IdentityCoordinator* coordinator = m_host.identity;
    BeaconHubCredentialStore* credentials = m_host.beaconCredentials;
    // The epoch and staff id are fixed when the factory is made. If the epoch moves from 7 to 8,
    // loads from this factory return null even when the same staff member signs in again.
    const quint64 epoch = coordinator->identityEpoch();
    const bool hasAppSession = identity.hasAppSession();
    const auto alive = m_alive;
    auto identityCheck = [alive, coordinator, epoch, staffId = *staffId] {
        return *alive && coordinator->identityEpoch() == epoch && staffIdOf(coordinator->me()) == staffId;
    };
    return [alive, coordinator, credentials, identityCheck, hasAppSession, staffId = *staffId](bool forceRefresh) {
        return loadCrmBeaconTransport(alive, coordinator, credentials, identityCheck, hasAppSession, staffId, forceRefresh);
    };
}

Task<> HomeAssistantWiring::onSessionExpired(ProviderRuntimeLease lease, AssistantErrorKind kind)
{
    // Passes the flag by value and uses the same helper as the controller's cleanup, so the
    // running task does not depend on this object.
    return expireAssistantSession(m_alive, m_host.identity, std::move(lease), kind);
}

} // namespace pelican
