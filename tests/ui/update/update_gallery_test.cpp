/*
 * Puts the update gate, dialog, page and action pill into a table of states, checks that texts and
 * bars get enough room, and paints each result offscreen. A case starts in make(), which wires a
 * scripted engine to a controller and publishes the snapshot; the view is then built on that
 * controller and handed to render() or renderTwice(). Outcomes that a snapshot alone does not
 * bring about, such as a refused install, come from calling updateNow() with a scripted answer or
 * while an upload lease is held. Pictures are painted on each run but saved only when the
 * environment variable names a directory.
 */
#include "core/spawn.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/update/force_update_gate.h"
#include "ui/update/software_update_dialog.h"
#include "ui/update/update_action_pill.h"
#include "ui/update/update_status_parts.h"

#include "update_view_fixture.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Renders every state of the update views offscreen; with PELICAN_GALLERY_DIR set the pictures
// are written there as PNG files for a person to look at.
namespace pelican {
namespace {

// The controller owns the engine and the plain pointer only borrows it. Both objects live on the
// heap, so moving a Controlled leaves their addresses unchanged.
struct Controlled {
    std::unique_ptr<UpdateController> controller;
    test::ScriptedUpdateTrigger* engine = nullptr;
};

class UpdateGallery : public ::testing::Test {
protected:
    Controlled make(const UpdateSnapshot& s, bool windows = true)
    {
        Controlled c;
        auto t = std::make_unique<test::ScriptedUpdateTrigger>();
        // Taken before the trigger is moved into the controller, after which t is empty.
        c.engine = t.get();
        UpdateControllerInputs o;
        if (windows) {
            o.requiresInstallConfirmation = true;
            // The controller looks at the fixture's registry, so a lease that a test acquires
            // there counts as activity when an install is requested.
            o.installActivities = &registry;
            o.autoInstallWhenIdle = true;
        }
        c.controller = std::make_unique<UpdateController>(std::move(t), o);
        // Published once the controller exists, so the snapshot reaches it as an update from the
        // engine.
        c.engine->publish(s);
        return c;
    }

    /// Also at twice the pixel density, as a HiDPI screen paints it.
    void renderTwice(QWidget& widget, const QString& name)
    {
        // Has to come first: it shows the widget, lets the layout settle and creates the output
        // directory that the second save relies on.
        render(widget, name);
        // Twice the pixels at a device pixel ratio of 2 keep the logical size: a stage of 640 by
        // 480 gives an image of 1280 by 960 with the same layout.
        QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        // A new QImage has uninitialised pixels, so it is cleared before the widget is painted
        // over it.
        image.fill(Qt::transparent);
        widget.render(&image);
        const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
        if (!dir.isEmpty()) {
            EXPECT_TRUE(image.save(QDir(dir).filePath(name + u"@2x.png"_s)));
        }
    }

    void render(QWidget& widget, const QString& name)
    {
        // Must be set before show(), or a real window would appear.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
        test::drainEvents();
        const QImage image = widget.grab().toImage();
        // A fatal assertion in a helper leaves only the helper; the calling test carries on with
        // its next statement.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
        if (dir.isEmpty())
            return;
        // QImage::save() does not create directories, so a missing one is made here.
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(QDir(dir).filePath(name + u".png"_s)));
    }

