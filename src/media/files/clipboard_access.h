#pragma once

#include "core/task.h"

#include <QByteArray>
#include <QStringList>

class QImage;

namespace pelican {

/// The system clipboard as the paste and copy paths need it. UI thread.
class ImClipboard {
public:
    virtual ~ImClipboard();
    /// The encoded bytes of the first of image/png, image/bmp, image/jpeg, image/gif and
    /// image/webp on offer, else the clipboard's image as PNG; empty when it holds no image.
    virtual QByteArray imageBytes() = 0;
    /// The same bytes, with the encoding of an image the clipboard holds only decoded done on a
    /// worker. The default answers `imageBytes()`.
    virtual Task<QByteArray> readImageBytes();
    /// The local paths of the file URLs on offer, in order.
    virtual QStringList filePaths() = 0;
    /// Puts encoded image bytes on the clipboard as an image. Throws `FormatError` for bytes
    /// that do not decode.
    virtual void setImageBytes(const QByteArray& bytes) = 0;
    /// Puts an image decoded elsewhere on the clipboard; `bytes` are its encoded form. The
    /// default hands the bytes to `setImageBytes`.
    virtual void setDecodedImage(const QImage& image, const QByteArray& bytes);
};

/// `ImClipboard` over `QGuiApplication::clipboard()`.
class QtImClipboard final : public ImClipboard {
public:
    QByteArray imageBytes() override;
    Task<QByteArray> readImageBytes() override;
    QStringList filePaths() override;
    void setImageBytes(const QByteArray& bytes) override;
    void setDecodedImage(const QImage& image, const QByteArray& bytes) override;
};

} // namespace pelican
