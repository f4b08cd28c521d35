#pragma once

#include "core/task.h"
#include "media/files/local_file.h"
#include "media/files/pending_image.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace pelican {

/// Both paths fit images into this many pixels on their longer side.
inline constexpr int kNormalizedImageMaxSide = 2048;

/// The size `size` takes within `maxSide` on its longer side, aspect kept (each side
/// round(side x maxSide / longer side)); unchanged when it already fits.
QSize boundedImageSize(QSize size, int maxSide = kNormalizedImageMaxSide);

/// A copy with every transparent pixel laid on white (c = round(c x a + 255 x (1 - a))), opaque
/// and without alpha; an image without alpha is returned as it is.
QImage flattenOnWhite(const QImage& image);

/// Decodes `bytes` with the orientation they record applied, flattens them on white, fits them
/// within 2048 pixels (box averaging) and encodes them as JPEG at the encoder's default quality.
/// None when no decoder takes them. Touches nothing but its input: runs on workers.
std::optional<QByteArray> normalizeImageToJpeg(const QByteArray& bytes);

/// A photo of the in-app camera as one upright JPEG `PendingImage` named "<now ms>-0.jpg". The
/// capture file is deleted whether this succeeds or not. Throws `FormatError` "camera image
/// decode failed" for bytes no decoder takes, `FileSystemError` when the file cannot be read.
Task<QList<PendingImage>> pendingImagesFromCameraCapture(QString capturePath);

/// What `normalizeAssistantImage` answers.
struct NormalizedAssistantImage {
    LocalFile file;
    /// A new JPEG was made.
    bool normalized = false;
};

/// An image attached to an assistant message, made a JPEG within 2048 pixels when it is larger;
/// the size comes from the image header, so smaller images are never decoded here. The JPEG is
/// "im-img-norm-<µs hex>.jpg" in the temporary directory; an owned temporary input is deleted.
/// Throws `FileSystemError` when the file cannot be read, `FormatError` "assistant image decode
/// failed" when the worker cannot decode it.
Task<NormalizedAssistantImage> normalizeAssistantImage(LocalFile file);

/// Whether the agent family takes image attachments ("claude", "codex", "grok").
bool supportsImageAttachments(const QString& family);
/// False only for a "codex" message with images and no text.
bool codexImageInstructionValid(const QString& family, const QString& text, bool hasImages);

} // namespace pelican
