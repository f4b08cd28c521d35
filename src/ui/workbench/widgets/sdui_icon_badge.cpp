/*
 * Builds one square badge widget from an evaluated icon value by trying its sources in a fixed
 * order: picture address, paths text, glyph, known icon name, then a placeholder dot. Paths text
 * is not rendered as it came: sduiSafePathSvg copies the allowed elements and attributes into a
 * new SVG document, and SduiSvgBadge draws that over its ground. The other badges paint through
 * callbacks that hold copies of their colours, because painting happens after the builder has
 * returned.
 */
#include "ui/workbench/widgets/sdui_icon_badge.h"

#include "core/json_object.h"
#include "model/workbench/sdui_style.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_graphemes.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Bounds on the server's paths text before it is parsed.
constexpr qsizetype kBadgeMaxPathsChars = 64 * 1024;
// Counts elements below the wrapper, skipped ones included, so the 513th refuses the whole text.
constexpr int kBadgeMaxElements = 512;
// The wrapper element is depth 1, which leaves 15 levels for the incoming text itself.
constexpr int kBadgeMaxDepth = 16;

const QSet<QString>& badgeDrawingElements()
{
    static const QSet<QString> names = { u"path"_s, u"circle"_s, u"ellipse"_s, u"line"_s, u"polyline"_s,
        u"polygon"_s, u"rect"_s, u"g"_s };
    return names;
}

// Matched against the qualified name, case included, so a prefixed name such as xlink:href is not
// in the set.
const QSet<QString>& badgeDrawingAttributes()
{
    static const QSet<QString> names = { u"d"_s, u"cx"_s, u"cy"_s, u"r"_s, u"rx"_s, u"ry"_s, u"x"_s, u"y"_s,
        u"x1"_s, u"y1"_s, u"x2"_s, u"y2"_s, u"width"_s, u"height"_s, u"points"_s, u"transform"_s, u"fill"_s,
        u"fill-opacity"_s, u"fill-rule"_s, u"stroke"_s, u"stroke-width"_s, u"stroke-opacity"_s,
        u"stroke-linecap"_s, u"stroke-linejoin"_s, u"stroke-miterlimit"_s, u"stroke-dasharray"_s,
        u"stroke-dashoffset"_s, u"opacity"_s };
    return names;
}

/// A paint value is a colour or keyword, never a reference to something else.
bool badgeSafeValue(const QString& name, const QString& value)
{
    // A transform needs parentheses, as in rotate(45), so it is tested for "url" alone. For other
    // attributes a parenthesis is accepted only after a leading "rgb": "#fff" and "rgb(1,2,3)"
    // pass, "url(#a)" does not.
    if (name == u"transform"_s)
        return !value.contains(u"url"_s, Qt::CaseInsensitive);
    return !value.contains(u'(') || value.trimmed().startsWith(u"rgb"_s, Qt::CaseInsensitive);
}

QString badgeStrokeText(const QColor& color)
{
    // Two padded hex digits per channel, so 5 becomes "05". Alpha is dropped.
    return u"#%1%2%3"_s.arg(color.red(), 2, 16, QLatin1Char('0')).arg(color.green(), 2, 16, QLatin1Char('0')).arg(color.blue(), 2, 16, QLatin1Char('0'));
}

class SduiSvgBadge final : public QWidget {
public:
    SduiSvgBadge(QByteArray svg, QColor ground, qreal radius, qreal side, QWidget* parent)
        : QWidget(parent)
        , m_ground(ground)
        , m_radius(radius)
    {
        // Rounds up, so a side of 41.5 gives a 42 pixel widget.
        setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
        // Mouse events go to whatever lies beneath, so a tappable parent still gets taps made on
        // the badge.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Empty bytes mean the paths text was refused. No renderer is made then and only the
        // ground is painted.
        if (!svg.isEmpty())
            m_renderer = std::make_unique<QSvgRenderer>(svg);
    }
    bool drawsPicture() const { return m_renderer && m_renderer->isValid(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_ground);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        if (!drawsPicture())
            return;
        // The picture fills the middle half: a 42 wide badge draws it 21 wide, starting 10.5 from
        // the left.
        const qreal half = width() / 2.0;
        m_renderer->render(&p, QRectF((width() - half) / 2, (height() - half) / 2, half, half));
    }

private:
    QColor m_ground;
    qreal m_radius;
    std::unique_ptr<QSvgRenderer> m_renderer;
};

