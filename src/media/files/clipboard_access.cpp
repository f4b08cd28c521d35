#include "media/files/clipboard_access.h"

#include "core/errors.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace pelican {

ImClipboard::~ImClipboard() = default;

void ImClipboard::setDecodedImage(const QImage&, const QByteArray& bytes) { setImageBytes(bytes); }

void QtImClipboard::setDecodedImage(const QImage& image, const QByteArray&)
{
    QGuiApplication::clipboard()->setImage(image);
}

QByteArray QtImClipboard::imageBytes()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return {};
    for (const char* type : { "image/png", "image/bmp", "image/jpeg", "image/gif", "image/webp" }) {
        const QString name = QString::fromLatin1(type);
        if (data->hasFormat(name)) {
            QByteArray bytes = data->data(name);
            if (!bytes.isEmpty())
                return bytes;
        }
    }
    if (!data->hasImage())
        return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

QStringList QtImClipboard::filePaths()
{
    QStringList paths;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

void QtImClipboard::setImageBytes(const QByteArray& bytes)
{
    QImage image;
    if (!image.loadFromData(bytes))
        throw FormatError(QStringLiteral("clipboard image does not decode"));
    QGuiApplication::clipboard()->setImage(image);
}

} // namespace pelican
