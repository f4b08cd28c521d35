/*
 * Tests a store that keeps laid-out texts as pictures and copies them while painting. The helpers
 * build an opaque image with a ground colour, a one-line layout and a measure of colour
 * difference; the tests then compare copied text with text drawn directly, or count the pictures
 * kept. The calls follow one order: resize sets the number of slots, beginPaint opens a paint, and
 * draw names its slot. A false from draw leaves the text for the caller to draw.
 */
#include "ui/kit/text/text_pictures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

QImage groundImage(QSize size, qreal dpr, const QColor& ground = Qt::white)
{
    // Opaque, as a window's backing store: text on it may be antialiased by subpixels.
    QImage image(size * dpr, QImage::Format_RGB32);
    // The image is made in device pixels but painted in logical ones: 340 by 40 at ratio 2 holds
    // 680 by 80 pixels.
    image.setDevicePixelRatio(dpr);
    image.fill(ground);
    return image;
}

/// The largest difference of a colour channel between the images.
int largestDifference(const QImage& a, const QImage& b)
{
    // Both images must have the same size, since the loops run over the first and read the same
    // place in the second.
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = a.pixel(x, y);
            const QRgb pb = b.pixel(x, y);
            most = std::max({ most, std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                std::abs(qBlue(pa) - qBlue(pb)) });
        }
    }
    return most;
}

// The caller owns the result. Just one line is created, so text beyond the width is not laid out,
// and y becomes part of the layout and adds to the position it is drawn at.
QTextLayout* lineOf(const QString& text, double width, double y)
{
    QFont font = QApplication::font();
    font.setPixelSize(14);
    auto* layout = new QTextLayout(text, font);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    layout->endLayout();
    return layout;
}

TEST(TextPictures, ACopiedTextHasThePixelsOfTheTextDrawnOnItsGroundAtEveryPixelRatio)
{
    const std::unique_ptr<QTextLayout> layout(lineOf(u"这批面料明天到货，colour by the card"_s, 300, 4));
    const QSizeF size(300, 28);
    const QColor pen = QColor::fromRgb(0x4A4F54);
    // Antialiased edges blend with what lies behind them, so the match is checked on white and on
    // a tinted ground.
    for (const QColor& ground : { QColor(Qt::white), QColor::fromRgb(0xF8F7F5) }) {
        for (const qreal dpr : { 1.0, 2.0 }) {
            QImage direct = groundImage(QSize(340, 40), dpr, ground);
            {
                QPainter p(&direct);
                p.setPen(pen);
                layout->draw(&p, QPointF(10, 6));
            }
            TextPictures pictures;
            pictures.resize(2);
            QImage copied = groundImage(QSize(340, 40), dpr, ground);
            // Two paints cover the making of the picture and its use again. The image is cleared
            // in between, so the comparison sees the second paint alone.
            for (int paint = 0; paint < 2; ++paint) {
                copied.fill(ground);
                QPainter p(&copied);
                pictures.beginPaint();
                ASSERT_TRUE(pictures.draw(p, 0, *layout, size, QPointF(10, 6), pen, { ground, QRectF(0, 0, 340, 40) }));
            }
            EXPECT_EQ(pictures.kept(), 1);
            EXPECT_NE(direct, groundImage(QSize(340, 40), dpr, ground)) << "the text was drawn";
            // A channel may differ by at most 2 of 255, which leaves room for rounding but not for
            // another kind of antialiasing.
            EXPECT_LE(largestDifference(direct, copied), 2) << ground.name().toStdString() << " " << dpr;
        }
    }
}

