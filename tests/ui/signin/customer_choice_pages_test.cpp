/*
 * Checks the three pages on which a customer picks an enterprise, a tenant or a shop. Each page is
 * built from an inputs struct of data, state and callbacks, and setInputs replaces that struct
 * later. Tests find tiles and buttons by object name, compare the tiles with short key strings
 * that also carry their state, and log callbacks into a shared list to prove which clicks got
 * through. The last test renders typical states to the gallery.
 */
#include "ui/signin/customer_choice_pages.h"

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// The two forms differ in more than the flag: an available enterprise has an address and no
// reason, an unavailable one has no address but a reason code, which the page turns into the
// card's subtitle.
CustomerAccessibleEnterprise choiceEnterprise(const QString& sn, std::optional<QString> name, bool available)
{
    return available
        ? CustomerAccessibleEnterprise::make(sn, std::move(name), u"https://e.example/sable/"_s, true, std::nullopt)
        : CustomerAccessibleEnterprise::make(sn, std::move(name), std::nullopt, false, u"biz_tenant_url_missing"_s);
}

// Builds an option with a single tenant whose id comes from the enterprise number, so "11" gives
// 110. The number must be numeric, as toLongLong returns 0 for other text. Without a name the page
// has to make up a title from the number.
CustomerEnterpriseOption choiceOption(const QString& sn, CustomerBusinessProduct product, bool available = true,
    std::optional<QString> name = std::nullopt)
{
    const auto e = choiceEnterprise(sn, std::move(name), available);
    return CustomerEnterpriseOption::make(
        e, product, { CustomerTenant { sn.toLongLong() * 10, e, bizProductType(product), {}, {}, {} } });
}

// Shops differ only in unit, id and name. Unit and id together identify a shop: "5" and "1" give
// the key "5:1" and the tile name customer-shop-5-1.
CustomerShop choiceShop(const QString& unit, const QString& id, const QString& name)
{
    return { unit, u"杭州服饰有限公司"_s, u"杭州服饰"_s, id, name };
}

// Matches the whole label text, not a part of it, and skips labels hidden anywhere below the page.
bool showsText(const QWidget& page, const QString& text)
{
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&page) && label->text() == text)
            return true;
    }
    return false;
}

