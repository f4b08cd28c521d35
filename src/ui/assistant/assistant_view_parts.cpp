/*
 * Provides shared building blocks for the assistant views: a wrapping layout, a label that elides
 * after a set number of lines, and helpers for plain labels, card frames and live regions. The
 * layout runs one routine over its items to place them or just to measure. The elided label breaks
 * its text afresh for the width at hand, both when asked for a height and when painting, so the
 * two agree and no line cache can go stale.
 */
#include "ui/assistant/assistant_view_parts.h"

#include "ui/kit/style/theme.h"

#include <QAccessible>
#include <QPainter>
#include <QTextLayout>

namespace pelican {

AssistantFlowLayout::AssistantFlowLayout(QWidget* parent, int spacing)
    : QLayout(parent)
    , m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt hands each one over for deletion until it returns null.
// Deleting a widget's item leaves the widget to its parent.
AssistantFlowLayout::~AssistantFlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void AssistantFlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* AssistantFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

// Items can each take a line of their own, so the largest single item sets the minimum.
QSize AssistantFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

// The preferred size is one unwrapped line: items 40 and 60 wide with a gap of 8 give 108.
QSize AssistantFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        width += hint.width() + (width > 0 ? m_gap : 0);
        height = std::max(height, hint.height());
    }
    return { width, height };
}

void AssistantFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AssistantFlowLayout::arrange(const QRect& rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        // Hidden widgets take neither space nor a gap.
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        // An item wider than the row is cut to the row's width, and the lower bound of 1 covers an
        // empty rectangle. The height is asked for afterwards, because it depends on this final
        // width.
        hint.setWidth(std::min(hint.width(), std::max(1, rect.width())));
        if (item->hasHeightForWidth())
            hint.setHeight(item->heightForWidth(hint.width()));
        // QRect::right() is the last pixel inside, hence the + 1. In a row 100 wide starting at 0,
        // an item at 48 that is 52 wide still fits, while one 53 wide wraps. The first item of a
        // line never wraps, which avoids blank lines.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

AssistantElidedLabel::AssistantElidedLabel(QString text, QFont font, QColor color, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
    , m_color(std::move(color))
    , m_maxLines(std::max(1, maxLines))
{
    // Assistive technology gets the whole text even when the painted text is cut.
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AssistantElidedLabel::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList AssistantElidedLabel::linesFor(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetricsF metrics(m_font);
    QTextLayout layout(m_text, m_font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so it must be set before the start and length
        // are read.
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just its wrapped part, so the
        // ellipsis appears when something is left over. With a limit of 2, this happens once one
        // line is stored.
        if (lines.size() == m_maxLines - 1) {
            const QString rest = m_text.mid(line.textStart()).replace(u'\n', u' ');
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int AssistantElidedLabel::heightForWidth(int width) const
{
    const int lineHeight = QFontMetrics(m_font).height();
    // Empty text still counts as one line, and reserved lines count even when the text does not
    // fill them.
    const int lines = m_reserve ? m_maxLines : std::max<int>(1, int(linesFor(width).size()));
    return lines * lineHeight;
}

QSize AssistantElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    // The integer advance may be rounded down while linesFor measures in fractions; the extra
    // pixel keeps text at its preferred width from being elided.
    return { metrics.horizontalAdvance(m_text) + 1, m_reserve ? m_maxLines * metrics.height() : metrics.height() };
}

QSize AssistantElidedLabel::minimumSizeHint() const
{
    // A zero minimum width lets a layout squeeze the label below its text, which is then elided.
    return { 0, QFontMetrics(m_font).height() };
}

void AssistantElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_color);
    const int lineHeight = QFontMetrics(m_font).height();
    int y = 0;
    for (const QString& line : linesFor(width())) {
        p.drawText(QRect(0, y, width(), lineHeight), int(m_alignment | Qt::AlignVCenter), line);
        y += lineHeight;
    }
}

QLabel* assistantLabel(const QString& text, qreal px, int weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // Text that looks like markup, such as <b>, is shown literally instead of being detected as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void paintAssistantCardFrame(QPainter& p, const QRectF& box, qreal radius, const QColor& fill)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme().assistant.cardBorder, 1));
    p.setBrush(fill);
    // A 1-wide pen is centred on the path, so the half-pixel inset puts the stroke on whole pixels
    // inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.restore();
}

void markAssistantLiveRegion(QWidget* widget, const QString& label)
{
    // The comparison has to come before the name is set, or no change would ever be seen.
    // Repeating the same label sends no event from here.
    const bool changed = widget->accessibleName() != label;
    widget->setAccessibleName(label);
    widget->setProperty("assistantLiveRegion", true);
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(widget, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

bool isAssistantLiveRegion(const QWidget* widget)
{
    // A widget that was never marked has no such property, and the invalid variant reads as false.
    return widget && widget->property("assistantLiveRegion").toBool();
}

} // namespace pelican