TEST(TextPictures, APictureKeepsToItsGroundAndNeedsAnOpaqueOne)
{
    const std::unique_ptr<QTextLayout> layout(lineOf(u"交期"_s, 100, 0));
    QImage target = groundImage(QSize(200, 60), 2);
    QPainter p(&target);
    TextPictures pictures;
    pictures.resize(2);
    pictures.beginPaint();
    // A line painted just above the text's ground survives the picture's room for overhangs.
    p.fillRect(QRectF(0, 18, 200, 2), Qt::black);
    ASSERT_TRUE(pictures.draw(p, 0, *layout, QSizeF(100, 20), QPointF(20, 20), Qt::black, { Qt::white, QRectF(16, 20, 108, 20) }));
    // Device pixel (38, 38) is logical (19, 19): inside the black band, just above and left of the
    // text's origin at (20, 20).
    EXPECT_EQ(target.pixel(20 * 2 - 2, 19 * 2), qRgb(0, 0, 0));
    // A new ground makes a new picture.
    ASSERT_TRUE(pictures.draw(p, 0, *layout, QSizeF(100, 20), QPointF(20, 20), Qt::black, { Qt::yellow, QRectF(16, 20, 108, 20) }));
    // Logical (18, 21) lies left of the text but inside the given ground, so the picture brings
    // its ground colour along there.
    EXPECT_EQ(target.pixel(18 * 2, 21 * 2), QColor(Qt::yellow).rgb());
    // Transparent, translucent or unknown grounds are left to the caller, to draw directly.
    EXPECT_FALSE(pictures.draw(p, 1, *layout, QSizeF(100, 20), QPointF(20, 20), Qt::black, { QColor(), QRectF(0, 0, 200, 60) }));
    EXPECT_FALSE(pictures.draw(p, 1, *layout, QSizeF(100, 20), QPointF(20, 20), Qt::black,
        { QColor(255, 255, 255, 128), QRectF(0, 0, 200, 60) }));
    // The new ground replaced the picture in slot 0, and the refused draws left nothing in slot 1.
    EXPECT_EQ(pictures.kept(), 1);
}

TEST(TextPictures, SlotsAreForgottenTooLargeTextsRefusedAndOnlyTheLatelyPaintedKept)
{
    QTextLayout layout(u"短句"_s, QApplication::font());
    layout.beginLayout();
    layout.createLine().setLineWidth(100);
    layout.endLayout();
    QImage target = groundImage(QSize(200, 40), 1);
    const TextPictures::Ground white { Qt::white, QRectF(0, 0, 200, 40) };
    QPainter p(&target);
    // The 2 bounds the pictures kept, while resize below sets the number of slots.
    TextPictures pictures(2);
    pictures.resize(4);
    pictures.beginPaint();
    EXPECT_TRUE(pictures.draw(p, 0, layout, QSizeF(100, 20), QPointF(), Qt::black, white));
    EXPECT_TRUE(pictures.draw(p, 1, layout, QSizeF(100, 20), QPointF(), Qt::black, white));
    // Slots run from 0 to 3, so 4 is refused; in the next line the slot is valid and the size is
    // too large.
    EXPECT_FALSE(pictures.draw(p, 4, layout, QSizeF(100, 20), QPointF(), Qt::black, white));
    EXPECT_FALSE(pictures.draw(p, 2, layout, QSizeF(4000, 4000), QPointF(), Qt::black, white));
    EXPECT_EQ(pictures.kept(), 2);
    pictures.forget(1);
    EXPECT_EQ(pictures.kept(), 1);
    // Past the bound, pictures not drawn in the last paints make room.
    for (int i = 0; i < 4; ++i)
        pictures.beginPaint();
    EXPECT_TRUE(pictures.draw(p, 2, layout, QSizeF(100, 20), QPointF(), Qt::black, white));
    EXPECT_TRUE(pictures.draw(p, 3, layout, QSizeF(100, 20), QPointF(), Qt::black, white));
    // Slot 1 was forgotten and slot 0 not drawn in the last four paints. With 2 and 3 added there
    // would be three pictures, so slot 0 gives way.
    EXPECT_EQ(pictures.kept(), 2);
}

} // namespace
} // namespace pelican
