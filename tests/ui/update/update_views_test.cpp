/*
 * Widget tests that send snapshots from a scripted engine through a real controller into the force
 * gate, the software update dialog and the action pill, then read back texts, focus, geometry and
 * pixels. Presses travel the other way: a click reaches the controller, which either refuses
 * because of open work in the registry or asks the engine. A test sets the engine's hold before
 * the click to look at the state in between, then completes it and drains events before checking
 * the outcome. Tests of focus or visibility call showWindow first, because a hidden or inactive
 * window gives neither.
 */
#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/update/force_update_gate.h"
#include "ui/update/software_update_dialog.h"
#include "ui/update/update_action_pill.h"
#include "ui/update/update_status_parts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "update_view_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The controller's refusal while a transfer is open and its report of a failed install. The views
// must show them unchanged, so they are compared word for word.
const QString kTransfersOpen = u"还有文件传输或任务正在进行，请等待完成后再重启更新。"_s;
const QString kInstallFailed = u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s;

// A missing label and an empty one both read as an empty string. Use it where that difference does
// not matter, and look up the widget itself where it does.
QString textOf(QWidget* root, const QString& key)
{
    auto* label = root->findChild<QLabel*>(key);
    return label ? label->text() : QString();
}

class ForceUpdateGateTest : public test::UpdateViewFixture {
protected:
    // The app is handed to the gate and only the gate goes into the window's layout, without
    // margins, so the gate covers the whole window. Showing comes last, so that positions read
    // afterwards are the laid-out ones.
    void build()
    {
        auto* app = new QWidget;
        auto* layout = new QVBoxLayout(app);
        field = new QLineEdit;
        button = new QPushButton(u"发送"_s);
        layout->addWidget(field);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, app, [this] { ++appClicks; });
        gate = new ForceUpdateGate(controller.get(), app, &window);
        auto* root = new QVBoxLayout(&window);
        root->setContentsMargins(0, 0, 0, 0);
        root->addWidget(gate);
        showWindow();
    }

    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    ForceUpdateGate* gate = nullptr;
    // Counts the clicks that get through to the app's button; it has to stay 0 while the gate
    // blocks.
    int appClicks = 0;
};

TEST_F(ForceUpdateGateTest, BlocksInputAndGivesTheAppBackAsItWas)
{
    build();
    field->setFocus();
    // Keys go to whatever widget has the focus, as real typing would, and not straight to the
    // field. Sent to the field directly, they would arrive even if the gate had taken the focus.
    QTest::keyClicks(QApplication::focusWidget(), u"half"_s);
    ASSERT_EQ(field->text(), u"half"_s);
    // Taken while the app is visible, so that the same spot can be clicked again once the gate
    // covers it.
    const QPoint buttonInWindow = button->mapTo(&window, button->rect().center());
    // A dialog of the app is open when the update arrives.
    spawn(ConfirmDialog::ask(button, ConfirmDialogSpec { u"确认"_s, u"继续吗"_s }));
    auto* route = gate->appHost()->findChild<ModalRoute*>();
    ASSERT_NE(route, nullptr) << "the app's dialogs open inside the gate";
    // Opening the dialog may have moved the focus. It is put back so that the gate has a known
    // widget to remember and return to.
    field->setFocus();

    publish(test::updateSnapshot(UpdateState::Found, /*force=*/true));
    ASSERT_TRUE(gate->isBlocking());
    EXPECT_FALSE(gate->appHost()->isVisible());
    EXPECT_FALSE(route->isVisible()) << "the surface lies above the app's dialogs";
    EXPECT_TRUE(gate->surface()->isVisible());
    EXPECT_TRUE(gate->surface()->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), u"xyz"_s);
    // Return would press a focused button, so this covers activation by keyboard as well as
    // typing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // QTest delivers a click to the widget it is given, whatever lies on top. Asking the window
    // which visible child is at the old button position finds the real receiver, which must be the
    // surface or something inside it.
    auto* hit = window.childAt(buttonInWindow);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(gate->surface()->isAncestorOf(hit) || hit == gate->surface());
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, buttonInWindow));
    EXPECT_EQ(field->text(), u"half"_s);
    EXPECT_EQ(appClicks, 0);

    // The download and the ready installer keep it blocked; the check after the restart opens it.
    publish(test::updateSnapshot(UpdateState::Downloading, true));
    EXPECT_TRUE(gate->isBlocking());
    publish(test::updateSnapshot(UpdateState::Latest, false));
    EXPECT_FALSE(gate->isBlocking());
    EXPECT_TRUE(field->isVisible());
    // The test does not set the focus again after the block, so the gate itself must have given it
    // back to the field.
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), u"half"_s);
    EXPECT_TRUE(route->isVisible()) << "the app's dialog is still open";
    // The caret is back behind "half" too, so further typing continues the text instead of
    // replacing it.
    QTest::keyClicks(QApplication::focusWidget(), u"-done"_s);
    EXPECT_EQ(field->text(), u"half-done"_s);
}

