// The garment road end to end: the real client from process start, signed in on the garment tab
// at the stand-in's user centre with keys and clicks, through the enterprise, account-set and
// shop choices into the shell, a question to each back end, and signed out again.

#include "app/app_root.h"
#include "assembly/home_page.h"
#include "auth/signin/garment_login_coordinator.h"
#include "app/home_page_view.h"
#include "road_harness.h"
#include "stand_in/stand_in_garment.h"
#include "state/assistant/assistant_controller.h"
#include "state/identity/garment_sign_in_controller.h"
#include "state/identity/identity_coordinator.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_assistant_sidebar.h"
#include "ui/signin/customer_choice_pages.h"
#include "ui/signin/login_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;
using test::StandInGarment;
using test::StandInServer;

constexpr auto kLogout = "obn-confc-obnAuthc-logout";

HomeScreen shown(Road& road) { return road.view() ? road.view()->shownScreen() : HomeScreen::Loading; }

/// Waits for `screen` and gives its widget.
template <typename Page>
Page* waitForPage(Road& road, HomeScreen screen)
{
    Page* page = nullptr;
    const bool there = test::runUntil([&] {
        page = shown(road) == screen ? qobject_cast<Page*>(road.view()->currentScreen()) : nullptr;
        return page != nullptr;
    }, 60000);
    EXPECT_TRUE(there) << "screen " << int(screen) << " not shown: " << road.describe();
    return there ? page : nullptr;
}

/// The enterprise option of `sn` on the enterprise page.
std::optional<CustomerEnterpriseOption> enterpriseOption(Road& road, const QString& sn)
{
    for (const CustomerEnterpriseOption& option : road.home()->garmentLogin()->enterpriseOptions()) {
        if (option.enterprise.sn == sn)
            return option;
    }
    return std::nullopt;
}

/// Presses Tab on the window's focus until `target` has it; false when it never comes.
bool tabTo(QWidget* target)
{
    for (int i = 0; i < 12; ++i) {
        if (target->hasFocus())
            return true;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : target->window(), Qt::Key_Tab);
        test::drainEvents();
    }
    return target->hasFocus();
}

/// The garment tab (the default) up to the enterprise page: the code sent and typed, "登录".
void signInToTheEnterprisePage(Road& road)
{
    LoginPage* login = road.loginPage();
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->model()->inputs().businessTab, LoginBusinessTab::Garment) << "the garment tab is the default";
    EXPECT_EQ(login->model()->subtitle(), u"用用户中心手机号 + 短信验证码登录"_s);
    const int codesBefore = road.server().garment().calls(u"obn-confc-obnSmsCaptcha-sendCaptcha"_s);
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    EXPECT_EQ(road.server().garment().calls(u"obn-confc-obnSmsCaptcha-sendCaptcha"_s), codesBefore + 1)
        << "the code came from the user centre";
    road.shot(u"garment_01b_code_sent"_s);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    auto* enterprises = waitForPage<CustomerEnterpriseSelectionPage>(road, HomeScreen::EnterpriseSelection);
    ASSERT_NE(enterprises, nullptr);
    EXPECT_EQ(road.server().garment().liveSessions(), 1);

    // Every enterprise of the phone shows; the closed one cannot be entered.
    for (const auto& e : road.server().garment().fixture().enterprises) {
        const auto option = enterpriseOption(road, e.sn);
        ASSERT_TRUE(option) << e.sn.toStdString();
        auto* tile = enterprises->findChild<QAbstractButton*>(customerEnterpriseKey(*option));
        ASSERT_NE(tile, nullptr) << e.sn.toStdString();
        EXPECT_EQ(tile->isEnabled(), e.available) << e.sn.toStdString();
    }
}

/// Signed in to the shell as `code`, the garment pages gone and nothing left of them.
void waitForGarmentShell(Road& road, BusinessProviderCode code)
{
    ASSERT_TRUE(test::runUntil([&] { return road.shell() != nullptr; }, 60000)) << road.describe();
    IdentityCoordinator* identity = road.home()->identity();
    ASSERT_TRUE(identity->providerRuntimeContext());
    EXPECT_EQ(identity->providerRuntimeContext()->providerCode(), code);
    EXPECT_EQ(identity->selectedProviderCode(), code);
    EXPECT_TRUE(identity->principalNamespace());
    EXPECT_FALSE(identity->me()) << "no IM identity on the garment providers";
    EXPECT_FALSE(road.home()->garmentSignIn()->state().shopSelection);
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
}

