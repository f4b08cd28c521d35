/*
 * Builds the three sign-in choice pages, for enterprises, account sets and shops, on top of
 * ChoicePageFrame. Each page stores its inputs by value, and setInputs replaces them and rebuilds
 * the whole body, so the widgets in the body carry no state from one input set to the next. Clicks
 * run through lambdas that look up the callback in m_inputs at the time of the click, which means
 * the newest one is used. The shop page also remembers its grid and tiles, because a resize moves
 * the same tiles between one and two columns without a rebuild.
 */
#include "ui/signin/customer_choice_pages.h"

#include "protocol/identity/customer_business_product.h"
#include "ui/kit/style/theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// A callback the host left out does nothing.
template <typename F, typename... A>
void callIfSet(const F& f, A&&... args)
{
    // Calling an empty std::function throws std::bad_function_call, so the test has to come first.
    if (f)
        f(std::forward<A>(args)...);
}

QWidget* productHeader(CustomerBusinessProduct product, QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(u"customer-product-header-"_s + QString::number(bizProductType(product)));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(2, 8, 0, 0);
    row->setSpacing(8);
    row->addWidget(choiceGlyphLabel(product == CustomerBusinessProduct::BirchDiary ? ChoiceGlyph::Shop : ChoiceGlyph::Box,
        18, theme().colors.secondaryText, header));
    auto* name = new QLabel(label(product), header);
    name->setFont(theme().font(14, 600));
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, theme().colors.secondaryText);
    name->setPalette(palette);
    row->addWidget(name, 1);
    return header;
}

} // namespace

QString customerEnterpriseKey(const CustomerEnterpriseOption& option)
{
    return u"customer-enterprise-"_s + option.stableKey();
}

QString customerTenantKey(qint64 id) { return u"customer-tenant-"_s + QString::number(id); }

QString customerShopKey(const CustomerShop& shop) { return u"customer-shop-"_s + shop.bizUnitId + u'-' + shop.shopId; }

CustomerEnterpriseSelectionPage::CustomerEnterpriseSelectionPage(
    CustomerEnterpriseSelectionInputs inputs, QWidget* parent)
    : ChoicePageFrame(u"选择企业"_s, 860, u"customer-enterprise-logout"_s, parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(u"customer-enterprise-page"_s);
    // Connected once here and not in rebuild(): the logout button belongs to the frame's bar,
    // which clearBody() leaves alone, and a second connection would report each tap twice.
    connect(this, &ChoicePageFrame::logoutTapped, this, [this] { callIfSet(m_inputs.onLogout); });
    rebuild();
}