// One gate runs through all rows in order, so each row also tests the change from the one before.
// The progress bar of the 46% row, for instance, has to be gone again in the ready row.
TEST_F(ForceUpdateGateTest, SurfacePerState)
{
    build();
    auto withProgress = test::updateSnapshot(UpdateState::Downloading, true);
    withProgress.progress = 0.456;
    auto failed = test::updateSnapshot(UpdateState::CheckFailed, true);
    failed.failureKind = u"network"_s;
    // This snapshot is forced and Found, so only its availability keeps the gate open.
    auto unavailable = test::updateSnapshot(UpdateState::Found, true);
    unavailable.availability = UpdateAvailability::Unavailable;
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        bool blocks;
        QString progressText;
        QString buttonKey; // empty: no button
        QString buttonLabel;
    } cases[] = {
        { "checking", test::updateSnapshot(UpdateState::Checking, true), true, {}, {}, {} },
        { "downloading", test::updateSnapshot(UpdateState::Downloading, true), true, u"正在下载…"_s, {}, {} },
        { "downloading 46%", withProgress, true, u"46%"_s, {}, {} },
        { "ready", test::updateSnapshot(UpdateState::ReadyToInstall, true), true, {}, u"force-update-install"_s, u"重启并更新"_s },
        { "check failed", failed, true, {}, u"force-update-retry"_s, u"重试"_s },
        { "verify failed", test::updateSnapshot(UpdateState::VerifyFailed, true), true, {}, u"force-update-retry"_s, u"重试"_s },
        { "unavailable", unavailable, false, {}, {}, {} },
        { "not forced", test::updateSnapshot(UpdateState::Found, false), false, {}, {}, {} },
    };
    for (const auto& c : cases) {
        publish(c.snapshot);
        EXPECT_EQ(gate->isBlocking(), c.blocks) << c.name;
        // What the surface contains while the gate is open is not part of the contract, so nothing
        // is checked there.
        if (!c.blocks)
            continue;
        auto* surface = gate->surface();
        EXPECT_EQ(textOf(surface, u"force-update-title"_s), u"需要更新到 2.4.0+58"_s) << c.name;
        EXPECT_EQ(textOf(surface, u"force-update-progress-text"_s).isEmpty(), c.progressText.isEmpty()) << c.name;
        auto* bar = surface->findChild<UpdateProgressBar*>(u"force-update-progress"_s);
        // The bar needs a known fraction. A download without one shows its text alone, which is
        // why the row with 正在下载… expects a hidden bar. The widget exists in each blocking state
        // and is only hidden, so the lookup finds it.
        EXPECT_EQ(bar->isVisible(), c.progressText == u"46%"_s) << c.name;
        if (bar->isVisible()) {
            // A visible bar could still be squeezed to nothing by the layout, so its width is
            // checked as well.
            EXPECT_GT(bar->width(), 100) << c.name;
            EXPECT_DOUBLE_EQ(bar->progress(), 0.456) << c.name;
        }
        if (!c.progressText.isEmpty()) {
            EXPECT_EQ(textOf(surface, u"force-update-progress-text"_s), c.progressText) << c.name;
        }
        auto* action = surface->actionButton();
        EXPECT_EQ(action->isVisible(), !c.buttonKey.isEmpty()) << c.name;
        if (!c.buttonKey.isEmpty()) {
            // One button serves both actions and changes its object name with the state. The name
            // therefore tells whether a press would install or retry.
            EXPECT_EQ(action->objectName(), c.buttonKey) << c.name;
            EXPECT_EQ(action->text(), c.buttonLabel) << c.name;
        }
    }
}

