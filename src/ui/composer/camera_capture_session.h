#pragma once

#include "core/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace pelican {

/// One open camera as the camera page uses it, so that the camera can be replaced (tests).
/// Calls come in this order: `initialize`, then `buildPreview` and `takePicture`, then `dispose`.
class CameraCaptureSession {
public:
    virtual ~CameraCaptureSession() = default;
    /// Opens the camera; throws when it cannot.
    virtual Task<> initialize() = 0;
    /// The live preview, owned by `parent`; valid after `initialize`.
    virtual QWidget* buildPreview(QWidget* parent) = 0;
    /// Takes one photo and answers its file, which the caller owns from then on.
    virtual Task<QString> takePicture() = 0;
    /// Releases the camera.
    virtual Task<> dispose() = 0;
};

using CameraSessionFactory = std::function<Task<std::shared_ptr<CameraCaptureSession>>()>;

/// What a camera offers to the choice of lens.
struct CameraLens {
    QString id;
    bool backFacing = false;
};

/// The lens to use: the first back-facing one, else the first; -1 when there is none.
int chooseCameraLens(const QList<CameraLens>& lenses);

/// The session of the system camera: the first back-facing camera (or the first camera) in a
/// capture session, stills written to the temporary directory, frames painted by our own
/// preview. Throws `StateError` "camera unavailable" when the machine has no camera.
/// A `StateError` "media module unavailable" when the media module is not there.
Task<std::shared_ptr<CameraCaptureSession>> createCameraCaptureSession();
/// Set by the media module's registration.
void provideQtCameraCaptureSession(CameraSessionFactory open);

} // namespace pelican