/// A question typed into the assistant's composer and sent with Enter; the back end of the
/// signed-in account set answers it through the stand-in. With `stalled` the back end holds its
/// answer at first: the question waits unanswered until the stall ends.
void askTheAssistant(Road& road, const QString& question, const QString& backEnd, const QString& answer, bool stalled = false)
{
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    AssistantController* assistant = panel->inputs().controller;
    ASSERT_NE(assistant, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return !assistant->sendingDisabled(); }, 60000)) << road.describe();
    DesktopComposerTextEdit* field = panel->composer()->field();
    field->setFocus();
    for (const QChar c : question) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
    test::drainEvents();
    if (stalled)
        road.server().setFault(backEnd, StandInServer::Fault::Stall);
    QTest::keyClick(field, Qt::Key_Return);
    const auto answered = [&] {
        const QList<AssistantMessage> messages = assistant->currentAssistantMessages();
        return !messages.isEmpty() && messages.last().role == AssistantMessageRole::Assistant
            && messages.last().status == AssistantMessageStatus::Completed && messages.last().markdown == answer;
    };
    if (stalled) {
        // Held at the back end, whichever of its calls the question needs first.
        ASSERT_TRUE(test::runUntil([&] { return road.server().stalledAnswers() > 0; }, 60000)) << road.describe();
        test::drainEvents();
        EXPECT_FALSE(answered()) << "no answer comes through the stall";
        road.server().setFault(backEnd, StandInServer::Fault::None);
    }
    const QString asked = backEnd + u":"_s + question;
    ASSERT_TRUE(test::runUntil([&] { return road.server().garment().assistantQuestions().endsWith(asked); }, 60000))
        << road.describe() << " field: " << field->toPlainText().toStdString() << " messages: "
        << assistant->currentAssistantMessages().size();
    ASSERT_TRUE(test::runUntil(answered, 60000)) << road.describe();
    ASSERT_NE(panel->conversationView(), nullptr);
}

/// Signed out, and the user centre's session with it.
void signOutOfTheGarmentShell(Road& road)
{
    ASSERT_NO_FATAL_FAILURE(road.signOut());
    EXPECT_EQ(road.home()->garmentLogin()->phase(), GarmentLoginPhase::Idle);
    EXPECT_FALSE(road.home()->garmentLogin()->session());
    EXPECT_FALSE(road.home()->garmentSignIn()->state().shopSelection);
    EXPECT_TRUE(test::runUntil([&] { return road.server().garment().liveSessions() == 0; }))
        << "the user centre's session ends with the sign-out";
    EXPECT_EQ(road.loginPage()->model()->inputs().businessTab, LoginBusinessTab::Garment);
}