// Tiles in the order they stand on the page, top to bottom and left to right.
QList<ChoiceTile*> tilesInOrder(const QWidget& page)
{
    QList<ChoiceTile*> tiles;
    for (ChoiceTile* tile : page.findChildren<ChoiceTile*>()) {
        if (tile->isVisibleTo(&page))
            tiles.push_back(tile);
    }
    // findChildren follows the widget tree, which need not match the layout. Positions are mapped
    // to the page so that tiles with different parents can be compared, then ordered by y and,
    // within a row, by x.
    std::sort(tiles.begin(), tiles.end(), [&](ChoiceTile* a, ChoiceTile* b) {
        const QPoint pa = a->mapTo(&page, QPoint());
        const QPoint pb = b->mapTo(&page, QPoint());
        return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    return tiles;
}

// Puts name and state into one string, so a single comparison covers order, enabled state and
// spinner: a disabled tile with a spinner reads "customer-enterprise-2:11 off spin".
QStringList keysOf(const QList<ChoiceTile*>& tiles)
{
    QStringList keys;
    for (ChoiceTile* tile : tiles)
        keys << tile->objectName() + (tile->isEnabled() ? u""_s : u" off"_s) + (tile->showsSpinner() ? u" spin"_s : u""_s);
    return keys;
}

// Sizes and shows the page without a window on the screen, then runs pending events so that the
// layout is settled before positions or visibility are read.
template <typename Page>
void showPage(Page& page, int width, int height = 720)
{
    page.resize(width, height);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    test::drainEvents();
}

class CustomerChoicePagesTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    // The callbacks append here in the order they fire, so a click that must do nothing shows as a
    // missing entry.
    QStringList calls;
};

TEST_F(CustomerChoicePagesTest, EnterprisePageStates)
{
    const auto sable = choiceOption(u"11"_s, CustomerBusinessProduct::SableWholesale, true, u"杭州服饰"_s);
    const auto birch = choiceOption(u"22"_s, CustomerBusinessProduct::BirchDiary);
    const auto locked = choiceOption(u"33"_s, CustomerBusinessProduct::SableWholesale, false, u"宁波纺织"_s);
    // One row per page state: the inputs first, then what should be visible and enabled.
    struct Case {
        const char* name;
        QList<CustomerEnterpriseOption> options;
        bool loading;
        std::optional<QString> error;
        std::optional<QString> selecting;
        QStringList tiles;
        bool retryShown;
        bool retryEnabled;
        bool logoutEnabled;
        QString text;
    };
    // The options are given with sable first, yet the Birch diary tile is expected on top, so the
    // page sorts them itself. Entering one enterprise disables every tile and the logout, with the
    // spinner on the chosen tile only. Retry shows when a list is empty after loading, when an
    // error is set or when the only enterprise is unavailable.
    const std::vector<Case> cases {
        { "Birch diary first", { sable, birch }, false, {}, {}, { u"customer-enterprise-8:22"_s, u"customer-enterprise-2:11"_s },
            false, false, true, u"桦树日记"_s },
        { "only unavailable", { locked }, false, {}, {}, { u"customer-enterprise-2:33 off"_s }, true, true, true,
            u"选择要进入的企业"_s },
        { "entering one", { sable, birch }, false, {}, u"2:11"_s,
            { u"customer-enterprise-8:22 off"_s, u"customer-enterprise-2:11 off spin"_s }, false, false, false,
            u"选择企业后，鹈鹕会按业务需要继续选择门店或账套"_s },
        { "reloading with options", { sable }, true, u"企业列表加载失败"_s, {}, { u"customer-enterprise-2:11 off"_s }, true,
            false, false, u"企业列表加载失败"_s },
        { "first load", {}, true, {}, {}, {}, false, false, false, QString() },
        { "failed first load", {}, false, u"网络异常"_s, {}, {}, true, true, true, u"企业信息加载失败，业务功能暂不可用"_s },
        { "no enterprise", {}, false, {}, {}, {}, true, true, true, u"当前账号没有可用企业"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callbacks stay empty, as nothing is clicked in this test.
        CustomerEnterpriseSelectionInputs in { c.options, c.loading, c.error, c.selecting, {}, {}, {} };
        CustomerEnterpriseSelectionPage page(in);
        showPage(page, 900);
        EXPECT_EQ(keysOf(tilesInOrder(page)), c.tiles);
        auto* retry = page.findChild<ChoiceActionButton*>(u"customer-enterprise-retry"_s);
        // A retry button that is missing and one that exists but is hidden both count as not
        // shown.
        EXPECT_EQ(retry != nullptr && retry->isVisibleTo(&page), c.retryShown);
        if (retry && c.retryShown) {
            EXPECT_EQ(retry->isEnabled(), c.retryEnabled);
            // The button stays visible during a reload but is busy and disabled, as in the
            // "reloading with options" row.
            EXPECT_EQ(retry->isBusy(), c.loading);
        }
        EXPECT_EQ(page.logoutButton()->isEnabled(), c.logoutEnabled);
        // An empty text means that the row makes no claim about labels, as for the first load.
        if (!c.text.isEmpty()) {
            EXPECT_TRUE(showsText(page, c.text)) << c.text.toStdString();
        }
    }

    // The unavailable card: its reason, "不可用" and the dimmed look.
    CustomerEnterpriseSelectionPage page({ { birch, locked }, false, {}, {}, {}, {}, {} });
    showPage(page, 900);
    auto* dim = page.findChild<ChoiceTile*>(u"customer-enterprise-2:33"_s);
    ASSERT_NE(dim, nullptr);
    EXPECT_TRUE(dim->look().dimmed);
    EXPECT_EQ(dim->look().trailingText, u"不可用"_s);
    EXPECT_EQ(dim->look().subtitle, u"企业业务地址未配置，暂不可用"_s);
    EXPECT_EQ(page.findChild<ChoiceTile*>(u"customer-enterprise-8:22"_s)->look().subtitle, u"桦树日记 · 企业编号 22"_s);
    // This enterprise has no name, so its title is built from its number 22.
    EXPECT_EQ(page.findChild<ChoiceTile*>(u"customer-enterprise-8:22"_s)->look().title, u"企业 22"_s);
}

// Follows taps through to the callbacks, by mouse and by keyboard, and checks that the page still
// works after its inputs were replaced twice.
TEST_F(CustomerChoicePagesTest, EnterpriseTapsKeysAndRebuild)
{
    const auto sable = choiceOption(u"11"_s, CustomerBusinessProduct::SableWholesale, true, u"杭州服饰"_s);
    const auto locked = choiceOption(u"33"_s, CustomerBusinessProduct::SableWholesale, false);
    CustomerEnterpriseSelectionInputs in;
    in.options = { sable, locked };
    in.onSelect = [this](CustomerEnterpriseOption o) { calls << u"select "_s + o.stableKey(); };
    in.onRetry = [this] { calls << u"retry"_s; };
    in.onLogout = [this] { calls << u"logout"_s; };
    CustomerEnterpriseSelectionPage page(in);
    showPage(page, 700);

    // The unavailable tile ignores the click: the list below holds the entry from the Return key
    // alone.
    QTest::mouseClick(page.findChild<ChoiceTile*>(u"customer-enterprise-2:33"_s), Qt::LeftButton);
    auto* tile = page.findChild<ChoiceTile*>(u"customer-enterprise-2:11"_s);
    tile->setFocus();
    QTest::keyClick(tile, Qt::Key_Return);
    EXPECT_EQ(calls, QStringList { u"select 2:11"_s });

    // The host rebuilds the page while the tap is being handled.
    in.selectingKey = sable.stableKey();
    page.setInputs(in);
    test::drainEvents();
    // The tile is looked up again after setInputs instead of reusing the pointer from before,
    // since a rebuild may have replaced the widget.
    EXPECT_TRUE(page.findChild<ChoiceTile*>(u"customer-enterprise-2:11"_s)->showsSpinner());
    in.selectingKey.reset();
    page.setInputs(in);
    test::drainEvents();
    // Retry is on the page because one of the two options is unavailable, even though the other
    // can be entered.
    QTest::mouseClick(page.findChild<ChoiceActionButton*>(u"customer-enterprise-retry"_s), Qt::LeftButton);
    QTest::mouseClick(page.logoutButton(), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList { u"select 2:11"_s, u"retry"_s, u"logout"_s }));
    EXPECT_EQ(page.logoutButton()->objectName(), u"customer-enterprise-logout"_s);
}

TEST_F(CustomerChoicePagesTest, TenantPage)
{
    const auto e = choiceEnterprise(u"11"_s, u"杭州服饰"_s, true);
    // The two tenants carry their names in different fields. The second leaves the fifth empty, so
    // its title has to come from the last one.
    const QList<CustomerTenant> tenants { { 7, e, 2, {}, u"一号账套"_s, {} }, { 9, e, 2, {}, {}, u"二号"_s } };
    CustomerTenantSelectionInputs in;
    in.title = u"杭州服饰"_s;
    in.tenants = tenants;
    in.onSelect = [this](CustomerTenant t) { calls << u"select "_s + QString::number(t.id); };
    in.onLogout = [this] { calls << u"logout"_s; };
    CustomerTenantSelectionPage page(in);
    showPage(page, 700);
    EXPECT_EQ(keysOf(tilesInOrder(page)), (QStringList { u"customer-tenant-7"_s, u"customer-tenant-9"_s }));
    EXPECT_EQ(page.findChild<ChoiceTile*>(u"customer-tenant-9"_s)->look().title, u"二号"_s);
    EXPECT_TRUE(showsText(page, u"请选择本次要进入的黑貂账套"_s));
    QTest::mouseClick(page.findChild<ChoiceTile*>(u"customer-tenant-9"_s), Qt::LeftButton);

    // While tenant 9 is being entered, both tiles and the logout are blocked, and an error text
    // can stand on the page at the same time.
    in.selectingTenantId = 9;
    in.errorText = u"账套进入失败"_s;
    page.setInputs(in);
    test::drainEvents();
    EXPECT_EQ(keysOf(tilesInOrder(page)), (QStringList { u"customer-tenant-7 off"_s, u"customer-tenant-9 off spin"_s }));
    EXPECT_FALSE(page.logoutButton()->isEnabled());
    EXPECT_TRUE(showsText(page, u"账套进入失败"_s));
    // Neither this click nor the next may reach a callback; the final list has one select and one
    // logout, both from clicks made in the enabled state.
    QTest::mouseClick(page.findChild<ChoiceTile*>(u"customer-tenant-7"_s), Qt::LeftButton);
    QTest::mouseClick(page.logoutButton(), Qt::LeftButton);

    // With no tenants left the title stays and the logout works again, so the user is not stuck on
    // an empty page.
    in.tenants.clear();
    in.selectingTenantId.reset();
    in.errorText.reset();
    page.setInputs(in);
    test::drainEvents();
    EXPECT_TRUE(tilesInOrder(page).isEmpty());
    EXPECT_TRUE(showsText(page, u"杭州服饰"_s));
    QTest::mouseClick(page.logoutButton(), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList { u"select 9"_s, u"logout"_s }));
}

