#include "support/gallery.h"

#include "support/fake_clock.h"

#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace pelican::test {

namespace {

bool galleryHasSeveralColours(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace

void renderToGallery(QWidget& widget, const QString& name)
{
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    drainEvents();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_TRUE(galleryHasSeveralColours(image)) << name.toStdString();
    const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

} // namespace pelican::test
