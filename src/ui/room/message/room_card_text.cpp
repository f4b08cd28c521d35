/*
 * Text and button helpers for the cards of the room timeline. Wrapping runs once and yields a
 * value holding the lines, font and line height, which can then be measured and painted repeatedly
 * without a new layout. The button draws itself from its look and shortens its label when space is
 * short. Durations are formatted by whole-number division.
 */
#include "ui/room/message/room_card_text.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/text_style.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace pelican {

QFont roomCardFont(qreal px, int weight, bool italic, bool tabular)
{
    QFont font = theme().font(px, weight);
    font.setItalic(italic);
    // Times and counters must not jitter as their digits change.
    return tabular ? withTabularFigures(std::move(font)) : font;
}

qreal roomLineHeight(const QFont& font, qreal lineHeight)
{
    const QFontMetricsF fm(font);
    if (lineHeight <= 0)
        return std::ceil(fm.height());
    // The factor can enlarge a line but not squeeze it below the font's own height: 14 pixels at
    // 1.5 give 21, while a factor of 1 with a font height of 19 gives 19. A font set in points
    // reports no pixel size, hence the second case.
    return std::ceil(std::max(fm.height(), font.pixelSize() > 0 ? font.pixelSize() * lineHeight
                                                                : font.pointSizeF() * lineHeight));
}

RoomWrappedText roomWrapText(const QString& text, const QFont& font, qreal width, qreal lineHeight, int maxLines)
{
    RoomWrappedText out;
    out.font = font;
    out.lineHeight = roomLineHeight(font, lineHeight);
    // Empty text has no lines and a height of 0, but its font and line height are already filled
    // in.
    if (text.isEmpty())
        return out;
    // A zero or negative width, as before the first layout, is treated as one pixel.
    const qreal w = std::max<qreal>(1, width);
    const QFontMetricsF fm(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where possible and inside a word that is too long for a line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // All ranges are collected before any line is cut, because the cut depends on whether another
    // line follows.
    QList<std::pair<int, int>> ranges;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(w);
        ranges.push_back({ line.textStart(), line.textLength() });
    }
    layout.endLayout();
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        QString piece = text.mid(ranges[i].first, ranges[i].second);
        // Trailing breaks are dropped so that they are neither measured nor drawn.
        while (piece.endsWith(QLatin1Char('\n')) || piece.endsWith(QChar::LineSeparator))
            piece.chop(1);
        // With `maxLines` 2 and five laid out lines, the second takes everything from its start
        // onwards and is elided. With exactly two lines nothing follows, so nothing is cut.
        if (maxLines > 0 && out.lines.size() == maxLines - 1 && i + 1 < ranges.size()) {
            // The last kept line takes the rest of the text, cut with an ellipsis.
            QString rest = text.mid(ranges[i].first).replace(QLatin1Char('\n'), QLatin1Char(' '));
            piece = fm.elidedText(rest, Qt::ElideRight, w);
            out.elided = true;
            out.lines.push_back(piece);
            out.width = std::max(out.width, fm.horizontalAdvance(piece));
            break;
        }
        out.lines.push_back(piece);
        // A piece can keep its trailing spaces and measure wider than the line, so its width is
        // capped.
        out.width = std::max(out.width, std::min(w, fm.horizontalAdvance(piece)));
    }
    return out;
}

void RoomWrappedText::paint(QPainter& p, QPointF topLeft, const QColor& color, qreal boxWidth, Qt::Alignment align) const
{
    p.save();
    p.setFont(font);
    p.setPen(color);
    const QFontMetricsF fm(font);
    // Splits the spare height evenly: a line of 24 with a font height of 18 leaves 3 above and 3
    // below.
    const qreal inset = (lineHeight - fm.height()) / 2;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        qreal x = topLeft.x();
        // Centring needs a box; the default width of -1 keeps the lines at the left edge.
        if (boxWidth > 0 && (align & Qt::AlignHCenter))
            x += (boxWidth - fm.horizontalAdvance(lines[i])) / 2;
        p.drawText(QPointF(x, topLeft.y() + i * lineHeight + inset + fm.ascent()), lines[i]);
    }
    p.restore();
}

RoomCardButton::RoomCardButton(QString text, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    setText(std::move(text));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Read back from the base class, because the parameter of the same name has been moved from.
    setAccessibleName(QAbstractButton::text());
}

QSize RoomCardButton::sizeHint() const
{
    // A label 30 wide with a padding of 8 asks for 46, unless `minWidth` is larger.
    const qreal w = QFontMetricsF(m_look.font).horizontalAdvance(text()) + 2 * m_look.padH;
    return QSize(int(std::ceil(std::max(w, m_look.minWidth))), int(std::ceil(m_look.height)));
}

QSize RoomCardButton::minimumSizeHint() const
{
    // Leaves the label out, so a layout may shrink the button below its text; painting then elides
    // it.
    return QSize(int(std::ceil(std::max(m_look.minWidth, 2 * m_look.padH))), int(std::ceil(m_look.height)));
}

void RoomCardButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards keeps the one-pixel border sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = m_look.fill;
    // Pressed is tested before hovered, as the pointer is usually over a button while it is held
    // down.
    if (isDown())
        fill = fill.darker(106);
    else if (underMouse())
        fill = fill.darker(103);
    p.setPen(m_look.border ? QPen(*m_look.border, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, m_look.radius, m_look.radius);
    if (focusRingShown(this)) {
        p.setPen(QPen(theme().desktop.strongAccent, theme().desktop.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), m_look.radius, m_look.radius);
    }
    p.setFont(m_look.font);
    p.setPen(m_look.text);
    const QRectF inner = QRectF(rect()).adjusted(m_look.padH, 0, -m_look.padH, 0);
    p.drawText(inner, Qt::AlignCenter, QFontMetricsF(m_look.font).elidedText(text(), Qt::ElideRight, inner.width()));
}

void RoomCardButton::keyPressEvent(QKeyEvent* event)
{
    // Keys that are not taken as Enter, such as Space, keep the standard button behaviour.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

QString formatVideoDuration(qint64 micros)
{
    // Fractions of a second are cut off, not rounded: 7,900,000 gives "0:07". For 3,725,000,000
    // the parts are 1, 2 and 5, giving "1:02:05"; minutes are padded only behind an hour.
    const qint64 hours = micros / 3600000000LL;
    const qint64 minutes = (micros / 60000000LL) % 60;
    const qint64 seconds = (micros / 1000000LL) % 60;
    const QString ss = QString::number(seconds).rightJustified(2, u'0');
    if (hours <= 0)
        return QString::number(minutes) + u':' + ss;
    return QString::number(hours) + u':' + QString::number(minutes).rightJustified(2, u'0') + u':' + ss;
}

} // namespace pelican
