/*
 * Turns image files into bounded, opaque JPEGs for sending. Both coroutines read the file first,
 * then pass its bytes to `normalizeImageToJpeg` on the worker pool and resume with the result. The
 * camera path always converts, while the assistant path looks at the header and leaves an image
 * that fits untouched. Input files are deleted by different rules: the camera capture on success
 * and failure alike, an assistant image after its replacement has been written.
 */
#include "media/files/image_normalization.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "core/worker_pool.h"
#include "media/files/im_file_pick_result.h"
#include "media/files/im_file_types.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>

namespace pelican {

namespace {

// The result of the removal is ignored, so a file that is already gone or cannot be deleted does
// not disturb the caller.
void normalizationDeleteQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

// Reads with `kImFileMaxBytes` as the bound and turns any unsuccessful read into an exception, so
// callers can go on with the bytes directly.
QByteArray normalizationReadFile(const QString& path)
{
    auto read = readFileBounded(path, kImFileMaxBytes);
    if (!read.ok())
        throw FileSystemError(QStringLiteral("image file unreadable"));
    return std::move(read.bytes);
}

} // namespace

QSize boundedImageSize(QSize size, int maxSide)
{
    const int longer = std::max(size.width(), size.height());
    // Also returns zero and negative sizes unchanged, which keeps the division below from meeting
    // a zero `longer`.
    if (longer <= maxSide || longer <= 0)
        return size;
    // 4000 x 3000 within 2048 gives 2048 x 1536. The floor of 1 matters for thin images: 10000 x 1
    // would otherwise round its short side from 0.2 to 0.
    const auto fit
        = [&](int side) { return std::max(1, int(std::lround(double(side) * maxSide / longer))); };
    return { fit(size.width()), fit(size.height()) };
}

QImage flattenOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    // ARGB32 keeps colours unmultiplied by alpha, as the blend below expects, and lets each pixel
    // be read as a `QRgb`.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(source.size(), QImage::Format_RGB888);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* row = out.scanLine(y);
        for (int x = 0; x < source.width(); ++x) {
            // Black at alpha 128 gives 255 x (1 - 128/255) = 127, a mid grey; at alpha 0 the
            // result is 255 whatever colour the pixel holds.
            const double a = qAlpha(in[x]) / 255.0;
            const auto mix = [a](int c) {
                return uchar(std::clamp(int(std::lround(c * a + 255.0 * (1.0 - a))), 0, 255));
            };
            // RGB888 stores three bytes per pixel, red first. Rows may be padded, so the row
            // pointers are fetched anew for each `y`.
            row[3 * x] = mix(qRed(in[x]));
            row[3 * x + 1] = mix(qGreen(in[x]));
            row[3 * x + 2] = mix(qBlue(in[x]));
        }
    }
    return out;
}

std::optional<QByteArray> normalizeImageToJpeg(const QByteArray& bytes)
{
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // Must be set before `read`, so the recorded orientation is applied to the pixels; the JPEG
    // written below is made from those pixels.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // JPEG has no alpha channel, so transparency has to be settled before encoding.
    image = flattenOnWhite(image);
    const QSize target = boundedImageSize(image.size());
    // Qt's smooth downscale averages the source pixels under each output pixel.
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer output(&out);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    if (!writer.write(image))
        return std::nullopt;
    return out;
}

Task<QList<PendingImage>> pendingImagesFromCameraCapture(QString capturePath)
{
    try {
        QByteArray bytes = normalizationReadFile(capturePath);
        auto working = QtConcurrent::run(workerPool(), normalizeImageToJpeg, std::move(bytes));
        const std::optional<QByteArray> jpeg = co_await working;
        // Thrown inside the `try`, so a failed decode also passes through the cleanup below.
        if (!jpeg)
            throw FormatError(QStringLiteral("camera image decode failed"));
        normalizationDeleteQuietly(capturePath);
        co_return QList<PendingImage> { { *jpeg, attachFilename(0, QStringLiteral("jpg")),
            QStringLiteral("jpg") } };
    } catch (...) {
        // Covers a failed read, decode or await; the original exception goes on to the caller
        // unchanged.
        normalizationDeleteQuietly(capturePath);
        throw;
    }
}

Task<NormalizedAssistantImage> normalizeAssistantImage(LocalFile file)
{
    QByteArray bytes = normalizationReadFile(file.path);
    QSize size;
    {
        // The buffer points into `bytes`, so this block must end before `bytes` is moved to the
        // worker.
        QBuffer input(&bytes);
        input.open(QIODevice::ReadOnly);
        QImageReader header(&input);
        size = header.size();
    }
    // An orientation that swaps the sides does not matter here, as only the longer one is
    // compared. A header without a readable size also returns the file as it came, not an error.
    if (!size.isValid() || std::max(size.width(), size.height()) <= kNormalizedImageMaxSide)
        co_return NormalizedAssistantImage { std::move(file), false };
    auto working = QtConcurrent::run(workerPool(), normalizeImageToJpeg, std::move(bytes));
    const std::optional<QByteArray> jpeg = co_await working;
    if (!jpeg)
        throw FormatError(QStringLiteral("assistant image decode failed"));
    const QString path = PlatformPaths::temporaryDir() + QStringLiteral("/im-img-norm-")
        + QString::number(clock().nowMicros(), 16) + QStringLiteral(".jpg");
    if (!writeFileDirect(path, *jpeg))
        throw FileSystemError(QStringLiteral("could not write the normalised image"));
    LocalFile out;
    out.path = path;
    // Removes the four characters of ".png" and adds the new extension: "photo.png" becomes
    // "photo.jpg".
    out.name = file.name.endsWith(QLatin1String(".png"))
        ? file.name.left(file.name.size() - 4) + QStringLiteral(".jpg")
        : file.name;
    out.size = jpeg->size();
    out.mime = QStringLiteral("image/jpeg");
    out.ownedTemporary = true;
    // Reached once the JPEG is on disk, so a failure before this leaves the input in place.
    // Comparing absolute paths keeps the new file from being deleted if both are the same.
    if (file.ownedTemporary
        && QFileInfo(file.path).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
        normalizationDeleteQuietly(file.path);
    co_return NormalizedAssistantImage { std::move(out), true };
}

bool supportsImageAttachments(const QString& family)
{
    return family == QLatin1String("claude") || family == QLatin1String("codex")
        || family == QLatin1String("grok");
}

bool codexImageInstructionValid(const QString& family, const QString& text, bool hasImages)
{
    // Trimming makes a text of spaces alone count as no text.
    return !(family == QLatin1String("codex") && hasImages && text.trimmed().isEmpty());
}

} // namespace pelican
