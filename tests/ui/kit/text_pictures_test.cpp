#include "ui/kit/text_pictures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

QImage whiteImage(QSize size, qreal dpr)
{
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    return image;
}

/// How much darker than white the image is, summed over its pixels.
double ink(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += 255 - qGray(image.pixel(x, y));
    }
    return sum;
}

/// Pixels dark in one image and light in the other: the glyphs stand elsewhere.
int misplaced(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 96 ? 1 : 0;
    }
    return count;
}

TEST(TextPictures, ACopiedTextLooksAsTheTextDrawnAtEveryPixelRatio)
{
    QFont font = QApplication::font();
    font.setPixelSize(14);
    QTextLayout layout(u"这批面料明天到货，colour by the card"_s, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(300);
    line.setPosition(QPointF(0, 4));
    layout.endLayout();
    const QSizeF size(300, 28);
    for (const qreal dpr : { 1.0, 2.0 }) {
        QImage direct = whiteImage(QSize(340, 40), dpr);
        {
            QPainter p(&direct);
            p.setPen(QColor::fromRgb(0x4A4F54));
            layout.draw(&p, QPointF(10, 6));
        }
        TextPictures pictures;
        pictures.resize(2);
        QImage copied = whiteImage(QSize(340, 40), dpr);
        for (int paint = 0; paint < 2; ++paint) {
            copied.fill(Qt::white);
            QPainter p(&copied);
            pictures.beginPaint();
            ASSERT_TRUE(pictures.draw(p, 0, layout, size, QPointF(10, 6), QColor::fromRgb(0x4A4F54)));
        }
        EXPECT_EQ(pictures.kept(), 1);
        // The same glyphs in the same places; the edges blend a little differently (the picture
        // is antialiased in grey, without the gamma of drawing on an opaque ground).
        EXPECT_EQ(misplaced(direct, copied), 0) << dpr;
        EXPECT_NEAR(ink(copied) / ink(direct), 1.0, 0.1) << dpr;
    }
}

TEST(TextPictures, SlotsAreForgottenTooLargeTextsRefusedAndOnlyTheLatelyPaintedKept)
{
    QTextLayout layout(u"短句"_s, QApplication::font());
    layout.beginLayout();
    layout.createLine().setLineWidth(100);
    layout.endLayout();
    QImage target = whiteImage(QSize(200, 40), 1);
    QPainter p(&target);
    TextPictures pictures(2);
    pictures.resize(4);
    pictures.beginPaint();
    EXPECT_TRUE(pictures.draw(p, 0, layout, QSizeF(100, 20), QPointF(), Qt::black));
    EXPECT_TRUE(pictures.draw(p, 1, layout, QSizeF(100, 20), QPointF(), Qt::black));
    EXPECT_FALSE(pictures.draw(p, 4, layout, QSizeF(100, 20), QPointF(), Qt::black));
    EXPECT_FALSE(pictures.draw(p, 2, layout, QSizeF(4000, 4000), QPointF(), Qt::black));
    EXPECT_EQ(pictures.kept(), 2);
    pictures.forget(1);
    EXPECT_EQ(pictures.kept(), 1);
    // Past the bound, pictures not drawn in the last paints make room.
    for (int i = 0; i < 4; ++i)
        pictures.beginPaint();
    EXPECT_TRUE(pictures.draw(p, 2, layout, QSizeF(100, 20), QPointF(), Qt::black));
    EXPECT_TRUE(pictures.draw(p, 3, layout, QSizeF(100, 20), QPointF(), Qt::black));
    EXPECT_EQ(pictures.kept(), 2);
}

} // namespace
} // namespace pelican
