/*
 * Draws the text, frame and sideways scrolling of report blocks. The style functions pick theme
 * colours and sizes, and labels built from them measure and paint through one cached text layout,
 * so the height a label reports matches what it draws. The card stacks an optional title over its
 * child and lets its height follow its width, since wrapped text needs that. The viewport keeps
 * its child at least as wide as the content needs and shifts it under a clip as its bar moves.
 */
#include "ui/report/report_block_card.h"

#include "ui/kit/style/theme.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr qreal kReportCardFrameRadius = 12;
constexpr int kCardTitleGap = 10;

TextStyle reportStyle(const QColor& color, qreal size, int weight, qreal lineHeight)
{
    TextStyle style;
    style.color = color;
    style.size = size;
    style.weight = weight;
    style.lineHeight = lineHeight;
    return style;
}

} // namespace

TextStyle reportCaptionStyle(bool compact)
{
    return reportStyle(theme().report.caption, compact ? 11.5 : 12, 400, 1.5);
}

TextStyle reportBodyStyle(bool compact)
{
    return reportStyle(theme().report.body, compact ? 12.5 : 13.5, 400, 1.55);
}

TextStyle reportBlockTitleStyle(bool compact)
{
    return reportStyle(theme().report.blockTitle, compact ? 12 : 13, 600, 1.3);
}

TextStyle reportValueStyle(qreal size, std::optional<QColor> color)
{
    TextStyle style = reportStyle(color.value_or(theme().report.ink), size, 700, 1.25);
    style.tabularFigures = true;
    return style;
}

QFont reportFont(const TextStyle& style, qreal scale)
{
    return style.font(scale);
}

QLabel* reportLabel(const QString& text, const TextStyle& style, QWidget* parent)
{
    return new ReportTextLabel(text, style, parent);
}

ReportTextLabel::ReportTextLabel(const QString& text, const TextStyle& style, QWidget* parent)
    : QLabel(text, parent)
    , m_size(style.size)
    , m_lineHeight(style.lineHeight)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(reportFont(style));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, style.color);
    setPalette(palette);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

qreal ReportTextLabel::lineBox() const
{
    // With size 12 and factor 1.5 a line wants 18: a font 15 high gets 18, one 20 high keeps 20. A
    // factor of 0 or less leaves the font's own height.
    const qreal own = QFontMetricsF(font()).height();
    return m_lineHeight > 0 ? std::max(own, m_size * m_lineHeight) : own;
}

QTextLayout& ReportTextLabel::shaped() const
{
    // QLabel::setText() is not virtual, so this comparison is what notices new text; a font change
    // drops the layout instead.
    if (!m_layout || m_layoutText != text()) {
        m_layoutText = text();
        QString shown = m_layoutText;
        // QTextLayout breaks a line at the line separator, not at a newline.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        m_layout = std::make_unique<QTextLayout>(shown, font());
        QTextOption option;
        option.setWrapMode(wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        m_layout->setTextOption(option);
        m_laidOutWidth = -1;
        m_hfwWidth = -1;
    }
    return *m_layout;
}

qreal ReportTextLabel::layOut(qreal width) const
{
    QTextLayout& layout = shaped();
    const qreal lineWidth = wordWrap() && width > 0 ? width : 1e6;
    if (lineWidth == m_laidOutWidth)
        return m_widest;
    const qreal box = lineBox();
    // The spare height is split above and below the glyphs: a box of 18 and a font 15 high give
    // 1.5, so the lines start at 1.5, 19.5 and 37.5.
    const qreal inset = (box - QFontMetricsF(font()).height()) / 2;
    qreal widest = 0;
    layout.beginLayout();
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line with no width takes no text: unbounded means very wide.
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, i * box + inset));
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    m_laidOutWidth = lineWidth;
    m_widest = widest;
    return widest;
}

int ReportTextLabel::lineCountAt(int width) const
{
    // This must run first: it creates the layout and breaks it for this width.
    layOut(width);
    return std::max(1, m_layout->lineCount());
}

int ReportTextLabel::heightForWidth(int width) const
{
    // This comes before the cache check because new text resets the cached width; otherwise the
    // old height would be answered.
    shaped();
    if (width == m_hfwWidth)
        return m_hfwHeight;
    const QMargins m = contentsMargins();
    const int inner = std::max(1, width - m.left() - m.right());
    m_hfwWidth = width;
    // The total is rounded up, not each line: three lines of 19.375 make 58.125 and so 59.
    m_hfwHeight = int(std::ceil(lineCountAt(inner) * lineBox())) + m.top() + m.bottom();
    return m_hfwHeight;
}

QSize ReportTextLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int natural = int(std::ceil(layOut(0))) + m.left() + m.right();
    return { natural, heightForWidth(natural) };
}

QSize ReportTextLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return { std::min(sizeHint().width(), 40), int(std::ceil(lineBox())) + m.top() + m.bottom() };
}

void ReportTextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The layout was shaped with the old font; dropping it makes shaped() build a new one and
    // forget the cached widths.
    if (event->type() == QEvent::FontChange)
        m_layout.reset();
}

void ReportTextLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = contentsRect();
    // Measuring may have left the lines broken for another width, so they are laid out for the
    // real one before drawing.
    layOut(area.width());
    const QTextLayout& layout = *m_layout;
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        qreal x = area.left();
        if (h & Qt::AlignHCenter)
            x += (area.width() - line.naturalTextWidth()) / 2;
        else if (h & Qt::AlignRight)
            x += area.width() - line.naturalTextWidth();
        line.draw(&p, QPointF(x, area.top()));
    }
}

