/*
 * Checks drawing and tapping in the scribe widgets by their results rather than against stored
 * pictures. A glyph name and a colour become SVG bytes, the SVG is painted on a clear image, and
 * the pixels with ink are counted. The tap widgets are driven by mouse, keys and accessibility
 * queries, with a counter as their action. The pulse is sampled as a plain function of progress
 * and ring index, without a widget.
 */
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_touch.h"

#include "support/event_loop.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

QImage glyphImage(const QByteArray& svg)
{
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill leftover alpha would be counted as
    // ink.
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintScribeSvg(p, QRectF(0, 0, 48, 48), svg);
    return image;
}

int inkedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

TEST(ScribeGlyphs, EveryNamedGlyphDrawsAndUnknownNamesFallBack)
{
    const QColor color = QColor::fromRgb(0x12ab3c);
    for (const char* name : { "back", "plane", "spark", "qaSpark", "deep", "deepOn", "mic", "micLine", "clock", "pin",
             "people", "edit", "refresh", "copy", "warning", "play", "pause" }) {
        const QByteArray svg = detailGlyphSvg(QString::fromLatin1(name), color);
        EXPECT_TRUE(svg.contains("#12ab3c")) << name;
        EXPECT_GT(inkedPixels(glyphImage(svg)), 20) << name;
    }
    // An unknown detail glyph draws nothing, while an unknown form icon below becomes the chevron.
    EXPECT_EQ(inkedPixels(glyphImage(detailGlyphSvg(u"nope"_s, color))), 0);
    // The same star, hollow and then filled.
    EXPECT_GT(inkedPixels(glyphImage(detailGlyphSvg(u"deepOn"_s, color))),
        inkedPixels(glyphImage(detailGlyphSvg(u"deep"_s, color))) + 50);
    for (const char* name : { "mic", "spark", "folder", "close", "search", "locate", "check", "plus", "minus" })
        EXPECT_GT(inkedPixels(glyphImage(scribeFormIconSvg(QString::fromLatin1(name), color))), 20) << name;
    EXPECT_EQ(glyphImage(scribeFormIconSvg(u"nope"_s, color)), glyphImage(scribeFormIconSvg(u"chevron"_s, color)));
    DetailGlyph glyph(u"nope"_s, 18, color);
    EXPECT_EQ(glyph.size(), QSize(18, 18));
}

TEST(ScribeTaps, ATapWithoutActionIsADisabledButtonThatIgnoresTaps)
{
    int taps = 0;
    QWidget host;
    auto* label = new QLabel(u"点我"_s);
    auto* touch = new DetailTouch(label, [&] { ++taps; }, u"播放此处录音"_s, &host);
    // The empty action is what turns this one into a disabled button.
    auto* inert = new ScribeFormTap(new QLabel(u"无"_s), {}, &host);
    inert->move(0, 40);
    host.show();
    QTest::mouseClick(touch, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    touch->setFocus();
    QTest::keyClick(touch, Qt::Key_Return);
    QTest::keyClick(touch, Qt::Key_Space);
    // One click, one Return and one Space make three.
    EXPECT_EQ(taps, 3);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(touch)->role(), QAccessible::Button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(touch)->text(QAccessible::Name), u"播放此处录音"_s);
    EXPECT_FALSE(inert->isEnabled());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(inert)->state().disabled);
    QTest::mouseClick(inert, Qt::LeftButton);
    EXPECT_EQ(taps, 3);
}

TEST(ScribePulse, TheTwoRingsNeverVanishTogether)
{
    const DetailPulseRing a = DetailPulse::ring(0, 0);
    EXPECT_DOUBLE_EQ(a.scale, 0.85);
    EXPECT_DOUBLE_EQ(a.opacity, 0.5);
    EXPECT_DOUBLE_EQ(DetailPulse::ring(0, 1).opacity, 0.3);
    // Both rings are sampled at the same progress, and the stronger one must stay above 0.1.
    for (double v = 0; v < 1; v += 0.01)
        EXPECT_GT(std::max(DetailPulse::ring(v, 0).opacity, DetailPulse::ring(v, 1).opacity), 0.1) << v;
}

} // namespace
} // namespace pelican
