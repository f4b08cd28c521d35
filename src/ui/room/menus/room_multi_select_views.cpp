/*
 * Provides the widgets for selecting several messages: a guide row, a wrapper that makes an
 * existing message widget one tap target, and a bar with the count and the forward actions. None
 * of them owns the selection. Taps and clicks leave through callbacks in the Params, and the owner
 * answers with new state. The bar takes it through setParams(), which recreates its contents,
 * while a wrapper keeps the Params it was built with.
 */
#include "ui/room/menus/room_multi_select_views.h"

#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_painted_button.h"

#include <QHBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QColor kAccent(0xD9, 0x77, 0x57);
const QColor kAccentDeep(0xC2, 0x5E, 0x3F);
// Mostly transparent (alpha 18 of 255), so it tints what lies beneath. It also draws the check
// circle of a disabled row.
const QColor kHairline(0x1F, 0x1D, 0x1A, 0x12);

} // namespace

RoomSelectionGuide::RoomSelectionGuide(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"room-selection-guide"_s);
    // The height is taken once, here, from the font metrics; paintEvent() relies on it for the
    // pill.
    setFixedHeight(sizeHint().height());
}

QSize RoomSelectionGuide::sizeHint() const
{
    const qreal text = QFontMetricsF(roomCardFont(12, 700)).height();
    // From top to bottom: 10 above the pill, 7 padding, the text, 7 padding, 2 below. The 10 and 2
    // are the 12 that paintEvent() subtracts from the height, so change them together.
    return QSize(200, int(std::ceil(10 + 7 + text + 7 + 2)));
}

void RoomSelectionGuide::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = roomCardFont(12, 700);
    const QString text = u"选择以下消息"_s;
    const qreal tw = QFontMetricsF(font).horizontalAdvance(text);
    const QRectF pill(width() / 2.0 - tw / 2 - 12, 10, tw + 24, height() - 12);
    p.fillRect(QRectF(16, pill.center().y(), std::max<qreal>(0, pill.left() - 14 - 16), 1), kHairline);
    p.fillRect(QRectF(pill.right() + 14, pill.center().y(), std::max<qreal>(0, width() - 16 - pill.right() - 14), 1),
        kHairline);
    p.setPen(QPen(QColor(0xD9, 0x77, 0x57, 0x21), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setPen(kAccentDeep);
    p.setFont(font);
    p.drawText(pill, Qt::AlignCenter, text);
}

// The child must not be null. Reparenting makes this row its owner, so it is deleted with the row.
RoomSelectableMessage::RoomSelectableMessage(Params params, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_child(child)
{
    setObjectName(m_params.checkKey.isEmpty() ? u"room-selectable-message"_s : m_params.checkKey);
    child->setParent(this);
    // The row below takes no input of its own in multi-select: the whole row toggles.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets a layout ask for the height at the real width, which matters for messages whose text
    // wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(m_params.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(m_params.selected ? u"已选择"_s : u"未选择"_s);
}

// Lies in the 44 px gutter left of the message, at a fixed distance from the top, so it does not
// move down with tall messages.
QRectF RoomSelectableMessage::checkRect() const
{
    return QRectF(9, 6, 22, 22);
}

// Measures the child at the width resizeEvent() will give it; the 44 px gutter must be the same in
// both and in sizeHint(). A 360 px row asks the child for its height at 316, and a 30 px answer is
// raised to the 44 px minimum.
int RoomSelectableMessage::heightForWidth(int width) const
{
    const int childW = std::max(0, width - 44);
    const int h = m_child->hasHeightForWidth() ? m_child->heightForWidth(childW) : m_child->sizeHint().height();
    return std::max(44, h);
}

QSize RoomSelectableMessage::sizeHint() const
{
    const QSize c = m_child->sizeHint();
    return QSize(c.width() + 44, std::max(44, c.height()));
}

void RoomSelectableMessage::resizeEvent(QResizeEvent*)
{
    m_child->setGeometry(44, 0, std::max(0, width() - 44), height());
}

void RoomSelectableMessage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted first so that the check mark lies on top of the tint.
    if (m_params.invalid) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0x5F, 0x57, 20));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    const QRectF c = checkRect();
    if (m_params.selected) {
        QLinearGradient g(c.topLeft(), c.bottomRight());
        g.setColorAt(0, kAccent);
        g.setColorAt(1, kAccentDeep);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({ c.center() + QPointF(-5, 0), c.center() + QPointF(-1.5, 3.5), c.center() + QPointF(5, -3.5) }));
    } else {
        p.setPen(QPen(m_params.enabled ? QColor(0x9A, 0x9A, 0x9A) : kHairline, 1.4));
        // Needed on an invalid row, where the tint's brush is still set and would fill the circle.
        p.setBrush(Qt::NoBrush);
        // The inset is half the 1.4 px pen, so the outer edge of the ring matches the size of the
        // selected disc.
        p.drawEllipse(c.adjusted(0.7, 0.7, -0.7, -0.7));
    }
}

void RoomSelectableMessage::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held clears the flag, which cancels the tap.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void RoomSelectableMessage::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is cleared on every release, whatever its outcome. A tap needs a left press and a
    // left release inside the row, so dragging out before letting go cancels it. The invalid flag
    // is not consulted: only enabled and the callback decide.
    const bool pressed = std::exchange(m_pressed, false);
    if (event->button() == Qt::LeftButton && pressed && rect().contains(event->position().toPoint()) && m_params.enabled
        && m_params.onTap)
        m_params.onTap();
}