TEST_F(ForceUpdateGateTest, RetryStartsACycleAndAForcedInstallIgnoresOpenWork)
{
    build();
    publish(test::updateSnapshot(UpdateState::CheckFailed, true));
    auto* retry = gate->surface()->findChild<StyledButton*>(u"force-update-retry"_s);
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // Retry uses the same engine call as an install, so both are counted in nowCalls.
    EXPECT_EQ(engine->nowCalls, 1);

    // This open draft stands for work in progress. In the dialog test below, an unforced install
    // with a transfer open never reaches the engine; here the force flag lets it through.
    auto upload = registry.acquire(ActivitySite::ChatComposerDraft);
    publish(test::updateSnapshot(UpdateState::ReadyToInstall, true));
    engine->nowAnswer = UpdateNowResult::InstallFailed;
    // With a hold set, updateNow counts the call and then waits. The launching label and the
    // disabled button can so be seen before the failure arrives.
    engine->hold.emplace();
    auto* install = gate->surface()->findChild<StyledButton*>(u"force-update-install"_s);
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(engine->nowCalls, 2) << "a forced install goes ahead with a draft open";
    EXPECT_EQ(install->text(), u"正在启动安装…"_s);
    EXPECT_FALSE(install->isEnabled());
    engine->hold->complete();
    // Completing the hold only settles the engine's wait. Draining events lets the waiting tasks
    // run on, up to the message and the retry label.
    test::drainEvents();
    EXPECT_EQ(textOf(gate->surface(), u"force-update-message"_s), kInstallFailed);
    EXPECT_EQ(install->text(), u"重试重启更新"_s);
    EXPECT_TRUE(install->isEnabled());
}

// The task returned by showSoftwareUpdateDialog ends when its dialog closes, so it is kept here
// for the test to await.
class SoftwareUpdateDialogTest : public test::UpdateViewFixture {
protected:
    // The dialog exists as soon as the call returns, without draining events. The result is null
    // if none was built, which the tests check before using it.
    SoftwareUpdateDialog* openDialog()
    {
        auto task = showSoftwareUpdateDialog(&window, controller.get());
        tasks.push_back(std::move(task));
        return window.findChild<SoftwareUpdateDialog*>();
    }
    std::vector<Task<>> tasks;
};

TEST_F(SoftwareUpdateDialogTest, OneAtATimeAndEscapeCloses)
{
    showWindow();
    auto* first = openDialog();
    ASSERT_NE(first, nullptr);
    // This does not go through openDialog, because the task itself is of interest: it is ready at
    // once, having no dialog of its own to wait for.
    auto second = showSoftwareUpdateDialog(&window, controller.get());
    EXPECT_TRUE(second.isReady()) << "a second open returns at once";
    EXPECT_EQ(window.findChildren<SoftwareUpdateDialog*>().size(), 1);
    EXPECT_TRUE(softwareUpdateDialogOpen());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(first->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == first)
        << "the dialog takes the focus at once";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Awaiting the task shows that closing completes it. The moved-from entry is then dropped, and
    // events are drained before the window is searched, since the dialog must be gone from it and
    // not merely closed.
    test::await(std::move(tasks.back()));
    tasks.clear();
    test::drainEvents();
    EXPECT_FALSE(softwareUpdateDialogOpen());
    EXPECT_TRUE(window.findChildren<SoftwareUpdateDialog*>().isEmpty());
}

