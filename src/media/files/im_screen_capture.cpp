/*
 * Runs one screenshot as a coroutine: picks a temporary path, hands it to the platform's region
 * capture, then checks the file that comes back before describing it as a `LocalFile`. Exceptions
 * derived from `std::exception` end as a `Failed` result rather than reaching the caller. The
 * capturer shares ownership of the region capture and keeps nothing between calls.
 */
#include "media/files/im_screen_capture.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/method_channel.h"
#include "core/platform_paths.h"
#include "core/text.h"
#include "log/log.h"

#include <QFileInfo>

namespace pelican {

using namespace Qt::StringLiterals;

ImScreenCapturer::~ImScreenCapturer() = default;
ImRegionCapture::~ImRegionCapture() = default;

SystemImScreenCapturer::SystemImScreenCapturer(std::shared_ptr<ImRegionCapture> regionCapture)
    : m_regionCapture(std::move(regionCapture))
{
}

Task<ImScreenCaptureResult> SystemImScreenCapturer::captureRegion()
{
    // Copied into the coroutine frame, so the region capture stays alive and `this` is not touched
    // after the suspension.
    const auto regionCapture = m_regionCapture;
    try {
        const QString dir = PlatformPaths::temporaryDir();
        if (dir.isEmpty())
            throw StateError(u"no temporary directory"_s);
        if (!regionCapture)
            throw MissingPluginException(u"no region capture on this platform"_s);
        // One stamp serves both the file on disk and the display name below, so the two can be
        // matched.
        const QString stamp = QString::number(clock().nowMillis());
        auto capturing = regionCapture->captureRegionTo(dir + u"/im-screenshot-"_s + stamp + u".png"_s);
        const std::optional<QString> answered = co_await std::move(capturing);
        // No answer and a blank answer both become an empty path, which counts as a cancel, not a
        // failure.
        const QString path = answered ? unicodeTrim(*answered) : QString();
        if (path.isEmpty())
            co_return ImScreenCaptureResult { ImScreenCaptureStatus::Cancelled, std::nullopt };
        const QFileInfo file(path);
        // An answered path alone proves nothing: the file must exist and hold bytes before it is
        // reported as captured.
        if (!file.isFile() || file.size() == 0)
            co_return ImScreenCaptureResult { ImScreenCaptureStatus::Failed, std::nullopt };
        LocalFile local;
        local.path = path;
        local.name = u"截图-"_s + stamp + u".png"_s;
        local.size = file.size();
        local.mime = u"image/png"_s;
        local.ownedTemporary = true;
        co_return ImScreenCaptureResult { ImScreenCaptureStatus::Captured, local };
    } catch (const std::exception& error) {
        // Logs the exception's type only, leaving its message out, then falls through to the
        // `Failed` result below.
        Log::w(u"im_capture"_s, u"region capture failed ("_s + exceptionTypeName(error) + u')');
    }
    co_return ImScreenCaptureResult { ImScreenCaptureStatus::Failed, std::nullopt };
}

Task<> SystemImScreenCapturer::openPermissionSettings()
{
    co_return;
}

} // namespace pelican