    // The clock takes microseconds, hence the factor of 1000 on Qt's milliseconds. A fixed start
    // keeps times in the pictures the same from run to run.
    test::FakeClock clock { QDateTime(QDate(2026, 5, 10), QTime(14, 30)).toMSecsSinceEpoch() * 1000 };
    ActivityRegistry registry;
};

// Sets the last successful check to the day before the fake clock's start, 29 hours and 25 minutes
// earlier, so views that show it have a past time to format.
UpdateSnapshot checked(UpdateSnapshot s)
{
    s.lastSuccessfulCheckAt = QDateTime(QDate(2026, 5, 9), QTime(9, 5));
    return s;
}

TEST_F(UpdateGallery, ForceUpdateGate)
{
    auto downloading = test::updateSnapshot(UpdateState::Downloading, true);
    // This is 45.6 percent, a value that shows how a view treats a fraction of a percent.
    downloading.progress = 0.456;
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        bool refused;
    } cases[] = {
        { "gate_checking", test::updateSnapshot(UpdateState::Checking, true), false },
        { "gate_downloading", downloading, false },
        { "gate_ready", test::updateSnapshot(UpdateState::ReadyToInstall, true), false },
        { "gate_install_failed", test::updateSnapshot(UpdateState::ReadyToInstall, true), true },
        { "gate_check_failed", test::updateSnapshot(UpdateState::CheckFailed, true), false },
        { "gate_verify_failed", test::updateSnapshot(UpdateState::VerifyFailed, true), false },
    };
    for (const auto& c : cases) {
        auto made = make(c.snapshot);
        if (c.refused) {
            // The case has the same snapshot as gate_ready; only this failed attempt tells them
            // apart. It is awaited before the gate is built, so the gate must pick up a failure
            // that happened before it existed.
            made.engine->nowAnswer = UpdateNowResult::InstallFailed;
            test::await(made.controller->updateNow());
        }
        auto* app = new QLabel(u"应用内容"_s);
        // Declared after made, so the gate is destroyed before the controller it points to.
        ForceUpdateGate gate(made.controller.get(), app);
        gate.resize(720, 520);
        ASSERT_TRUE(gate.isBlocking()) << c.name;
        render(gate, QString::fromLatin1(c.name));
        // The bar is used without a null check, so it must exist in each of these states, even
        // where it is hidden. When visible it must not have been squeezed to zero height by the
        // layout.
        if (auto* bar = gate.surface()->findChild<UpdateProgressBar*>(u"force-update-progress"_s); bar->isVisible()) {
            EXPECT_GT(bar->height(), 0) << c.name;
        }
    }
}

TEST_F(UpdateGallery, SoftwareUpdateDialog)
{
    auto downloading = test::updateSnapshot(UpdateState::Downloading);
    downloading.progress = 0.62;
    auto failed = checked(test::updateSnapshot(UpdateState::CheckFailed));
    failed.failureKind = u"network"_s;
    auto unavailable = test::updateSnapshot(UpdateState::Idle);
    unavailable.availability = UpdateAvailability::Unavailable;
    auto idle = checked(test::updateSnapshot(UpdateState::Idle, false, std::nullopt));
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        bool refused;
    } cases[] = {
        { "dialog_idle", idle, false },
        { "dialog_checking", test::updateSnapshot(UpdateState::Checking), false },
        { "dialog_found", checked(test::updateSnapshot(UpdateState::Found, false, u"2.4.0+60"_s)), false },
        { "dialog_downloading", checked(downloading), false },
        { "dialog_ready", checked(test::updateSnapshot(UpdateState::ReadyToInstall)), false },
        { "dialog_ready_refused", checked(test::updateSnapshot(UpdateState::ReadyToInstall)), true },
        { "dialog_latest", checked(test::updateSnapshot(UpdateState::Latest)), false },
        { "dialog_check_failed", failed, false },
        { "dialog_verify_failed", checked(test::updateSnapshot(UpdateState::VerifyFailed)), false },
        { "dialog_unavailable", unavailable, false },
    };
    for (const auto& c : cases) {
        auto made = make(c.snapshot);
        // Lives for one pass of the loop, so the upload lease is released before the next case and
        // cannot affect it.
        std::optional<ActivityLease> transfer;
        if (c.refused) {
            // With an upload in progress the install request is turned down, and the dialog is
            // then opened on a controller that has already refused.
            transfer = registry.acquire(ActivitySite::DocUpload);
            test::await(made.controller->updateNow());
        }
        // The dialog over its barrier, as the window shows it.
        QWidget stage;
        stage.resize(640, 480);
        auto* app = new QLabel(u"应用内容"_s, &stage);
        app->move(24, 24);
        stage.setAttribute(Qt::WA_DontShowOnScreen);
        stage.show();
        // The dialog can be found as soon as this call returns, while the returned task is kept to
        // be awaited after the dialog is closed.
        auto shown = showSoftwareUpdateDialog(&stage, made.controller.get());
        auto* dialog = stage.findChild<SoftwareUpdateDialog*>();
        ASSERT_NE(dialog, nullptr) << c.name;
        for (auto* label : dialog->findChildren<QLabel*>()) {
            // Labels hidden in the current state are skipped. For wrapped text the needed height
            // depends on the width it was given, so a label lower than heightForWidth() cuts off
            // its last lines. This runs before renderTwice() drains events, so the layout must
            // already be right at this point.
            if (label->wordWrap() && label->isVisibleTo(dialog)) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.name << " clips "
                    << label->text().toStdString();
            }
        }
        renderTwice(stage, QString::fromLatin1(c.name));
        // Dismissed before the task is awaited, so the wait can end, and does so while the stage
        // and the controller still exist.
        ModalRoute::of(dialog)->dismiss();
        test::await(std::move(shown));
    }
    auto made = make(checked(test::updateSnapshot(UpdateState::ReadyToInstall)));
    // The page layout is shown on its own, without a stage or a modal route around it.
    SoftwareUpdateContent page(made.controller.get(), SoftwareUpdateLayout::Page);
    page.resize(520, 560);
    render(page, u"dialog_page_layout"_s);
}

