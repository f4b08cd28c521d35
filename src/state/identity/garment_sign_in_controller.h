#pragma once

#include "auth/identity/business_login_outcome.h"
#include "auth/signin/garment_login_coordinator.h"
#include "core/required.h"
#include "core/task.h"
#include "protocol/identity/customer_enterprise_option.h"
#include "protocol/identity/customer_shop.h"
#include "protocol/identity/customer_tenant.h"
#include "state/identity/provider_runtime_lease.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class BusinessAuthException;
class CustomerApiException;
class CustomerUserCenterClient;
class GarmentProviderSessionAdapter;
class IdentityCoordinator;

/// The sign-in failure the person sees for a failure of the garment user centre.
BusinessAuthException mapCustomerLoginException(const CustomerApiException& error);

/// What the enterprise, account-set and shop pages show of the garment sign-in.
struct GarmentPageState {
    std::optional<QString> error;
    bool retryingEnterprises = false;
    std::optional<QString> selectingEnterpriseKey;
    std::optional<qint64> selectingTenantId;
    /// A Birch selection waiting for its shop.
    std::optional<GarmentLoginSelected> shopSelection;
    QList<CustomerShop> shops;
    std::optional<CustomerShop> selectedShop;
    bool shopsLoading = false;
    std::optional<QString> shopError;
    std::optional<QString> activatingShopKey;
};

/// What the garment sign-in reads of the home page; the pointers outlive it.
struct GarmentSignInInputs {
    Required<GarmentLoginCoordinator*> coordinator;
    Required<std::shared_ptr<CustomerUserCenterClient>> userCenter;
    Required<const GarmentProviderSessionAdapter*> adapter;
    Required<IdentityCoordinator*> identity;
    /// None: always mounted.
    std::function<bool()> mounted {};
    /// Rebuilds the page (only called while mounted); none: nothing is rebuilt.
    std::function<void()> rebuild {};
    /// The home page's sign-in hook.
    Required<std::function<Task<>(BusinessLoginOutcome, ProviderRuntimeLease, std::function<bool()>)>> loginSuccess;
};

/// The garment sign-in behind the sign-in pages: forwards the person's choices to the
/// coordinator, keeps the page state of the enterprise, account-set and shop steps, and turns
/// the final selection into a provider sign-in. The shop epoch makes overtaken shop loads and
/// activations end without effect. UI thread.
class GarmentSignInController {
public:
    explicit GarmentSignInController(GarmentSignInInputs host);
    ~GarmentSignInController();
    GarmentSignInController(const GarmentSignInController&) = delete;
    GarmentSignInController& operator=(const GarmentSignInController&) = delete;

    const GarmentPageState& state() const { return m_state; }
    quint64 shopEpoch() const { return m_shopEpoch; }

    /// Both fail with the mapped `BusinessAuthException` the sign-in page shows.
    Task<> sendCaptcha(QString phone);
    Task<> login(QString phone, QString code);
    Task<> retryEnterprises();
    Task<> selectEnterprise(CustomerEnterpriseOption option);
    Task<> selectTenant(CustomerTenant tenant);
    Task<> selectShop(CustomerShop shop);
    /// Loads the shops of the held selection again.
    Task<> reloadShops();
    Task<> cancel();
    /// A tab change: the page state starts over.
    void resetPageState();

private:
    bool mounted() const;
    void rebuild();
    void clearShopState(bool advanceEpoch = true);
    Task<> handleSelected(GarmentLoginSelected selected);
    /// Goes on with the selection a step answered, if any.
    Task<> followResult(Task<std::optional<GarmentLoginResult>> answer);
    /// Runs one selection step: customer-centre failures, and sign-in failures where the step
    /// shows them, become the page's error; `settle` ends the step's busy state on screen.
    Task<> runStep(Task<> step, bool showsSignInErrors, std::function<void()> settle);
    Task<> loadShops(GarmentLoginSelected selected);
    Task<> activate(GarmentLoginSelected selected, std::optional<quint64> shopEpoch);
    bool activationCurrent(const GarmentLoginSelected& selected, std::optional<quint64> shopEpoch) const;

    GarmentSignInInputs m_host;
    GarmentPageState m_state;
    quint64 m_shopEpoch = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelican
