// Renders the built-in sticker assets: the emoji from the Noto Color Emoji font at 200x200 WebP,
// the mascot drawings and the two tab icons as PNG. Run through scripts/render_stickers.
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextStream>

// The app's own sticker list, so the two never disagree on what to render.
#include "../../src/state/sticker/builtin_sticker_table.h"
// The assistant catalogue's hero, drawn by the app's own painter.
#include "../../src/ui/assistant/assistant_hero_picture.h"
#include "../../src/ui/kit/style/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Turns an id of hexadecimal code points joined by underscores into text: "1f44d_1f3fb" becomes
// U+1F44D followed by U+1F3FB. A part that is not hexadecimal reads as 0.
QString emojiText(const QString& id)
{
    QString text;
    for (const auto& part : id.split(QLatin1Char('_'))) {
        const char32_t cp = part.toUInt(nullptr, 16);
        text += QString::fromUcs4(&cp, 1);
    }
    return text;
}

// Draws the emoji large, finds the box of its visible pixels, and scales a square around that box
// into the 200 px sticker, so glyphs end up the same size whatever their font margins. False means
// nothing visible was drawn or the file could not be written.
bool renderEmoji(const QString& family, const QString& id, const QString& out)
{
    // The colour font carries fixed-size bitmaps (136 px); draw big and scale down smoothly.
    QImage big(544, 544, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before drawing.
    big.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QFont font(family);
        font.setPixelSize(440);
        p.setFont(font);
        p.drawText(big.rect(), Qt::AlignCenter, emojiText(id));
    }
    const QRect used = [&] {
        // The box starts inside out, so the first visible pixel sets all four edges; r stays -1
        // when there is none.
        int l = big.width(), t = big.height(), r = -1, b = -1;
        for (int y = 0; y < big.height(); ++y)
            for (int x = 0; x < big.width(); ++x)
                if (qAlpha(big.pixel(x, y)) > 8) {
                    l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
                }
        // Built from two corner points, both inclusive: l = 100 and r = 399 give a width of 300.
        return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
    }();
    if (used.isEmpty())
        return false;
    QImage out200(200, 200, QImage::Format_ARGB32_Premultiplied);
    out200.fill(Qt::transparent);
    {
        QPainter p(&out200);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The longer side sets the square, which keeps the proportions: a 300 x 200 glyph gets a
        // 300 px square with about 50 empty rows above and below.
        const int side = std::max(used.width(), used.height());
        const QRect square(used.center().x() - side / 2, used.center().y() - side / 2, side, side);
        // 184 px plus a margin of 8 on each side makes 200.
        p.drawImage(QRect(8, 8, 184, 184), big, square);
    }
    // Also false when Qt has no WebP writer installed.
    return out200.save(out, "WEBP", 90);
}

// Mascots -----------------------------------------------------------------------------------

enum class Eyes { Dots, Happy, Wide, Flat, Spiral, Closed, Stars, Tears, Side };
// The drawing switches have no default case: a value added here or to Eyes needs its own case
// there, or that feature is left undrawn.
enum class Mouth { Smile, Open, Flat, Wavy, Grin, O, Frown, Cat };

/// How a mascot of the table is drawn.
struct MascotLook {
    // Must match the id in the sticker table exactly; main() looks the entry up by it.
    const char* id;
    QColor body;
    Eyes eyes;
    Mouth mouth;
};


const QColor kInk(0x2b, 0x27, 0x24);

