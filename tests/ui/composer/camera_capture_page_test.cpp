/*
 * Runs the camera page against fake sessions that share one script of failures, counters and
 * written files. The fixture opens the page in a window that is never put on the screen, clicks
 * its parts by object name and drains the event loop after each step so that the coroutines can
 * move on. A gate can hold a capture or an opening halfway, which lets tests pause or delete the
 * page in between. The checks follow two resources: each session that is let go must be disposed,
 * and a photo file must survive only when it is handed over.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/test_images.h"
#include "ui/composer/camera_capture_page.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/snack_bar_host.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// What the fake sessions of one test share: scripted failures and counts.
struct CameraScript {
    test::TempDir dir;
    int created = 0;
    int disposed = 0;
    int captures = 0;
    QList<bool> failOpen; ///< per opening, in order; missing entries open fine
    bool failCapture = false;
    // When empty, captures finish without waiting. When set, takePicture stops here until the test
    // completes it.
    std::optional<Completer<>> captureGate;
    QStringList written;
};

class FakeCameraSession final : public CameraCaptureSession {
public:
    FakeCameraSession(CameraScript* script, bool failOpen)
        : m_script(script)
        , m_failOpen(failOpen)
    {
    }
    Task<> initialize() override
    {
        if (m_failOpen)
            throw StateError(u"camera unavailable"_s);
        co_return;
    }
    QWidget* buildPreview(QWidget* parent) override
    {
        auto* view = new QLabel(u"preview"_s, parent);
        view->setStyleSheet(u"background: #335; color: white;"_s);
        view->setAlignment(Qt::AlignCenter);
        return view;
    }
    Task<QString> takePicture() override
    {
        // Copied to a local because the page, and the session with it, may be gone by the time the
        // gate opens. The script belongs to the test and is still there.
        auto* script = m_script;
        // Counted before the gate, so a second capture would be seen even while the first is held.
        ++script->captures;
        if (script->captureGate)
            co_await script->captureGate->future();
        if (script->failCapture)
            throw StateError(u"capture failed"_s);
        // EXIF orientation 6 means a quarter turn, so the 320 by 240 stored pixels are shown as
        // 240 by 320.
        QImage stored(320, 240, QImage::Format_RGB32);
        stored.fill(QColor(40, 120, 200));
        const QString path = script->dir.writeFile(
            u"shot-%1.jpg"_s.arg(script->captures), test::jpegWithOrientation(stored, 6));
        script->written.append(path);
        co_return path;
    }
    Task<> dispose() override
    {
        ++m_script->disposed;
        co_return;
    }

private:
    CameraScript* m_script;
    bool m_failOpen;
};

CameraSessionFactory fakeCameraFactory(CameraScript* script)
{
    return [script]() -> Task<std::shared_ptr<CameraCaptureSession>> {
        const int index = script->created++;
        // With failOpen = { true }, opening 0 fails and opening 1 lies past the end of the list,
        // so it succeeds.
        const bool fail = index < script->failOpen.size() && script->failOpen[index];
        co_return std::make_shared<FakeCameraSession>(script, fail);
    };
}

class CameraCapturePageTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    CameraScript script;
    // Declared after the script and therefore destroyed before it, so a page still in the window
    // can dispose its session while the script's counters exist.
    QWidget window;
    CameraCapturePage* page = nullptr;
    QStringList finished;

    // May be called again within a test: the window owns each page, page points to the newest one,
    // and finished keeps collecting across them.
    void open()
    {
        window.resize(400, 700);
        page = new CameraCapturePage(fakeCameraFactory(&script), &window);
        page->resize(400, 700);
        QObject::connect(
            page, &CameraCapturePage::finished, [this](const QString& p) { finished.append(p); });
        // Set before show(), so widgets count as visible, and isVisible() can be tested, without a
        // real window appearing.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        page->show();
        test::drainEvents();
    }
    QWidget* part(const char* name) const
    {
        return page->findChild<QWidget*>(QString::fromLatin1(name));
    }
    // False both for a part that was not built and for one that is hidden or has a hidden
    // ancestor.
    bool shown(const char* name) const
    {
        auto* w = part(name);
        return w && w->isVisible();
    }
    // Checks visibility first, since a synthetic click is sent straight to the widget and could
    // reach one the user cannot see.
    void click(const char* name)
    {
        auto* w = part(name);
        ASSERT_TRUE(w) << name;
        ASSERT_TRUE(w->isVisible()) << name;
        QTest::mouseClick(w, Qt::LeftButton);
        test::drainEvents();
    }
    void shoot()
    {
        click("camera-shutter");
        ASSERT_FALSE(page->capturePath().isEmpty());
    }
};

TEST_F(CameraCapturePageTest, OpenFailureShowsTheErrorViewAndRetryOpens)
{
    script.failOpen = { true };
    open();
    EXPECT_TRUE(page->hasError());
    EXPECT_TRUE(shown("camera-error-text"));
    EXPECT_FALSE(shown("camera-shutter"));
    EXPECT_TRUE(shown("camera-exit"));
    // A session that failed to open is still disposed, and the retry asks the factory for a new
    // one.
    EXPECT_EQ(script.disposed, 1);

    click("camera-retry");
    EXPECT_FALSE(page->hasError());
    EXPECT_TRUE(page->hasSession());
    EXPECT_TRUE(shown("camera-live-preview"));
    EXPECT_TRUE(shown("camera-shutter"));
    EXPECT_EQ(script.created, 2);
}

TEST_F(CameraCapturePageTest, CaptureFailureTellsTheUserAndStaysLive)
{
    open();
    // Set after opening, so the session starts normally and only the capture throws.
    script.failCapture = true;
    click("camera-shutter");
    EXPECT_TRUE(page->capturePath().isEmpty());
    EXPECT_FALSE(page->isCapturing());
    const auto* bar = SnackBarHost::of(page)->controller()->current();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text, u"拍照失败，请重试"_s);
    EXPECT_EQ(bar->durationMs, 4000);
    EXPECT_TRUE(shown("camera-live-preview"));
}

TEST_F(CameraCapturePageTest, ShutterTwiceTakesOnePhoto)
{
    open();
    script.captureGate.emplace();
    click("camera-shutter");
    EXPECT_TRUE(page->isCapturing());
    EXPECT_EQ(part("camera-shutter")->accessibleName(), u"正在拍照"_s);
    // Tries both ways in while the first capture is held: a mouse event and a direct click() on
    // the button.
    QTest::mouseClick(part("camera-shutter"), Qt::LeftButton);
    page->findChild<QAbstractButton*>(u"camera-shutter"_s)->click();
    test::drainEvents();
    EXPECT_EQ(script.captures, 1);
    script.captureGate->complete();
    test::drainEvents();
    EXPECT_EQ(page->capturePath(), script.written.value(0));
    EXPECT_TRUE(shown("camera-photo-review"));
    EXPECT_TRUE(shown("camera-retake"));
    EXPECT_TRUE(shown("camera-use-photo"));
    EXPECT_FALSE(shown("camera-shutter"));
}

TEST_F(CameraCapturePageTest, RetakeAndEscapeDiscardThePhotoAndGoLive)
{
    open();
    shoot();
    const QString first = page->capturePath();
    click("camera-retake");
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(shown("camera-live-preview"));
    // The camera stayed open during the review, so retaking reuses the first session.
    EXPECT_EQ(script.created, 1);

    shoot();
    const QString second = page->capturePath();
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(page->capturePath().isEmpty());
    // The first Escape only dropped the photo; the page has not reported an end yet.
    EXPECT_TRUE(finished.isEmpty());
    // Escape without a photo leaves.
    QTest::keyClick(page, Qt::Key_Escape);
    test::drainEvents();
    // Leaving without a photo is reported as one empty path.
    EXPECT_EQ(finished, QStringList { QString() });
}

TEST_F(CameraCapturePageTest, UsePhotoHandsItOverAndExitDeletesIt)
{
    open();
    shoot();
    const QString kept = page->capturePath();
    click("camera-use-photo");
    EXPECT_EQ(finished, QStringList { kept });
    // After the handover the file belongs to the receiver, so destroying the page must leave it on
    // disk.
    delete page;
    EXPECT_TRUE(QFileInfo::exists(kept));

    open();
    shoot();
    const QString dropped = page->capturePath();
    click("camera-exit");
    EXPECT_EQ(finished.value(1), QString());
    EXPECT_FALSE(QFileInfo::exists(dropped));
}

TEST_F(CameraCapturePageTest, LeavingTheForegroundReleasesAndComingBackReopens)
{
    open();
    // Calls the handler directly, so the test does not depend on the platform's real application
    // state.
    page->onApplicationStateChanged(Qt::ApplicationInactive);
    test::drainEvents();
    EXPECT_FALSE(page->hasSession());
    EXPECT_TRUE(page->isPausedByLifecycle());
    EXPECT_EQ(script.disposed, 1);
    page->onApplicationStateChanged(Qt::ApplicationActive);
    test::drainEvents();
    EXPECT_TRUE(page->hasSession());
    EXPECT_EQ(script.created, 2);

    // Under review the camera stays closed on return; retake opens it.
    shoot();
    // The pause and the return arrive with no events handled in between, so the page must cope
    // with a return that overtakes its own release.
    page->onApplicationStateChanged(Qt::ApplicationSuspended);
    page->onApplicationStateChanged(Qt::ApplicationActive);
    test::drainEvents();
    EXPECT_FALSE(page->hasSession());
    EXPECT_FALSE(page->capturePath().isEmpty());
    click("camera-retake");
    EXPECT_TRUE(page->hasSession());
    // The first opening, the reopening after the pause, and the one made by retake.
    EXPECT_EQ(script.created, 3);
}

TEST_F(CameraCapturePageTest, AnOpeningOvertakenByAPauseDisposesItsOwnSession)
{
    Completer<> gate;
    int made = 0;
    int disposed = 0;
    struct SlowSession final : CameraCaptureSession {
        Completer<>* gate;
        int* disposed;
        Task<> initialize() override { co_await gate->future(); }
        QWidget* buildPreview(QWidget* parent) override { return new QWidget(parent); }
        Task<QString> takePicture() override { co_return QString(); }
        Task<> dispose() override
        {
            ++*disposed;
            co_return;
        }
    };
    // Declared after the gate and the counters that its session points to, so the page is
    // destroyed before them.
    CameraCapturePage slow([&]() -> Task<std::shared_ptr<CameraCaptureSession>> {
        ++made;
        auto s = std::make_shared<SlowSession>();
        s->gate = &gate;
        s->disposed = &disposed;
        co_return s;
    });
    // Runs the opening as far as the gate, so the pause below arrives while initialize() is still
    // waiting.
    test::drainEvents();
    EXPECT_TRUE(slow.isInitializing());
    slow.onApplicationStateChanged(Qt::ApplicationInactive);
    gate.complete();
    test::drainEvents();
    EXPECT_FALSE(slow.hasSession());
    // The late session is disposed exactly once and not adopted, and the factory is not asked for
    // another.
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(made, 1);
}

TEST_F(CameraCapturePageTest, APhotoThatArrivesAfterThePageIsGoneIsDeleted)
{
    open();
    script.captureGate.emplace();
    click("camera-shutter");
    // The capture is still held at the gate, so no file exists yet; it is written after the page
    // is gone.
    delete page;
    script.captureGate->complete();
    test::drainEvents();
    ASSERT_EQ(script.written.size(), 1);
    // Nobody is left to take the photo, so what remains of the capture removes the file itself.
    EXPECT_FALSE(QFileInfo::exists(script.written[0]));
}

TEST_F(CameraCapturePageTest, ShowInAppCameraAnswersThePhotoThroughTheNavigator)
{
    auto* navigator = new Navigator(new QLabel(u"room"_s), &window);
    window.resize(400, 700);
    navigator->resize(400, 700);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    auto answer = showInAppCamera(navigator, fakeCameraFactory(&script));
    test::drainEvents();
    // The page was created by the navigator, not by open(), so the pointer is set here for shoot()
    // and click() to work on.
    page = qobject_cast<CameraCapturePage*>(navigator->currentPage());
    ASSERT_TRUE(page);
    shoot();
    const QString photo = page->capturePath();
    click("camera-use-photo");
    EXPECT_EQ(test::await(std::move(answer)), std::optional<QString>(photo));
    // The camera page has been popped and only the room page remains.
    EXPECT_EQ(navigator->depth(), 1);
}

TEST(CameraLensTest, BackFacingFirstElseTheFirst)
{
    // An empty list gives -1, so a caller has to check before using the result as an index.
    EXPECT_EQ(chooseCameraLens({}), -1);
    EXPECT_EQ(chooseCameraLens({ { u"front"_s, false } }), 0);
    // Two lenses face back, at 1 and 2; the earlier one wins, and the front lens at 0 is passed
    // over.
    EXPECT_EQ(
        chooseCameraLens({ { u"front"_s, false }, { u"back"_s, true }, { u"b2"_s, true } }), 1);
}

} // namespace
} // namespace pelican
