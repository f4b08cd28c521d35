#pragma once

#include "core/task.h"
#include "media/files/local_file.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

enum class ImScreenCaptureStatus { Captured, Cancelled, PermissionDenied, Failed };

struct ImScreenCaptureResult {
    ImScreenCaptureStatus status = ImScreenCaptureStatus::Failed;
    /// Only for `Captured`: an owned temporary PNG.
    std::optional<LocalFile> file;
};

/// The composer's screenshot tool.
class ImScreenCapturer {
public:
    virtual ~ImScreenCapturer();
    /// Lets the user drag a rectangle of the screen; never throws.
    virtual Task<ImScreenCaptureResult> captureRegion() = 0;
    /// Opens the system's screen-capture permission settings, where a platform has them.
    virtual Task<> openPermissionSettings() = 0;
};

/// The platform's region capture: lets the user select a rectangle, writes it as a PNG to
/// `path` (creating its folder) and answers that path; none when the user cancels. Throws when
/// the screen cannot be captured.
class ImRegionCapture {
public:
    virtual ~ImRegionCapture();
    virtual Task<std::optional<QString>> captureRegionTo(QString path) = 0;
};

/// `ImScreenCapturer` over a region capture; holds no state of its own. The desktop never asks
/// for permission, so it never answers `PermissionDenied` and opens no settings. Without a
/// region capture every capture fails.
class SystemImScreenCapturer final : public ImScreenCapturer {
public:
    explicit SystemImScreenCapturer(std::shared_ptr<ImRegionCapture> regionCapture);

    Task<ImScreenCaptureResult> captureRegion() override;
    Task<> openPermissionSettings() override;

private:
    std::shared_ptr<ImRegionCapture> m_regionCapture;
};

} // namespace pelican
