/*
 * Runs the garment sign-in as a state machine whose phase, session, choices and last error are
 * read by the UI after `notifyChanged`. `login` obtains a session and passes it to
 * `loadEnterprises`, which either waits for `selectEnterprise` or goes on through
 * `continueEnterprise` to `selectTenantOf`. Public operations take a new epoch, which makes those
 * still running stale. After a `co_await` the token is checked before a member is touched; token
 * and operations live in the coroutine frame for this reason. New steps must keep that order.
 */
#include "auth/signin/garment_login_coordinator.h"

#include "auth/signin/customer_api_exception.h"
#include "auth/signin/customer_user_center_client.h"
#include "core/errors.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Each lambda shares ownership of the client, so the client lives as long as the operations do.
// The initialisers are positional and must follow the field order of `GarmentLoginOperations`.
GarmentLoginOperations garmentOperationsOf(std::shared_ptr<CustomerUserCenterClient> client)
{
    return {
        [client](QString mobile) { return client->sendCaptcha(std::move(mobile)); },
        [client](QString mobile, QString captcha) {
            return client->login(std::move(mobile), std::move(captcha));
        },
        [client](CustomerSession session) { return client->accessibleTenants(std::move(session)); },
        [client](CustomerSession session, qint64 tenantId) {
            return client->selectTenant(std::move(session), tenantId);
        },
        [client](CustomerSession session) { return client->logout(std::move(session)); },
    };
}

// Thrown before a new epoch is taken, so a call in the wrong phase or with an unknown choice
// leaves state and running operations untouched.
[[noreturn]] void garmentPreconditionFailed()
{
    throw CustomerApiException(CustomerApiFailureKind::UnsupportedBusinessProduct);
}

} // namespace

GarmentLoginCoordinator::GarmentLoginCoordinator(
    std::shared_ptr<CustomerUserCenterClient> client, QObject* parent)
    : GarmentLoginCoordinator(garmentOperationsOf(std::move(client)), parent)
{
}

// The operations sit behind a shared pointer so that a coroutine can hold its own reference across
// a suspension.
GarmentLoginCoordinator::GarmentLoginCoordinator(GarmentLoginOperations operations, QObject* parent)
    : ControllerBase(parent)
    , m_ops(std::make_shared<const GarmentLoginOperations>(std::move(operations)))
{
}

std::unique_ptr<GarmentLoginCoordinator> GarmentLoginCoordinator::withOperations(
    GarmentLoginOperations operations)
{
    return std::make_unique<GarmentLoginCoordinator>(std::move(operations));
}

GarmentLoginCoordinator::~GarmentLoginCoordinator() = default;

// The bump must come first: a token taken before it would be stale at once.
LifeToken GarmentLoginCoordinator::nextEpoch()
{
    bumpGeneration();
    return token();
}

// Leaves the phase alone and sends no notification; the caller sets the phase and then notifies,
// so observers see one consistent change.
void GarmentLoginCoordinator::clearSelection()
{
    m_error.reset();
    m_session.reset();
    m_selectedEnterprise.reset();
    m_tenants.clear();
    m_options.clear();
}

void GarmentLoginCoordinator::setError(const CustomerApiException& error)
{
    m_error = std::make_shared<const CustomerApiException>(error);
}

// The generation moves before the base class disposes, so suspended operations find their token
// stale when they resume. The guard makes repeated calls harmless.
void GarmentLoginCoordinator::dispose()
{
    if (isDisposed())
        return;
    bumpGeneration();
    ControllerBase::dispose();
}

// Static and given its own copies, so it doesn't depend on the coordinator's members while it
// waits. It catches everything because a failed logout must not change the outcome of the
// operation that asked for it; only the exception's type name is logged.
Task<> GarmentLoginCoordinator::bestEffortLogout(Ops ops, CustomerSession session)
{
    try {
        co_await ops->logout(std::move(session));
    } catch (...) {
        Log::w(u"auth"_s, u"user centre logout ignored error="_s + currentExceptionTypeName());
    }
}

Task<> GarmentLoginCoordinator::sendCaptcha(QString mobile)
{
    const LifeToken epoch = nextEpoch();
    const Ops ops = m_ops;
    m_error.reset();
    notifyChanged();
    try {
        co_await ops->sendCaptcha(std::move(mobile));
    } catch (const CustomerApiException& error) {
        // A failure of a superseded request ends quietly, because showing it would overwrite the
        // error state of the newer operation.
        if (!epoch.isCurrent())
            co_return;
        setError(error);
        notifyChanged();
        throw;
    }
    if (epoch.isCurrent())
        notifyChanged();
}