// Pins the width at which the shop grid changes from one column to two: 719 is still one, 720 is
// already two.
TEST_F(CustomerChoicePagesTest, ShopGridColumnsAt719And720)
{
    CustomerShopSelectionInputs in;
    in.title = u"杭州服饰"_s;
    in.shops = { choiceShop(u"5"_s, u"1"_s, u"西湖店"_s), choiceShop(u"5"_s, u"2"_s, u"滨江店"_s),
        choiceShop(u"6"_s, u"3"_s, u"萧山店"_s) };
    for (const int gridWidth : { 719, 720 }) {
        SCOPED_TRACE(gridWidth);
        CustomerShopSelectionPage page(in);
        // The page is 40 wider than the grid it contains, so a page of 759 gives a grid of 719.
        // The ASSERT on the grid's width guards this sum, on which the numbers below rest.
        showPage(page, gridWidth + 40);
        auto* grid = page.findChild<QWidget*>(u"customer-shop-grid"_s);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->width(), gridWidth);
        const auto tiles = tilesInOrder(page);
        EXPECT_EQ(keysOf(tiles), (QStringList { u"customer-shop-5-1"_s, u"customer-shop-5-2"_s, u"customer-shop-6-3"_s }));
        ASSERT_EQ(tiles.size(), 3);
        if (gridWidth == 720) {
            // Two columns share what the gap leaves: (720 - 12) / 2 = 354.
            EXPECT_EQ(tiles[0]->width(), 354);
            EXPECT_EQ(tiles[1]->y(), tiles[0]->y());
            // QRect::right() is x + width - 1, so one more has to be taken off to get the gap. A
            // tile at 0 with width 354 has its right edge at 353, and the next one at 366 gives
            // 366 - 353 - 1 = 12.
            EXPECT_EQ(tiles[1]->x() - tiles[0]->geometry().right() - 1, 12);
            // The third tile wraps to the second row, with the same 12 between rows; bottom()
            // needs the same correction as right().
            EXPECT_EQ(tiles[2]->y() - tiles[0]->geometry().bottom() - 1, 12);
        } else {
            // In one column a tile takes the full width, and the second stands 12 below the first
            // instead of beside it.
            EXPECT_EQ(tiles[0]->width(), 719);
            EXPECT_EQ(tiles[1]->y() - tiles[0]->geometry().bottom() - 1, 12);
        }
        EXPECT_EQ(tiles[2]->look().subtitle, u"杭州服饰"_s);
    }
}