// Draws one eye around c, with every measure a multiple of r so that it scales with the mascot.
// The painter's pen and brush are changed and not restored, so a caller must set its own before
// drawing on.
void drawEye(QPainter& p, QPointF c, qreal r, Eyes eyes, bool left)
{
    p.setPen(QPen(kInk, r * 0.45, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kInk);
    switch (eyes) {
    case Eyes::Dots:
        p.drawEllipse(c, r * 0.55, r * 0.7);
        break;
    case Eyes::Wide:
        p.setBrush(Qt::white);
        p.drawEllipse(c, r * 1.1, r * 1.1);
        p.setBrush(kInk);
        p.drawEllipse(c, r * 0.45, r * 0.45);
        break;
    case Eyes::Happy: {
        p.setBrush(Qt::NoBrush);
        QPainterPath arc;
        arc.moveTo(c + QPointF(-r, r * 0.3));
        // y grows downwards, so the control point above the ends makes an arch. The curve peaks
        // halfway, at 0.5 * 0.3r - 0.5 * 1.2r = -0.45r.
        arc.quadTo(c + QPointF(0, -r * 1.2), c + QPointF(r, r * 0.3));
        p.drawPath(arc);
        break;
    }
    case Eyes::Closed: {
        p.setBrush(Qt::NoBrush);
        QPainterPath arc;
        arc.moveTo(c + QPointF(-r, -r * 0.2));
        // The reverse of the happy arch: the control point lies below the ends and the lid sags to
        // 0.4r.
        arc.quadTo(c + QPointF(0, r * 1.0), c + QPointF(r, -r * 0.2));
        p.drawPath(arc);
        break;
    }
    case Eyes::Flat:
        p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
        break;
    case Eyes::Side:
        p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
        p.drawEllipse(c + QPointF(left ? r * 0.5 : r * 0.5, r * 0.35), r * 0.3, r * 0.3);
        break;
    case Eyes::Spiral: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kInk, r * 0.25, Qt::SolidLine, Qt::RoundCap));
        QPainterPath s;
        // Sixty steps of 0.35 radians make 21 radians, a little over three turns, while the radius
        // grows evenly from 0 to 1.1r.
        for (int i = 0; i <= 60; ++i) {
            const qreal a = i * 0.35, rr = r * 1.1 * i / 60.0;
            const QPointF pt = c + QPointF(std::cos(a) * rr, std::sin(a) * rr);
            i == 0 ? s.moveTo(pt) : s.lineTo(pt);
        }
        p.drawPath(s);
        break;
    }
    case Eyes::Stars: {
        QPainterPath star;
        // Ten corners, 36 degrees apart, alternate between the outer radius 1.2r and the inner
        // 0.45r. The first points straight up; i = 5 is an inner corner straight below the centre.
        for (int i = 0; i < 10; ++i) {
            const qreal a = -M_PI / 2 + i * M_PI / 5, rr = (i % 2 ? 0.45 : 1.2) * r;
            const QPointF pt = c + QPointF(std::cos(a) * rr, std::sin(a) * rr);
            i == 0 ? star.moveTo(pt) : star.lineTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf5, 0xb7, 0x01));
        p.drawPath(star);
        break;
    }
    case Eyes::Tears:
        p.drawEllipse(c, r * 0.5, r * 0.6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x6c, 0xb8, 0xf0));
        // The drop spans 0.85r to 2.35r below the centre, just clear of the eye, which ends at
        // 0.6r plus half its pen width.
        p.drawEllipse(c + QPointF(0, r * 1.6), r * 0.45, r * 0.75);
        break;
    }
}

