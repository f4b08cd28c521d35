/*
 * Runs an in-app camera page that goes from live preview to photo review and hands back the path
 * of the accepted photo. Asynchronous steps change a few shared fields (session, photo, error,
 * initializing, capturing), and refresh() derives from them what is visible and enabled, so a
 * change to them on a live page needs a refresh() after it. A life token and a generation number
 * let a step that resumes late notice that the page is gone or its start has been superseded. The
 * page deletes a photo it does not hand over. showInAppCamera() opens the page and turns its
 * answer into an optional path.
 */
#include "ui/composer/camera_capture_page.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "state/shell/snack_bar_controller.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kCameraBarHeight = 112;
constexpr int kCameraShutterSide = 72;
constexpr int kCameraExitSide = 40;
constexpr int kCameraEdge = 8;
constexpr int kCameraActionHeight = 48;

// The result of the removal is ignored, so a file that is already gone does no harm.
void cameraDeleteQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

// Takes the pointer by value so that the coroutine itself keeps the session alive until the
// disposal ends, even after the page is destroyed. Errors stop here because the callers have
// nothing left to do with them.
Task<> disposeQuietly(std::shared_ptr<CameraCaptureSession> session)
{
    try {
        co_await session->dispose();
    } catch (...) {
    }
}

/// The round translucent close button.
class CameraExitButton final : public QAbstractButton {
public:
    explicit CameraExitButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"camera-exit"_s);
        setToolTip(u"退出拍照"_s);
        setAccessibleName(u"退出拍照"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        resize(kCameraExitSide, kCameraExitSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(focusRingShown(this) ? QPen(Qt::white, 2) : Qt::NoPen);
        // Light on the black page, dark over a bright preview: both read as a round button.
        p.setBrush(QColor::fromRgba(underMouse() ? 0x59FFFFFF : 0x33FFFFFF));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        paintCloseIcon(p, QRectF(rect()).adjusted(12, 12, -12, -12), Qt::white);
    }
};

