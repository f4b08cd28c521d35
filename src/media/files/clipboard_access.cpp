/*
 * Reads images and file paths from the system clipboard and puts images on it. Both image readers
 * share one lookup, which prefers bytes that are already encoded; only an image offered in decoded
 * form is turned into PNG, either in place or on a worker. The Qt clipboard itself is used only in
 * the calling thread.
 */
#include "media/files/clipboard_access.h"

#include "core/errors.h"
#include "core/worker_pool.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <variant>

namespace pelican {

ImClipboard::~ImClipboard() = default;

void ImClipboard::setDecodedImage(const QImage&, const QByteArray& bytes) { setImageBytes(bytes); }

// Uses the decoded image directly, which spares a second decode of the bytes.
void QtImClipboard::setDecodedImage(const QImage& image, const QByteArray&)
{
    QGuiApplication::clipboard()->setImage(image);
}

namespace {

/// The first encoded image format on offer, else the decoded image (null when none).
std::variant<QByteArray, QImage> clipboardImage()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return QByteArray();
    // The order is the preference. A format that is announced but delivers no bytes is passed over
    // for the next one.
    for (const char* type : { "image/png", "image/bmp", "image/jpeg", "image/gif", "image/webp" }) {
        const QString name = QString::fromLatin1(type);
        if (data->hasFormat(name)) {
            QByteArray bytes = data->data(name);
            if (!bytes.isEmpty())
                return bytes;
        }
    }
    if (!data->hasImage())
        return QByteArray();
    // The image may still be null here; encodePng then turns it into empty bytes.
    return qvariant_cast<QImage>(data->imageData());
}

/// Safe on any thread.
QByteArray encodePng(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace

Task<QByteArray> ImClipboard::readImageBytes() { co_return imageBytes(); }

QByteArray QtImClipboard::imageBytes()
{
    auto image = clipboardImage();
    if (auto* bytes = std::get_if<QByteArray>(&image))
        return *bytes;
    return encodePng(std::get<QImage>(image));
}

Task<QByteArray> QtImClipboard::readImageBytes()
{
    // The clipboard is read before the worker starts, so the worker gets only an image of its own
    // and never the clipboard.
    auto image = clipboardImage();
    if (auto* bytes = std::get_if<QByteArray>(&image))
        co_return *bytes;
    // A large screenshot takes seconds to encode: a worker does it.
    auto encoding = QtConcurrent::run(workerPool(), encodePng, std::get<QImage>(std::move(image)));
    co_return co_await encoding;
}

QStringList QtImClipboard::filePaths()
{
    QStringList paths;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // Web URLs are skipped, so the result can be shorter than the list on offer.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

void QtImClipboard::setImageBytes(const QByteArray& bytes)
{
    QImage image;
    // Decoding comes first, so bytes that fail leave the clipboard as it was.
    if (!image.loadFromData(bytes))
        throw FormatError(QStringLiteral("clipboard image does not decode"));
    QGuiApplication::clipboard()->setImage(image);
}

} // namespace pelican