TEST(GarmentRoadTest, ASableAccountSetAndABirchShopEachRetriedOnceAfterAServerFailureAnswerAQuestionAndSignOut)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    road.shot(u"garment_01_sign_in"_s);
    ASSERT_NO_FATAL_FAILURE(signInToTheEnterprisePage(road));
    road.shot(u"garment_02_enterprises"_s);

    // The Sable wholesaler has two account sets: a click on it, then the account set with keys.
    {
        auto* enterprises = qobject_cast<CustomerEnterpriseSelectionPage*>(road.view()->currentScreen());
        auto* sable = enterprises->findChild<QAbstractButton*>(customerEnterpriseKey(*enterpriseOption(road, u"E2001"_s)));
        QTest::mouseClick(sable, Qt::LeftButton);
    }
    auto* tenants = waitForPage<CustomerTenantSelectionPage>(road, HomeScreen::TenantSelection);
    ASSERT_NE(tenants, nullptr);
    road.shot(u"garment_03_account_sets"_s);
    auto* second = tenants->findChild<QAbstractButton*>(customerTenantKey(72));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(tenants->findChild<QAbstractButton*>(customerTenantKey(71)), nullptr);
    // The first switch into it fails: the page says so and the set stays choosable; Enter again.
    road.server().garment().failNextTenantSwitch();
    ASSERT_TRUE(tabTo(second)) << "Tab reaches the second account set";
    QTest::keyClick(second, Qt::Key_Return);
    GarmentSignInController* garment = road.home()->garmentSignIn();
    ASSERT_TRUE(test::runUntil([&] { return garment->state().error.has_value() && !garment->state().selectingTenantId; }, 60000))
        << road.describe();
    EXPECT_EQ(*garment->state().error, u"登录失败，请检查网络后重试"_s);
    tenants = waitForPage<CustomerTenantSelectionPage>(road, HomeScreen::TenantSelection);
    ASSERT_NE(tenants, nullptr);
    second = tenants->findChild<QAbstractButton*>(customerTenantKey(72));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isEnabled());
    road.shot(u"garment_03b_account_set_failed"_s);
    ASSERT_TRUE(tabTo(second));
    QTest::keyClick(second, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(waitForGarmentShell(road, BusinessProviderCode::Sable));
    EXPECT_FALSE(garment->state().error);
    EXPECT_EQ(road.home()->garmentLogin()->session()->tenantId.value_or(0), 72);
    road.shot(u"garment_04_sable_shell"_s);
    ASSERT_NO_FATAL_FAILURE(askTheAssistant(road, u"本月批发销售额多少？"_s, u"sable"_s, StandInGarment::sableAnswer(), true));
    road.shot(u"garment_04b_sable_answer"_s);

    ASSERT_NO_FATAL_FAILURE(signOutOfTheGarmentShell(road));
    EXPECT_EQ(road.server().garment().calls(QString::fromLatin1(kLogout)), 1);
    road.shot(u"garment_05_signed_out"_s);

    // Again, now into the Birch enterprise with the keyboard; its first shop list fails.
    road.server().garment().failNextShopList();
    ASSERT_NO_FATAL_FAILURE(signInToTheEnterprisePage(road));
    EXPECT_FALSE(garment->state().error) << "nothing of the first sign-in shows";
    {
        auto* enterprises = qobject_cast<CustomerEnterpriseSelectionPage*>(road.view()->currentScreen());
        auto* birch = enterprises->findChild<QAbstractButton*>(customerEnterpriseKey(*enterpriseOption(road, u"E3001"_s)));
        ASSERT_TRUE(tabTo(birch)) << "Tab reaches the Birch enterprise";
        QTest::keyClick(birch, Qt::Key_Space);
    }
    ASSERT_TRUE(test::runUntil([&] { return garment->state().shopError.has_value(); }, 60000)) << road.describe();
    auto* shops = waitForPage<CustomerShopSelectionPage>(road, HomeScreen::ShopSelection);
    ASSERT_NE(shops, nullptr);
    EXPECT_EQ(*garment->state().shopError, u"门店加载失败，请稍后重试"_s);
    auto* reload = shops->findChild<QAbstractButton*>(u"customer-shop-retry"_s);
    ASSERT_NE(reload, nullptr) << "the failed list offers its reload";
    road.shot(u"garment_06_shops_failed"_s);

    // The reload brings the two shops (one listed twice); a click on the second enters it.
    QTest::mouseClick(reload, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return garment->state().shops.size() == 2 && !garment->state().shopsLoading; }, 60000))
        << road.describe();
    EXPECT_FALSE(garment->state().shopError);
    EXPECT_FALSE(garment->state().activatingShopKey) << "two shops: the person chooses";
    shops = waitForPage<CustomerShopSelectionPage>(road, HomeScreen::ShopSelection);
    ASSERT_NE(shops, nullptr);
    road.shot(u"garment_07_shops"_s);
    const CustomerShop yuexiu = garment->state().shops.at(1);
    EXPECT_EQ(yuexiu.shopName, u"越秀店"_s);
    auto* tile = shops->findChild<QAbstractButton*>(customerShopKey(yuexiu));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(waitForGarmentShell(road, BusinessProviderCode::Birch));
    road.shot(u"garment_08_birch_shell"_s);
    ASSERT_NO_FATAL_FAILURE(askTheAssistant(road, u"今天越秀店客流如何？"_s, u"birch"_s, StandInGarment::birchAnswer(), true));
    road.shot(u"garment_08b_birch_answer"_s);

    ASSERT_NO_FATAL_FAILURE(signOutOfTheGarmentShell(road));
    EXPECT_EQ(road.server().garment().calls(QString::fromLatin1(kLogout)), 2);
    road.shot(u"garment_09_signed_out"_s);
    road.expectNoSecretInTheLogs();
}

/// From the sign-in screen into the account set `tenantId` of the Sable wholesaler, by clicks.
void enterSableAccountSet(Road& road, qint64 tenantId)
{
    ASSERT_NO_FATAL_FAILURE(signInToTheEnterprisePage(road));
    auto* enterprises
        = qobject_cast<CustomerEnterpriseSelectionPage*>(road.view()->currentScreen());
    ASSERT_NE(enterprises, nullptr);
    QTest::mouseClick(enterprises->findChild<QAbstractButton*>(
                          customerEnterpriseKey(*enterpriseOption(road, u"E2001"_s))),
        Qt::LeftButton);
    auto* tenants = waitForPage<CustomerTenantSelectionPage>(road, HomeScreen::TenantSelection);
    ASSERT_NE(tenants, nullptr);
    auto* tile = tenants->findChild<QAbstractButton*>(customerTenantKey(tenantId));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(waitForGarmentShell(road, BusinessProviderCode::Sable));
}

/// The assistant history's shown tile titled `title`, if any.
DesktopHistoryTile* historyTile(Road& road, const QString& title)
{
    for (DesktopHistoryTile* tile : road.window().findChildren<DesktopHistoryTile*>()) {
        if (tile->isVisible() && tile->conversation().title == title)
            return tile;
    }
    return nullptr;
}

