/*
 * Builds small SVG icons as text and paints them. A name and a colour select a body,
 * `glyphDocument` wraps it in a 24 by 24 document, and `paintScribeSvg` parses that and draws it
 * into any box. There are two icon sets with different root attributes, so a body from one does
 * not draw properly in the other. The two widgets rebuild their document on each paint and rely on
 * the shared renderer cache to avoid parsing it again.
 */
#include "ui/scribe/common/scribe_glyphs.h"

#include <QCache>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Writes two hex digits per channel, padded with a zero, so (236, 5, 232) gives #ec05e8. Alpha is
// left out, so a translucent colour is drawn opaque.
QString glyphHex(const QColor& color)
{
    return u"#%1%2%3"_s.arg(color.red(), 2, 16, QLatin1Char('0')).arg(color.green(), 2, 16, QLatin1Char('0')).arg(color.blue(), 2, 16, QLatin1Char('0'));
}

// `attributes` land on the root element, and shapes that do not set their own fill or stroke
// inherit them.
QByteArray glyphDocument(const QString& attributes, const QString& body)
{
    return (u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" "_s
        + attributes + u">"_s + body + u"</svg>"_s)
        .toUtf8();
}

/// The body of a meeting-page glyph with `c` standing for the colour; empty for an unknown name.
QString detailGlyphBody(const QString& name, const QString& c)
{
    // For solid shapes: overrides the outline style that this set inherits from its root.
    const QString fill = u"fill=\""_s + c + u"\" stroke=\"none\""_s;
    if (name == u"back")
        return u"<path d=\"M15 5l-7 7 7 7\" stroke-width=\"2.2\"/>"_s;
    if (name == u"plane")
        return u"<path "_s + fill + u" d=\"M3 11.2L20.5 3.6c.6-.3 1.2.3.9.9L13.8 22c-.3.6-1.1.5-1.3-.1l-2.1-6.8-6.8-2.1c-.6-.2-.7-1-.1-1.3z\"/>"_s;
    if (name == u"spark")
        return u"<path "_s + fill + u" d=\"M12 2c.6 5.2 4.8 9.4 10 10-5.2.6-9.4 4.8-10 10-.6-5.2-4.8-9.4-10-10 5.2-.6 9.4-4.8 10-10z\"/>"_s;
    if (name == u"qaSpark")
        return u"<path "_s + fill + u" d=\"M12 2l2.6 7.4L22 12l-7.4 2.6L12 22l-2.6-7.4L2 12l7.4-2.6z\"/>"_s;
    if (name == u"deep")
        return u"<path d=\"M12 3l2.3 6.7L21 12l-6.7 2.3L12 21l-2.3-6.7L3 12l6.7-2.3z\"/>"_s;
    // Same path as "deep", but filled; the inherited outline stays, so both have the same outer
    // size.
    if (name == u"deepOn")
        return u"<path fill=\""_s + c + u"\" d=\"M12 3l2.3 6.7L21 12l-6.7 2.3L12 21l-2.3-6.7L3 12l6.7-2.3z\"/>"_s;
    if (name == u"mic")
        return u"<rect x=\"9\" y=\"2.5\" width=\"6\" height=\"11.5\" rx=\"3\" fill=\""_s + c
            + u"\" stroke=\"none\"/><path d=\"M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7\" stroke-width=\"2\"/>"_s;
    if (name == u"micLine")
        return u"<g stroke-width=\"1.7\"><rect x=\"9\" y=\"3\" width=\"6\" height=\"11\" rx=\"3\"/><path d=\"M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21\"/></g>"_s;
    if (name == u"clock")
        return u"<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 7v5l3.5 2\"/>"_s;
    if (name == u"pin")
        return u"<path d=\"M12 21s-7-6.2-7-11.5a7 7 0 0 1 14 0C19 14.8 12 21 12 21z\"/><circle cx=\"12\" cy=\"9.5\" r=\"2.5\"/>"_s;
    if (name == u"people")
        return u"<circle cx=\"9\" cy=\"8\" r=\"3.5\"/><path d=\"M2.5 20c.6-3.6 3.2-5.8 6.5-5.8s5.9 2.2 6.5 5.8\"/><path d=\"M15.5 4.8a3.5 3.5 0 0 1 0 6.6M18 14.6c2 .8 3.2 2.7 3.5 5.4\"/>"_s;
    if (name == u"edit")
        return u"<path d=\"M4 20h4L19 9l-4-4L4 16v4zM13.5 6.5l4 4\"/>"_s;
    if (name == u"share")
        return u"<circle cx=\"18\" cy=\"5.5\" r=\"2.5\"/><circle cx=\"6\" cy=\"12\" r=\"2.5\"/><circle cx=\"18\" cy=\"18.5\" r=\"2.5\"/><path d=\"M8.2 10.8l7.6-4.1M8.2 13.2l7.6 4.1\"/>"_s;
    if (name == u"refresh")
        return u"<path d=\"M20 12a8 8 0 1 1-2.4-5.7M20 4v4.5h-4.5\" stroke-width=\"2\"/>"_s;
    if (name == u"copy")
        return u"<rect x=\"8.5\" y=\"8.5\" width=\"11.5\" height=\"11.5\" rx=\"2\"/><path d=\"M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5\"/>"_s;
    // The dot of the exclamation mark is a stroke only 0.1 long; the round caps from the root turn
    // it into a dot 2.2 wide.
    if (name == u"warning")
        return u"<g stroke-width=\"2.2\"><path d=\"M12 3.5L2.5 20h19z\"/><path d=\"M12 10v4.5M12 17.4v.1\"/></g>"_s;
    if (name == u"play")
        return u"<path "_s + fill + u" d=\"M7 4.5v15c0 .8.9 1.3 1.6.8l11-7.5a1 1 0 0 0 0-1.6l-11-7.5C7.9 3.2 7 3.7 7 4.5z\"/>"_s;
    // Two thick lines rather than rectangles: a width of 4 around x = 8 covers 6 to 10, with
    // rounded ends from the caps.
    if (name == u"pause")
        return u"<path d=\"M8 5v14M16 5v14\" stroke-width=\"4\"/>"_s;
    return {};
}