TEST_F(SoftwareUpdateDialogTest, CloseButtonAndBarrierClose)
{
    showWindow();
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto* close = dialog->findChild<StyledButton*>(u"software-update-close"_s);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), u"关闭"_s);
    EXPECT_EQ(close->accessibleName(), u"关闭"_s);
    QTest::mouseClick(close, Qt::LeftButton);
    test::await(std::move(tasks.back()));
    tasks.clear();
    test::drainEvents();
    EXPECT_FALSE(softwareUpdateDialogOpen());

    // Opening again after a close shows that the one-at-a-time guard was released.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->width(), 480);
    auto* route = ModalRoute::of(dialog);
    ASSERT_NE(route, nullptr);
    // The value is read as alpha, red, green, blue. fromRgba keeps the alpha, 0x47 or about 28%,
    // which the QColor constructor for a plain QRgb would drop.
    EXPECT_EQ(route->barrierColor(), QColor::fromRgba(0x47181614));
    // The route takes clicks outside the dialog. The dialog is at most 480 px wide in a window of
    // 800, so the corner at (5, 5) belongs to the barrier.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    test::await(std::move(tasks.back()));
    tasks.clear();
    EXPECT_FALSE(softwareUpdateDialogOpen());
}

TEST_F(SoftwareUpdateDialogTest, TabReachesThePrimaryButtonAndEnterPressesIt)
{
    showWindow();
    publish(test::updateSnapshot(UpdateState::Latest));
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto* primary = dialog->findChild<StyledButton*>(u"software-update-primary"_s);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), u"重新检查"_s);
    // The exact tab order is left open; the button only has to be reached within four steps. The
    // limit also ends the loop, and fails the test below, if the focus never gets there.
    for (int i = 0; i < 4 && !primary->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(primary->hasFocus());
    QTest::keyClick(primary, Qt::Key_Return);
    EXPECT_EQ(engine->nowCalls, 1);
    // The engine accepted the press but has not published a new state yet, and launching covers
    // that gap.
    EXPECT_TRUE(dialog->content()->launching());
    // The engine starts its cycle: the dialog follows it, and the settled result ends "launching".
    publish(test::updateSnapshot(UpdateState::Checking));
    EXPECT_EQ(primary->text(), u"正在检查…"_s);
    EXPECT_FALSE(primary->isEnabled());
    publish(test::updateSnapshot(UpdateState::Latest));
    EXPECT_FALSE(dialog->content()->launching());
    EXPECT_TRUE(primary->isEnabled());
}

