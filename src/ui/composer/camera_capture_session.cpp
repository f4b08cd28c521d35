/*
 * Picks the lens to open and forwards session creation to a factory kept in a function-local
 * static slot, which must be filled through the provide function before the create function passes
 * it on and awaits the session.
 */
#include "ui/composer/camera_capture_session.h"

#include "media/backend/qt_media_module.h"

namespace pelican {

namespace {

CameraSessionFactory& qtCameraSlot()
{
    static CameraSessionFactory open;
    return open;
}

} // namespace

int chooseCameraLens(const QList<CameraLens>& lenses)
{
    for (qsizetype i = 0; i < lenses.size(); ++i) {
        if (lenses[i].backFacing)
            return int(i);
    }
    return lenses.isEmpty() ? -1 : 0;
}

Task<std::shared_ptr<CameraCaptureSession>> createCameraCaptureSession()
{
    auto opening = callQtMedia(qtCameraSlot());
    co_return co_await std::move(opening);
}

void provideQtCameraCaptureSession(CameraSessionFactory open) { qtCameraSlot() = std::move(open); }

} // namespace pelican
