/*
 * Shows the configuration error page in a window, then opens the account set dialog over it twice,
 * once to cancel and once to pick an entry. The dialog's answer is a task, which the test shares
 * so that it can ask whether it has finished and later await its value. Both screens are also
 * rendered to the gallery.
 */
#include "core/json.h"
#include "core/shared_task.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/signin/provider_configuration_error_page.h"
#include "ui/signin/sable_tenant_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(ProviderConfigurationScreensTest, TheConfigurationErrorScreenAndTheAccountSetDialog)
{
    QWidget window;
    window.resize(960, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* error = new ProviderConfigurationErrorPage;
    layout->addWidget(error);
    // Added before the dialog is requested from the error page. The dialog is later looked up
    // under this window.
    new OverlayLayer(&window);
    window.show();
    EXPECT_NE(error->findChild<QLabel*>(), nullptr);
    test::renderToGallery(window, u"home_configuration_error"_s);

    const QList<SableAccessibleTenant> tenants { SableAccessibleTenant::make(11, u"杭州批发账套"_s, Json::object()),
        SableAccessibleTenant::make(12, u"广州零售账套"_s, Json::object()) };
    // "取消" answers nothing; an option answers its business unit id; a tap outside does nothing.
    for (const bool cancel : { true, false }) {
        const auto chosen = shareTask(SableTenantDialog::choose(error, tenants));
        test::drainEvents();
        auto* dialog = window.findChild<SableTenantDialog*>();
        ASSERT_NE(dialog, nullptr);
        if (cancel) {
            test::renderToGallery(window, u"home_sable_tenant_dialog"_s);
            auto* route = ModalRoute::of(dialog);
            // The point (4, 4) lies in the route's top left corner, away from the dialog, so the
            // click lands on the barrier.
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
            test::drainEvents();
            EXPECT_FALSE(chosen.isFinished()) << "the barrier does not dismiss";
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(u"dialog-cancel"_s), Qt::LeftButton);
        } else {
            const auto options = dialog->findChildren<QAbstractButton*>(u"sable-tenant-option"_s);
            // Guards the index below. The second option is the tenant with id 12, which is the
            // answer expected.
            ASSERT_EQ(options.size(), 2);
            QTest::mouseClick(options[1], Qt::LeftButton);
        }
        ASSERT_TRUE(test::runUntil([&] { return chosen.isFinished(); }));
        // The lambda object holds the copy of `chosen` and lives until the end of the full
        // expression, so await() has to finish within it.
        EXPECT_EQ(test::await([chosen]() -> Task<std::optional<qint64>> { co_return co_await chosen; }()),
            cancel ? std::nullopt : std::optional<qint64>(12));
    }
}

} // namespace
} // namespace pelican