TEST_F(SoftwareUpdateDialogTest, RestartWithATransferOpenIsRefusedWithItsReason)
{
    showWindow();
    // The transfer is open before the press, and the controller looks at the registry when asked
    // to install. The refusal then shows up in the dialog as title, detail, label and tone
    // together.
    auto transfer = registry.acquire(ActivitySite::DocUpload);
    publish(test::updateSnapshot(UpdateState::ReadyToInstall));
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto* primary = dialog->content()->primaryButton();
    EXPECT_EQ(primary->text(), u"重启并更新"_s);
    QTest::mouseClick(primary, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(engine->nowCalls, 0) << "the engine is not asked while a transfer runs";
    EXPECT_EQ(textOf(dialog, u"software-update-status-title"_s), u"尚未启动安装"_s);
    EXPECT_EQ(textOf(dialog, u"software-update-status-detail"_s), kTransfersOpen);
    EXPECT_EQ(primary->text(), u"重试重启更新"_s);
    EXPECT_EQ(dialog->content()->view().tone, UpdateTone::Warn);
}

// The content is tested alone, without dialog or window, and is never shown. It is a local
// variable, so it goes away before the fixture's controller.
TEST_F(SoftwareUpdateDialogTest, VersionBuildAndCheckTime)
{
    const qint64 now = QDateTime(QDate(2026, 5, 10), QTime(14, 30)).toMSecsSinceEpoch() * 1000;
    // The fixture's clock makes 10 May "today", so that the check on 9 May reads as 昨天 whenever
    // the test runs.
    clock.setNowMicros(now);
    const struct {
        QString current;
        QString version;
        std::optional<QString> build;
    } cases[] = {
        { u"2.3.0+57"_s, u"2.3.0"_s, u"构建 57"_s },
        { u"2.3.0"_s, u"2.3.0"_s, {} },
        { u"+57"_s, u"+57"_s, {} },
        { QString(), u"—"_s, {} },
    };
    SoftwareUpdateContent content(controller.get());
    for (const auto& c : cases) {
        auto s = test::updateSnapshot(UpdateState::CheckFailed);
        s.currentVersion = c.current;
        s.failureKind = u"network"_s;
        s.lastSuccessfulCheckAt = QDateTime(QDate(2026, 5, 9), QTime(9, 5));
        publish(s);
        EXPECT_EQ(textOf(&content, u"software-update-version"_s), c.version);
        auto* build = content.findChild<QLabel*>(u"software-update-build"_s);
        // isHidden asks whether the label itself was hidden. isVisible would be false in every
        // row, because the parent is never shown.
        EXPECT_EQ(!build->isHidden(), c.build.has_value()) << c.current.toStdString();
        if (c.build) {
            EXPECT_EQ(build->text(), *c.build);
        }
        EXPECT_EQ(textOf(&content, u"software-update-status-title"_s), u"检查失败"_s);
        // The failed check does not change this line: it goes on naming the last check that
        // worked.
        EXPECT_EQ(textOf(&content, u"software-update-check-time"_s), u"昨天 09:05 检查过"_s);
    }
}

// The badge has to take the same 44 by 44 space as the icon, so that a missing asset does not
// shift the layout around it.
TEST(UpdateAppIconTest, TheDrawnAssetLoadsAndTheBadgeStandsInForAMissingOne)
{
    EXPECT_FALSE(UpdateAppIcon(44).showsBadge());
    UpdateAppIcon missing(44, nullptr, u":/assets/missing.png"_s);
    EXPECT_TRUE(missing.showsBadge());
    EXPECT_EQ(missing.size(), QSize(44, 44));
}

// Guards against a rendering kept from one scale being stretched for another, as when a window
// moves between screens of different density.
TEST(UpdateAppIconTest, TheIconIsDrawnRoundedAtTheScaleOfEachPaint)
{
    // The image has 44 times scale pixels but is painted in 44 logical units, as on a high-density
    // screen. It starts out transparent, so any alpha found later was put there by the icon.
    const auto drawn = [](const UpdateAppIcon& icon, qreal scale) {
        QImage out(QSize(44, 44) * scale, QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(scale);
        out.fill(Qt::transparent);
        QPainter p(&out);
        icon.paint(p, PaintContext::forWidget(&icon));
        return out;
    };
    UpdateAppIcon icon(44);
    const QImage once = drawn(icon, 1);
    const QImage twice = drawn(icon, 2);
    // Drawn at 1 first, then at 2: as sharp as one only ever drawn at 2.
    UpdateAppIcon fresh(44);
    // Pixel equality is the test for sharpness: a 44 px rendering scaled up to 88 would differ
    // from one drawn at 88. The next line checks the way back from 2 to 1.
    EXPECT_EQ(twice, drawn(fresh, 2));
    EXPECT_EQ(once, drawn(icon, 1));
    for (const QImage& image : { once, twice }) {
        const int side = image.width();
        // Transparent corners with an opaque centre show that the rounding is cut out of the
        // picture, and not painted over it in some background colour.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << side;
        EXPECT_EQ(qAlpha(image.pixel(side - 1, side - 1)), 0) << side;
        EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255) << side;
    }
}

class UpdateActionPillTest : public test::UpdateViewFixture {
protected:
    // The pill sits in the window without a layout, so its size is its own choice. The second
    // button is there to take the focus away from it.
    void build()
    {
        pill = new UpdateActionPill(controller.get(), true, &window);
        pill->move(20, 20);
        other = new QPushButton(u"其他"_s, &window);
        other->move(20, 200);
        showWindow();
    }
    // The parts of the pill are not widgets of their own; each is a child object with a "rect"
    // property. A missing part gives an empty rectangle, so check for a size where the part has to
    // exist.
    QRectF partRect(const char* key) const
    {
        auto* part = pill->findChild<QObject*>(QString::fromLatin1(key));
        return part ? part->property("rect").toRectF() : QRectF();
    }
    UpdateActionPill* pill = nullptr;
    QPushButton* other = nullptr;
};

TEST_F(UpdateActionPillTest, ShownOnlyWhileAnUpdateIsOnItsWay)
{
    build();
    for (const auto state : { UpdateState::Idle, UpdateState::Checking, UpdateState::Latest,
             UpdateState::CheckFailed, UpdateState::VerifyFailed }) {
        publish(test::updateSnapshot(state));
        EXPECT_FALSE(pill->isVisible()) << updateStateName(state).toStdString();
        // Hiding alone would not do for code that reads the hint directly, so the pill also asks
        // for no space.
        EXPECT_EQ(pill->sizeHint(), QSize(0, 0));
    }
    auto progressing = test::updateSnapshot(UpdateState::Downloading);
    progressing.progress = 0.456;
    publish(progressing);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->toolTip(), u"正在下载更新，46%"_s);
    EXPECT_EQ(pill->accessibleName(), u"正在下载更新，46%"_s);
    EXPECT_FALSE(pill->isEnabled());
    EXPECT_FALSE(pill->isExpanded()) << "a download shows its ring";
    // The visible circle is 22 px across, inside a 44 px square that is the area for pressing.
    EXPECT_EQ(partRect("update-action-pill-surface").size(), QSizeF(22, 22));
    EXPECT_EQ(pill->size(), QSize(44, 44));
}