// A question asked in a Sable account set is in its history list after the person signs out
// and in again, as the server kept it; a click on it shows the question and the answer without
// asking again.
TEST(GarmentRoadTest, ASableQuestionIsInTheHistoryListAfterSigningInAgain)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(enterSableAccountSet(road, 72));
    const QString question = u"本月批发销售额多少？"_s;
    ASSERT_NO_FATAL_FAILURE(
        askTheAssistant(road, question, u"sable"_s, StandInGarment::sableAnswer()));
    EXPECT_TRUE(test::runUntil([&] { return historyTile(road, question) != nullptr; }, 60000))
        << "the new conversation joins the list";
    ASSERT_NO_FATAL_FAILURE(signOutOfTheGarmentShell(road));
    EXPECT_EQ(historyTile(road, question), nullptr)
        << "nothing of it stays over the sign-in screen";

    ASSERT_NO_FATAL_FAILURE(enterSableAccountSet(road, 72));
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    DesktopHistoryTile* tile = nullptr;
    ASSERT_TRUE(
        test::runUntil([&] { return (tile = historyTile(road, question)) != nullptr; }, 60000))
        << road.describe();
    road.shot(u"garment_10_sable_history"_s);
    AssistantController* assistant = panel->inputs().controller;
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil(
        [&] {
            const QList<AssistantMessage> messages = assistant->currentAssistantMessages();
            return messages.size() == 2 && messages.first().role == AssistantMessageRole::User
                && messages.last().markdown == StandInGarment::sableAnswer();
        },
        60000))
        << [&] {
               std::string out;
               for (const AssistantMessage& m : assistant->currentAssistantMessages())
                   out += std::to_string(int(m.role)) + ":" + m.markdown.toStdString() + " | ";
               return out;
           }();
    EXPECT_EQ(road.server().garment().assistantQuestions(), QStringList { u"sable:"_s + question })
        << "the history is read, not asked again";
    road.shot(u"garment_11_sable_history_opened"_s);
}

/// From the sign-in screen into the Birch enterprise's shop 越秀店, by clicks.
void enterBirchShop(Road& road)
{
    ASSERT_NO_FATAL_FAILURE(signInToTheEnterprisePage(road));
    auto* enterprises
        = qobject_cast<CustomerEnterpriseSelectionPage*>(road.view()->currentScreen());
    ASSERT_NE(enterprises, nullptr);
    QTest::mouseClick(enterprises->findChild<QAbstractButton*>(
                          customerEnterpriseKey(*enterpriseOption(road, u"E3001"_s))),
        Qt::LeftButton);
    GarmentSignInController* garment = road.home()->garmentSignIn();
    ASSERT_TRUE(test::runUntil(
        [&] { return garment->state().shops.size() == 2 && !garment->state().shopsLoading; },
        60000))
        << road.describe();
    auto* shops = waitForPage<CustomerShopSelectionPage>(road, HomeScreen::ShopSelection);
    ASSERT_NE(shops, nullptr);
    const CustomerShop yuexiu = garment->state().shops.at(1);
    auto* tile = shops->findChild<QAbstractButton*>(customerShopKey(yuexiu));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(waitForGarmentShell(road, BusinessProviderCode::Birch));
}

// The same for a Birch shop: its question is listed after signing in again and opens in order.
TEST(GarmentRoadTest, ABirchQuestionIsInTheHistoryListAfterSigningInAgain)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(enterBirchShop(road));
    const QString question = u"今天越秀店客流如何？"_s;
    ASSERT_NO_FATAL_FAILURE(
        askTheAssistant(road, question, u"birch"_s, StandInGarment::birchAnswer()));
    ASSERT_NO_FATAL_FAILURE(signOutOfTheGarmentShell(road));

    ASSERT_NO_FATAL_FAILURE(enterBirchShop(road));
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    DesktopHistoryTile* tile = nullptr;
    ASSERT_TRUE(
        test::runUntil([&] { return (tile = historyTile(road, question)) != nullptr; }, 60000))
        << road.describe();
    AssistantController* assistant = panel->inputs().controller;
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil(
        [&] {
            const QList<AssistantMessage> messages = assistant->currentAssistantMessages();
            return messages.size() == 2 && messages.first().role == AssistantMessageRole::User
                && messages.first().markdown == question
                && messages.last().markdown == StandInGarment::birchAnswer();
        },
        60000))
        << road.describe() << " messages: " << assistant->currentAssistantMessages().size();
    EXPECT_EQ(road.server().garment().assistantQuestions(), QStringList { u"birch:"_s + question });
    road.shot(u"garment_12_birch_history_opened"_s);
}

} // namespace
} // namespace pelican
