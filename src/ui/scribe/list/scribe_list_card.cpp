/*
 * Builds one meeting row as a card and lets a booked one slide left to uncover a delete strip. The
 * constructor derives from the row what the card offers and creates the child widgets once. After
 * that a single offset, 0 when closed and negative when open, holds the swipe state: mouse moves
 * and the slide animation change it, and place() turns it into geometry. A press must come first
 * for moves and releases to count, and a release either settles the drag or acts as a tap, which
 * the keyboard shares.
 */
#include "ui/scribe/list/scribe_list_card.h"

#include "core/clock.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/list/scribe_list_style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Horizontal pixels a press may wander and still be a tap; the drag starts only beyond this
// distance, not at it.
constexpr double kDragSlop = 6;

QColor lightRed() { return QColor::fromRgb(0xFFF1EE); }

/// The transcription bar: a track with the done share filled in the accent.
class ScribeProgressBar final : public QWidget {
public:
    // The percentage is drawn as given, without clamping, so callers supply 0 to 100.
    explicit ScribeProgressBar(int percent, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_percent(percent)
    {
        setFixedHeight(4);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(0xF1E4E1));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        p.setBrush(ScribePalette::accent());
        // Dividing by 100.0 keeps fractions: 33 percent of a 150-pixel track is 49.5 pixels, which
        // antialiasing can show.
        p.drawRoundedRect(QRectF(0, 0, width() * m_percent / 100.0, height()), 2, 2);
    }

private:
    int m_percent;
};

QLabel* cardText(const QString& text, const PaintContext& ctx, qreal size, int weight, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setFont(ctx.font(size, weight));
    // QColor::name() yields #RRGGBB, so the alpha of a translucent colour is lost here.
    label->setStyleSheet(u"color:"_s + color.name());
    return label;
}