TEST_F(UpdateActionPillTest, ExpandsOnHoverAndFocus)
{
    build();
    publish(test::updateSnapshot(UpdateState::Found));
    ASSERT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->toolTip(), u"立即更新到 2.4.0+58"_s);
    EXPECT_FALSE(pill->isExpanded());
    EXPECT_EQ(pill->size(), QSize(44, 44));
    EXPECT_EQ(partRect("update-action-pill-icon").size(), QSizeF(14, 14));
    EXPECT_EQ(pill->cursor().shape(), Qt::PointingHandCursor);

    // The event is sent by hand so that the result does not depend on where the real pointer is.
    // The local point (10, 10) matches (30, 30) in the window because the pill stands at (20, 20).
    QEnterEvent enter(QPointF(10, 10), QPointF(30, 30), QPointF(30, 30));
    QApplication::sendEvent(pill, &enter);
    EXPECT_TRUE(pill->isExpanded());
    EXPECT_GT(partRect("update-action-pill-surface").width(), 22);
    // Expanded, the pill shows its label in place of the icon, so the icon's rectangle is empty.
    EXPECT_TRUE(partRect("update-action-pill-icon").isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pill, &leave);
    EXPECT_FALSE(pill->isExpanded());

    // Keyboard users have no hover, so focus alone must expand the pill, and losing it must fold
    // the pill again.
    pill->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pill->hasFocus());
    EXPECT_TRUE(pill->isExpanded());
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(pill->isExpanded());
}