RoomMultiSelectBar::RoomMultiSelectBar(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(u"room-multi-bar"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Must exist before rebuild(), which casts layout() to this type and only refills it.
    new QHBoxLayout(this);
    rebuild();
}

// Replaces the whole state, callbacks included, and schedules the old buttons for deletion, so do
// not keep button pointers obtained before this call.
void RoomMultiSelectBar::setParams(Params params)
{
    m_params = std::move(params);
    rebuild();
}

QAbstractButton* RoomMultiSelectBar::separateButton() const
{
    return findChild<QAbstractButton*>(u"room-forward-separate"_s);
}

QAbstractButton* RoomMultiSelectBar::bundleButton() const
{
    return findChild<QAbstractButton*>(u"room-forward-bundle"_s);
}

QAbstractButton* RoomMultiSelectBar::exitButton() const
{
    return findChild<QAbstractButton*>(u"room-multi-exit"_s);
}

void RoomMultiSelectBar::rebuild()
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    // takeAt() hands over the item but not its widget, so both are disposed of separately; the
    // stretch has no widget, hence the check. deleteLater() lets a click handler call setParams()
    // without destroying the button that is still emitting.
    while (auto* item = row->takeAt(0)) {
        if (auto* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const int side = m_params.compact ? 12 : 24;
    row->setContentsMargins(side, 8, side, 8);
    row->setSpacing(4);
    auto* texts = new QWidget(this);
    auto* col = new QVBoxLayout(texts);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto* count = new QLabel(u"已选 %1 条"_s.arg(m_params.count), texts);
    count->setObjectName(u"room-multi-count"_s);
    count->setFont(roomCardFont(13.5, 700));
    count->setStyleSheet(u"color:#202020;"_s);
    col->addWidget(count);
    if (!m_params.compact) {
        auto* hint = new QLabel(u"最多选择 100 条消息"_s, texts);
        hint->setObjectName(u"room-multi-limit-hint"_s);
        hint->setFont(roomCardFont(11));
        hint->setStyleSheet(u"color:#9A9A9A;"_s);
        col->addWidget(hint);
    }
    row->addWidget(texts);
    row->addStretch();
    // The presence of the callback decides everything about the button: its colours, its enabled
    // state and its connection. The painter captures by value because it runs long after this
    // function has returned.
    auto action = [this](const QString& key, const QString& label, bool merge, std::function<void()> onTap) {
        const bool on = bool(onTap);
        // The height of 74 is 6 margin, 40 tile, 4 gap, 18 label and 6 margin, the same offsets
        // the painter uses below.
        auto* b = new RoomPaintedButton(key, QSize(76, 6 + 40 + 4 + 18 + 6),
            [label, merge, on](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
                const QRectF tile(box.center().x() - 20, box.top() + 6, 40, 40);
                p.setPen(Qt::NoPen);
                p.setBrush(on ? QColor(0xD9, 0x77, 0x57, 0x21) : QColor(0xED, 0xEA, 0xE5));
                p.drawRoundedRect(tile, 13, 13);
                const QColor c = on ? kAccentDeep : QColor(0x9A, 0x9A, 0x9A);
                p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                const QPointF m = tile.center();
                // Merging draws two arms joining into one stem; separate forwarding draws an arrow
                // to the upper right.
                if (merge) {
                    p.drawPolyline(QPolygonF({ m + QPointF(-6, -7), m + QPointF(0, -1), m + QPointF(6, -7) }));
                    p.drawLine(m + QPointF(0, -1), m + QPointF(0, 8));
                } else {
                    p.drawLine(m + QPointF(-6, 6), m + QPointF(6, -6));
                    p.drawPolyline(QPolygonF({ m + QPointF(-1, -6), m + QPointF(6, -6), m + QPointF(6, 1) }));
                }
                p.setFont(roomCardFont(11.5));
                p.setPen(c);
                p.drawText(QRectF(box.left(), tile.bottom() + 4, box.width(), 18), Qt::AlignCenter, label);
            });
        b->setEnabled(on);
        b->setAccessibleName(label);
        if (on)
            connect(b, &QAbstractButton::clicked, this, onTap);
        return b;
    };
    row->addWidget(action(u"room-forward-separate"_s, u"逐条转发"_s, false, m_params.onForwardSeparate));
    row->addWidget(action(u"room-forward-bundle"_s, u"合并转发"_s, true, m_params.onForwardBundle));
    auto* exit = new RoomPaintedButton(u"room-multi-exit"_s, QSize(44, 44),
        [](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
            p.setPen(QPen(QColor(0x76, 0x76, 0x76), 1.8, Qt::SolidLine, Qt::RoundCap));
            const QPointF m = box.center();
            p.drawLine(m + QPointF(-6, -6), m + QPointF(6, 6));
            p.drawLine(m + QPointF(6, -6), m + QPointF(-6, 6));
        });
    exit->setAccessibleName(u"退出多选"_s);
    exit->setToolTip(u"退出多选"_s);
    // An empty std::function would throw when called, so it is never connected.
    if (m_params.onExit)
        connect(exit, &QAbstractButton::clicked, this, m_params.onExit);
    row->addWidget(exit);
}

void RoomMultiSelectBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Drawn after the white fill, which would otherwise cover it.
    p.fillRect(QRectF(0, 0, width(), 1), kHairline);
}

} // namespace pelican