TEST_F(CustomerChoicePagesTest, ShopPageStatesAndTaps)
{
    const auto west = choiceShop(u"5"_s, u"1"_s, u"西湖店"_s);
    CustomerShopSelectionInputs in;
    in.title = u"杭州服饰"_s;
    in.onSelect = [this](CustomerShop s) { calls << u"select "_s + s.stableKey(); };
    in.onReload = [this] { calls << u"reload"_s; };
    in.onLogout = [this] { calls << u"logout"_s; };
    struct Case {
        const char* name;
        QList<CustomerShop> shops;
        bool loading;
        std::optional<QString> error;
        std::optional<QString> selecting;
        QString text;
        bool retry;
        bool logoutEnabled;
        QStringList tiles;
    };
    // Loading hides the tiles even though a shop is given. An error without shops takes the place
    // of the list and offers a retry; with shops it is shown above working tiles and offers none.
    const std::vector<Case> cases {
        { "loading", { west }, true, {}, {}, u"正在加载授权门店…"_s, false, false, {} },
        { "error without shops", {}, false, u"门店加载失败"_s, {}, u"门店加载失败"_s, true, true, {} },
        { "no shops", {}, false, {}, {}, u"当前手机号未被授权任何门店"_s, true, true, {} },
        { "error with shops", { west }, false, u"门店进入失败"_s, {}, u"门店进入失败"_s, false, true,
            { u"customer-shop-5-1"_s } },
        { "entering", { west }, false, {}, u"5:1"_s, u"请选择本次要进入的门店"_s, false, false,
            { u"customer-shop-5-1 off spin"_s } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the common inputs each time, so no state leaks from one row into the next.
        auto next = in;
        next.shops = c.shops;
        next.loading = c.loading;
        next.errorText = c.error;
        next.selectingKey = c.selecting;
        CustomerShopSelectionPage page(next);
        showPage(page, 600);
        EXPECT_TRUE(showsText(page, c.text)) << c.text.toStdString();
        // Here the button must not exist at all when no retry is offered; unlike on the enterprise
        // page, hidden would not do.
        EXPECT_EQ(page.findChild<ChoiceActionButton*>(u"customer-shop-retry"_s) != nullptr, c.retry);
        EXPECT_EQ(page.logoutButton()->isEnabled(), c.logoutEnabled);
        EXPECT_EQ(keysOf(tilesInOrder(page)), c.tiles);
        // The separate error widget is expected only when there is an error and also a list to go
        // with it.
        EXPECT_EQ(page.findChild<QWidget*>(u"customer-shop-error"_s) != nullptr, c.error && !c.shops.isEmpty());
    }

    in.shops = { west };
    CustomerShopSelectionPage page(in);
    showPage(page, 600);
    QTest::mouseClick(page.findChild<ChoiceTile*>(u"customer-shop-5-1"_s), Qt::LeftButton);
    QTest::mouseClick(page.logoutButton(), Qt::LeftButton);
    // Emptying the list on the live page has to bring up the retry button, which the page did not
    // need while it had a shop. Its click arrives at onReload.
    in.shops.clear();
    page.setInputs(in);
    test::drainEvents();
    QTest::mouseClick(page.findChild<ChoiceActionButton*>(u"customer-shop-retry"_s), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList { u"select 5:1"_s, u"logout"_s, u"reload"_s }));
    EXPECT_EQ(page.logoutButton()->objectName(), u"customer-shop-logout"_s);
}