// A child is clipped to its parent, so a pill wider than the rail could not be seen whole inside
// it. The expanded form is therefore drawn by a separate overflow widget, looked up here from the
// window.
TEST_F(UpdateActionPillTest, ExpandedWiderThanItsSlotItIsDrawnWholeToTheRight)
{
    // As the rail holds it: a 44 px slot in a 60 px column at the window's left.
    window.resize(300, 200);
    auto* rail = new QWidget(&window);
    rail->setGeometry(0, 0, 60, 200);
    auto* column = new QVBoxLayout(rail);
    // Side margins of 8 leave 60 - 16 = 44 px, exactly the width of the round form.
    column->setContentsMargins(8, 18, 8, 14);
    column->addStretch(1);
    pill = new UpdateActionPill(controller.get(), true, rail);
    column->addWidget(pill, 0, Qt::AlignHCenter);
    showWindow();
    publish(test::updateSnapshot(UpdateState::ReadyToInstall));
    ASSERT_TRUE(pill->isVisible());
    // Looked up anew at each use, because the overflow widget need not exist before the pill first
    // expands.
    const auto overflow
        = [&] { return window.findChild<QWidget*>(u"update-action-pill-overflow"_s); };
    EXPECT_FALSE(overflow() && overflow()->isVisible()) << "the circle fits its slot";

    QEnterEvent enter(QPointF(20, 20), QPointF(30, 150), QPointF(30, 150));
    QApplication::sendEvent(pill, &enter);
    ASSERT_TRUE(pill->isExpanded());
    QApplication::processEvents(); // the column places the wider pill
    ASSERT_TRUE(overflow() && overflow()->isVisible());
    // The stadium starts where the circle sat and ends past the rail: all of it on screen.
    const QRectF surface = partRect("update-action-pill-surface").translated(overflow()->pos());
    // The circle is centred in the 60 px column, at 30, with a radius of 11, so its left edge was
    // at 19. Expanding must not move that edge, or the pill would slip from under the pointer.
    EXPECT_NEAR(surface.left(), 30 - 11, 1) << surface.left();
    EXPECT_GT(surface.right(), 60);
    // Its fill past the rail as inside it (above the label).
    const QImage shot = window.grab().toImage();
    // Three pixels below the top edge the row runs above the label, so the pixels compared are
    // plain fill. Twelve pixels in from either end keeps clear of the rounding.
    const int row = int(surface.top()) + 3;
    EXPECT_EQ(shot.pixelColor(int(surface.right()) - 12, row),
        shot.pixelColor(int(surface.left()) + 12, row));
    // A point just past the right end must have another colour; otherwise the match above could
    // come from the background alone.
    EXPECT_NE(shot.pixelColor(int(surface.right()) + 3, row),
        shot.pixelColor(int(surface.left()) + 12, row));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pill, &leave);
    EXPECT_FALSE(overflow()->isVisible());
}

