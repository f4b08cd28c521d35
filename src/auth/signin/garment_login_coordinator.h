#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/identity/customer_enterprise_option.h"
#include "protocol/identity/customer_session.h"
#include "protocol/identity/customer_tenant.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pelican {

class CustomerApiException;
class CustomerUserCenterClient;

enum class GarmentLoginPhase {
    Idle,
    Authenticating,
    AwaitingEnterprise,
    AwaitingTenant,
    SelectingTenant,
    Selected,
};

/// The session switched to the chosen tenant.
struct GarmentLoginSelected {
    CustomerSession session;
    CustomerTenant tenant;
};
/// The enterprise page must be shown; the choices are the coordinator's `enterpriseOptions`.
struct GarmentEnterpriseSelectionRequired { };
/// The account-set page must be shown; the sets are the tenants of `selectedEnterprise`.
struct GarmentTenantSelectionRequired { };

using GarmentLoginResult = std::variant<GarmentLoginSelected, GarmentEnterpriseSelectionRequired,
    GarmentTenantSelectionRequired>;

/// The five user-centre operations the coordinator calls.
struct GarmentLoginOperations {
    std::function<Task<>(QString mobile)> sendCaptcha;
    std::function<Task<CustomerSession>(QString mobile, QString captcha)> login;
    std::function<Task<QList<CustomerTenant>>(CustomerSession session)> accessibleTenants;
    std::function<Task<CustomerSession>(CustomerSession session, qint64 tenantId)> selectTenant;
    std::function<Task<>(CustomerSession session)> logout;
};

/// The garment sign-in at the user centre: code login, choice of an enterprise and, for a Sable
/// enterprise with several account sets, of an account set. Each operation moves the epoch and
/// acts only while it is still current: a dropped operation answers none, and a user-centre
/// session that arrives too late is logged out. Failures are `CustomerApiException` (the
/// state shows them in `error`); other errors pass through. UI thread only.
class GarmentLoginCoordinator : public ControllerBase {
    Q_OBJECT
public:
    /// Over `client`'s operations; the client must outlive every running operation.
    explicit GarmentLoginCoordinator(
        std::shared_ptr<CustomerUserCenterClient> client, QObject* parent = nullptr);
    explicit GarmentLoginCoordinator(GarmentLoginOperations operations, QObject* parent = nullptr);
    static std::unique_ptr<GarmentLoginCoordinator> withOperations(
        GarmentLoginOperations operations);
    ~GarmentLoginCoordinator() override;

    GarmentLoginPhase phase() const { return m_phase; }
    const std::optional<CustomerSession>& session() const { return m_session; }
    /// Accessible tenants of supported products from the last successful load.
    const QList<CustomerTenant>& tenants() const { return m_tenants; }
    const QList<CustomerEnterpriseOption>& enterpriseOptions() const { return m_options; }
    const std::optional<CustomerEnterpriseOption>& selectedEnterprise() const
    {
        return m_selectedEnterprise;
    }
    /// The last failure to show.
    const std::shared_ptr<const CustomerApiException>& error() const { return m_error; }

    Task<> sendCaptcha(QString mobile);
    /// Logs out an earlier session, signs in and loads the enterprises; one available option
    /// continues by itself.
    Task<std::optional<GarmentLoginResult>> login(QString mobile, QString captcha);
    /// After a failed enterprise load (phase `AwaitingEnterprise`, a session).
    Task<std::optional<GarmentLoginResult>> retryAccessibleTenants();
    Task<std::optional<GarmentLoginResult>> selectEnterprise(CustomerEnterpriseOption option);
    Task<std::optional<GarmentLoginSelected>> selectTenant(CustomerTenant tenant);
    /// Back to `Idle`; an earlier session is logged out (failures ignored).
    Task<> reset();
    void dispose() override;

private:
    using Ops = std::shared_ptr<const GarmentLoginOperations>;
    using Result = std::optional<GarmentLoginResult>;

    Task<Result> loadEnterprises(LifeToken epoch, CustomerSession session);
    Task<Result> continueEnterprise(LifeToken epoch, CustomerEnterpriseOption option);
    Task<std::optional<GarmentLoginSelected>> selectTenantOf(LifeToken epoch,
        GarmentLoginPhase fallBack, CustomerSession session, CustomerTenant tenant);
    static Task<> bestEffortLogout(Ops ops, CustomerSession session);
    /// Moves the epoch and gives the token of the new one.
    LifeToken nextEpoch();
    void clearSelection();
    void setError(const CustomerApiException& error);

    Ops m_ops;
    GarmentLoginPhase m_phase = GarmentLoginPhase::Idle;
    std::optional<CustomerSession> m_session;
    QList<CustomerTenant> m_tenants;
    QList<CustomerEnterpriseOption> m_options;
    std::optional<CustomerEnterpriseOption> m_selectedEnterprise;
    std::shared_ptr<const CustomerApiException> m_error;
};

} // namespace pelican