// One dialog left open while the update moves through its states: each text gets the room it
// needs, as the dialog grows with it.
TEST_F(UpdateGallery, SoftwareUpdateDialogFollowsItsStates)
{
    auto downloading = checked(test::updateSnapshot(UpdateState::Downloading));
    downloading.progress = 0.62;
    auto failed = checked(test::updateSnapshot(UpdateState::CheckFailed));
    failed.failureKind = u"network"_s;
    // The order is part of the test: each step changes the dialog that the step before left
    // behind, so a size kept from a shorter text would show up here.
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        bool refused;
    } steps[] = {
        { "idle", checked(test::updateSnapshot(UpdateState::Idle, false, std::nullopt)), false },
        { "checking", test::updateSnapshot(UpdateState::Checking), false },
        { "found", checked(test::updateSnapshot(UpdateState::Found, false, u"2.4.0+60"_s)), false },
        { "downloading", downloading, false },
        { "ready", checked(test::updateSnapshot(UpdateState::ReadyToInstall)), false },
        { "ready_refused", checked(test::updateSnapshot(UpdateState::ReadyToInstall)), true },
        { "latest", checked(test::updateSnapshot(UpdateState::Latest)), false },
        { "check_failed", failed, false },
        { "verify_failed", checked(test::updateSnapshot(UpdateState::VerifyFailed)), false },
    };
    // The first step is published again inside the loop, so the open dialog also receives a
    // snapshot equal to the one it started with.
    auto made = make(steps[0].snapshot);
    QWidget stage;
    stage.resize(640, 480);
    stage.setAttribute(Qt::WA_DontShowOnScreen);
    stage.show();
    auto shown = showSoftwareUpdateDialog(&stage, made.controller.get());
    auto* dialog = stage.findChild<SoftwareUpdateDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Declared outside the loop, so the lease taken in ready_refused stays held through the steps
    // after it.
    std::optional<ActivityLease> transfer;
    for (const auto& step : steps) {
        made.engine->publish(step.snapshot);
        if (step.refused) {
            transfer = registry.acquire(ActivitySite::DocUpload);
            test::await(made.controller->updateNow());
        }
        // Gives the dialog a turn of the event loop to take the new texts and resize before the
        // labels are measured.
        test::drainEvents();
        for (auto* label : dialog->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(dialog) || label->text().isEmpty())
                continue;
            // Wrapped labels are measured at their present width; single-line ones are compared
            // with the height of their size hint.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << step.name << " cuts " << label->text().toStdString();
            // A label's own position is relative to its direct parent. mapTo() turns it into
            // dialog coordinates, so labels nested at different depths can be compared with the
            // dialog's rectangle.
            const QRect inDialog(label->mapTo(dialog, QPoint()), label->size());
            EXPECT_TRUE(dialog->rect().contains(inDialog)) << step.name << " puts "
                << label->text().toStdString() << " outside the dialog";
        }
        render(stage, u"dialog_states_"_s + QString::fromLatin1(step.name));
    }
    ModalRoute::of(dialog)->dismiss();
    test::await(std::move(shown));
}

