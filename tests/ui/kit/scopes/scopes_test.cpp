/*
 * Tests how a widget finds the settings that hold for it. Scopes are child objects of some
 * ancestor, and a lookup climbs from the widget through its parents to the nearest one. Route
 * scopes are installed as a bundle whose members depend on the platform; scopes that are nearer,
 * moved or deleted must change the next lookup. The last tests cover behaviour tied to a widget's
 * events: losing focus on a press outside, and a callback that waits for the first paint.
 */
#include "activity/activity_registry.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/app_keyboard_dismiss_scope.h"
#include "ui/kit/scopes/desktop_font_scale_scope.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/kit/scopes/route_scopes.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/text_scaler.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace pelican {
namespace {

TEST(ScopeLookupTest, NestedWidgetFindsTheNearestScopes)
{
    // Declared before the route so that it outlives the widgets whose lookups hand out its
    // address.
    ActivityRegistry registry;
    QWidget route;
    auto* panel = new QWidget(&route);
    auto* leaf = new QWidget(panel);
    test::TempDir dir;
    const auto scopes = RouteScopes::install(&route,
        { &registry, TargetPlatform::MacOS, 2200, dir.filePath(QStringLiteral("desktop_font_scale.json")) });
    ASSERT_NE(scopes.fontScale, nullptr);
    EXPECT_EQ(scopes.typography, nullptr);

    EXPECT_EQ(activityRegistryOf(leaf), &registry);
    EXPECT_EQ(targetPlatformOf(leaf), TargetPlatform::MacOS);
    // One step up is ten percent, so the leaf sees 1.1 both through the scaler and through the
    // paint context.
    scopes.fontScale->trigger(DesktopFontScaleScope::Action::Increase);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 1.1);
    EXPECT_DOUBLE_EQ(PaintContext::forWidget(leaf).textScale, 1.1);

    // A nearer scope wins over the route's.
    new TargetPlatformScope(TargetPlatform::Windows, panel);
    // The parent passed in owns the scope, which is why a bare new is enough.
    new TextScaleScope(std::make_shared<LinearTextScaler>(2.0), panel);
    EXPECT_EQ(targetPlatformOf(leaf), TargetPlatform::Windows);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 2.0);
    // The nearer scope replaces the route's factor and does not multiply with it: 10 * 2.0 = 20,
    // where both together would give 22.
    EXPECT_DOUBLE_EQ(PaintContext::forWidget(leaf).font(10).pixelSize(), 20);

    QWidget outside;
    // With no scope among its ancestors a widget gets the fallbacks: no registry, Windows, and
    // unscaled text.
    EXPECT_EQ(activityRegistryOf(&outside), nullptr);
    EXPECT_EQ(targetPlatformOf(&outside), TargetPlatform::Windows);
    EXPECT_DOUBLE_EQ(textScalerOf(&outside)->textScaleFactor(), 1.0);
}

// The scaler is looked up on every paint, so the lookup must follow the tree as it is now.
TEST(ScopeLookupTest, TextScaleFollowsMovedAndRemovedScopes)
{
    QWidget root;
    auto* left = new QWidget(&root);
    auto* right = new QWidget(&root);
    auto* leaf = new QWidget(left);
    new TextScaleScope(std::make_shared<LinearTextScaler>(1.5), &root);
    auto* near = new TextScaleScope(std::make_shared<LinearTextScaler>(2.0), left);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 2.0);

    // The leaf's ancestors are now right and root, so the climb ends at the root's 1.5.
    leaf->setParent(right);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 1.5);
    // Moving the scope has the same effect as moving the leaf: right now holds the 2.0.
    near->setParent(right);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 2.0);

    // Two on one node: the earlier child holds, as a search of the node's children finds it.
    new TextScaleScope(std::make_shared<LinearTextScaler>(3.0), right);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 2.0);
    delete near;
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 3.0);
    // The scope of left moved away to right earlier, so the lookup from left goes on to the root.
    EXPECT_DOUBLE_EQ(textScalerOf(left)->textScaleFactor(), 1.5);
    // A scope without scaler counts as none.
    new TextScaleScope(nullptr, left);
    // The empty scope still ends the climb: the result is the unscaled 1.0 and not the root's 1.5.
    EXPECT_DOUBLE_EQ(textScalerOf(left)->textScaleFactor(), 1.0);
}

