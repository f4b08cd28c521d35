/*
 * Drives the garment sign-in pages: a choice goes to the login coordinator, and a resulting
 * selection is activated at once or, for a Birch tenant, first gets its shops loaded. Activation
 * adapts the session, begins a provider transition, waits for its teardown and then calls the home
 * page's sign-in hook. The steps share one page state, whose busy marks turn away a second choice
 * of the same kind. Shop loads, cancels and most clearings raise the shop epoch, so work that
 * captured an older value finds itself overtaken. After a wait, coroutines test their own copy of
 * the alive flag before they touch members.
 */
#include "state/identity/garment_sign_in_controller.h"

#include "auth/signin/business_auth_exception.h"
#include "auth/signin/customer_api_exception.h"
#include "auth/signin/customer_user_center_client.h"
#include "auth/signin/garment_provider_session_adapter.h"
#include "state/identity/identity_coordinator.h"

using namespace Qt::StringLiterals;

namespace pelican {

BusinessAuthException mapCustomerLoginException(const CustomerApiException& error)
{
    return error.toSignInFailure();
}

namespace {

// Tells whether the selection held by the page is still the one an activation was started for.
bool sameSelection(const GarmentLoginSelected& a, const GarmentLoginSelected& b)
{
    return a.session == b.session && a.tenant == b.tenant;
}

bool isBirch(const CustomerTenant& tenant)
{
    return tenant.businessProduct() == CustomerBusinessProduct::BirchDiary;
}

} // namespace

GarmentSignInController::GarmentSignInController(GarmentSignInInputs host)
    : m_host(std::move(host))
{
}

// Suspended coroutines share this flag; once it is false they end without touching the destroyed
// controller.
GarmentSignInController::~GarmentSignInController()
{
    *m_alive = false;
}

// Reads the flag through `this`, so after a wait a caller must first test its own copy.
bool GarmentSignInController::mounted() const
{
    return *m_alive && (!m_host.mounted || m_host.mounted());
}

void GarmentSignInController::rebuild()
{
    if (mounted() && m_host.rebuild)
        m_host.rebuild();
}

// Raising the epoch outdates shop loads and activations under way. `cancel` passes false because
// it has raised the epoch before its own wait.
void GarmentSignInController::clearShopState(bool advanceEpoch)
{
    if (advanceEpoch)
        ++m_shopEpoch;
    m_state.shopSelection.reset();
    m_state.shops.clear();
    m_state.selectedShop.reset();
    m_state.shopsLoading = false;
    m_state.shopError.reset();
    m_state.activatingShopKey.reset();
}

// Unlike `cancel`, this neither resets the login coordinator nor rebuilds the page.
void GarmentSignInController::resetPageState()
{
    m_state.error.reset();
    m_state.retryingEnterprises = false;
    m_state.selectingEnterpriseKey.reset();
    m_state.selectingTenantId.reset();
    clearShopState();
}

Task<> GarmentSignInController::sendCaptcha(QString phone)
{
    try {
        auto send = m_host.coordinator->sendCaptcha(std::move(phone));
        co_await std::move(send);
    } catch (const CustomerApiException& e) {
        throw mapCustomerLoginException(e);
    }
}

Task<> GarmentSignInController::login(QString phone, QString code)
{
    const auto alive = m_alive;
    std::optional<GarmentLoginResult> result;
    // Kept until after the handler, where the alive flag and the coordinator's phase decide
    // whether the failure is dropped, thrown or shown on the page.
    std::optional<BusinessAuthException> failure;
    try {
        auto run = m_host.coordinator->login(std::move(phone), std::move(code));
        result = co_await std::move(run);
    } catch (const CustomerApiException& e) {
        failure = mapCustomerLoginException(e);
    }
    if (!*alive)
        co_return;
    if (failure) {
        // The automatic entry into the only enterprise failed: the enterprise page tells it.
        if (m_host.coordinator->phase() != GarmentLoginPhase::AwaitingEnterprise)
            throw *failure;
        m_state.error = failure->message();
        rebuild();
        co_return;
    }
    // A result of another kind than a selection ends the call with the page state unchanged.
    if (result)
        if (const auto* selected = std::get_if<GarmentLoginSelected>(&*result)) {
            auto handle = handleSelected(*selected);
            co_await std::move(handle);
        }
}

Task<> GarmentSignInController::retryEnterprises()
{
    if (m_state.retryingEnterprises)
        co_return;
    m_state.retryingEnterprises = true;
    m_state.error.reset();
    rebuild();
    // The lambda captures nothing and takes the controller as a parameter: parameters live in the
    // coroutine frame, while captures would die with the closure at the end of this statement.
    auto retry = [](GarmentSignInController* self) -> Task<> {
        auto answer = self->m_host.coordinator->retryAccessibleTenants();
        auto follow = self->followResult(std::move(answer));
        co_await std::move(follow);
    }(this);
    // With false, a `BusinessAuthException` goes on to the caller; the enterprise and account-set
    // steps show it on the page instead.
    auto run = runStep(std::move(retry), false, [this] { m_state.retryingEnterprises = false; });
    co_await std::move(run);
}

Task<> GarmentSignInController::selectEnterprise(CustomerEnterpriseOption option)
{
    if (m_state.selectingEnterpriseKey)
        co_return;
    m_state.selectingEnterpriseKey = option.stableKey();
    m_state.error.reset();
    // Raises the epoch before the request, so a shop load begun for an earlier choice can no
    // longer fill the page.
    clearShopState();
    rebuild();
    auto select = [](GarmentSignInController* self, CustomerEnterpriseOption option) -> Task<> {
        auto answer = self->m_host.coordinator->selectEnterprise(std::move(option));
        auto follow = self->followResult(std::move(answer));
        co_await std::move(follow);
    }(this, std::move(option));
    auto run = runStep(std::move(select), true, [this] { m_state.selectingEnterpriseKey.reset(); });
    co_await std::move(run);
}

Task<> GarmentSignInController::selectTenant(CustomerTenant tenant)
{
    if (m_state.selectingTenantId)
        co_return;
    m_state.selectingTenantId = tenant.id;
    m_state.error.reset();
    clearShopState();
    rebuild();
    // `self` may be gone after the wait, so the flag travels along as a parameter and is tested
    // before `self` is used again.
    auto select = [](GarmentSignInController* self, CustomerTenant tenant, std::shared_ptr<bool> alive) -> Task<> {
        auto answer = self->m_host.coordinator->selectTenant(std::move(tenant));
        const std::optional<GarmentLoginSelected> selected = co_await std::move(answer);
        if (*alive && selected) {
            auto handle = self->handleSelected(*selected);
            co_await std::move(handle);
        }
    }(this, std::move(tenant), m_alive);
    auto run = runStep(std::move(select), true, [this] { m_state.selectingTenantId.reset(); });
    co_await std::move(run);
}

Task<> GarmentSignInController::followResult(Task<std::optional<GarmentLoginResult>> answer)
{
    const auto alive = m_alive;
    const std::optional<GarmentLoginResult> result = co_await std::move(answer);
    if (*alive && result)
        if (const auto* selected = std::get_if<GarmentLoginSelected>(&*result)) {
            auto handle = handleSelected(*selected);
            co_await std::move(handle);
        }
}

// Works in a fixed order: the error is stored, `settle` ends the busy state, one rebuild draws
// both, and an unexpected failure is rethrown last, so that it cannot leave a mounted page busy.
Task<> GarmentSignInController::runStep(Task<> step, bool showsSignInErrors, std::function<void()> settle)
{
    const auto alive = m_alive;
    std::exception_ptr other;
    try {
        co_await std::move(step);
    } catch (const CustomerApiException& e) {
        if (*alive && mounted())
            m_state.error = mapCustomerLoginException(e).message();
    } catch (const BusinessAuthException& e) {
        if (!showsSignInErrors)
            other = std::current_exception();
        else if (*alive && mounted())
            m_state.error = e.message();
    } catch (...) {
        other = std::current_exception();
    }
    if (*alive && mounted()) {
        settle();
        rebuild();
    }
    if (other)
        std::rethrow_exception(other);
}

Task<> GarmentSignInController::handleSelected(GarmentLoginSelected selected)
{
    if (isBirch(selected.tenant)) {
        auto load = loadShops(std::move(selected));
        co_await std::move(load);
        co_return;
    }
    // Without an epoch the activation is not tied to a shop list, so `activationCurrent` tests
    // just the alive flag for it.
    auto activation = activate(std::move(selected), std::nullopt);
    co_await std::move(activation);
}

Task<> GarmentSignInController::reloadShops()
{
    if (!m_state.shopSelection)
        co_return;
    auto load = loadShops(*m_state.shopSelection);
    co_await std::move(load);
}

Task<> GarmentSignInController::loadShops(GarmentLoginSelected selected)
{
    const auto alive = m_alive;
    // Each load takes a number of its own. If one runs as 4 and a second starts, the counter is 5;
    // the first then finds 5 instead of 4 and returns without touching the page.
    const quint64 epoch = ++m_shopEpoch;
    if (mounted()) {
        m_state.shopSelection = selected;
        m_state.shops.clear();
        m_state.selectedShop.reset();
        m_state.shopsLoading = true;
        m_state.shopError.reset();
        m_state.activatingShopKey.reset();
        rebuild();
    }
    const auto current = [&] { return *alive && mounted() && m_shopEpoch == epoch; };
    // A handler may not contain `co_await`, so the cancel is remembered here and run after the try
    // block.
    bool expired = false;
    try {
        auto fetch = m_host.userCenter->currentUserShops(selected.session);
        // Deduplicated before the count below, since the count decides between automatic entry and
        // a choice.
        const QList<CustomerShop> shops = deduplicateCustomerShops(co_await std::move(fetch));
        if (!current())
            co_return;
        m_state.shops = shops;
        m_state.shopsLoading = false;
        // No shop gives an error, one is entered at once, and two or more wait for `selectShop`.
        m_state.shopError = shops.isEmpty() ? std::optional<QString>(u"当前手机号未被授权任何门店"_s) : std::nullopt;
        // Marked before the activation because `activate` reads the shop from the page state; the
        // key also makes `selectShop` refuse another choice meanwhile.
        if (shops.size() == 1) {
            m_state.selectedShop = shops.front();
            m_state.activatingShopKey = shops.front().stableKey();
        }
        rebuild();
        if (shops.size() == 1) {
            // Runs inside the try block, so a sign-in failure of the automatic entry reaches the
            // handler below and is shown as a shop error.
            auto activation = activate(selected, epoch);
            co_await std::move(activation);
        }
    } catch (const CustomerApiException& e) {
        // A failure of an overtaken load is dropped, as the page now shows something newer.
        if (!current())
            co_return;
        if (e.kind() == CustomerApiFailureKind::Unauthorized) {
            expired = true;
        } else {
            m_state.shopsLoading = false;
            m_state.shopError = u"门店加载失败，请稍后重试"_s;
            rebuild();
        }
    } catch (const BusinessAuthException& e) {
        if (!current())
            co_return;
        // The shop can be chosen again.
        m_state.selectedShop.reset();
        m_state.activatingShopKey.reset();
        m_state.shopsLoading = false;
        m_state.shopError = e.message();
        rebuild();
    }
    // An expired user-centre session starts the garment sign-in over.
    if (expired) {
        auto cancelling = cancel();
        co_await std::move(cancelling);
    }
}

Task<> GarmentSignInController::selectShop(CustomerShop shop)
{
    // Needs a held selection, and lets one activation run at a time.
    if (!m_state.shopSelection || m_state.activatingShopKey)
        co_return;
    const auto alive = m_alive;
    const GarmentLoginSelected selection = *m_state.shopSelection;
    // Read, not raised: the choice belongs to the shop list on screen, and a newer load or a
    // clearing outdates it.
    const quint64 epoch = m_shopEpoch;
    // Must be set before `activate`, which takes the Birch shop from the page state and not from a
    // parameter.
    m_state.selectedShop = shop;
    m_state.activatingShopKey = shop.stableKey();
    m_state.shopError.reset();
    rebuild();
    std::exception_ptr other;
    try {
        auto activation = activate(selection, epoch);
        co_await std::move(activation);
    } catch (const BusinessAuthException& e) {
        if (*alive && mounted())
            m_state.shopError = e.message();
    } catch (...) {
        other = std::current_exception();
    }
    // A completed entry has already cleared the selection in `activate`, so this frees the page
    // after one that failed or stopped early. A different selection held by now keeps its own
    // marks.
    if (*alive && mounted() && m_state.shopSelection && sameSelection(*m_state.shopSelection, selection)) {
        m_state.selectedShop.reset();
        m_state.activatingShopKey.reset();
        rebuild();
    }
    if (other)
        std::rethrow_exception(other);
}

// With an epoch, the page must be mounted, the counter unchanged and the same selection held. An
// activation begun at 3 is stale once `cancel` has made it 4.
bool GarmentSignInController::activationCurrent(
    const GarmentLoginSelected& selected, std::optional<quint64> shopEpoch) const
{
    if (!*m_alive)
        return false;
    if (!shopEpoch)
        return true;
    return mounted() && m_shopEpoch == *shopEpoch && m_state.shopSelection
        && sameSelection(*m_state.shopSelection, selected);
}

Task<> GarmentSignInController::activate(GarmentLoginSelected selected, std::optional<quint64> shopEpoch)
{
    // Tested before the transition below, which withdraws the present identity; an overtaken
    // activation must not cause that.
    if (!activationCurrent(selected, shopEpoch))
        co_return;
    const auto alive = m_alive;
    std::optional<CustomerShop> shop;
    if (isBirch(selected.tenant))
        shop = m_state.selectedShop;
    // Comes before the transition, so an exception from the adapter leaves the present identity in
    // place.
    const GarmentProviderSessionReady ready = m_host.adapter->adapt(selected.session, shop, selected.tenant);
    // Copies the adapter's outcome into the common type; `ready` keeps its own, from which the
    // provider code is read next.
    BusinessLoginOutcome outcome = std::visit([](const auto& o) { return BusinessLoginOutcome(o); }, ready.outcome);
    const BusinessProviderCode code = std::visit([](const auto& o) { return o.providerCode(); }, ready.outcome);
    IdentityCoordinator* identity = m_host.identity;
    const ProviderIdentityTransition transition = identity->beginProviderTransition(code);
    // The teardown ends by clearing identity fields, so a login started earlier could lose what it
    // had installed.
    co_await transition.teardown.settled();
    // Also handed to the sign-in hook, which can repeat the test after its own waits.
    const auto still = [this, alive, identity, lease = transition.lease, selected, shopEpoch] {
        return *alive && identity->providerLeaseGuard().isCurrent(lease) && activationCurrent(selected, shopEpoch);
    };
    if (!still())
        co_return;
    auto login = m_host.loginSuccess(std::move(outcome), transition.lease, still);
    co_await std::move(login);
    // `still` does not look at the page when there is no shop epoch, hence the separate `mounted`
    // test.
    if (!*alive || !mounted() || !still())
        co_return;
    const auto& context = identity->providerRuntimeContext();
    // Clears the shop step once the runtime context belongs to this provider. If the hook returned
    // without installing it, the shops stay on the page.
    if (context && context->providerCode() == code) {
        clearShopState();
        rebuild();
    }
}

Task<> GarmentSignInController::cancel()
{
    const auto alive = m_alive;
    // Raised before the wait, so shop loads and shop activations are already outdated while the
    // coordinator resets.
    ++m_shopEpoch;
    auto reset = m_host.coordinator->reset();
    co_await std::move(reset);
    if (!*alive || !mounted())
        co_return;
    m_state.error.reset();
    m_state.selectingEnterpriseKey.reset();
    m_state.selectingTenantId.reset();
    m_state.retryingEnterprises = false;
    clearShopState(false);
    rebuild();
}

} // namespace pelican
