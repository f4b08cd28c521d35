#pragma once

#include "core/errors.h"
#include "core/task.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace pelican {

class ChannelHost;

/// Text recognised on an image, trimmed (may be empty), with a notice to show above it.
struct ImageTextResult {
    QString text;
    std::optional<QString> warning;
    bool operator==(const ImageTextResult&) const = default;
};

/// A recognition failure with its ready-to-show text.
class ImageTextException : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// A picture still loading: answers it once it is there (null when it will not come).
using ImageTextPending = std::function<Task<QImage>()>;
/// The picture to read: a file, encoded bytes, a decoded image or one still loading.
using ImageTextSource = std::variant<QString, QByteArray, QImage, ImageTextPending>;

/// The size and scale a picture of `size` is sent with after `quarterTurns` clockwise turns:
/// at most 4096 pixels on the longer side and 12 million in area, never enlarged.
struct ImageTextPlan {
    QSize output;
    double scale = 1;
};
ImageTextPlan planImageText(QSize size, int quarterTurns);

/// Recognises the text of an image on the user's machine through the runner's recogniser on
/// "com.orbel.pelican/image_text". UI thread; the picture is prepared on a worker.
class ImageTextRecognition {
public:
    static inline const QString kChannel = QStringLiteral("com.orbel.pelican/image_text");
    static constexpr qint64 kPrepareTimeoutMs = 20000;
    static constexpr qint64 kRecognizeTimeoutMs = 60000;
    static constexpr qsizetype kMaxPngBytes = 32 * 1024 * 1024;

    /// `host` may be null (no runner): every recognition then fails as unsupported. A
    /// recognition may outlive this object, not the host.
    explicit ImageTextRecognition(ChannelHost* host);

    /// The picture turned, bounded and laid on white, as PNG. Throws on a picture that cannot
    /// be decoded, `TimeoutError` after 20 s (a loading picture's wait included),
    /// `ImageTextException` for no or too large output.
    static Task<QByteArray> prepareImage(ImageTextSource source, int quarterTurns);
    /// The recognised text; every failure is an `ImageTextException` with the text to show.
    /// `isCurrent` is asked once the picture is ready: false stops with "已取消文字识别".
    Task<ImageTextResult> recognize(
        ImageTextSource source, std::function<bool()> isCurrent, int quarterTurns) const;

private:
    static Task<ImageTextResult> recognizeUnmapped(ChannelHost* host, ImageTextSource source,
        std::function<bool()> isCurrent, int quarterTurns);

    ChannelHost* m_host;
};

} // namespace pelican