void CustomerEnterpriseSelectionPage::setInputs(CustomerEnterpriseSelectionInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

void CustomerEnterpriseSelectionPage::rebuild()
{
    const auto& in = m_inputs;
    // selectingKey is tested for presence, not content, so any key that is set, even an empty one,
    // blocks logout.
    logoutButton()->setEnabled(!in.loading && !in.selectingKey);
    // New widgets are parented to the column's host, since clearBody() finds what to remove among
    // the direct children of that widget.
    QVBoxLayout* column = clearBody();
    QWidget* host = column->parentWidget();
    const auto retry = [this] { callIfSet(m_inputs.onRetry); };
    // Loading wins over an error while there are no options. Once there are options they stay
    // listed during a reload, only disabled.
    if (in.options.isEmpty()) {
        if (in.loading) {
            column->addWidget(choiceLoadingState({}, host));
        } else {
            // This branch uses errorText only as a flag and shows a fixed sentence. The text
            // itself appears further down, when there are options to list.
            const QString text = in.errorText ? u"企业信息加载失败，业务功能暂不可用"_s : u"当前账号没有可用企业"_s;
            column->addWidget(choiceBlockingState(
                ChoiceGlyph::Building, text, u"重新加载企业"_s, u"customer-enterprise-retry"_s, retry, host));
        }
        centreBody(true);
        return;
    }
    column->addWidget(choiceHeading(u"选择要进入的企业"_s, false, host));
    column->addWidget(choiceHeading(u"选择企业后，鹈鹕会按业务需要继续选择门店或账套"_s, true, host));
    const bool anyUnavailable = std::any_of(in.options.begin(), in.options.end(),
        [](const CustomerEnterpriseOption& o) { return !o.enterprise.bizTenantAvailable; });
    // One unavailable enterprise is enough to offer the reload, even without an error.
    if (anyUnavailable || in.errorText) {
        auto* button = new ChoiceActionButton(ChoiceGlyph::Refresh, u"重新加载企业"_s, true, host);
        button->setObjectName(u"customer-enterprise-retry"_s);
        // setBusy() only swaps the glyph for a spinner, so the button has to be disabled
        // separately to stop a second reload.
        button->setBusy(in.loading);
        button->setEnabled(!in.loading);
        connect(button, &QAbstractButton::clicked, this, retry);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    if (in.errorText)
        column->addWidget(choiceErrorBox(*in.errorText, u"customer-enterprise-error"_s, host));
    // One pass per product groups the tiles and keeps the input order inside each group. Sable S1,
    // Birch B1, Sable S2 come out as Birch header, B1, Sable header, S1, S2. A product without
    // options gets no header, and a product missing from this list would get no tiles.
    for (const CustomerBusinessProduct product : { CustomerBusinessProduct::BirchDiary, CustomerBusinessProduct::SableWholesale }) {
        bool headed = false;
        for (const CustomerEnterpriseOption& option : in.options) {
            if (option.product != product)
                continue;
            if (!headed)
                column->addWidget(productHeader(product, host));
            headed = true;
            const bool available = option.enterprise.bizTenantAvailable;
            ChoiceTile::Look look;
            look.glyph = available ? ChoiceGlyph::Building : ChoiceGlyph::Lock;
            look.title = option.label();
            look.subtitle = available ? label(product) + u" · 企业编号 "_s + option.enterprise.sn
                                      : u"企业业务地址未配置，暂不可用"_s;
            // Comparing an empty optional with a key gives false, so no tile spins while nothing
            // is being selected.
            look.spinning = in.selectingKey == option.stableKey();
            if (!available && !look.spinning)
                look.trailingText = u"不可用"_s;
            look.dimmed = !available;
            auto* tile = new ChoiceTile(std::move(look), host);
            tile->setObjectName(customerEnterpriseKey(option));
            tile->setEnabled(!in.loading && !in.selectingKey && available);
            // The option is captured by copy, so the tile does not depend on m_inputs.options,
            // which the next setInputs() replaces.
            connect(tile, &QAbstractButton::clicked, this, [this, option] { callIfSet(m_inputs.onSelect, option); });
            column->addWidget(tile);
        }
    }
    centreBody(false);
}

CustomerTenantSelectionPage::CustomerTenantSelectionPage(CustomerTenantSelectionInputs inputs, QWidget* parent)
    : ChoicePageFrame(u"选择账套"_s, 760, u"customer-tenant-logout"_s, parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(u"customer-tenant-page"_s);
    connect(this, &ChoicePageFrame::logoutTapped, this, [this] { callIfSet(m_inputs.onLogout); });
    rebuild();
}

void CustomerTenantSelectionPage::setInputs(CustomerTenantSelectionInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

// There is no loading or empty state here: without tenants the page shows just the headings and,
// if set, the error box.
void CustomerTenantSelectionPage::rebuild()
{
    const auto& in = m_inputs;
    // Tests whether an id is present, so a tenant with id 0 also counts as a running selection.
    logoutButton()->setEnabled(!in.selectingTenantId);
    QVBoxLayout* column = clearBody();
    QWidget* host = column->parentWidget();
    column->addWidget(choiceHeading(in.title, false, host));
    column->addWidget(choiceHeading(u"请选择本次要进入的黑貂账套"_s, true, host));
    if (in.errorText)
        column->addWidget(choiceErrorBox(*in.errorText, u"customer-tenant-error"_s, host));
    for (const CustomerTenant& tenant : in.tenants) {
        ChoiceTile::Look look;
        look.glyph = ChoiceGlyph::Box;
        look.title = tenant.label();
        look.spinning = in.selectingTenantId == tenant.id;
        auto* tile = new ChoiceTile(std::move(look), host);
        tile->setObjectName(customerTenantKey(tenant.id));
        tile->setEnabled(!in.selectingTenantId);
        connect(tile, &QAbstractButton::clicked, this, [this, tenant] { callIfSet(m_inputs.onSelect, tenant); });
        column->addWidget(tile);
    }
    centreBody(false);
}

CustomerShopSelectionPage::CustomerShopSelectionPage(CustomerShopSelectionInputs inputs, QWidget* parent)
    : ChoicePageFrame(u"选择门店"_s, 960, u"customer-shop-logout"_s, parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(u"customer-shop-page"_s);
    connect(this, &ChoicePageFrame::logoutTapped, this, [this] { callIfSet(m_inputs.onLogout); });
    rebuild();
}

void CustomerShopSelectionPage::setInputs(CustomerShopSelectionInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

void CustomerShopSelectionPage::rebuild()
{
    const auto& in = m_inputs;
    logoutButton()->setEnabled(!in.loading && !in.selectingKey);
    QVBoxLayout* column = clearBody();
    QWidget* host = column->parentWidget();
    // clearBody() has just detached the old grid and queued its deletion, so the pointers to it
    // and its tiles must go before the early return below. Zero columns is a value columnsFor()
    // cannot return, which forces placeTiles() to lay out the new tiles.
    m_grid = nullptr;
    m_gridLayout = nullptr;
    m_tiles.clear();
    m_columns = 0;
    const auto reload = [this] { callIfSet(m_inputs.onReload); };
    // Unlike the enterprise page, a reload here replaces the shops already listed with the loading
    // state.
    if (in.loading || in.shops.isEmpty()) {
        if (in.loading) {
            column->addWidget(choiceLoadingState(u"正在加载授权门店…"_s, host));
        } else {
            column->addWidget(choiceBlockingState(ChoiceGlyph::Shop, in.errorText.value_or(u"当前手机号未被授权任何门店"_s),
                u"重新加载"_s, u"customer-shop-retry"_s, reload, host));
        }
        centreBody(true);
        return;
    }
    column->addWidget(choiceHeading(in.title, false, host));
    column->addWidget(choiceHeading(u"请选择本次要进入的门店"_s, true, host));
    if (in.errorText) {
        auto* banner = new QWidget(host);
        banner->setObjectName(u"customer-shop-error"_s);
        banner->setAttribute(Qt::WA_StyledBackground);
        // The id selector limits the border and background to the banner, so the labels inside do
        // not get their own.
        banner->setStyleSheet(u"#customer-shop-error{background:#FDECEA;border:1px solid #D93025;border-radius:12px;}"_s);
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(choiceGlyphLabel(ChoiceGlyph::Error, 18, QColor(0xD93025), banner), 0, Qt::AlignTop);
        auto* text = new QLabel(*in.errorText, banner);
        text->setWordWrap(true);
        text->setFont(theme().font(14));
        text->setStyleSheet(u"color:#B3261E;"_s);
        row->addWidget(text, 1);
        column->addWidget(banner);
    }
    m_grid = new QWidget(host);
    m_grid->setObjectName(u"customer-shop-grid"_s);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(kGap);
    for (const CustomerShop& shop : in.shops) {
        ChoiceTile::Look look;
        look.glyph = ChoiceGlyph::Shop;
        look.title = shop.shopName;
        look.subtitle = shop.businessUnitLabel();
        // The spinning tile is matched by stableKey(), which is separate from the object name made
        // by customerShopKey().
        look.spinning = in.selectingKey == shop.stableKey();
        auto* tile = new ChoiceTile(std::move(look), m_grid);
        tile->setObjectName(customerShopKey(shop));
        tile->setEnabled(!in.selectingKey);
        connect(tile, &QAbstractButton::clicked, this, [this, shop] { callIfSet(m_inputs.onSelect, shop); });
        m_tiles.push_back(tile);
    }
    // The column count depends on the grid's own width, so the page watches the grid's resize
    // events instead of its own.
    m_grid->installEventFilter(this);
    placeTiles();
    column->addWidget(m_grid);
    centreBody(false);
}

// Places the tiles for the current width. A new child widget already reports a default size, so a
// positive width alone proves nothing; WA_Resized tells whether a size was really set.
void CustomerShopSelectionPage::placeTiles()
{
    // Before the first layout the grid's width is unknown; the column width stands in for it.
    const int width = m_grid->width() > 0 && m_grid->testAttribute(Qt::WA_Resized) ? m_grid->width()
                                                                                  : m_grid->parentWidget()->width();
    const int columns = columnsFor(width);
    // Most resizes stop here: going from 900 to 800 px keeps two columns, while 720 to 719 px
    // drops to one.
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (ChoiceTile* tile : m_tiles)
        m_gridLayout->removeWidget(tile);
    // With one column the second gets stretch 0, otherwise it would go on claiming half of the
    // width while empty.
    for (int c = 0; c < 2; ++c)
        m_gridLayout->setColumnStretch(c, c < columns ? 1 : 0);
    // Fills row by row: tile 3 lands in row 1, column 1 with two columns, and in row 3, column 0
    // with one.
    for (int i = 0; i < m_tiles.size(); ++i)
        m_gridLayout->addWidget(m_tiles[i], i / columns, i % columns);
}

bool CustomerShopSelectionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::Resize)
        placeTiles();
    return ChoicePageFrame::eventFilter(watched, event);
}

} // namespace pelican