ReportBlockCard::ReportBlockCard(Spec spec, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
    , m_child(child)
{
    const int inset = m_spec.compact ? 12 : 14;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset + 2, inset, inset + 2, inset);
    column->setSpacing(0);
    if (m_spec.title && !m_spec.title->trimmed().isEmpty()) {
        m_title = reportLabel(*m_spec.title, reportBlockTitleStyle(m_spec.compact), this);
        m_title->setObjectName(QStringLiteral("report-block-title"));
        column->addWidget(m_title);
        column->addSpacing(kCardTitleGap);
    }
    child->setParent(this);
    column->addWidget(child);
    setAccessibleName(m_spec.semanticsLabel);
    // Not Maximum: a layout caps such an item at its size hint, the one-line height of its text
    // at natural width, and wrapped paragraphs were cut to their first line.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QColor ReportBlockCard::background() const { return m_spec.background.value_or(theme().report.card); }

QColor ReportBlockCard::borderColor() const { return m_spec.borderColor.value_or(theme().report.cardBorder); }

void ReportBlockCard::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(background());
    // A card of thousands of rows is far taller than the screen: stroking all of its frame cost
    // more than painting the rows shown. Only the exposed band is drawn, its ends past the clip
    // where they are not the card's own.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QRect exposed = event->rect();
    // With rows 5000 to 5099 exposed well inside a tall card, the band runs from 4986 to 5113: the
    // 14 beyond each end is more than the corner radius of 12, so the rounding falls outside the
    // clip.
    const qreal reach = kReportCardFrameRadius + 2;
    QRectF band = frame;
    if (exposed.top() - reach > frame.top())
        band.setTop(exposed.top() - reach);
    if (exposed.bottom() + reach < frame.bottom())
        band.setBottom(exposed.bottom() + reach);
    p.setClipRect(exposed);
    p.drawRoundedRect(band, kReportCardFrameRadius, kReportCardFrameRadius);
}

ReportHorizontalViewport::ReportHorizontalViewport(qreal minWidth, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_minWidth(minWidth)
    , m_clip(new QWidget(this))
    , m_child(child)
    , m_bar(new QScrollBar(Qt::Horizontal, this))
{
    // The child lives in the clip widget, which cuts off what is shifted out and keeps it clear of
    // the bar.
    child->setParent(m_clip);
    m_bar->setObjectName(QStringLiteral("report-horizontal-bar"));
    m_bar->setSingleStep(24);
    connect(m_bar, &QScrollBar::valueChanged, this, [this] { place(); });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ReportHorizontalViewport::setMinWidth(qreal minWidth)
{
    if (minWidth == m_minWidth)
        return;
    m_minWidth = minWidth;
    // Overflow changes the height too, so the parent layout is told; place() is still needed when
    // the size stays the same and no resize follows.
    updateGeometry();
    place();
}

int ReportHorizontalViewport::offset() const { return m_bar->isVisible() ? m_bar->value() : 0; }

int ReportHorizontalViewport::heightForWidth(int width) const
{
    // The child is measured at the width it will really get. With 480 needed and 300 available
    // that is 480, and 12 is added for the bar; with 500 available it is 500 and nothing is added.
    const int contentWidth = std::max(width, int(std::ceil(m_minWidth)));
    const int content = m_child->hasHeightForWidth()
        ? m_child->heightForWidth(contentWidth)
        : std::max(m_child->sizeHint().height(), m_child->minimumHeight());
    return content + (overflowsAt(width) ? kBarSpace : 0);
}

QSize ReportHorizontalViewport::sizeHint() const
{
    const int w = int(std::ceil(m_minWidth));
    return { w, heightForWidth(w) };
}

// Without a minimum, a layout can make this narrower than its content, which then scrolls instead
// of widening the card.
QSize ReportHorizontalViewport::minimumSizeHint() const { return { 0, 0 }; }

void ReportHorizontalViewport::resizeEvent(QResizeEvent*) { place(); }

void ReportHorizontalViewport::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // A vertical wheel counts only with Shift held; otherwise the event is ignored and goes on to
    // the parent, so the page can scroll.
    const int step = delta.x() != 0 ? delta.x() : ((event->modifiers() & Qt::ShiftModifier) ? delta.y() : 0);
    if (!overflows() || step == 0) {
        event->ignore();
        return;
    }
    m_bar->setValue(m_bar->value() - step);
    event->accept();
}

void ReportHorizontalViewport::place()
{
    const bool overflow = overflows();
    // With 480.2 needed at a width of 300, the content gets 481 and the bar runs from 0 to 181.
    const int contentWidth = std::max(width(), int(std::ceil(m_minWidth)));
    const int contentHeight = height() - (overflow ? kBarSpace : 0);
    m_bar->setVisible(overflow);
    // A smaller range can pull the value in, which emits valueChanged and runs place() again; that
    // inner run finds the range already set and goes no deeper. The child is placed last, from the
    // final value.
    m_bar->setRange(0, overflow ? contentWidth - width() : 0);
    m_bar->setPageStep(std::max(1, width()));
    m_bar->setGeometry(0, std::max(0, contentHeight), width(), kBarSpace);
    m_clip->setGeometry(0, 0, width(), std::max(0, contentHeight));
    m_child->setGeometry(-offset(), 0, contentWidth, std::max(0, contentHeight));
}

} // namespace pelican