/// A one-line label that cuts its text with an ellipsis to the room it gets.
class ScribeElidedLabel final : public QLabel {
public:
    ScribeElidedLabel(QString text, QWidget* parent = nullptr)
        : QLabel(parent)
        , m_full(std::move(text))
    {
        // The ignored horizontal policy and the tiny minimum let the layout shrink the label below
        // its text width. They also keep the shortened text set on a resize from influencing the
        // width it was cut for.
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(m_full);
        setText(m_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from the full text each time, not from the text on show, so a label that grows
        // again gets its words back.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

// The button comes back with an empty tap handler; the caller installs one with setOnTap(). The
// style rules select by object name so that the border and background stay off the icon and
// caption inside.
DetailTouch* cardButton(const QString& icon, const QString& label, bool filled, const PaintContext& ctx)
{
    auto* face = new QWidget;
    face->setObjectName(u"scribeCardButton"_s);
    face->setAttribute(Qt::WA_StyledBackground);
    face->setStyleSheet(filled ? u"#scribeCardButton{background:#FF5E4D;border-radius:10px}"_s
                               : u"#scribeCardButton{background:white;border:1px solid #FF5E4D;border-radius:10px}"_s);
    face->setMinimumHeight(36);
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(scIcon(icon, filled ? QColor(Qt::white) : ScribePalette::accent(), 16));
    auto* caption = cardText(label, ctx, 13, 600, filled ? QColor(Qt::white) : ScribePalette::accent());
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(caption);
    row->addStretch(1);
    return new DetailTouch(face, {}, label);
}

} // namespace

// Each tone needs a case of its own, since a value that matches none gets three invalid colours.
ScribeToneColors scribeToneColors(ScribeTone tone)
{
    switch (tone) {
    case ScribeTone::Blue:
        return { QColor::fromRgb(0x587DF1), QColor::fromRgb(0xEAF0FE), QColor::fromRgb(0x587DF1) };
    case ScribeTone::Accent:
        return { ScribePalette::accent(), lightRed(), ScribePalette::accent() };
    case ScribeTone::Red:
        return { ScribePalette::strongRed(), lightRed(), ScribePalette::strongRed() };
    case ScribeTone::Grey:
        return { ScribePalette::mutedText(), QColor::fromRgb(0xF1F2F4), QColor::fromRgb(0xC8CDD2) };
    case ScribeTone::GreyOnRed:
        return { ScribePalette::mutedText(), lightRed(), ScribePalette::mutedText() };
    }
    return {};
}

ScribeCardSurface::ScribeCardSurface(QColor accent, QWidget* child, bool highlighted, QWidget* parent)
    : QWidget(parent)
    , m_accent(std::move(accent))
    , m_highlighted(highlighted)
{
    auto* layout = new QVBoxLayout(this);
    // Room for the shadow below and the stripe on the left.
    layout->setContentsMargins(18, 14, 14, 14);
    layout->addWidget(child);
}

void ScribeCardSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The extra pixel at the bottom makes room for the shadow. In a widget 100 pixels high the
    // card ends at 98 and the shadow, shifted by 1.5, at 99.5, so it is not cut off.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 22, 25, 14));
    p.drawRoundedRect(box.translated(0, 1.5), 16, 16);
    QPainterPath card;
    card.addRoundedRect(box, 16, 16);
    p.setBrush(Qt::white);
    if (m_highlighted)
        p.setPen(QPen(QColor::fromRgb(0xF0D9CF), 1));
    p.drawPath(card);
    p.save();
    // The stripe is a plain rectangle; clipping it to the card path makes it follow the rounded
    // corners. The clip must come after the card itself is drawn, as it would trim the outer half
    // of the border.
    p.setClipPath(card);
    const QRectF stripe(box.left(), box.top(), 4, box.height());
    if (m_highlighted) {
        QLinearGradient gradient(stripe.topLeft(), stripe.bottomLeft());
        gradient.setColorAt(0, QColor::fromRgb(0xFF7A5C));
        gradient.setColorAt(1, m_accent);
        p.fillRect(stripe, gradient);
    } else {
        p.fillRect(stripe, m_accent);
    }
    p.restore();
}

QLabel* scribeBadge(const QString& text, const QColor& textColor, const QColor& fill)
{
    auto* badge = new QLabel(text);
    badge->setObjectName(u"scribeBadge"_s);
    badge->setFont(PaintContext::forWidget(badge).font(11, 600));
    badge->setStyleSheet(u"#scribeBadge{color:%1;background:%2;border-radius:6px;padding:2px 7px}"_s.arg(
        textColor.name(), fill.name()));
    // Fixed in both directions, so a neighbour with stretch takes the spare room and the badge
    // stays as large as its text.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

QWidget* scribeListIcon(bool calendar)
{
    auto* tile = new QWidget;
    tile->setObjectName(u"scribeListIcon"_s);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(u"#scribeListIcon{background:#FFF1EE;border-radius:12px}"_s);
    tile->setFixedSize(44, 44);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(scIcon(calendar ? u"calendar"_s : u"mic"_s, ScribePalette::accent(), 22), 0, Qt::AlignCenter);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    return tile;
}

// The card follows the pointer but stops at both ends: from -70 a drag of -20 gives -76 rather
// than -90, and a drag to the right never passes 0.
double ScribeSwipe::dragged(double offset, double dx) { return std::clamp(offset + dx, kOpen, 0.0); }

// A leftward fling faster than 200 pixels per second opens the strip wherever the card is, so -10
// at -500 settles at -76. Otherwise the offset alone decides: -50 opens, while exactly -40 closes.
// A rightward fling has no shortcut and also goes by the offset.
double ScribeSwipe::settled(double offset, double velocity)
{
    if (velocity < kFlingVelocity)
        return kOpen;
    return offset < kSnap ? kOpen : 0;
}

// The strip stays put at the right edge and only the card moves. As kOpen is negative, a width of
// 300 puts the strip at x 224 with a width of 76; at offset -76 the card's right edge meets it
// there.
ScribeSwipe::Geometry ScribeSwipe::layout(const QSizeF& size, double offset)
{
    return { QRectF(offset, 0, size.width(), size.height()), QRectF(size.width() + kOpen, 0, -kOpen, size.height()) };
}

// The part of the strip still under the card counts as the card. With a width of 300 and an offset
// of -30 the card ends at 270, so x 250 hits the card and x 280 hits the strip.
ScribeSwipe::Hit ScribeSwipe::hitTest(const Geometry& geometry, const QPointF& point)
{
    if (geometry.strip.contains(point) && point.x() >= geometry.card.right())
        return Hit::Delete;
    return Hit::Card;
}

ScribeListCard::ScribeListCard(ScribeMeetingRecord row, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_row(std::move(row))
    , m_actions(std::move(actions))
{
    setObjectName(u"scribe-card-"_s + m_row.idText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const PaintContext ctx = PaintContext::forWidget(this);
    const qint64 status = m_row.processStatus;
    // Status 4 marks a booked meeting, which changes most of the card: it gets the calendar icon
    // and may get buttons and the swipe, but no summary or to-do chip.
    m_booked = status == 4;
    const bool editable = scribeRowRight(m_row.canEdit, m_row.role);
    m_swipe = m_booked && scribeRowRight(m_row.canDelete, m_row.role);
    // Worked out once from the clock at construction. The card has no timer to advance it, so
    // newer progress needs a new card.
    if (status == 2)
        m_percent = scribeProgressPercent(m_row, clock().nowMicros());
    const ScribeStatusBadge badge = scribeStatusBadge(status, m_percent.value_or(0));
    const ScribeToneColors tone = scribeToneColors(badge.tone);
    setAccessibleName(scribeCardTitle(m_row));

    if (m_swipe) {
        auto* strip = cardText(u"删除"_s, ctx, 14, 600, Qt::white);
        strip->setAlignment(Qt::AlignCenter);
        strip->setObjectName(u"scribeDeleteStrip"_s);
        strip->setAttribute(Qt::WA_StyledBackground);
        strip->setStyleSheet(u"#scribeDeleteStrip{color:white;background:#FF3B30;border-radius:16px}"_s);
        // Created only for a card that may swipe; elsewhere m_delete stays null, which place()
        // checks. The handler tests the action when tapped, so an unset one is harmless.
        m_delete = new DetailTouch(strip, [this] {
            if (m_actions.onDelete)
                m_actions.onDelete();
        }, u"删除"_s, this);
        m_delete->setObjectName(u"scribe-card-delete"_s);
    }

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(scribeListIcon(m_booked), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    auto* title = new ScribeElidedLabel(scribeCardTitle(m_row));
    title->setFont(ctx.font(15, 600));
    title->setStyleSheet(u"color:#1D2125"_s);
    firstLine->addWidget(title, 1);
    m_badge = scribeBadge(badge.text, tone.text, tone.fill);
    firstLine->addWidget(m_badge, 0, Qt::AlignVCenter);
    texts->addLayout(firstLine);
    // Tests whether a percentage exists, not its value, so a transcription at 0 percent still gets
    // its bar.
    if (m_percent) {
        auto* progress = new QHBoxLayout;
        progress->setSpacing(8);
        progress->addWidget(new ScribeProgressBar(*m_percent), 1, Qt::AlignVCenter);
        progress->addWidget(cardText(QString::number(*m_percent) + u'%', ctx, 12, 600, ScribePalette::accent()));
        texts->addLayout(progress);
    }
    const QString& summary = m_row.summaryBrief;
    if (!m_booked && !summary.isEmpty()) {
        // cardText() sets the font, so the line spacing measured for the height limit below is
        // already that of the final text.
        auto* brief = cardText(summary, ctx, 13, 400, ScribePalette::bodyText());
        brief->setWordWrap(true);
        // Two lines at most.
        brief->setMaximumHeight(brief->fontMetrics().lineSpacing() * 2 + 2);
        brief->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        texts->addWidget(brief);
    }
    const qint64 todos = m_row.todoCount;
    if (!m_booked && todos > 0) {
        auto* chip = scribeBadge(QString::number(todos) + u" 项待办"_s, ScribePalette::accent(), lightRed());
        texts->addWidget(chip, 0, Qt::AlignLeft);
    }
    const QString meta = scribeCardMeta(m_row);
    if (!meta.isEmpty()) {
        m_meta = new ScribeElidedLabel(meta);
        m_meta->setFont(ctx.font(12));
        m_meta->setStyleSheet(u"color:#9AA0A6"_s);
        texts->addWidget(m_meta);
    }
    top->addLayout(texts, 1);
    column->addLayout(top);
    if (m_booked && editable) {
        auto* line = new QWidget;
        line->setFixedHeight(1);
        line->setStyleSheet(u"background:#F0F1F3"_s);
        column->addSpacing(4);
        column->addWidget(line);
        column->addSpacing(4);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        m_record = cardButton(u"mic"_s, u"开始录音"_s, true, ctx);
        // Recording has no action of its own: this button runs the same onOpen as a tap on the
        // card, while the upload button runs onPick.
        m_record->setOnTap([this] {
            if (m_actions.onOpen)
                m_actions.onOpen();
        });
        m_upload = cardButton(u"upload"_s, u"上传录音"_s, false, ctx);
        m_upload->setOnTap([this] {
            if (m_actions.onPick)
                m_actions.onPick();
        });
        buttons->addWidget(m_record, 1);
        buttons->addWidget(m_upload, 1);
        column->addLayout(buttons);
    }
    m_surface = new ScribeCardSurface(tone.stripe, body, false, this);
    // With the labels transparent to the mouse, presses on text fall through to plain widgets that
    // ignore them and so climb to this card. The search is recursive and also covers labels nested
    // in the rows.
    for (QLabel* label : body->findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    place();
}

QString ScribeListCard::badgeText() const { return m_badge->text(); }

QSize ScribeListCard::sizeHint() const { return m_surface->sizeHint(); }

// The surface reports a negative height when its layout does not depend on the width; its size
// hint serves then.
int ScribeListCard::heightForWidth(int width) const
{
    const int h = m_surface->heightForWidth(width);
    return h > 0 ? h : m_surface->sizeHint().height();
}

void ScribeListCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Every change of m_offset or of the size must end here, or the widgets stay where they were. The
// strip gets the same top, right and bottom insets as the painted card, so the two line up. It is
// hidden at offset 0, and raising the surface keeps the strip below the card while it slides.
void ScribeListCard::place()
{
    const ScribeSwipe::Geometry geometry = ScribeSwipe::layout(size(), m_offset);
    m_surface->setGeometry(geometry.card.toAlignedRect());
    if (m_delete) {
        m_delete->setGeometry(geometry.strip.adjusted(0, 1, -1, -2).toAlignedRect());
        m_delete->setVisible(m_offset < 0);
    }
    m_surface->raise();
}

void ScribeListCard::slideTo(double target)
{
    // The start is captured by value because the callback overwrites m_offset on each step. From
    // -50 to -76, a t of 0.5 gives -63.
    const double from = m_offset;
    m_slide.start(ScribeSwipe::kSlideMs, easeOutCurve(), [this, from, target](qreal t) {
        m_offset = from + (target - from) * t;
        place();
    });
}

void ScribeListCard::tap()
{
    // A card that is open, or stopped partway, closes first; it takes another tap to open the
    // meeting.
    if (m_offset != 0) {
        slideTo(0);
        return;
    }
    if (m_actions.onOpen)
        m_actions.onOpen();
}

void ScribeListCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Stops a running slide before the drag begins, as both write m_offset. The card stays where
    // it was caught, and a plain release then closes it through tap().
    m_slide.cancel();
    m_pressAt = event->position();
    m_dragging = false;
    m_lastX = event->position().x();
    m_lastMicros = clock().nowMicros();
    m_velocity = 0;
    event->accept();
}

void ScribeListCard::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    const QPointF at = event->position();
    // Measured from the press point, and only horizontally. Without the right to swipe this never
    // starts a drag.
    if (!m_dragging && m_swipe && std::abs(at.x() - m_pressAt->x()) > kDragSlop)
        m_dragging = true;
    if (!m_dragging)
        return;
    const qint64 now = clock().nowMicros();
    // m_lastX still holds the press position on the first drag step, so the card catches up with
    // the pointer: pressed at 200, unmoved at 195, it shifts by -10 at 190.
    const double dx = at.x() - m_lastX;
    // Two events with the same timestamp would divide by zero, so the earlier speed is kept. As an
    // example, -3 pixels in 10 ms is -300 pixels per second, enough for a fling.
    if (now > m_lastMicros)
        m_velocity = dx / (double(now - m_lastMicros) / 1e6);
    m_lastX = at.x();
    m_lastMicros = now;
    m_offset = ScribeSwipe::dragged(m_offset, dx);
    place();
}

void ScribeListCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt || event->button() != Qt::LeftButton)
        return;
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        // A release long after the last move is no fling.
        const double velocity = clock().nowMicros() - m_lastMicros > 100000 ? 0 : m_velocity;
        // After a rest of more than 0.1 seconds the speed counts as 0 and the offset decides
        // alone: a card at -30 slides shut, one at -50 opens fully.
        slideTo(ScribeSwipe::settled(m_offset, velocity));
        return;
    }
    // Letting go outside the card abandons the tap. A card that cannot swipe never drags, so even
    // a long move that ends inside it still taps.
    if (rect().contains(event->position().toPoint()))
        tap();
}

void ScribeListCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    // Deletes without opening the strip first, but under the same right as the swipe. Otherwise
    // the key goes on to the base class, as unhandled keys do.
    if (event->key() == Qt::Key_Delete && m_swipe && m_actions.onDelete) {
        m_actions.onDelete();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pelican