// Renders typical states for viewing and compares nothing itself. Each page lives in its own
// block, so it is gone before the next is made.
TEST_F(CustomerChoicePagesTest, Gallery)
{
    const auto sable = choiceOption(u"11"_s, CustomerBusinessProduct::SableWholesale, true, u"杭州服饰有限公司"_s);
    const auto birch = choiceOption(u"22"_s, CustomerBusinessProduct::BirchDiary, true, u"桦树日记示范店"_s);
    const auto locked = choiceOption(u"33"_s, CustomerBusinessProduct::SableWholesale, false, u"宁波纺织"_s);
    {
        // Shows three looks side by side: an idle tile, the one being entered (key 8:22) and an
        // unavailable one.
        CustomerEnterpriseSelectionPage page({ { sable, birch, locked }, false, {}, u"8:22"_s, {}, {}, {} });
        page.resize(900, 640);
        test::renderToGallery(page, u"customer_enterprise_list"_s);
    }
    {
        CustomerEnterpriseSelectionPage page({ { sable }, true, u"企业列表加载失败，请重试"_s, {}, {}, {}, {} });
        page.resize(700, 520);
        test::renderToGallery(page, u"customer_enterprise_reloading"_s);
    }
    {
        CustomerEnterpriseSelectionPage page({ {}, false, u"网络异常"_s, {}, {}, {}, {} });
        page.resize(700, 520);
        test::renderToGallery(page, u"customer_enterprise_empty"_s);
    }
    {
        CustomerEnterpriseSelectionPage page({ {}, true, {}, {}, {}, {}, {} });
        page.resize(700, 520);
        test::renderToGallery(page, u"customer_enterprise_loading"_s);
    }
    {
        const auto e = choiceEnterprise(u"11"_s, u"杭州服饰有限公司"_s, true);
        CustomerTenantSelectionInputs in;
        in.title = u"杭州服饰有限公司"_s;
        in.tenants = { { 7, e, 2, {}, u"一号账套"_s, {} }, { 9, e, 2, {}, u"二号账套（总仓）"_s, {} } };
        in.errorText = u"账套进入失败，请重试"_s;
        in.selectingTenantId = 9;
        CustomerTenantSelectionPage page(in);
        page.resize(800, 520);
        test::renderToGallery(page, u"customer_tenant_list"_s);
    }
    CustomerShopSelectionInputs shops;
    shops.title = u"桦树日记示范店"_s;
    // The overlong name of the third shop shows how a tile copes with text that doesn't fit.
    shops.shops = { choiceShop(u"5"_s, u"1"_s, u"西湖旗舰店"_s), choiceShop(u"5"_s, u"2"_s, u"滨江店"_s),
        choiceShop(u"6"_s, u"3"_s, u"萧山一个名字很长很长很长很长很长很长很长很长的门店"_s) };
    shops.errorText = u"门店进入失败，请重试"_s;
    // 759 is the widest page that still has one column, as its grid is 719 wide; 1000 lies well
    // past the switch to two.
    for (const int width : { 759, 1000 }) {
        CustomerShopSelectionPage page(shops);
        page.resize(width, 560);
        test::renderToGallery(page, u"customer_shop_grid_"_s + QString::number(width));
    }
    for (const bool loading : { true, false }) {
        // Works on a copy, emptied of shops and error, so that only the loading flag separates the
        // two pictures.
        auto in = shops;
        in.shops.clear();
        in.errorText.reset();
        in.loading = loading;
        CustomerShopSelectionPage page(in);
        page.resize(600, 480);
        test::renderToGallery(page, loading ? u"customer_shop_loading"_s : u"customer_shop_none"_s);
    }
}

} // namespace
} // namespace pelican