// Draws the mouth around c in multiples of w. Most shapes only build the path that is stroked at
// the end; Open and O are plain ellipses, drawn at once, and return early. Pen and brush stay
// changed afterwards.
void drawMouth(QPainter& p, QPointF c, qreal w, Mouth mouth)
{
    p.setPen(QPen(kInk, w * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath m;
    switch (mouth) {
    case Mouth::Smile:
        m.moveTo(c + QPointF(-w * 0.6, -w * 0.1));
        m.quadTo(c + QPointF(0, w * 0.6), c + QPointF(w * 0.6, -w * 0.1));
        break;
    case Mouth::Grin:
        m.moveTo(c + QPointF(-w * 0.7, -w * 0.2));
        m.quadTo(c + QPointF(0, w * 0.9), c + QPointF(w * 0.7, -w * 0.2));
        // Closing the path draws the straight upper lip; the brush set next fills the shape when
        // it is drawn at the end.
        m.closeSubpath();
        p.setBrush(QColor(0xe0, 0x5a, 0x4a));
        break;
    case Mouth::Open:
        p.setBrush(QColor(0xe0, 0x5a, 0x4a));
        p.drawEllipse(c, w * 0.45, w * 0.35);
        return;
    case Mouth::O:
        p.drawEllipse(c, w * 0.2, w * 0.25);
        return;
    case Mouth::Flat:
        m.moveTo(c - QPointF(w * 0.45, 0));
        m.lineTo(c + QPointF(w * 0.45, 0));
        break;
    case Mouth::Wavy:
        m.moveTo(c - QPointF(w * 0.6, 0));
        // Four arcs, each 0.3w wide, run from -0.6w to 0.6w. Odd ones bend up and even ones down,
        // and each reaches half its control offset, 0.09w.
        for (int i = 1; i <= 4; ++i)
            m.quadTo(c + QPointF(-w * 0.6 + (i - 0.5) * w * 0.3, (i % 2 ? -1 : 1) * w * 0.18),
                c + QPointF(-w * 0.6 + i * w * 0.3, 0));
        break;
    case Mouth::Frown:
        m.moveTo(c + QPointF(-w * 0.5, w * 0.2));
        m.quadTo(c + QPointF(0, -w * 0.4), c + QPointF(w * 0.5, w * 0.2));
        break;
    case Mouth::Cat:
        m.moveTo(c + QPointF(-w * 0.5, 0));
        // Two equal dips that meet at c.
        m.quadTo(c + QPointF(-w * 0.25, w * 0.35), c);
        m.quadTo(c + QPointF(w * 0.25, w * 0.35), c + QPointF(w * 0.5, 0));
        break;
    }
    p.drawPath(m);
}

// Paints one mascot with its caption on a transparent square of the row's size. The row gives the
// size and caption, the look gives the colour and face, and the id decides between dog and doodle.
// Later shapes cover earlier ones, so the drawing order is part of the picture.
QImage drawMascot(const pelican::BuiltinStickerRow& row, const MascotLook& m, const QString& cjkFamily)
{
    const int s = row.mascotSize;
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // One hundredth of the side: positions and sizes below read as percentages, so for a 200 px
    // mascot u is 2 and 50 * u is the middle.
    const qreal u = s / 100.0;
    // A plain substring test: "doge-v1" and "white-dog-v1" are dogs, "doodle-wait-v1" is not. A
    // new id containing "dog" gets a dog's body.
    const bool dog = QByteArray(row.id).contains("dog");
    const QPointF centre(50 * u, dog ? 46 * u : 44 * u);
    const QPen outline(kInk, 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(outline);
    if (dog) {
        // Ears, then the head with a lighter muzzle.
        p.setBrush(m.body);
        // The sign mirrors the ear about the vertical centre line.
        for (int side : { -1, 1 }) {
            QPainterPath ear;
            ear.moveTo(centre + QPointF(side * 16 * u, -22 * u));
            ear.lineTo(centre + QPointF(side * 30 * u, -40 * u));
            ear.lineTo(centre + QPointF(side * 32 * u, -12 * u));
            ear.closeSubpath();
            p.drawPath(ear);
        }
        // Drawn after the ears, so their inner lower corners vanish under the head.
        p.drawEllipse(centre, 34 * u, 30 * u);
        p.setBrush(QColor(0xff, 0xf7, 0xec));
        p.drawEllipse(centre + QPointF(0, 12 * u), 18 * u, 13 * u);
        p.setBrush(kInk);
        p.drawEllipse(centre + QPointF(0, 5 * u), 4.5 * u, 3.2 * u);
        drawEye(p, centre + QPointF(-13 * u, -7 * u), 4 * u, m.eyes, true);
        drawEye(p, centre + QPointF(13 * u, -7 * u), 4 * u, m.eyes, false);
        drawMouth(p, centre + QPointF(0, 14 * u), 9 * u, m.mouth);
    } else {
        // A round doodle with little arms.
        p.setBrush(m.body);
        // The arms reach from 29 to 43 units off the centre and the body to 33, so the body, drawn
        // later, covers their inner ends.
        p.drawEllipse(centre + QPointF(-36 * u, 10 * u), 7 * u, 7 * u);
        p.drawEllipse(centre + QPointF(36 * u, 10 * u), 7 * u, 7 * u);
        p.drawEllipse(centre, 33 * u, 31 * u);
        p.setPen(Qt::NoPen);
        // Partly transparent, so the body colour shows through the cheeks.
        p.setBrush(QColor(0xff, 0x9a, 0x8a, 110));
        p.drawEllipse(centre + QPointF(-20 * u, 6 * u), 5 * u, 3 * u);
        p.drawEllipse(centre + QPointF(20 * u, 6 * u), 5 * u, 3 * u);
        drawEye(p, centre + QPointF(-11 * u, -6 * u), 4.2 * u, m.eyes, true);
        drawEye(p, centre + QPointF(11 * u, -6 * u), 4.2 * u, m.eyes, false);
        drawMouth(p, centre + QPointF(0, 10 * u), 10 * u, m.mouth);
    }
    // The caption in a white outline, as stickers do.
    QFont font(cjkFamily);
    // The pixel size is a whole number, so the fraction is dropped: a 250 px mascot gets 37, not
    // 37.5.
    font.setPixelSize(int(15 * u));
    font.setWeight(QFont::Black);
    QPainterPath text;
    text.addText(0, 0, font, QString::fromUtf8(row.name));
    const QRectF box = text.boundingRect();
    // Places the caption by the box of its actual outlines, not by font metrics: at 200 px its
    // centre goes to x = 100 and its lowest edge to y = 184, whatever the characters.
    text.translate(50 * u - box.center().x(), 92 * u - box.bottom());
    p.setBrush(Qt::NoBrush);
    // The stroke is centred on the glyph edge, so half of it lies inside. Filling in ink
    // afterwards covers that half and leaves a white rim 1.75 units wide; in the other order the
    // white would eat into the letters.
    p.setPen(QPen(Qt::white, 3.5 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(text);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(text);
    return img;
}

// Draws a 56 px line icon: a heart for the favourites tab, otherwise a sticker sheet.
QImage drawTabIcon(bool favorites)
{
    QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen pen(QColor(0x5a, 0x55, 0x50), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (favorites) {
        QPainterPath heart;
        // Starts at the bottom tip, goes up the left side to the notch at (28, 18) and returns on
        // the right. The right half mirrors the left about x = 28, so 6 pairs with 50 and 19 with
        // 37; change both together.
        heart.moveTo(28, 46);
        heart.cubicTo(6, 32, 6, 12, 19, 11);
        heart.cubicTo(24, 11, 27, 15, 28, 18);
        heart.cubicTo(29, 15, 32, 11, 37, 11);
        heart.cubicTo(50, 12, 50, 32, 28, 46);
        p.drawPath(heart);
    } else {
        // A sticker with a peeled corner.
        QPainterPath sheet;
        sheet.moveTo(10, 10);
        sheet.lineTo(46, 10);
        sheet.lineTo(46, 32);
        sheet.lineTo(32, 46);
        sheet.lineTo(10, 46);
        sheet.closeSubpath();
        p.drawPath(sheet);
        // These two lines meet at (32, 32) and, with the slanted cut from (46, 32) to (32, 46),
        // form the folded triangle.
        p.drawLine(QPointF(46, 32), QPointF(32, 32));
        p.drawLine(QPointF(32, 32), QPointF(32, 46));
        // With a round cap, a single point paints a dot as wide as the pen.
        p.drawPoint(QPointF(21, 23));
        p.drawPoint(QPointF(34, 23));
    }
    return img;
}

// The app icon the update views show: a pelican head with its pouch on the warm brand ground.
QImage drawAppIcon()
{
    const int s = 256;
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, s, s);
    ground.setColorAt(0, QColor(0xe8, 0x8a, 0x6a));
    ground.setColorAt(1, QColor(0xc2, 0x5e, 0x3f));
    // The ground covers the whole square, so the icon ends up opaque.
    p.fillRect(img.rect(), ground);
    const QPen outline(kInk, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(outline);
    // The neck and head.
    p.setBrush(QColor(0xfb, 0xf8, 0xf3));
    QPainterPath neck;
    // The neck starts and ends on the bottom edge of the image and the path stays open: it is
    // filled, but no outline runs along its base.
    neck.moveTo(70, 256);
    neck.cubicTo(70, 190, 80, 150, 96, 128);
    neck.lineTo(150, 150);
    neck.cubicTo(136, 180, 134, 220, 140, 256);
    p.drawPath(neck);
    p.drawEllipse(QPointF(112, 100), 52, 48);
    // The long beak with its pouch.
    p.setBrush(QColor(0xf6, 0xc1, 0x4e));
    QPainterPath beak;
    // The beak begins at x = 150, inside the head, which reaches 164, so it covers that part of
    // the head's outline.
    beak.moveTo(150, 88);
    beak.lineTo(230, 112);
    beak.cubicTo(236, 116, 232, 124, 224, 124);
    beak.cubicTo(206, 170, 168, 176, 146, 132);
    beak.closeSubpath();
    p.drawPath(beak);
    p.drawLine(QPointF(152, 110), QPointF(224, 122));
    // The eye.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(124, 88), 9, 9);
    p.setBrush(Qt::white);
    // A highlight, shifted up and to the right inside the pupil.
    p.drawEllipse(QPointF(127, 85), 3, 3);
    return img;
}

} // namespace

// Writes all sticker files below the given directory and two pictures beside it. A sticker that
// fails is reported and counted while the rest go on, so one run shows every bad one. Exit status
// is 2 without an argument, 1 for missing fonts or any failure, and 0 when all files were written.
int main(int argc, char** argv)
{
    // Font lookup and text drawing need the application object, so it comes first.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_stickers <assets/stickers directory>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const char* sub : { "noto", "pelican", "tabs" })
        root.mkpath(QString::fromLatin1(sub));

    const auto emojiFamilies = QFontDatabase::families();
    QString emojiFamily, cjkFamily;
    for (const auto& f : emojiFamilies) {
        // The last matching emoji family wins, but the first matching CJK one is kept.
        if (f.contains(QLatin1String("Color Emoji")))
            emojiFamily = f;
        if (cjkFamily.isEmpty() && f.contains(QLatin1String("CJK SC")))
            cjkFamily = f;
    }
    if (emojiFamily.isEmpty() || cjkFamily.isEmpty()) {
        std::fprintf(stderr, "render_stickers: the Noto Color Emoji and Noto CJK fonts are needed\n");
        return 1;
    }
    int failures = 0;
    for (const auto& row : pelican::kBuiltinStickerRows) {
        // A mascot size of 0 marks an emoji row; the second pass below takes the others.
        if (row.mascotSize != 0)
            continue;
        // The id serves both as the code points to draw and as the file name.
        const auto key = QString::fromLatin1(row.id);
        if (!renderEmoji(emojiFamily, key, root.filePath(QStringLiteral("noto/") + key + QStringLiteral(".webp")))) {
            std::fprintf(stderr, "render_stickers: emoji %s failed\n", row.id);
            ++failures;
        }
    }
    const QColor warm(0xf2, 0xa6, 0x4b), white(0xfb, 0xf8, 0xf3), cream(0xff, 0xe9, 0xb8), mint(0xc8, 0xef, 0xd9),
        sky(0xcc, 0xe4, 0xfb), pink(0xfc, 0xd6, 0xde), lilac(0xe3, 0xd9, 0xfb);
    // One look for each mascot row of the sticker table. A row without a look counts as a failure
    // below; a look without a row is simply never used.
    const MascotLook looks[] = {
        { "doge-v1", warm, Eyes::Side, Mouth::Cat },
        { "white-dog-v1", white, Eyes::Dots, Mouth::Cat },
        { "doodle-received-v1", cream, Eyes::Happy, Mouth::Smile },
        { "doodle-confused-v1", sky, Eyes::Wide, Mouth::O },
        { "doodle-speechless-v1", lilac, Eyes::Flat, Mouth::Flat },
        { "doodle-popcorn-v1", mint, Eyes::Side, Mouth::Open },
        { "doodle-laughing-v1", cream, Eyes::Closed, Mouth::Grin },
        { "doodle-off-work-v1", mint, Eyes::Stars, Mouth::Grin },
        { "doodle-on-it-v1", sky, Eyes::Dots, Mouth::Smile },
        { "doodle-wait-v1", pink, Eyes::Wide, Mouth::Flat },
        { "doodle-awesome-v1", cream, Eyes::Stars, Mouth::Open },
        { "doodle-applause-v1", pink, Eyes::Happy, Mouth::Grin },
        { "doodle-thanks-v1", mint, Eyes::Closed, Mouth::Smile },
        { "doodle-begging-v1", lilac, Eyes::Tears, Mouth::Frown },
        { "doodle-urgent-v1", pink, Eyes::Spiral, Mouth::Wavy },
        { "doodle-cracked-v1", sky, Eyes::Spiral, Mouth::Open },
        { "doodle-numb-v1", lilac, Eyes::Flat, Mouth::Wavy },
        { "doodle-lying-flat-v1", mint, Eyes::Closed, Mouth::Flat },
        { "doodle-slacking-v1", sky, Eyes::Side, Mouth::Cat },
        { "doodle-shipped-v1", cream, Eyes::Stars, Mouth::Smile },
        { "doodle-goodnight-v1", lilac, Eyes::Closed, Mouth::O },
    };
    for (const auto& row : pelican::kBuiltinStickerRows) {
        if (row.mascotSize == 0)
            continue;
        const auto look = std::find_if(std::begin(looks), std::end(looks),
            [&](const MascotLook& l) { return std::strcmp(l.id, row.id) == 0; });
        if (look == std::end(looks)) {
            std::fprintf(stderr, "render_stickers: mascot %s has no look\n", row.id);
            ++failures;
            continue;
        }
        const auto path = root.filePath(QStringLiteral("pelican/") + QString::fromLatin1(row.id) + QStringLiteral(".png"));
        // PNG is lossless, so the low quality value asks Qt for stronger compression, not for a
        // poorer picture.
        if (!drawMascot(row, *look, cjkFamily).save(path, "PNG", 9)) {
            std::fprintf(stderr, "render_stickers: mascot %s failed\n", row.id);
            ++failures;
        }
    }
    if (!drawTabIcon(true).save(root.filePath(QStringLiteral("tabs/favorites.png")), "PNG", 9)
        || !drawTabIcon(false).save(root.filePath(QStringLiteral("tabs/pack.png")), "PNG", 9))
        ++failures;
    // Beside the stickers: "assets/pelican_avatar.png".
    QDir assets = root;
    // From "assets/stickers" this moves to "assets"; root itself stays unchanged because QDir is
    // copied.
    assets.cdUp();
    if (!drawAppIcon().save(assets.filePath(QStringLiteral("pelican_avatar.png")), "PNG", 9))
        ++failures;
    // And "assets/pelican_hero.png", over twice the largest size the catalogue shows (420 x 140).
    QImage hero(960, 320, QImage::Format_ARGB32_Premultiplied);
    hero.fill(Qt::transparent);
    {
        // The scope ends the painter before the image is saved.
        QPainter p(&hero);
        pelican::paintAssistantHeroPicture(p, QRectF(hero.rect()), pelican::AssistantTokens {});
    }
    if (!hero.save(assets.filePath(QStringLiteral("pelican_hero.png")), "PNG", 9))
        ++failures;
    return failures == 0 ? 0 : 1;
}