void paintBadgeGlyph(QPainter& p, const QRectF& box, const QColor& ground, const QColor& fg, qreal radius, const QString& glyph)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(box, radius, radius);
    SduiTextSpec spec;
    spec.size = box.width() * 0.44;
    spec.weight = 600;
    QFont font = sduiFont(spec, nullptr);
    p.setFont(font);
    p.setPen(fg);
    p.drawText(box, Qt::AlignCenter, glyph);
}

} // namespace

// The result is ordinary paths text, and sduiIconBadge sends it through sduiSafePathSvg just like
// text from the server.
QString sduiBuiltinIconPaths(const QString& name)
{
    if (name != u"scribe"_s)
        return {};
    return uR"(<path d="M12 3.6a2.7 2.7 0 012.7 2.7v3.8a2.7 2.7 0 01-5.4 0V6.3A2.7 2.7 0 0112 3.6z"/>)"
           uR"(<path d="M6.9 10.4a5.1 5.1 0 0010.2 0M12 15.5v3.4M8.8 18.9h6.4"/>)"
           uR"(<path d="M18.6 3.2l.55 1.45L20.6 5.2l-1.45.55L18.6 7.2l-.55-1.45L16.6 5.2l1.45-.55z"/>)"_s;
}

// Copies token by token from a reader to a writer. Only start tags, chosen attributes and end tags
// are written, so character data and comments vanish without special handling. Every refusal
// returns empty bytes, never a partly written document.
QByteArray sduiSafePathSvg(const QString& paths, const QColor& stroke)
{
    if (paths.size() > kBadgeMaxPathsChars)
        return {};
    // The wrapper supplies the single root that XML demands, so several sibling elements can be
    // parsed.
    QXmlStreamReader reader(u"<sdui-paths>"_s + paths + u"</sdui-paths>"_s);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.writeStartElement(u"svg"_s);
    writer.writeDefaultNamespace(u"http://www.w3.org/2000/svg"_s);
    writer.writeAttribute(u"viewBox"_s, u"0 0 24 24"_s);
    // These root attributes are inherited, so an element without paint attributes is drawn as a
    // 1.8 wide outline in the caller's colour.
    writer.writeAttribute(u"fill"_s, u"none"_s);
    writer.writeAttribute(u"stroke"_s, badgeStrokeText(stroke));
    writer.writeAttribute(u"stroke-width"_s, u"1.8"_s);
    writer.writeAttribute(u"stroke-linecap"_s, u"round"_s);
    writer.writeAttribute(u"stroke-linejoin"_s, u"round"_s);
    int depth = 0;
    // Number of currently open elements being dropped; zero means that output is being written.
    int skipping = 0;
    int elements = 0;
    int kept = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // The wrapper is not copied, as the svg element already stands in its place.
            if (depth == 1)
                continue;
            // Checked before the allow-list, so dropped elements also use up the limits.
            if (depth > kBadgeMaxDepth || ++elements > kBadgeMaxElements)
                return {};
            // Once an element is dropped its whole subtree goes with it, allowed names included.
            // For a path inside defs, skipping runs 1, 2, 1, 0 and nothing is written.
            if (skipping > 0 || !badgeDrawingElements().contains(reader.name().toString())
                || (!reader.namespaceUri().isEmpty() && reader.namespaceUri() != u"http://www.w3.org/2000/svg"_s)) {
                ++skipping;
                continue;
            }
            writer.writeStartElement(reader.name().toString());
            // A refused attribute is left out on its own; the element stays and falls back to
            // inherited values.
            for (const auto& attribute : reader.attributes()) {
                const QString name = attribute.qualifiedName().toString();
                const QString value = attribute.value().toString();
                if (badgeDrawingAttributes().contains(name) && badgeSafeValue(name, value))
                    writer.writeAttribute(name, value);
            }
            // A group draws nothing by itself, so text made only of groups counts as empty.
            if (reader.name() != u"g"_s)
                ++kept;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (depth == 0)
                continue;
            // Mirrors the start tag: an end tag is written only if its start tag was, which keeps
            // the output balanced.
            if (skipping > 0)
                --skipping;
            else
                writer.writeEndElement();
        } else if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            return {};
        }
    }
    // A syntax error may show up only after much has been written, so the output is judged once
    // the reader has stopped.
    if (reader.hasError() || kept == 0)
        return {};
    writer.writeEndElement();
    return out;
}

