#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "ui/composer/camera_capture_session.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QAbstractButton;

namespace pelican {

class BusySpinner;
class StyledButton;

/// The full-screen camera: take one photo, review it, retake it or use it. The photo file is the
/// page's until it is used; after that the caller owns it. Leaving the foreground releases the
/// camera and coming back reopens it (not while a photo is under review).
class CameraCapturePage : public QWidget {
    Q_OBJECT
public:
    explicit CameraCapturePage(CameraSessionFactory createSession, QWidget* parent = nullptr);
    ~CameraCapturePage() override;

    QSize sizeHint() const override { return { 480, 720 }; }

    bool isInitializing() const { return m_initializing; }
    bool isCapturing() const { return m_capturing; }
    bool hasSession() const { return bool(m_session); }
    bool hasError() const { return m_error; }
    bool isPausedByLifecycle() const { return m_pausedByLifecycle; }
    /// The photo under review, or empty.
    QString capturePath() const { return m_capture.value_or(QString()); }

    /// What the app's state change does to the camera (connected to the application's signal).
    void onApplicationStateChanged(Qt::ApplicationState state);
    /// The close button: deletes a photo under review and leaves without one.
    Task<> exit();
    /// Back or Escape: retakes while a photo is under review, else leaves.
    void goBack();

Q_SIGNALS:
    /// The page is done: the photo to use, or empty when the user left without one.
    void finished(const QString& photoPath);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Task<> initializeCamera();
    Task<> takePicture();
    Task<> retake();
    void usePhoto();
    void finish(const QString& photoPath);
    void releaseSession();
    void refresh();
    void place();

    CameraSessionFactory m_createSession;
    std::shared_ptr<CameraCaptureSession> m_session;
    std::optional<QString> m_capture;
    QImage m_captureImage;
    bool m_error = false;
    bool m_initializing = false;
    bool m_capturing = false;
    bool m_handedOver = false;
    bool m_pausedByLifecycle = false;
    bool m_finished = false;
    quint64 m_generation = 0;
    LifeGuard m_life;

    QPointer<QWidget> m_preview;
    QWidget* m_errorView;
    BusySpinner* m_spinner;
    QAbstractButton* m_exit;
    QWidget* m_bar;
    QAbstractButton* m_shutter;
    StyledButton* m_retake;
    StyledButton* m_use;
};

/// Shows the camera page on `context`'s navigator; answers the photo file, or none when the user
/// left without using one.
Task<std::optional<QString>> showInAppCamera(
    QWidget* context, CameraSessionFactory createSession = {});

} // namespace pelican
