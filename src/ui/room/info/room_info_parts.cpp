/*
 * Builds the shared look of the room info surface: a button style table, a label helper, and
 * hand-painted widgets for cards, rows, status lines, danger actions and switches. A card stacks
 * rows in its column and paints the frame and divider lines beneath them, while each row paints
 * its own text. Rows and danger cards take a callback at construction and run it from the button's
 * `clicked` signal, so mouse and keyboard share one path. Paint handlers read the tokens afresh on
 * each paint, but label and status text colours are fixed in the palette at construction.
 */
#include "ui/room/info/room_info_parts.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"

#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QColor roomInfoFocusRing() { return roomInfoTokens().accent; }

// Insets the box by half the 2-wide pen, so the stroke's outer edge meets the box instead of being
// clipped by the widget. Pen and brush are left changed, so call it as the last painting step.
void paintRoomInfoFocus(QPainter& p, const QRectF& box, qreal radius)
{
    p.setPen(QPen(roomInfoFocusRing(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
}

} // namespace

// Fills in the geometry and press overlay common to all kinds, then lets the switch set colours.
// In each `StateColor` the second slot is the hover colour, if any, and the third the disabled
// one. A new kind needs its own case, or it keeps only the common values.
ButtonStyle roomInfoButtonStyle(RoomInfoButtonKind kind)
{
    const auto& t = roomInfoTokens();
    const QColor white = theme().colors.white;
    ButtonStyle s;
    s.radius = 12;
    s.minimumSize = QSizeF(72, 40);
    s.pressOverlay = theme().desktop.filledPressOverlay;
    switch (kind) {
    case RoomInfoButtonKind::Filled:
    // Shares everything with Filled except the resting ground; once disabled, the two look the
    // same.
    case RoomInfoButtonKind::Danger:
        s.ground = StateColor { kind == RoomInfoButtonKind::Danger ? t.danger : t.accent, std::nullopt, t.disabledGround };
        s.foreground = StateColor { white, std::nullopt, t.grey };
        break;
    case RoomInfoButtonKind::Outlined:
        s.ground = StateColor { white, t.hover, white };
        s.foreground = StateColor { t.accent, std::nullopt, t.grey };
        s.border = BorderSide { t.accent, 1 };
        break;
    case RoomInfoButtonKind::Grey:
        // Resting and disabled grounds are equal, so only the text turning from ink to grey shows
        // the disabled state.
        s.ground = StateColor { t.disabledGround, std::nullopt, t.disabledGround };
        s.foreground = StateColor { t.ink, std::nullopt, t.grey };
        break;
    case RoomInfoButtonKind::Text:
        s.ground = StateColor { QColor(Qt::transparent), t.hover, QColor(Qt::transparent) };
        s.foreground = StateColor { t.accent, std::nullopt, t.grey };
        // Drops the overlay meant for filled grounds, as this kind has no ground at rest.
        s.pressOverlay = std::nullopt;
        break;
    }
    return s;
}

// Starts from the label's own font and palette, so family and other roles are kept. `size` is in
// points and must be above zero. With a null parent, the caller owns the label until a layout or
// parent takes it.
QLabel* makeRoomInfoLabel(const QString& text, qreal size, const QColor& colour, int weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(size);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

RoomInfoCard::RoomInfoCard(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

// Puts a divider before each row but the first: three rows give five layout items. The layout
// belongs to the card, so adding a row also makes the card its parent.
void RoomInfoCard::addRow(QWidget* row)
{
    if (m_column->count() > 0) {
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setContentsMargins(14, 0, 0, 0);
        // Stays transparent because the card paints the line underneath; an opaque ground here
        // would hide it.
        divider->setStyleSheet(u"background: transparent;"_s);
        // `paintEvent` finds dividers by this exact name, so both places must change together.
        divider->setObjectName(u"room-info-divider"_s);
        m_column->addWidget(divider);
    }
    m_column->addWidget(row);
}

void RoomInfoCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme().colors.hairline, 1));
    p.setBrush(theme().colors.white);
    // The half-pixel inset centres the 1-wide pen on whole pixels, keeping the border crisp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.setPen(QPen(theme().colors.hairline, 1));
    for (int i = 0; i < m_column->count(); ++i) {
        // Null for layout items that are not widgets, such as spacers, hence the check below.
        QWidget* w = m_column->itemAt(i)->widget();
        if (w && w->objectName() == u"room-info-divider"_s)
            p.drawLine(QPointF(14, w->y() + 0.5), QPointF(width(), w->y() + 0.5));
    }
}

// The callback decides the row's whole behaviour: without one, the row is disabled, cannot take
// focus and shows no chevron, leaving a plain title and value.
RoomInfoRow::RoomInfoRow(QString key, QString title, QString value, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_value(std::move(value))
    , m_onTap(std::move(onTap))
{
    setObjectName(key);
    setText(title);
    // Reads `m_value` since `value` has already been moved from. The value is only painted, so it
    // is joined to the title here for screen readers to announce it.
    setAccessibleName(m_value.isEmpty() ? title : title + u"，"_s + m_value);
    setEnabled(bool(m_onTap));
    setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

QSize RoomInfoRow::sizeHint() const { return QSize(240, 48); }

// Enter is tried first; a key that was not taken goes on to the base class, which handles Space.
void RoomInfoRow::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

// Lays out title, value and chevron by hand. In a 240-wide tappable row a long title is capped at
// 132, so the value runs from 158 to 208 and the chevron starts at 219. Without a callback, the
// value may reach 226.
void RoomInfoRow::paintEvent(QPaintEvent*)
{
    const auto& t = roomInfoTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (m_onTap && (underMouse() || isDown())) {
        p.fillRect(box.adjusted(1, 1, -1, -1), t.hover);
    }
    QFont font = this->font();
    font.setPointSizeF(14);
    p.setFont(font);
    p.setPen(t.ink);
    const qreal chevron = m_onTap ? 18 : 0;
    const QFontMetricsF fm(font);
    // The 2 extra units keep a title that just fits from being elided through rounding; the 55%
    // cap leaves room for the value.
    const qreal titleWidth = std::min(fm.horizontalAdvance(text()) + 2, box.width() * 0.55);
    p.drawText(QRectF(14, 0, titleWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
        fm.elidedText(text(), Qt::ElideRight, titleWidth));
    if (!m_value.isEmpty()) {
        font.setPointSizeF(13);
        p.setFont(font);
        p.setPen(t.grey);
        const QFontMetricsF vm(font);
        const qreal left = 14 + titleWidth + 12;
        const qreal right = box.width() - 14 - chevron;
        // Clamped at zero because in a very narrow row `right` can fall left of `left`.
        p.drawText(QRectF(left, 0, std::max<qreal>(0, right - left), box.height()), Qt::AlignVCenter | Qt::AlignRight,
            vm.elidedText(m_value, Qt::ElideRight, std::max<qreal>(0, right - left)));
    }
    if (m_onTap) {
        p.setPen(QPen(t.faint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal x = box.width() - 18;
        const qreal y = box.height() / 2;
        QPainterPath path;
        path.moveTo(x - 3, y - 5);
        path.lineTo(x + 2, y);
        path.lineTo(x - 3, y + 5);
        p.drawPath(path);
    }
    if (focusRingShown(this))
        paintRoomInfoFocus(p, box, 10);
}

RoomInfoStatusLine::RoomInfoStatusLine(QString key, QString text, RoomInfoTone tone, QWidget* parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    setObjectName(key);
    setWordWrap(true);
    setContentsMargins(12, 8, 12, 8);
    QFont f = font();
    f.setPointSizeF(12);
    setFont(f);
    const auto& t = roomInfoTokens();
    QPalette palette = this->palette();
    // Tones other than Success and Error fall back to grey text, and likewise to the hover ground
    // in `paintEvent`.
    palette.setColor(QPalette::WindowText,
        tone == RoomInfoTone::Success ? t.accent : tone == RoomInfoTone::Error ? t.danger : t.grey);
    setPalette(palette);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// Paints the rounded ground first, then lets `QLabel` draw the text over it. The inner block ends
// this painter before the base class opens its own, as a widget allows just one active painter at
// a time.
void RoomInfoStatusLine::paintEvent(QPaintEvent* event)
{
    const auto& t = roomInfoTokens();
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The Error tint has alpha 0x14, about 8%, so what lies behind shows through; `fromRgba`
        // is needed to keep that alpha.
        QColor ground = m_tone == RoomInfoTone::Success ? t.noticeGround
            : m_tone == RoomInfoTone::Error            ? QColor::fromRgba(0x14E5484D)
                                                       : t.hover;
        p.setBrush(ground);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    QLabel::paintEvent(event);
}

// Unlike `RoomInfoRow`, it stays enabled and focusable with an empty callback; a click then does
// nothing.
RoomInfoDangerCard::RoomInfoDangerCard(QString key, QString label, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(key);
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

QSize RoomInfoDangerCard::sizeHint() const { return QSize(240, 50); }

void RoomInfoDangerCard::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void RoomInfoDangerCard::paintEvent(QPaintEvent*)
{
    const auto& t = roomInfoTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme().colors.hairline, 1));
    p.setBrush(underMouse() || isDown() ? QColor::fromRgba(0xFFFDF3F3) : theme().colors.white);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    QFont font = this->font();
    font.setPointSizeF(15);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(t.danger);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (focusRingShown(this))
        paintRoomInfoFocus(p, rect(), 14);
}

// Being checkable, it flips its own state on a click before `clicked` is emitted, so a listener
// sees the new value.
RoomInfoSwitch::RoomInfoSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize RoomInfoSwitch::sizeHint() const { return QSize(40, 24); }

void RoomInfoSwitch::paintEvent(QPaintEvent*)
{
    const auto& t = roomInfoTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the 40 by 24 hint the track spans 2 to 38 across and is 18 high. The knob is then 14
    // wide, with its left edge at 4 when off and 22 when on.
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    p.setPen(Qt::NoPen);
    QColor ground = isChecked() ? t.accent : t.faint;
    // Halves only the track's opacity, so a disabled switch still shows whether it is on.
    if (!isEnabled())
        ground.setAlphaF(0.5);
    p.setBrush(ground);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(theme().colors.white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (focusRingShown(this)) {
        p.setPen(QPen(t.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
}

} // namespace pelican
