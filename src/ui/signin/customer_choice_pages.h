#pragma once

#include "protocol/identity/customer_enterprise_option.h"
#include "protocol/identity/customer_shop.h"
#include "ui/signin/customer_choice_parts.h"

#include <QList>

#include <functional>
#include <optional>

class QGridLayout;

namespace pelican {

/// "customer-enterprise-" + the option's stable key.
QString customerEnterpriseKey(const CustomerEnterpriseOption& option);
/// "customer-tenant-" + the id.
QString customerTenantKey(qint64 id);
/// "customer-shop-" + business unit id + "-" + shop id.
QString customerShopKey(const CustomerShop& shop);

struct CustomerEnterpriseSelectionInputs {
    QList<CustomerEnterpriseOption> options;
    bool loading = false;
    std::optional<QString> errorText;
    std::optional<QString> selectingKey;
    /// Absent: the tiles do nothing.
    std::function<void(CustomerEnterpriseOption)> onSelect {};
    /// Absent: the failure's retry does nothing.
    std::function<void()> onRetry {};
    /// Absent: "退出登录" does nothing.
    std::function<void()> onLogout {};
};

struct CustomerTenantSelectionInputs {
    QString title;
    QList<CustomerTenant> tenants;
    /// Absent: the tiles do nothing.
    std::function<void(CustomerTenant)> onSelect {};
    /// Absent: "退出登录" does nothing.
    std::function<void()> onLogout {};
    std::optional<QString> errorText;
    std::optional<qint64> selectingTenantId;
};

struct CustomerShopSelectionInputs {
    QString title;
    QList<CustomerShop> shops;
    bool loading = false;
    std::optional<QString> errorText;
    std::optional<QString> selectingKey;
    /// Absent: the tiles do nothing.
    std::function<void(CustomerShop)> onSelect {};
    /// Absent: the failure's reload does nothing.
    std::function<void()> onReload {};
    /// Absent: "退出登录" does nothing.
    std::function<void()> onLogout {};
};

/// "选择企业": the enterprises grouped by product, Birch diary first. Holds no state: the host
/// calls `setInputs` with each new phase of the garment sign-in.
class CustomerEnterpriseSelectionPage final : public ChoicePageFrame {
    Q_OBJECT
public:
    explicit CustomerEnterpriseSelectionPage(CustomerEnterpriseSelectionInputs inputs, QWidget* parent = nullptr);
    void setInputs(CustomerEnterpriseSelectionInputs inputs);

private:
    void rebuild();
    CustomerEnterpriseSelectionInputs m_inputs;
};

/// "选择账套": the account sets of the chosen enterprise, in order.
class CustomerTenantSelectionPage final : public ChoicePageFrame {
    Q_OBJECT
public:
    explicit CustomerTenantSelectionPage(CustomerTenantSelectionInputs inputs, QWidget* parent = nullptr);
    void setInputs(CustomerTenantSelectionInputs inputs);

private:
    void rebuild();
    CustomerTenantSelectionInputs m_inputs;
};

/// "选择门店": the authorised shops in a wrapping grid, two columns from 720 px of grid width.
class CustomerShopSelectionPage final : public ChoicePageFrame {
    Q_OBJECT
public:
    static constexpr int kTwoColumnWidth = 720;
    static constexpr int kGap = 12;

    explicit CustomerShopSelectionPage(CustomerShopSelectionInputs inputs, QWidget* parent = nullptr);
    void setInputs(CustomerShopSelectionInputs inputs);
    /// Columns of the grid at `width`.
    static int columnsFor(int width) { return width >= kTwoColumnWidth ? 2 : 1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void placeTiles();

    CustomerShopSelectionInputs m_inputs;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QList<ChoiceTile*> m_tiles;
    int m_columns = 0;
};

} // namespace pelican