TEST(ScopeLookupTest, WindowsRoutePassesTextThroughUnchanged)
{
    QWidget route;
    auto* leaf = new QWidget(&route);
    // A null registry and an empty path are accepted here; of the three scopes checked, only the
    // keyboard one is made.
    const auto scopes = RouteScopes::install(&route, { nullptr, TargetPlatform::Windows, 2200, QString() });
    EXPECT_EQ(scopes.fontScale, nullptr);
    EXPECT_EQ(scopes.typography, nullptr);
    EXPECT_NE(scopes.keyboardDismiss, nullptr);
    EXPECT_DOUBLE_EQ(textScalerOf(leaf)->textScaleFactor(), 1.0);
}

TEST(ScopeLookupTest, ReducedMotionTurnsAnimationsOff)
{
    QWidget root;
    auto* leaf = new QWidget(&root);
    EXPECT_EQ(motionDuration(leaf, 150), 150);
    new ReducedMotionScope(true, &root);
    EXPECT_TRUE(prefersReducedMotion(leaf));
    // A duration of 0 stands for no animation, so callers can pass the result on without a case of
    // their own.
    EXPECT_EQ(motionDuration(leaf, 150), 0);
}

TEST(MobileTypographyTest, UndoGivesTheChildTheWrappedBaseScaler)
{
    QWidget root;
    new TextScaleScope(std::make_shared<LinearTextScaler>(1.6), &root);
    auto* route = new QWidget(&root);
    auto* page = new QWidget(route);
    auto* content = new QWidget(page);
    ASSERT_NE(MobileTypographyScope::install(route, TargetPlatform::Android), nullptr);
    // The base factor of 1.6 lies above the mobile maximum, so the capped value shows that the
    // wrapper is at work.
    EXPECT_DOUBLE_EQ(textScalerOf(content)->textScaleFactor(), MobileTextScaler::kMaximum);
    // The call hands back the widget it was given, and the content below the page then sees the
    // uncapped 1.6 again.
    EXPECT_EQ(undoMobileTextScale(page), page);
    EXPECT_DOUBLE_EQ(textScalerOf(content)->textScaleFactor(), 1.6);

    // Without the mobile scaler above, the child stays as it is.
    QWidget plain;
    auto* child = new QWidget(&plain);
    undoMobileTextScale(child);
    // With nothing to undo, no scope may be left behind on the child.
    EXPECT_EQ(child->findChild<TextScaleScope*>(), nullptr);
    EXPECT_EQ(MobileTypographyScope::install(&plain, TargetPlatform::Windows), nullptr);
}

TEST(KeyboardDismissTest, PressOutsideTheFocusedFieldTakesItsFocus)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* other = new QLineEdit;
    // A plain QWidget takes no focus on a click, so if the field loses its focus below, the scope
    // has taken it.
    auto* button = new QWidget;
    button->setMinimumSize(100, 40);
    // The widgets were made without a parent; adding them to the layout hands them to the window,
    // which deletes them.
    layout->addWidget(field);
    layout->addWidget(other);
    layout->addWidget(button);
    new AppKeyboardDismissScope(&window);
    window.show();
    window.activateWindow();
    // hasFocus is true only in the active window, so the focus checks would mean nothing before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // A press inside the focused field must leave it alone.
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(field->hasFocus());

    // Pressing another field moves the focus to it as usual.
    field->setFocus();
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(other->hasFocus());
}

TEST(PostFrameTest, CallbackRunsOnceAfterTheFirstPaint)
{
    QWidget widget;
    widget.resize(50, 50);
    int calls = 0;
    addPostFrameCallback(&widget, [&] { ++calls; });
    // A hidden widget is not painted, so running the events must not be enough to set off the
    // callback.
    test::drainEvents();
    EXPECT_EQ(calls, 0); // not painted yet
    EXPECT_FALSE(hasPaintedFrame(&widget));
    widget.show();
    ASSERT_TRUE(test::runUntil([&] { return calls == 1; }));
    EXPECT_TRUE(hasPaintedFrame(&widget));
    // A second paint must not call it again.
    widget.repaint();
    test::drainEvents();
    EXPECT_EQ(calls, 1);

    auto* doomed = new QWidget;
    doomed->show();
    addPostFrameCallback(doomed, [&] { ++calls; });
    // Deleted before its events have run: the callback has to go with the widget.
    delete doomed;
    test::drainEvents();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace pelican
