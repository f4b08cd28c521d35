/*
 * Checks how page ids are matched to installed handlers, which ids turn into a native scribe
 * route, and how the shell selection controllers count requests. The routes are static and belong
 * to the client that installed them, so a test installs, opens and clears them in that order.
 * Opening a page has three outcomes: the handler's true or false, or nullopt when no route
 * applies.
 */
#include "net/workbench/sdui_client.h"
#include "state/workbench/app_page_routes.h"
#include "state/shell/app_shell_selection_controller.h"
#include "state/shell/desktop_workspace_selection_controller.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class AppPageRoutesTest : public ::testing::Test {
protected:
    // Passing the current owner makes the clear match whoever installed the routes. Without it the
    // next test would inherit handlers that refer to destroyed locals.
    void TearDown() override { AppPageRoutes::clearIf(AppPageRoutes::owner()); }

    const SduiClient workbench { u"https://wb.example/wf"_s, {}, nullptr };
    const SduiClient otherWorkbench { u"https://wb2.example/wf"_s, {}, nullptr };
};

TEST_F(AppPageRoutesTest, OpenRoutesByTheFirstSegment)
{
    QObject context;
    QStringList seen;
    // Handlers receive the whole id, not just the part after the slash, and their result is
    // returned unchanged by open.
    AppPageRoutes::install(&workbench,
        { { u"scribe.detail"_s,
              [&](QObject* ctx, const QString& id) {
                  EXPECT_EQ(ctx, &context);
                  seen.append(id);
                  return id != u"scribe.detail/0"_s;
              } },
            { u"orders"_s, [&](QObject*, const QString& id) {
                 seen.append(id);
                 return true;
             } } });
    EXPECT_EQ(AppPageRoutes::open(&context, u"scribe.detail/12"_s), true);
    EXPECT_EQ(AppPageRoutes::open(&context, u"scribe.detail/0"_s), false);
    EXPECT_EQ(AppPageRoutes::open(&context, u"orders"_s), true) << "no '/': the whole id";
    // The segment before the slash must match in full: "orders.list" is not "orders", even though
    // it begins with it.
    EXPECT_EQ(AppPageRoutes::open(&context, u"orders.list/3"_s), std::nullopt);
    EXPECT_EQ(AppPageRoutes::open(&context, u"wb.home"_s), std::nullopt);
    EXPECT_EQ(seen, (QStringList { u"scribe.detail/12"_s, u"scribe.detail/0"_s, u"orders"_s }));

    AppPageRoutes::clearIf(&otherWorkbench);
    EXPECT_EQ(AppPageRoutes::owner(), &workbench) << "another client's clear keeps the routes";
    EXPECT_EQ(AppPageRoutes::open(&context, u"orders"_s), true);
    AppPageRoutes::clearIf(&workbench);
    EXPECT_EQ(AppPageRoutes::open(&context, u"orders"_s), std::nullopt);
    // With the table empty, "orders" gives nullopt but a scribe detail still gives false, so
    // callers must keep the two apart.
    EXPECT_EQ(AppPageRoutes::open(&context, u"scribe.detail/12"_s), false)
        << "an unrouted meeting detail is handled, not opened as a workbench page";
    EXPECT_EQ(AppPageRoutes::open(&context, u"scribe.detail"_s), false);
}

TEST_F(AppPageRoutesTest, ScribeRouteOnlyForCanonicalRecordNumbers)
{
    EXPECT_EQ(
        AppPageRoutes::scribeNativeRouteFromPageId(u"scribe.detail/12"_s), u"scribe/detail/12"_s);
    // The largest signed 64-bit value is still accepted; the list below holds the next number up,
    // which is refused.
    EXPECT_EQ(AppPageRoutes::scribeNativeRouteFromPageId(u"scribe.detail/9223372036854775807"_s),
        u"scribe/detail/9223372036854775807"_s);
    // Several of these would pass a lenient integer parse, such as "012", "+1" and the trailing
    // space. Full-width digits are refused too.
    for (const auto& id : { u"scribe.detail/0"_s, u"scribe.detail/012"_s, u"scribe.detail/12/x"_s,
             u"scribe.detail/9223372036854775808"_s, u"scribe.detail/"_s, u"scribe.detail/+1"_s,
             u"scribe.detail/１２"_s, u"xscribe.detail/12"_s, u"scribe.detail/12 "_s })
        EXPECT_EQ(AppPageRoutes::scribeNativeRouteFromPageId(id), std::nullopt) << id.toStdString();
}

TEST(ShellSelectionControllersTest, ShowMessagesMovesTheCounter)
{
    DesktopWorkspaceSelectionController workspace;
    int changes = 0;
    QObject::connect(&workspace, &ChangeNotifier::changed, &workspace, [&] { ++changes; });
    workspace.showMessages();
    // The second call changes no selection yet still counts and notifies, so repeated requests
    // reach listeners.
    workspace.showMessages();
    EXPECT_EQ(workspace.requestCount(), 2);
    EXPECT_EQ(changes, 2);
    workspace.dispose();
    workspace.showMessages();
    EXPECT_EQ(changes, 2);

    AppShellSelectionController shell;
    EXPECT_EQ(shell.selectionIndex(), 0);
}

} // namespace
} // namespace pelican