// Two answers, two ways back. AlreadyUpdating frees the pill by itself, since no new state needs
// to follow, while Accepted leaves it busy until the next state arrives.
TEST_F(UpdateActionPillTest, PressDuringARunningCycleReturnsToTheEnabledForm)
{
    build();
    publish(test::updateSnapshot(UpdateState::Found));
    engine->nowAnswer = UpdateNowResult::AlreadyUpdating;
    engine->hold.emplace();
    QTest::mouseClick(pill, Qt::LeftButton);
    // tappedState holds the state in which the pill was pressed, for as long as that press is
    // unsettled. It is what turns the Found pill into its busy form without a new snapshot.
    EXPECT_EQ(pill->tappedState(), UpdateState::Found);
    EXPECT_EQ(pill->spec()->label, u"下载中…"_s);
    EXPECT_FALSE(pill->isEnabled());
    EXPECT_EQ(pill->toolTip(), u"正在开始下载更新"_s);
    engine->hold->complete();
    test::drainEvents();
    EXPECT_EQ(engine->nowCalls, 1);
    EXPECT_EQ(pill->tappedState(), std::nullopt);
    EXPECT_EQ(pill->spec()->label, u"更新"_s);
    EXPECT_TRUE(pill->isEnabled());
    auto* bars = SnackBarHost::of(&window);
    EXPECT_EQ(bars->controller()->current(), nullptr) << "no snack bar for a running cycle";

    // An accepted press keeps its busy form until the engine moves on.
    engine->nowAnswer = UpdateNowResult::Accepted;
    // Without a hold the engine answers straight away, so draining events is enough to see the
    // accepted press settle.
    engine->hold.reset();
    QTest::mouseClick(pill, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(pill->tappedState(), UpdateState::Found);
    publish(test::updateSnapshot(UpdateState::Downloading));
    EXPECT_EQ(pill->tappedState(), std::nullopt);
}

// The first press is refused by the controller and shows its specific reason. The second reaches
// an engine that cannot start and gets the general text.
TEST_F(UpdateActionPillTest, FailedInstallShowsTheControllersMessage)
{
    build();
    auto transfer = registry.acquire(ActivitySite::DocUpload);
    publish(test::updateSnapshot(UpdateState::ReadyToInstall));
    QEnterEvent enter(QPointF(10, 10), QPointF(30, 30), QPointF(30, 30));
    QApplication::sendEvent(pill, &enter);
    EXPECT_EQ(pill->spec()->label, u"重启并更新"_s);
    EXPECT_TRUE(pill->spec()->installStep);
    QTest::mouseClick(pill, Qt::LeftButton);
    test::drainEvents();
    auto* bars = SnackBarHost::of(&window);
    ASSERT_NE(bars->controller()->current(), nullptr);
    EXPECT_EQ(bars->controller()->current()->text, kTransfersOpen);
    // The refusal also stays on the pill as a retry label, so it can still be seen when the snack
    // bar has gone.
    EXPECT_EQ(pill->spec()->label, u"重试更新"_s);
    EXPECT_TRUE(pill->isEnabled());

    // An engine that cannot start anything gets the general text.
    transfer.close();
    // The old bar is removed first, so that the current one found below can only come from the
    // second press.
    bars->controller()->removeAll();
    publish(test::updateSnapshot(UpdateState::Found));
    engine->nowAnswer = UpdateNowResult::Unavailable;
    QTest::mouseClick(pill, Qt::LeftButton);
    test::drainEvents();
    ASSERT_NE(bars->controller()->current(), nullptr);
    EXPECT_EQ(bars->controller()->current()->text, u"暂时无法启动更新，请稍后重试"_s);
    EXPECT_EQ(bars->controller()->current()->durationMs, 4000);
}

TEST_F(UpdateActionPillTest, InstallingCannotBePressedAndThePressScales)
{
    build();
    publish(test::updateSnapshot(UpdateState::ReadyToInstall));
    engine->hold.emplace();
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_TRUE(controller->installing());
    EXPECT_EQ(pill->spec()->label, u"正在启动安装…"_s);
    EXPECT_FALSE(pill->isEnabled());
    // No enter event was sent in this test: a running install keeps the pill expanded without
    // hover.
    EXPECT_TRUE(pill->isExpanded());
    EXPECT_EQ(pill->toolTip(), u"正在重启并安装更新"_s);
    // The answer may be set this late because the engine reads it only after the hold completes.
    engine->nowAnswer = UpdateNowResult::InstallFailed;
    engine->hold->complete();
    test::drainEvents();
    EXPECT_EQ(pill->spec()->label, u"重试更新"_s);

    QTest::mousePress(pill, Qt::LeftButton);
    EXPECT_EQ(pill->pressScale(), 1.0);
    // The animation follows the fake clock, so no real time passes. After 45 it is between the two
    // ends and after 45 + 60 = 105 it has reached 0.94, so the duration must lie between those
    // values.
    clock.advance(45);
    EXPECT_GT(pill->pressScale(), 0.94);
    EXPECT_LT(pill->pressScale(), 1.0);
    clock.advance(60);
    EXPECT_DOUBLE_EQ(pill->pressScale(), 0.94);
    QTest::mouseRelease(pill, Qt::LeftButton);
    clock.advance(120);
    EXPECT_DOUBLE_EQ(pill->pressScale(), 1.0);

    // The scope lasts to the end of the test, so both the press and the release below must jump to
    // their end values without the clock moving.
    ReducedMotionScope reduce(true, &window);
    QTest::mousePress(pill, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(pill->pressScale(), 0.94) << "at once under reduced motion";
    // Released outside the pill, the press is not a click and starts no further install, but the
    // scale must still return to 1.
    QTest::mouseRelease(pill, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_DOUBLE_EQ(pill->pressScale(), 1.0);
}

} // namespace
} // namespace pelican
