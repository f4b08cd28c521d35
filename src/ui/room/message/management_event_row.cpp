/*
 * Shows a management event as a centred sentence, cut to two lines until a chevron expands it,
 * with an optional second text below. The row owns the expanded state. A chevron click,
 * setExpanded and a resize all end in rebuild, which pushes text, line limit and chevron direction
 * down to the children and then sizes the scroll area. The sentence keeps no line breaks:
 * measuring and painting both call linesAt, which is what keeps the height and the drawn lines in
 * step.
 */
#include "ui/room/message/management_event_row.h"

#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/room/message/management_event_text.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

QFont eventFont(const QWidget* w)
{
    const auto ctx = PaintContext::forWidget(w);
    return ctx.font(ctx.theme->room.eventTextSize);
}

} // namespace

ManagementEventSentence::ManagementEventSentence(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ManagementEventSentence::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Zero or less means no limit, which is what the expanded row uses.
void ManagementEventSentence::setMaxLines(int lines)
{
    m_maxLines = lines;
    updateGeometry();
    update();
}

qreal ManagementEventSentence::lineHeight() const
{
    // Rounded up to a whole number, so heightForWidth can multiply it by the line count and
    // convert to int without losing a fraction.
    return std::ceil(QFontMetricsF(eventFont(this)).height() * theme().room.eventLineHeight);
}

// Breaks the text afresh on each call, so the result follows the current text, font and line
// limit. Empty text or a width of zero or less gives an empty list, which heightForWidth still
// counts as one line.
QStringList ManagementEventSentence::linesAt(qreal width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFont font = eventFont(this);
    QTextLayout layout(m_text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a limit of 2, this is reached for the second line, when one line is already stored.
        // It takes everything from its start onwards, and elidedText leaves that unchanged if it
        // fits.
        if (m_maxLines > 0 && lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, elided.
            const QString rest = m_text.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

int ManagementEventSentence::heightForWidth(int width) const
{
    return int(std::max<qsizetype>(1, linesAt(width).size()) * lineHeight());
}

QSize ManagementEventSentence::sizeHint() const
{
    const qreal natural = QFontMetricsF(eventFont(this)).horizontalAdvance(m_text);
    // The spare pixel keeps a small difference between the measured advance and the laid-out width
    // from wrapping a sentence that should fit on one line.
    const int w = int(std::ceil(natural)) + 1;
    return { w, heightForWidth(w) };
}

QSize ManagementEventSentence::minimumSizeHint() const
{
    // A width of 0 lets a narrow row squeeze the sentence, while the height keeps room for one
    // line.
    return { 0, int(lineHeight()) };
}

void ManagementEventSentence::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto ctx = PaintContext::forWidget(this);
    p.setFont(eventFont(this));
    p.setPen(ctx.theme->room.eventText);
    const qreal lh = lineHeight();
    qreal y = 0;
    // Breaks at the width the widget has now, which may differ from the one last measured.
    for (const QString& line : linesAt(width())) {
        p.drawText(QRectF(0, y, width(), lh), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lh;
    }
}

ManagementEventChevron::ManagementEventChevron(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("management-event-expand"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setExpanded(false);
}

// The label names what the next click does, not the present state, and serves as both tooltip and
// accessible name. The button does not flip itself; the row calls this from rebuild.
void ManagementEventChevron::setExpanded(bool expanded)
{
    m_expanded = expanded;
    const QString label = expanded ? QStringLiteral("收起完整名单") : QStringLiteral("查看完整名单");
    setAccessibleName(label);
    setToolTip(label);
    update();
}

QSize ManagementEventChevron::sizeHint() const
{
    const int side = int(theme().room.eventChevronTarget);
    return { side, side };
}

void ManagementEventChevron::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = PaintContext::forWidget(this).theme->room;
    const QPointF c = QRectF(rect()).center();
    if (isDown() || focusRingShown(this)) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.eventChevronPressed);
        p.drawEllipse(c, t.eventChevronTarget / 2, t.eventChevronTarget / 2);
    }
    // A chevron inside an 18 box: down while collapsed, up while expanded.
    const qreal half = t.eventChevronSize / 2;
    // With a size of 18, half is 9, dx 4.5 and dy 2.52, and the pen is 2 wide. A dir of 1 puts the
    // tip 2.52 below the centre, and -1 puts it the same distance above.
    const qreal dx = half * 0.5, dy = half * 0.28;
    const qreal dir = m_expanded ? -1 : 1;
    QPen pen(t.eventText, std::max<qreal>(1.5, t.eventChevronSize / 9));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(c.x() - dx, c.y() - dir * dy);
    path.lineTo(c.x(), c.y() + dir * dy);
    path.lineTo(c.x() + dx, c.y() - dir * dy);
    p.drawPath(path);
}

void ManagementEventChevron::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key is used up here and not passed on, so the base class cannot act on it a second
        // time.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Creates the chevron and the second text just for events that have a use for them, so m_chevron
// may stay null and later code has to test it.
ManagementEventRow::ManagementEventRow(ImManagementEvent event, std::optional<QString> myPrincipal, QWidget* parent)
    : QWidget(parent)
    , m_event(std::move(event))
    , m_myPrincipal(std::move(myPrincipal))
{
    setObjectName(QStringLiteral("management-event:") + m_event.eventId);
    const auto& t = theme().room;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, int(t.eventPadV), 0, int(t.eventPadV));
    column->setSpacing(0);

    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    line->addStretch(1);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("management-event-scrollable"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    // The row lies on the timeline's ground: nothing of the scroll area may paint over it.
    QPalette clear = m_scroll->palette();
    // The colours matter as well as the flags below: QScrollArea::setWidget switches auto fill on
    // for its widget, which then fills with the transparent Window colour it inherits.
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scroll->setPalette(clear);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_sentence = new ManagementEventSentence;
    m_sentence->setAutoFillBackground(false);
    // The sentence was created without a parent; this call hands its ownership to the scroll area.
    m_scroll->setWidget(m_sentence);
    line->addWidget(m_scroll, 0, Qt::AlignVCenter);
    if (managementEventCanExpand(m_event)) {
        m_chevron = new ManagementEventChevron(this);
        // Fixing the size now gives rebuild the right chevron width to subtract, even before the
        // first layout pass.
        m_chevron->setFixedSize(m_chevron->sizeHint());
        connect(m_chevron, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
        line->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    column->addLayout(line);

    if (const auto secondary = managementEventSecondaryText(m_event)) {
        m_secondary = new QLabel(*secondary, this);
        m_secondary->setAlignment(Qt::AlignCenter);
        m_secondary->setWordWrap(true);
        m_secondary->setFont(eventFont(this));
        QPalette pal = m_secondary->palette();
        pal.setColor(QPalette::WindowText, t.eventText);
        m_secondary->setPalette(pal);
        column->addWidget(m_secondary);
    }
    // Fills in the text and a first size. The row's width is not final yet, so resizeEvent repeats
    // the work when it changes.
    rebuild();
}

void ManagementEventRow::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    rebuild();
}

void ManagementEventRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides where the sentence wraps, and so its height, which makes a fresh
    // measurement necessary.
    rebuild();
}

void ManagementEventRow::rebuild()
{
    const auto& t = theme().room;
    // Text and line limit must be set before the measuring below, because sizeHint and
    // heightForWidth read both.
    m_sentence->setText(managementEventText(m_event, m_expanded, m_myPrincipal));
    m_sentence->setMaxLines(m_expanded ? 0 : 2);
    if (m_chevron)
        m_chevron->setExpanded(m_expanded);
    m_scroll->setVerticalScrollBarPolicy(m_expanded ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);

    // The sentence takes only the width it needs, within what the chevron leaves.
    const int chevron = m_chevron ? m_chevron->width() : 0;
    const int available = std::max(0, width() - chevron);
    // In a row 300 wide with a chevron of 44, a sentence wanting 400 gets 256, while one wanting
    // 120 gets 120 and the stretches centre it.
    const int w = std::min(m_sentence->sizeHint().width(), available);
    int h = m_sentence->heightForWidth(w);
    if (m_expanded)
        h = std::min(h, int(t.eventScrollMax));
    // A row no wider than its chevron leaves w at 0, so both sides are held at 1 or more.
    m_scroll->setFixedSize(std::max(w, 1), std::max(h, 1));
}

} // namespace pelican