Task<GarmentLoginCoordinator::Result> GarmentLoginCoordinator::login(
    QString mobile, QString captcha)
{
    const LifeToken epoch = nextEpoch();
    const Ops ops = m_ops;
    // Copied before `clearSelection` wipes `m_session`; otherwise the earlier session could no
    // longer be logged out.
    const auto previous = m_session;
    clearSelection();
    m_phase = GarmentLoginPhase::Authenticating;
    notifyChanged();
    if (previous) {
        co_await bestEffortLogout(ops, *previous);
        // Another operation may have started during the logout, and then the sign-in must not be
        // sent at all.
        if (!epoch.isCurrent())
            co_return std::nullopt;
    }
    std::optional<CustomerSession> session;
    try {
        session = co_await ops->login(std::move(mobile), std::move(captcha));
    } catch (const CustomerApiException& error) {
        if (!epoch.isCurrent())
            co_return std::nullopt;
        clearSelection();
        setError(error);
        m_phase = GarmentLoginPhase::Idle;
        notifyChanged();
        throw;
    }
    // The sign-in succeeded but was superseded, so nobody will hold this session; it is logged out
    // instead of being left open.
    if (!epoch.isCurrent()) {
        co_await bestEffortLogout(ops, *session);
        co_return std::nullopt;
    }
    // Stored before the enterprises are loaded, as the following steps and a later retry read it
    // from here.
    m_session = session;
    co_return co_await loadEnterprises(epoch, *session);
}

// A failed load doesn't throw, unlike a failed `login` call. It keeps the session, records the
// error and answers that a selection is required, so the enterprise page can show the error and
// offer `retryAccessibleTenants`.
Task<GarmentLoginCoordinator::Result> GarmentLoginCoordinator::loadEnterprises(
    LifeToken epoch, CustomerSession session)
{
    const Ops ops = m_ops;
    QList<CustomerTenant> all;
    try {
        all = co_await ops->accessibleTenants(session);
    } catch (const CustomerApiException& error) {
        if (!epoch.isCurrent())
            co_return std::nullopt;
        m_session = session;
        m_tenants.clear();
        m_options.clear();
        m_selectedEnterprise.reset();
        setError(error);
        m_phase = GarmentLoginPhase::AwaitingEnterprise;
        notifyChanged();
        co_return GarmentEnterpriseSelectionRequired {};
    }
    if (!epoch.isCurrent()) {
        co_await bestEffortLogout(ops, session);
        co_return std::nullopt;
    }
    m_tenants.clear();
    // Filtering comes before grouping, so the options are built only from tenants that support
    // this sign-in.
    for (const CustomerTenant& tenant : all) {
        if (tenant.supportsCustomerLogin())
            m_tenants.append(tenant);
    }
    m_options = customerEnterpriseOptions(m_tenants);
    m_selectedEnterprise.reset();
    m_error.reset();
    // Only a single available option skips the page. No options, one unavailable option or two
    // options all wait in `AwaitingEnterprise`.
    if (m_options.size() == 1 && m_options.first().enterprise.bizTenantAvailable) {
        m_selectedEnterprise = m_options.first();
        co_return co_await continueEnterprise(epoch, m_options.first());
    }
    m_phase = GarmentLoginPhase::AwaitingEnterprise;
    notifyChanged();
    co_return GarmentEnterpriseSelectionRequired {};
}

// Needs `m_session` to be set and the option to hold at least one tenant. A Sable option with
// three account sets stops in `AwaitingTenant`; with one set, or for another product, the first
// tenant is selected directly.
Task<GarmentLoginCoordinator::Result> GarmentLoginCoordinator::continueEnterprise(
    LifeToken epoch, CustomerEnterpriseOption option)
{
    if (option.product == CustomerBusinessProduct::SableWholesale && option.tenants.size() > 1) {
        m_phase = GarmentLoginPhase::AwaitingTenant;
        notifyChanged();
        co_return GarmentTenantSelectionRequired {};
    }
    auto selected = co_await selectTenantOf(
        epoch, GarmentLoginPhase::AwaitingEnterprise, *m_session, option.tenants.first());
    if (!selected)
        co_return std::nullopt;
    co_return GarmentLoginResult(std::move(*selected));
}

