/*
 * Produces encoded pictures in memory, with Qt's image writers working through a `QBuffer`. The
 * JPEG variant then splices a hand-built EXIF segment in after the two-byte start marker.
 */
#include "support/test_images.h"

#include <QBuffer>
#include <QImage>

namespace pelican::test {

QByteArray pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    // "Exif\0\0", a big-endian TIFF header and one IFD entry: tag 0x0112, SHORT, count 1.
    QByteArray exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    exif.append(char(0));
    exif.append(char(orientation));
    exif.append(QByteArray(2, '\0'));
    exif.append(QByteArray(4, '\0'));
    QByteArray segment("\xFF\xE1", 2);
    // The length counts its own two bytes but not the marker: 24 + 1 + 1 + 2 + 4 = 32 bytes of
    // EXIF give 34, written as 00 22.
    const int length = int(exif.size()) + 2;
    segment.append(char(length >> 8));
    segment.append(char(length & 0xFF));
    segment.append(exif);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace pelican::test
