/*
 * Runs a camera for live preview and still pictures. One capture session feeds a camera into an
 * image capture, which writes files, and a video sink, whose frames the preview widget paints.
 * Starting the camera and taking a picture both wait for a success signal, an error signal or a
 * time limit, whichever comes first, and throw StateError unless it was success. The factory picks
 * the device and only builds the session; initialize() is what starts the camera, so it belongs
 * before takePicture().
 */
#include "ui/media/qt_media.h"

#include "ui/composer/camera_capture_session.h"

#include "core/clock.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/platform_paths.h"

#include <QCamera>
#include <QCameraDevice>
#include <QDir>
#include <QImage>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

namespace pelican {

namespace {

// Opening a camera that never answers must not hold the page in its spinner.
constexpr qint64 kCameraStartTimeoutMs = 15000;
// Bounds a single picture, so a capture that gets no answer ends as an error after 15 seconds.
constexpr qint64 kCameraCaptureTimeoutMs = 15000;

/// The frames of the sink, scaled to fit on black.
class CameraPreviewView final : public QWidget {
public:
    CameraPreviewView(QVideoSink* sink, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("camera-live-preview"));
        // The widget is the receiver, so the connection ends with it and the sink may go on
        // delivering frames after the preview is closed.
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // Kept as an image so that a repaint between frames, after a resize for example, can
            // draw the last one again.
            m_frame = frame.toImage();
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        // Until the first frame arrives the preview is plain black.
        if (m_frame.isNull())
            return;
        // A 1920x1080 frame in an 800x800 widget becomes 800x450, and the target below centres it
        // with 175 pixels of black above and beneath.
        const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(
            QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
};

class QtCameraCaptureSession final : public CameraCaptureSession {
public:
    explicit QtCameraCaptureSession(const QCameraDevice& device)
        : m_camera(new QCamera(device))
        , m_capture(new QImageCapture)
        , m_sink(new QVideoSink)
    {
        // The session only refers to these parts; the unique_ptr members own them.
        m_session.setCamera(m_camera.get());
        m_session.setImageCapture(m_capture.get());
        m_session.setVideoSink(m_sink.get());
    }

    Task<> initialize() override
    {
        // The handlers hold copies of this completer and all settle the same result. Each checks
        // isCompleted() first, because more than one of them can fire.
        Completer<bool> started;
        auto onActive = QObject::connect(
            m_camera.get(), &QCamera::activeChanged, [started](bool active) mutable {
                if (active && !started.isCompleted())
                    started.complete(true);
            });
        auto onError = QObject::connect(m_camera.get(), &QCamera::errorOccurred,
            [started](QCamera::Error error, const QString&) mutable {
                if (error != QCamera::NoError && !started.isCompleted())
                    started.complete(false);
            });
        Timer limit;
        limit.start(kCameraStartTimeoutMs, [started]() mutable {
            if (!started.isCompleted())
                started.complete(false);
        });
        // Started after the handlers are connected, so an error raised inside the call is not
        // lost.
        m_camera->start();
        // Covers a camera that is already active, for which no activeChanged signal would follow.
        if (m_camera->isActive() && !started.isCompleted())
            started.complete(true);
        const bool ok = co_await started.future();
        // These connections have no receiver object to end them, so they would otherwise last as
        // long as the camera.
        QObject::disconnect(onActive);
        QObject::disconnect(onError);
        if (!ok)
            throw StateError(QStringLiteral("camera did not start"));
    }

    QWidget* buildPreview(QWidget* parent) override
    {
        // The parent widget owns the view; the session keeps no pointer to it.
        return new CameraPreviewView(m_sink.get(), parent);
    }

    Task<QString> takePicture() override
    {
        // The time in milliseconds keeps the names of successive pictures apart.
        const QString path = PlatformPaths::temporaryDir() + QStringLiteral("/camera-")
            + QString::number(clock().nowMillis()) + QStringLiteral(".jpg");
        QDir().mkpath(PlatformPaths::temporaryDir());
        Completer<std::optional<QString>> saved;
        auto onSaved = QObject::connect(
            m_capture.get(), &QImageCapture::imageSaved, [saved](int, const QString& file) mutable {
                if (!saved.isCompleted())
                    saved.complete(file);
            });
        auto onError = QObject::connect(m_capture.get(), &QImageCapture::errorOccurred,
            [saved](int, QImageCapture::Error, const QString&) mutable {
                if (!saved.isCompleted())
                    saved.complete(std::nullopt);
            });
        Timer limit;
        limit.start(kCameraCaptureTimeoutMs, [saved]() mutable {
            if (!saved.isCompleted())
                saved.complete(std::nullopt);
        });
        // A negative id means that the request was not accepted, so no saved signal can be
        // expected and the wait ends at once.
        if (m_capture->captureToFile(path) < 0 && !saved.isCompleted())
            saved.complete(std::nullopt);
        const auto file = co_await saved.future();
        QObject::disconnect(onSaved);
        QObject::disconnect(onError);
        if (!file)
            throw StateError(QStringLiteral("camera capture failed"));
        // This is the name reported by the saved signal, not the one requested above.
        co_return *file;
    }

    Task<> dispose() override
    {
        // Only stops the camera; the Qt objects live on until the session object is destroyed.
        m_camera->stop();
        co_return;
    }

private:
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_capture;
    std::unique_ptr<QVideoSink> m_sink;
    // Goes first, before the parts it holds.
    QMediaCaptureSession m_session;
};

} // namespace

Task<std::shared_ptr<CameraCaptureSession>> newQtCameraCaptureSession()
{
    const auto devices = QMediaDevices::videoInputs();
    QList<CameraLens> lenses;
    // Lenses are added in the order of the devices, so the chosen index is valid for both lists.
    for (const auto& device : devices)
        lenses.append(
            { QString::fromUtf8(device.id()), device.position() == QCameraDevice::BackFace });
    const int chosen = chooseCameraLens(lenses);
    if (chosen < 0)
        throw StateError(QStringLiteral("camera unavailable"));
    co_return std::make_shared<QtCameraCaptureSession>(devices[chosen]);
}

} // namespace pelican