/// The white ring with a white disc; a spinner on the disc while a capture runs.
class CameraShutterButton final : public QAbstractButton {
public:
    explicit CameraShutterButton(QWidget* parent)
        : QAbstractButton(parent)
        , m_spinner(new BusySpinner(QColor::fromRgba(0xFF202020), 24, this))
    {
        setObjectName(u"camera-shutter"_s);
        setToolTip(u"拍照"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        resize(kCameraShutterSide, kCameraShutterSide);
        m_spinner->setGeometry(rect());
        // Gives the button its first accessible name and hides the spinner, which would otherwise
        // appear together with its parent.
        setBusy(false);
    }
    // Changes the look and the spoken name only; refresh() is what disables the button during a
    // capture.
    void setBusy(bool busy)
    {
        setAccessibleName(busy ? u"正在拍照"_s : u"拍照"_s);
        m_spinner->setVisible(busy);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(Qt::NoBrush);
        // The inset of 2 is half the pen width, so the stroke stays inside the widget. On the 72
        // wide button the ring covers 2 to 4 from the edge on its inner half and the disc starts
        // at 9, which leaves a dark gap of 5.
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? QColor::fromRgba(0xFFDDDDDD) : QColor(Qt::white));
        p.drawEllipse(QRectF(rect()).adjusted(9, 9, -9, -9));
        if (focusRingShown(this)) {
            p.setPen(QPen(QColor::fromRgba(0xFFC25E3F), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    BusySpinner* m_spinner;
};

/// A photo shown whole on black.
class CameraReviewView final : public QWidget {
public:
    // Keeps a pointer to the page's image, not a copy, so a new photo shows at the next repaint;
    // the image must stay at the same address while the view can paint.
    explicit CameraReviewView(const QImage* image, QWidget* parent)
        : QWidget(parent)
        , m_image(image)
    {
        setObjectName(u"camera-photo-review"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (m_image->isNull())
            return;
        // Fits the whole photo and centres it: 4000 by 3000 in a view of 800 by 800 is drawn 800
        // by 600, with black bands of 100 above and below.
        const QSize fitted = m_image->size().scaled(size(), Qt::KeepAspectRatio);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(
            QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
            *m_image);
    }

private:
    const QImage* m_image;
};

/// The no-camera glyph above the error text.
class CameraOffIcon final : public QWidget {
public:
    explicit CameraOffIcon(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(56, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xB3FFFFFF), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(6, 16, 44, 30), 6, 6);
        p.drawEllipse(QRectF(20, 23, 16, 16));
        p.drawLine(QPointF(20, 16), QPointF(24, 10));
        p.drawLine(QPointF(24, 10), QPointF(32, 10));
        p.drawLine(QPointF(32, 10), QPointF(36, 16));
        p.drawLine(QPointF(6, 6), QPointF(50, 50));
    }
};

ButtonStyle cameraOutlinedStyle()
{
    ButtonStyle style;
    style.ground = { QColor::fromRgba(0x00000000), QColor::fromRgba(0x26FFFFFF), std::nullopt };
    style.foreground = { Qt::white, std::nullopt, std::nullopt };
    style.pressOverlay = QColor::fromRgba(0x33FFFFFF);
    style.minimumSize = { 120, kCameraActionHeight };
    style.border = BorderSide { Qt::white, 1.5 };
    style.radius = kCameraActionHeight / 2.0;
    return style;
}

ButtonStyle cameraFilledStyle()
{
    ButtonStyle style;
    style.ground = { Qt::white, QColor::fromRgba(0xFFEDEDED), std::nullopt };
    style.foreground = { QColor::fromRgba(0xFF111111), std::nullopt, std::nullopt };
    style.pressOverlay = QColor::fromRgba(0x14000000);
    style.minimumSize = { 120, kCameraActionHeight };
    style.radius = kCameraActionHeight / 2.0;
    return style;
}

} // namespace

// The shutter, retake and use buttons are children of the bar, so they hide with it and are placed
// in its coordinates. Members are built in declaration order, so `m_bar` has to stay declared
// before them.
CameraCapturePage::CameraCapturePage(CameraSessionFactory createSession, QWidget* parent)
    : QWidget(parent)
    , m_createSession(std::move(createSession))
    , m_errorView(new QWidget(this))
    , m_spinner(new BusySpinner(Qt::white, 32, this))
    , m_exit(new CameraExitButton(this))
    , m_bar(new QWidget(this))
    , m_shutter(new CameraShutterButton(m_bar))
    , m_retake(new StyledButton(cameraOutlinedStyle(), u"重拍"_s, m_bar))
    , m_use(new StyledButton(cameraFilledStyle(), u"使用照片"_s, m_bar))
{
    setObjectName(u"camera-capture-page"_s);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background with this attribute, so paintEvent() has to cover the
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // No member holds this view: refresh() and place() find it by its object name among the direct
    // children. It must therefore exist before the first refresh() and keep both its name and its
    // parent.
    auto* review = new CameraReviewView(&m_captureImage, this);
    review->hide();
    // Created after the other children, it would lie on top of the close button and the bar
    // without this.
    review->lower();

    auto* column = new QVBoxLayout(m_errorView);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    column->addWidget(new CameraOffIcon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(u"无法使用相机，请检查相机权限后重试"_s);
    text->setObjectName(u"camera-error-text"_s);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(u"color: white; font-size: 15px;"_s);
    column->addWidget(text);
    auto retryStyle = cameraOutlinedStyle();
    retryStyle.minimumSize = { 96, 40 };
    retryStyle.radius = 20;
    auto* retry = new StyledButton(retryStyle, u"重试"_s);
    retry->setObjectName(u"camera-retry"_s);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    connect(retry, &QAbstractButton::clicked, this, [this] { spawn(initializeCamera()); });

    m_retake->setObjectName(u"camera-retake"_s);
    m_use->setObjectName(u"camera-use-photo"_s);
    connect(m_exit, &QAbstractButton::clicked, this, [this] { spawn(exit()); });
    connect(m_shutter, &QAbstractButton::clicked, this, [this] { spawn(takePicture()); });
    connect(m_retake, &QAbstractButton::clicked, this, [this] { spawn(retake()); });
    connect(m_use, &QAbstractButton::clicked, this, [this] { usePhoto(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
        &CameraCapturePage::onApplicationStateChanged);
    setTabOrder(m_exit, m_shutter);
    setTabOrder(m_shutter, m_retake);
    setTabOrder(m_retake, m_use);

    // Sets the starting visibility before the camera is asked for; initializeCamera() refreshes
    // again as it proceeds.
    refresh();
    spawn(initializeCamera());
}

CameraCapturePage::~CameraCapturePage()
{
    // Comes first so that a suspended coroutine that resumes later sees a dead token and leaves
    // the members alone.
    m_life.kill();
    ++m_generation;
    releaseSession();
    // A photo that was handed over belongs to the receiver; one still under review goes with the
    // page.
    if (m_capture && !m_handedOver)
        cameraDeleteQuietly(*m_capture);
}

// The preview widget goes before the session that built it. The exchange empties `m_session`
// first, so a second call finds no session to dispose, and the disposal runs on without the page
// waiting for it.
void CameraCapturePage::releaseSession()
{
    if (m_preview)
        delete m_preview;
    if (auto session = std::exchange(m_session, nullptr))
        spawn(disposeQuietly(std::move(session)));
}

// One start runs at a time, but leaving the foreground clears `m_initializing` and raises the
// generation, so a new start can overlap an old one that still waits. Example: a start holds 1,
// the pause makes it 2, the next start takes 3; when the first resumes it sees 3, disposes its own
// session and leaves the page state to the newer start.
Task<> CameraCapturePage::initializeCamera()
{
    if (m_initializing)
        co_return;
    const quint64 g = ++m_generation;
    const LifeToken life = m_life.token();
    m_initializing = true;
    m_error = false;
    refresh();
    std::shared_ptr<CameraCaptureSession> session;
    // C++ forbids `co_await` inside a catch block, so the failure is carried out in a flag and the
    // session is disposed afterwards.
    bool failed = false;
    try {
        // A missing factory takes the same path as a camera that fails, through the catch to the
        // error view.
        if (!m_createSession)
            throw StateError(u"camera unavailable"_s);
        session = co_await m_createSession();
        co_await session->initialize();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The failure itself is not shown: the error view says what to do.
        if (session) {
            auto disposing = disposeQuietly(std::move(session));
            co_await std::move(disposing);
        }
        // The token is tested before the generation because `m_generation` is itself a member of
        // the page, which may be gone.
        if (!life || m_generation != g)
            co_return;
        m_initializing = false;
        m_error = true;
        refresh();
        co_return;
    }
    // The session opened, but nobody wants it any more; it is still local here, so this coroutine
    // has to dispose it.
    if (!life || m_generation != g) {
        auto disposing = disposeQuietly(std::move(session));
        co_await std::move(disposing);
        co_return;
    }
    m_session = std::move(session);
    m_initializing = false;
    m_pausedByLifecycle = false;
    m_preview = m_session->buildPreview(this);
    m_preview->setObjectName(u"camera-live-preview"_s);
    // Puts the preview under the spinner, the close button and the bar; the refresh() below gives
    // it its size and visibility.
    m_preview->lower();
    refresh();
}

// Does nothing without a session, during another capture, or while a photo awaits a decision, so
// at most one photo file is held at a time.
Task<> CameraCapturePage::takePicture()
{
    if (!m_session || m_capturing || m_capture)
        co_return;
    const LifeToken life = m_life.token();
    m_capturing = true;
    refresh();
    // A local copy keeps the session alive through the wait, even if releaseSession() drops the
    // member meanwhile.
    const auto session = m_session;
    try {
        const QString path = co_await session->takePicture();
        // The file was written after the page went away, so neither the destructor nor a receiver
        // will remove it.
        if (!life) {
            cameraDeleteQuietly(path);
            co_return;
        }
        m_capturing = false;
        m_capture = path;
        m_captureImage = QImage(path);
        refresh();
    } catch (...) {
        if (!life)
            co_return;
        m_capturing = false;
        refresh();
        SnackBarSpec notice;
        notice.text = u"拍照失败，请重试"_s;
        notice.durationMs = 4000;
        SnackBarHost::show(this, std::move(notice));
    }
}

// Clears `m_capture` before the file is deleted, so the destructor does not try to delete it
// again.
Task<> CameraCapturePage::retake()
{
    if (!m_capture)
        co_return;
    const QString path = *std::exchange(m_capture, std::nullopt);
    m_captureImage = QImage();
    cameraDeleteQuietly(path);
    refresh();
    // The session normally survives the review and its preview just shows again. It is missing if
    // the app left the foreground in the meantime, since the return to the foreground starts no
    // camera while a photo is held.
    if (!m_session && !m_finished) {
        m_pausedByLifecycle = false;
        co_await initializeCamera();
    }
}

void CameraCapturePage::usePhoto()
{
    if (!m_capture)
        return;
    // Must be set before finish(), which can lead to the page's destruction; the destructor would
    // otherwise delete the photo just handed over.
    m_handedOver = true;
    finish(*m_capture);
}

// The empty path passed to finish() stands for leaving without a photo.
Task<> CameraCapturePage::exit()
{
    if (m_capture) {
        cameraDeleteQuietly(*std::exchange(m_capture, std::nullopt));
        m_captureImage = QImage();
    }
    finish({});
    co_return;
}

// Steps back one stage: from the review to the live camera, from there out of the page.
void CameraCapturePage::goBack()
{
    if (m_capture)
        spawn(retake());
    else
        spawn(exit());
}

void CameraCapturePage::finish(const QString& photoPath)
{
    if (m_finished)
        return;
    // Set before the signal and the pop, so a second click or a call from a connected slot cannot
    // close the page twice.
    m_finished = true;
    Q_EMIT finished(photoPath);
    // The enclosing navigator is tried first, then a modal route. With neither, the signal is the
    // sole result.
    if (auto* navigator = Navigator::of(this))
        navigator->popPage(
            this, photoPath.isEmpty() ? std::nullopt : std::optional<QVariant>(photoPath));
    else if (auto* route = ModalRoute::of(this))
        route->close(photoPath.isEmpty() ? std::nullopt : std::optional<QVariant>(photoPath));
}

// Every state but active counts as a pause, including the inactive state Qt reports when the app
// loses focus, so the camera is let go then too.
void CameraCapturePage::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        if (m_pausedByLifecycle && !m_capture && !m_finished) {
            m_pausedByLifecycle = false;
            spawn(initializeCamera());
        }
        return;
    }
    // Makes a start that is still waiting stale, so it disposes its own session when it resumes.
    ++m_generation;
    releaseSession();
    // The stale start returns without clearing this flag; left set, it would make the next
    // initializeCamera() return at once.
    m_initializing = false;
    m_pausedByLifecycle = true;
    refresh();
}

void CameraCapturePage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        goBack();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CameraCapturePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_bar->isVisible())
        p.fillRect(m_bar->geometry(), QColor::fromRgba(0x8C000000));
}

void CameraCapturePage::resizeEvent(QResizeEvent*) { place(); }

// A held photo outranks an error, an error outranks the spinner, and the preview shows when none
// of them applies. Calling it repeatedly is harmless, since it works from the current fields
// alone.
void CameraCapturePage::refresh()
{
    const bool reviewing = m_capture.has_value();
    auto* review = findChild<QWidget*>(u"camera-photo-review"_s, Qt::FindDirectChildrenOnly);
    review->setVisible(reviewing);
    m_errorView->setVisible(!reviewing && m_error);
    // Having no session also shows the spinner, which covers the time between a pause and the next
    // start.
    m_spinner->setVisible(!reviewing && !m_error && (m_initializing || !m_session));
    if (m_preview)
        m_preview->setVisible(!reviewing && !m_error && m_session && !m_initializing);
    m_bar->setVisible(!m_error || reviewing);
    m_shutter->setVisible(!reviewing);
    m_shutter->setEnabled(m_session && !m_capturing);
    static_cast<CameraShutterButton*>(m_shutter)->setBusy(m_capturing);
    m_retake->setVisible(reviewing);
    m_use->setVisible(reviewing);
    place();
    update();
}

void CameraCapturePage::place()
{
    const QRect area = rect();
    auto* review = findChild<QWidget*>(u"camera-photo-review"_s, Qt::FindDirectChildrenOnly);
    if (review)
        review->setGeometry(area);
    if (m_preview)
        m_preview->setGeometry(area);
    m_errorView->setGeometry(area);
    const QSize spin = m_spinner->sizeHint();
    m_spinner->setGeometry(
        QRect(area.center() - QPoint(spin.width() / 2, spin.height() / 2), spin));
    m_exit->move(kCameraEdge, kCameraEdge);
    // Keeps the button above the preview and the error view, which fill the whole page.
    m_exit->raise();
    m_bar->setGeometry(0, area.height() - kCameraBarHeight, area.width(), kCameraBarHeight);
    m_bar->raise();
    m_shutter->move(
        (m_bar->width() - kCameraShutterSide) / 2, (kCameraBarHeight - kCameraShutterSide) / 2);
    const int gap = 16;
    // Both buttons take the wider hint so that the pair is centred: in a bar of 400 with hints of
    // 120, the left edge is (400 - 240 - 16) / 2 = 72 and the second button starts at 208.
    const int buttonWidth = std::max(m_retake->sizeHint().width(), m_use->sizeHint().width());
    const int left = (m_bar->width() - 2 * buttonWidth - gap) / 2;
    const int top = (kCameraBarHeight - kCameraActionHeight) / 2;
    m_retake->setGeometry(left, top, buttonWidth, kCameraActionHeight);
    m_use->setGeometry(left + buttonWidth + gap, top, buttonWidth, kCameraActionHeight);
}

// The caller owns the returned photo file, as the page no longer deletes it once it is accepted.
Task<std::optional<QString>> showInAppCamera(QWidget* context, CameraSessionFactory createSession)
{
    if (!createSession)
        createSession = createCameraCaptureSession;
    auto* page = new CameraCapturePage(std::move(createSession));
    std::optional<QVariant> answer;
    if (auto* navigator = Navigator::of(context)) {
        const RouteOptions route { u"camera"_s };
        answer = co_await navigator->push(page, route);
    } else {
        ModalOptions options;
        answer = co_await showModal(context, page, options);
    }
    // No answer, an answer that is not text and an empty path all mean that no photo was chosen.
    if (!answer || !answer->canConvert<QString>() || answer->toString().isEmpty())
        co_return std::nullopt;
    co_return answer->toString();
}

} // namespace pelican