QWidget* sduiIconBadge(const Json& icon, const SduiPalette& palette, qreal radius, qreal size, QWidget* parent)
{
    const Json& map = sduiAsMap(icon);
    // A negative size becomes 0.
    const qreal side = std::max<qreal>(0, size);
    const auto colorOf = [&](const char* key, const QColor& fallback) {
        // The fallback serves twice: as an argument to sduiColor and again if that yields no
        // value.
        return sduiColor(sduiMember(map, key), palette, fallback).value_or(fallback);
    };
    const auto glyphBadge = [&](const QString& glyph, const QColor& ground, const QColor& fg) {
        return new SduiPaintedView(QSizeF(side, side), [ground, fg, radius, glyph](QPainter& p, const QRectF& box) {
            paintBadgeGlyph(p, box, ground, fg, radius, glyph);
        }, parent);
    };
    if (const auto url = sduiStringField(map, "url"); url && !url->isEmpty()) {
        const QColor ground = palette.primarySoft;
        const QColor fg = palette.primary;
        // Takes its colours from the palette and ignores "bg" and "fg". The callback draws the dot
        // glyph only when told that loading failed.
        auto* image = new SduiNetworkImage(*url, SduiBoxFit::Cover, radius,
            [ground, fg, radius](QPainter& p, const QRectF& box, bool failed) {
                if (failed)
                    paintBadgeGlyph(p, box, ground, fg, radius, u"·"_s);
            }, parent);
        image->setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
        image->setObjectName(u"sdui-icon-badge-image"_s);
        return image;
    }
    const Json& rawPaths = sduiMember(map, "paths");
    // A "paths" string, even an empty one, keeps "name" from being looked up as a built-in path
    // icon.
    QString paths;
    if (rawPaths.is_string())
        paths = QString::fromStdString(rawPaths.get<std::string>());
    else if (const auto name = sduiStringField(map, "name"))
        paths = sduiBuiltinIconPaths(*name);
    // The choice is made on the raw text. If sduiSafePathSvg then refuses it, the badge shows its
    // bare ground and does not fall through to the glyph.
    if (!paths.isEmpty()) {
        const QColor fg = colorOf("fg", QColor::fromRgba(0xFFC25E3F));
        auto* badge = new SduiSvgBadge(sduiSafePathSvg(paths, fg), colorOf("bg", palette.primarySoft), radius, side, parent);
        badge->setObjectName(u"sdui-icon-badge-paths"_s);
        return badge;
    }
    if (const auto glyph = sduiStringField(map, "glyph"); glyph && !glyph->isEmpty()) {
        auto* badge = glyphBadge(sduiFirstGrapheme(*glyph), colorOf("bg", palette.primarySoft), colorOf("fg", palette.primary));
        badge->setObjectName(u"sdui-icon-badge-glyph"_s);
        badge->setAccessibleName(sduiFirstGrapheme(*glyph));
        return badge;
    }
    // Reached when "name" gave no built-in paths, or when an empty "paths" string bypassed that
    // lookup.
    if (const auto name = sduiStringField(map, "name"); name && sduiIsKnownIcon(*name)) {
        const QColor ground = palette.primarySoft;
        const QColor fg = palette.primary;
        const QString shown = *name;
        auto* badge = new SduiPaintedView(QSizeF(side, side), [=](QPainter& p, const QRectF& box) {
            p.setPen(Qt::NoPen);
            p.setBrush(ground);
            p.drawRoundedRect(box, radius, radius);
            // Half the box width, centred, the same proportion as SduiSvgBadge uses.
            const qreal half = box.width() / 2;
            paintSduiIcon(p, QRectF(box.center().x() - half / 2, box.center().y() - half / 2, half, half), fg, shown);
        }, parent);
        badge->setObjectName(u"sdui-icon-badge-icon"_s);
        badge->setAccessibleName(shown);
        return badge;
    }
    const QColor ground = palette.line;
    const QColor dot = palette.muted;
    auto* badge = new SduiPaintedView(QSizeF(side, side), [=](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawRoundedRect(box, radius, radius);
        p.setBrush(dot);
        // The dot's diameter is 22% of the width, so a 50 wide box gets a radius of 5.5.
        const qreal r = box.width() * 0.22 / 2;
        p.drawEllipse(box.center(), r, r);
    }, parent);
    badge->setObjectName(u"sdui-icon-badge-placeholder"_s);
    return badge;
}

} // namespace pelican