TEST_F(UpdateGallery, UpdateActionPill)
{
    auto downloading = test::updateSnapshot(UpdateState::Downloading);
    downloading.progress = 0.456;
    // Progress is left as the helper set it, in contrast to the 0.456 above.
    auto unknown = test::updateSnapshot(UpdateState::Downloading);
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        bool hovered;
        bool focused;
        bool refused;
        bool installing;
    } cases[] = {
        { "found", test::updateSnapshot(UpdateState::Found), false, false, false, false },
        { "found_hovered", test::updateSnapshot(UpdateState::Found), true, false, false, false },
        { "found_focused", test::updateSnapshot(UpdateState::Found), false, true, false, false },
        { "downloading", downloading, false, false, false, false },
        { "downloading_hovered", downloading, true, false, false, false },
        { "downloading_unknown", unknown, false, false, false, false },
        { "ready", test::updateSnapshot(UpdateState::ReadyToInstall), false, false, false, false },
        { "ready_hovered", test::updateSnapshot(UpdateState::ReadyToInstall), true, false, false, false },
        { "ready_retry", test::updateSnapshot(UpdateState::ReadyToInstall), true, false, true, false },
        { "installing", test::updateSnapshot(UpdateState::ReadyToInstall), false, false, false, true },
    };
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFF2F0ED));
    sheet.setPalette(palette);
    auto* rows = new QVBoxLayout(&sheet);
    // Keeps the controllers and engines of earlier rows alive, because the pills are painted
    // together once the sheet is complete.
    std::vector<Controlled> keep;
    for (const auto& c : cases) {
        keep.push_back(make(c.snapshot));
        // This reference is good only until the next push_back(), which may move the elements, so
        // it is not used beyond one pass.
        auto& made = keep.back();
        if (c.refused) {
            // The lease ends with this block, so the pill is built after the upload is over and
            // shows what the refused attempt left in the controller.
            auto transfer = registry.acquire(ActivitySite::DocUpload);
            test::await(made.controller->updateNow());
        }
        if (c.installing) {
            // Filling hold keeps the install request pending, so the controller is still
            // installing when the sheet is painted. The call is spawned, not awaited, because hold
            // is completed only after the pictures are taken.
            made.engine->hold.emplace();
            spawn(made.controller->updateNow());
        }
        auto* row = new QHBoxLayout;
        auto* name = new QLabel(QString::fromLatin1(c.name));
        name->setFixedWidth(160);
        row->addWidget(name);
        auto* pill = new UpdateActionPill(made.controller.get(), true);
        row->addWidget(pill);
        row->addStretch();
        rows->addLayout(row);
        if (c.hovered) {
            // An offscreen sheet gets no real pointer, so the enter event is sent straight to the
            // pill.
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QApplication::sendEvent(pill, &enter);
        }
        if (c.focused) {
            // Sent as if focus came from the Tab key. Only the pill's handler runs; the
            // application's focus widget does not change.
            QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
            QApplication::sendEvent(pill, &focus);
        }
    }
    // The height allows 48 pixels for each of the ten cases, so a new case needs the 10 raised as
    // well.
    sheet.resize(320, 10 * 48);
    renderTwice(sheet, u"pill_states"_s);
    // Completes the held install after painting; the drain that follows lets the spawned task
    // finish while its controller is still alive.
    for (auto& made : keep) {
        if (made.engine->hold)
            made.engine->hold->complete();
    }
    test::drainEvents();
}

} // namespace
} // namespace pelican