Task<GarmentLoginCoordinator::Result> GarmentLoginCoordinator::retryAccessibleTenants()
{
    if (m_phase != GarmentLoginPhase::AwaitingEnterprise || !m_session)
        garmentPreconditionFailed();
    const LifeToken epoch = nextEpoch();
    m_error.reset();
    notifyChanged();
    co_return co_await loadEnterprises(epoch, *m_session);
}

Task<GarmentLoginCoordinator::Result> GarmentLoginCoordinator::selectEnterprise(
    CustomerEnterpriseOption option)
{
    // The caller's option serves only as a key. Work goes on with the stored one, so an outdated
    // copy can't bring in tenants that are no longer offered.
    const QString key = option.stableKey();
    const CustomerEnterpriseOption* stored = nullptr;
    for (const CustomerEnterpriseOption& candidate : m_options) {
        if (candidate.stableKey() == key) {
            stored = &candidate;
            break;
        }
    }
    if (m_phase != GarmentLoginPhase::AwaitingEnterprise || !m_session || !stored
        || !stored->enterprise.bizTenantAvailable)
        garmentPreconditionFailed();
    // `stored` points into `m_options`, which a later operation may clear while this one is
    // suspended, hence the copy.
    const CustomerEnterpriseOption chosen = *stored;
    const LifeToken epoch = nextEpoch();
    m_selectedEnterprise = chosen;
    m_error.reset();
    co_return co_await continueEnterprise(epoch, chosen);
}

Task<std::optional<GarmentLoginSelected>> GarmentLoginCoordinator::selectTenant(
    CustomerTenant tenant)
{
    const CustomerTenant* match = nullptr;
    if (m_phase == GarmentLoginPhase::AwaitingTenant && m_session && m_selectedEnterprise
        && m_selectedEnterprise->product == CustomerBusinessProduct::SableWholesale) {
        for (const CustomerTenant& candidate : m_selectedEnterprise->tenants) {
            // The match is by id, but support and availability are read from the stored candidate,
            // not from the argument.
            if (candidate.id == tenant.id && candidate.supportsCustomerLogin()
                && candidate.enterprise.bizTenantAvailable) {
                match = &candidate;
                break;
            }
        }
    }
    if (!match)
        garmentPreconditionFailed();
    const CustomerTenant chosen = *match;
    const LifeToken epoch = nextEpoch();
    co_return co_await selectTenantOf(epoch, GarmentLoginPhase::AwaitingTenant, *m_session, chosen);
}

// `fallBack` is the phase to return to on failure, so the person lands on the page the choice came
// from and can try again. The old session stays stored in that case.
Task<std::optional<GarmentLoginSelected>> GarmentLoginCoordinator::selectTenantOf(
    LifeToken epoch, GarmentLoginPhase fallBack, CustomerSession session, CustomerTenant tenant)
{
    const Ops ops = m_ops;
    m_error.reset();
    m_phase = GarmentLoginPhase::SelectingTenant;
    notifyChanged();
    std::optional<CustomerSession> selected;
    try {
        selected = co_await ops->selectTenant(session, tenant.id);
    } catch (const CustomerApiException& error) {
        if (!epoch.isCurrent())
            co_return std::nullopt;
        setError(error);
        m_phase = fallBack;
        notifyChanged();
        throw;
    }
    if (!epoch.isCurrent()) {
        co_await bestEffortLogout(ops, *selected);
        co_return std::nullopt;
    }
    // Replaces the session from the sign-in, so a later `reset` or `login` logs out the switched
    // one.
    m_session = selected;
    m_phase = GarmentLoginPhase::Selected;
    notifyChanged();
    co_return GarmentLoginSelected { *selected, std::move(tenant) };
}

// State is cleared and announced before the logout is awaited, so the UI is back at `Idle` without
// waiting for the network. The token is dropped because no member is touched afterwards.
Task<> GarmentLoginCoordinator::reset()
{
    nextEpoch();
    const Ops ops = m_ops;
    const auto previous = m_session;
    clearSelection();
    m_phase = GarmentLoginPhase::Idle;
    notifyChanged();
    if (previous)
        co_await bestEffortLogout(ops, *previous);
}

} // namespace pelican