// Bodies for the form's icons. The root of this set has neither fill nor stroke, so every shape
// has to bring its own colour or it stays invisible. Names are local to the set: "spark" here is
// the shape that the other set calls "qaSpark". Unlike there, an unknown name still draws
// something, the arrow at the end.
QString scribeFormIconBody(const QString& name, const QString& c)
{
    const QString stroke = u"fill=\"none\" stroke=\""_s + c + u"\""_s;
    if (name == u"mic")
        return u"<rect x=\"9\" y=\"2.5\" width=\"6\" height=\"11.5\" rx=\"3\" fill=\""_s + c + u"\"/><path "_s + stroke
            + u" stroke-width=\"2\" d=\"M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7\"/>"_s;
    if (name == u"spark")
        return u"<path fill=\""_s + c + u"\" d=\"M12 2l2.6 7.4L22 12l-7.4 2.6L12 22l-2.6-7.4L2 12l7.4-2.6z\"/>"_s;
    if (name == u"folder")
        return u"<path "_s + stroke + u" stroke-width=\"1.7\" d=\"M3 6.5a1.5 1.5 0 0 1 1.5-1.5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z\"/>"_s;
    if (name == u"close")
        return u"<path "_s + stroke + u" stroke-width=\"2\" d=\"M6 6l12 12M18 6L6 18\"/>"_s;
    if (name == u"search")
        return u"<g "_s + stroke + u" stroke-width=\"2\"><circle cx=\"11\" cy=\"11\" r=\"6.5\"/><path d=\"M16 16l4.5 4.5\"/></g>"_s;
    if (name == u"locate")
        return u"<g "_s + stroke + u" stroke-width=\"2\"><circle cx=\"12\" cy=\"12\" r=\"3\"/><path d=\"M12 2v3M12 19v3M2 12h3M19 12h3\"/><circle cx=\"12\" cy=\"12\" r=\"7\" stroke-dasharray=\"2 3\"/></g>"_s;
    if (name == u"check")
        return u"<path "_s + stroke + u" stroke-width=\"3\" d=\"M5 12.5l4.5 4.5L19 7.5\"/>"_s;
    if (name == u"plus")
        return u"<path "_s + stroke + u" stroke-width=\"2.4\" d=\"M12 5v14M5 12h14\"/>"_s;
    if (name == u"minus")
        return u"<path "_s + stroke + u" stroke-width=\"2.4\" d=\"M5 12h14\"/>"_s;
    // A chevron pointing right, through (9, 5), (16, 12) and (9, 19), for any name not matched
    // above.
    return u"<path "_s + stroke + u" stroke-width=\"2.4\" d=\"M9 5l7 7-7 7\"/>"_s;
}

// Widgets have whole-pixel sizes, so a size of 17.5 becomes 18 by 18.
QSize glyphSide(qreal size)
{
    const int side = qRound(size);
    return { side, side };
}

} // namespace

// Outline style by default: 1.8 units wide in a 24-unit box, so 1.2 pixels when drawn at 16. An
// unknown name gives a valid document that draws nothing.
QByteArray detailGlyphSvg(const QString& name, const QColor& color)
{
    const QString c = glyphHex(color);
    return glyphDocument(u"fill=\"none\" stroke=\""_s + c
            + u"\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\""_s,
        detailGlyphBody(name, c));
}

// Only the round caps and joins are shared through the root; colour and line width come from each
// body.
QByteArray scribeFormIconSvg(const QString& name, const QColor& color)
{
    return glyphDocument(u"fill=\"none\" stroke=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\""_s,
        scribeFormIconBody(name, glyphHex(color)));
}

// Draws `svg` stretched to `box`, so a box that is not square distorts the icon. The document text
// is the cache key: another colour means another entry, while another size reuses the same
// renderer. The cache is static and has no lock, so calls have to stay on one thread.
void paintScribeSvg(QPainter& p, const QRectF& box, const QByteArray& svg)
{
    // A few dozen distinct icons are on screen at most; parse each document once.
    static QCache<QByteArray, QSvgRenderer> renderers(256);
    QSvgRenderer* renderer = renderers.object(svg);
    if (!renderer) {
        renderer = new QSvgRenderer(svg);
        // The cache takes ownership and may drop the least recently used entry to make room. The
        // new one costs 1 of 256 and stays, so the pointer is still good for the call below.
        renderers.insert(svg, renderer);
    }
    renderer->render(&p, box);
}

DetailGlyph::DetailGlyph(QString name, qreal size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
{
    setFixedSize(glyphSide(size));
    // Clicks pass through to the control that holds the glyph.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A repaint is enough, since the document is built from `m_color` during painting.
void DetailGlyph::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize DetailGlyph::sizeHint() const { return glyphSide(m_size); }

void DetailGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintScribeSvg(p, QRectF(0, 0, m_size, m_size), detailGlyphSvg(m_name, m_color));
}

// Works like `DetailGlyph`, but takes its shapes from the form set, where an unknown name shows
// the chevron.
ScribeFormIcon::ScribeFormIcon(QString name, qreal size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
{
    setFixedSize(glyphSide(size));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ScribeFormIcon::sizeHint() const { return glyphSide(m_size); }

void ScribeFormIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintScribeSvg(p, QRectF(0, 0, m_size, m_size), scribeFormIconSvg(m_name, m_color));
}

} // namespace pelican
