/*
 * Draws the message menu's icons and asks the user for one action, through a QMenu on the desktop
 * or a touch layout. Both show functions are coroutines that build their widgets, wait for an
 * answer and return it as a string, or nothing when the menu is dismissed. If reactions are
 * allowed, the touch layout puts a grid of cells into the reaction picker; otherwise
 * RoomMessageMenuPanel goes into the overlay layer and paints panel, arrow and cells itself. Its
 * resizeEvent() computes m_geometry, which painting and hit tests share, and finish() gives its
 * one answer.
 */
#include "ui/room/menus/room_message_menu.h"

#include "core/completer.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_painted_button.h"
#include "ui/room/reactions/room_reaction_picker.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QColor kIconGrey(0x64, 0x74, 0x8B);
const QColor kTextDark(0x1E, 0x29, 0x3B);
const QColor kDisabledGrey(0xA8, 0xB1, 0xBC);
const QColor kLight(0xF5, 0xF5, 0xF5);
const QColor kLightDim(0xF5, 0xF5, 0xF5, 0x66);
const QColor kPanel(0x4D, 0x4D, 0x4D, 0xF0);

} // namespace

// Icons are laid out on a grid of 24 by 24 units, scaled to the shorter side of `box` and centred;
// an 18 px box gives a scale of 0.75 and a pen of about 1.4 px. Names are matched by their start,
// so "add_reaction_outlined" finds "add_reaction", and an unknown name falls through to the lines
// of text.
void paintRoomMenuIcon(QPainter& p, const QRectF& box, const QString& name, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height()) / 24.0;
    p.translate(box.center() - QPointF(12 * s, 12 * s));
    p.scale(s, s);
    p.setPen(QPen(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name.startsWith(u"content_copy")) {
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        p.drawPolyline(QPolygonF({ QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5) }));
    } else if (name.startsWith(u"open_in_full")) {
        p.drawPolyline(QPolygonF({ QPointF(14, 4), QPointF(20, 4), QPointF(20, 10) }));
        p.drawPolyline(QPolygonF({ QPointF(10, 20), QPointF(4, 20), QPointF(4, 14) }));
        p.drawLine(QPointF(20, 4), QPointF(13.5, 10.5));
        p.drawLine(QPointF(4, 20), QPointF(10.5, 13.5));
    } else if (name.startsWith(u"open_in_new")) {
        p.drawPolyline(QPolygonF({ QPointF(11, 5), QPointF(5, 5), QPointF(5, 19), QPointF(19, 19), QPointF(19, 13) }));
        p.drawPolyline(QPolygonF({ QPointF(14, 4), QPointF(20, 4), QPointF(20, 10) }));
        p.drawLine(QPointF(20, 4), QPointF(11, 13));
    } else if (name.startsWith(u"shortcut")) {
        QPainterPath path;
        path.moveTo(4, 19);
        path.cubicTo(4, 12, 9, 9, 16, 9);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({ QPointF(12, 4.5), QPointF(17, 9), QPointF(12, 13.5) }));
    } else if (name.startsWith(u"chat_bubble")) {
        QPainterPath path;
        path.addRoundedRect(QRectF(4, 4, 16, 12), 3, 3);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({ QPointF(8, 16), QPointF(8, 20), QPointF(12, 16) }));
    } else if (name.startsWith(u"reply")) {
        QPainterPath path;
        path.moveTo(20, 19);
        path.cubicTo(20, 12, 15, 9, 6, 9);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({ QPointF(10, 4.5), QPointF(5, 9), QPointF(10, 13.5) }));
    } else if (name.startsWith(u"checklist")) {
        p.drawPolyline(QPolygonF({ QPointF(3, 7), QPointF(5, 9), QPointF(9, 5) }));
        p.drawPolyline(QPolygonF({ QPointF(3, 16), QPointF(5, 18), QPointF(9, 14) }));
        p.drawLine(QPointF(12, 7), QPointF(21, 7));
        p.drawLine(QPointF(12, 16), QPointF(21, 16));
    } else if (name.startsWith(u"folder_open")) {
        p.drawPolyline(QPolygonF({ QPointF(3, 18), QPointF(3, 5), QPointF(9, 5), QPointF(11, 7), QPointF(19, 7),
            QPointF(19, 10) }));
        p.drawPolygon(QPolygonF({ QPointF(3, 18), QPointF(6, 10), QPointF(21, 10), QPointF(18, 18) }));
    } else if (name.startsWith(u"undo")) {
        QPainterPath path;
        path.moveTo(5, 10);
        path.lineTo(14, 10);
        path.cubicTo(18, 10, 20, 13, 20, 15);
        path.cubicTo(20, 18, 18, 20, 14, 20);
        path.lineTo(9, 20);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({ QPointF(9, 5.5), QPointF(4.5, 10), QPointF(9, 14.5) }));
    } else if (name.startsWith(u"delete")) {
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawPolyline(QPolygonF({ QPointF(9, 6), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6) }));
        p.drawPolyline(QPolygonF({ QPointF(6, 6), QPointF(7, 20), QPointF(17, 20), QPointF(18, 6) }));
    } else if (name.startsWith(u"add_reaction")) {
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. The face
        // runs from 30 to 320 degrees, leaving a gap on the right near the plus sign; the mouth
        // runs from 200 to 340, along the bottom.
        p.drawArc(QRectF(3, 4, 16, 16), 30 * 16, 290 * 16);
        p.drawArc(QRectF(7, 8, 8, 8), 200 * 16, 140 * 16);
        p.drawLine(QPointF(19, 2), QPointF(19, 8));
        p.drawLine(QPointF(16, 5), QPointF(22, 5));
    } else if (name.startsWith(u"keyboard_arrow_up")) {
        p.drawPolyline(QPolygonF({ QPointF(6, 15), QPointF(12, 9), QPointF(18, 15) }));
    } else { // subject: lines of text
        for (qreal y : { 6.0, 10.0, 14.0 })
            p.drawLine(QPointF(4, y), QPointF(20, y));
        p.drawLine(QPointF(4, 18), QPointF(14, 18));
    }
    p.restore();
}

// ---- desktop -------------------------------------------------------------------------------

namespace {

// Renders at 18 and 36 real pixels for single and double density. The disabled pixmap is supplied
// as well, as QIcon would otherwise derive one of its own.
QIcon menuIcon(const QString& name, bool enabled)
{
    QIcon icon;
    for (qreal dpr : { 1.0, 2.0 }) {
        QPixmap pm(QSize(18, 18) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paintRoomMenuIcon(p, QRectF(0, 0, 18, 18), name, enabled ? kIconGrey : kDisabledGrey);
        // The painter has to end before its pixmap is shared with the icon.
        p.end();
        icon.addPixmap(pm, QIcon::Normal);
        QPixmap dim(pm.size());
        dim.setDevicePixelRatio(dpr);
        dim.fill(Qt::transparent);
        QPainter d(&dim);
        paintRoomMenuIcon(d, QRectF(0, 0, 18, 18), name, kDisabledGrey);
        d.end();
        icon.addPixmap(dim, QIcon::Disabled);
    }
    return icon;
}

} // namespace

QMenu* buildRoomDesktopMessageMenu(const std::vector<RoomMessageMenuAction>& actions, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(u"room-message-desktop-menu"_s);
    menu->setFixedWidth(154);
    menu->setFont(roomCardFont(14, 500));
    menu->setStyleSheet(QStringLiteral(
        "QMenu{background:#FCFDFE;border:1px solid #DEE3EA;border-radius:10px;padding:5px 0;}"
        "QMenu::item{height:38px;padding:0 10px 0 8px;color:#1E293B;}"
        "QMenu::item:selected{background:#EEF1F5;}"
        "QMenu::item:disabled{color:#A8B1BC;}"
        "QMenu::icon{padding-left:10px;}"
        "QMenu::separator{height:1px;background:#DEE3EA;margin:5px 13px;}"));
    menu->setProperty("pelicanIconSize", 18);
    for (const auto& a : actions) {
        if (a.id == u"recall"_s)
            menu->addSeparator()->setObjectName(u"room-menu-danger-divider"_s);
        auto* item = menu->addAction(menuIcon(a.icon, a.enabled), a.label);
        item->setObjectName(a.key);
        // The id travels as the action's data, which showRoomDesktopMessageMenu() returns as its
        // answer.
        item->setData(a.id);
        item->setEnabled(a.enabled);
    }
    return menu;
}

Task<std::optional<QString>> showRoomDesktopMessageMenu(
    QWidget* parent, std::vector<RoomMessageMenuAction> actions, QPoint globalPos)
{
    if (actions.empty())
        co_return std::nullopt;
    auto* menu = buildRoomDesktopMessageMenu(actions, parent);
    // Both handlers hold copies of `done`, which have to share one result with the future awaited
    // below.
    Completer<std::optional<QString>> done;
    QObject::connect(menu, &QMenu::triggered, menu, [done](QAction* a) mutable { done.complete(a->data().toString()); });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [done, menu]() mutable {
        // A triggered action arrives after aboutToHide: answer "nothing" only afterwards.
        QMetaObject::invokeMethod(
            menu, [done, menu]() mutable {
                done.complete(std::nullopt);
                // A choice and a dismissal both hide the menu, so this one place deletes it in
                // either case.
                menu->deleteLater();
            },
            Qt::QueuedConnection);
    });
    menu->popup(globalPos);
    co_return co_await done.future();
}

// ---- mobile --------------------------------------------------------------------------------

QWidget* buildRoomMessageActionArea(const std::vector<RoomMessageMenuAction>& actions)
{
    auto* area = new QWidget;
    area->setObjectName(u"room-message-action-area"_s);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 6, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    for (int i = 0; i < int(actions.size()); ++i) {
        const auto a = actions[std::size_t(i)];
        auto* cell = new RoomPaintedButton(a.key, QSize(44, 64), [a](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
            const QColor c = a.enabled ? kLight : kLightDim;
            paintRoomMenuIcon(p, QRectF(box.center().x() - 11, box.top() + 8, 22, 22), a.icon, c);
            p.setFont(roomCardFont(11));
            p.setPen(c);
            p.drawText(QRectF(box.left(), box.top() + 36, box.width(), 18), Qt::AlignCenter,
                QFontMetricsF(roomCardFont(11)).elidedText(a.label, Qt::ElideRight, box.width()));
        });
        cell->setEnabled(a.enabled);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Closes the popup around the cell with a pick of kind "action" whose content is the id,
        // so showRoomMessageActionMenu() gets it from the same await as a chosen reaction.
        QObject::connect(cell, &QAbstractButton::clicked, cell, [cell, id = a.id] {
            closeRoomReactionPopup(cell, RoomReactionPick { u"action"_s, id, {} });
        });
        // Six cells to a row: index 7 goes to row 1, column 1.
        grid->addWidget(cell, i / 6, i % 6);
    }
    // All six columns get equal stretch, filled or not, so four actions take four sixths of the
    // width and not all of it.
    for (int c = 0; c < 6; ++c)
        grid->setColumnStretch(c, 1);
    return area;
}

struct RoomMessageMenuPanel::State {
    Completer<std::optional<QString>> done;
    // Index of the cell under the last press, -1 for none.
    int pressed = -1;
};

RoomMessageMenuPanel::RoomMessageMenuPanel(std::vector<RoomMessageMenuAction> actions, QRectF anchor, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_anchor(anchor)
    , m_state(std::make_shared<State>())
{
    setObjectName(u"room-message-menu-route"_s);
    setAccessibleName(u"关闭消息操作面板"_s);
    setFocusPolicy(Qt::StrongFocus);
}

SharedFuture<std::optional<QString>> RoomMessageMenuPanel::result() const
{
    return m_state->done.future();
}

// The first answer counts and later calls do nothing. The panel's own mouse and key handlers call
// this, hence deleteLater().
void RoomMessageMenuPanel::finish(std::optional<QString> id)
{
    if (m_state->done.isCompleted())
        return;
    m_state->done.complete(std::move(id));
    hide();
    deleteLater();
}

// The layout depends on the panel's size and on where the anchor, given in global coordinates,
// falls inside it, so it is worked out here and not in the constructor. The line height is 12 *
// 1.25 = 15 px.
void RoomMessageMenuPanel::resizeEvent(QResizeEvent*)
{
    const QRectF local(mapFromGlobal(m_anchor.topLeft().toPoint()), m_anchor.size());
    const qreal lineHeight = 12 * 1.25;
    m_geometry = roomMessageMenuGeometry(
        local, int(m_actions.size()), roomMessageMenuLabelLines(m_actions), QSizeF(size()), {}, lineHeight);
}

// panelHeight includes the 7 px of the arrow, which stands outside this body. With top 100 and
// panelHeight 150 the body spans 107 to 250 when the menu opens below the anchor and 100 to 243
// when above; the arrow takes the rest.
QRectF RoomMessageMenuPanel::panelRect() const
{
    const auto& g = m_geometry;
    const qreal h = g.panelHeight - 7;
    return QRectF(g.left, g.opensBelow ? g.top + 7 : g.top, g.width, h);
}

// Five cells to a row, with 1 px between rows for the dividing line. Index 7 is row 1, column 2;
// with cells of 60 by 64 it starts 6 + 120 = 126 from the panel's left edge and 8 + 65 = 73 below
// its top.
QRectF RoomMessageMenuPanel::cellRect(int index) const
{
    const auto& g = m_geometry;
    const QRectF panel = panelRect();
    const int row = index / 5;
    const int col = index % 5;
    return QRectF(panel.left() + 6 + col * g.itemWidth, panel.top() + 8 + row * (g.itemHeight + 1), g.itemWidth,
        g.itemHeight);
}

void RoomMessageMenuPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& g = m_geometry;
    const QRectF panel = panelRect();
    // The three faint layers add up towards the panel. The widest reaches 3 px beyond the sides, 1
    // above and 5 below.
    for (int i = 3; i >= 1; --i) { // a soft shadow
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(panel.adjusted(-i, -i + 2, i, i + 2), 12 + i, 12 + i);
    }
    p.setBrush(kPanel);
    p.drawRoundedRect(panel, 12, 12);
    // Amounts to the larger of arrowCenterX and 7, counted from the panel's left edge, so the 14
    // px wide arrow does not stick out on the left: 3 becomes 7, 40 stays 40.
    const qreal ax = panel.left() + std::max<qreal>(0, g.arrowCenterX - 7) + 7;
    QPainterPath arrow;
    // The arrow's base lies exactly on the panel's edge. The colour is translucent, so an overlap
    // would show as a denser strip.
    if (g.opensBelow) {
        arrow.moveTo(ax - 7, panel.top());
        arrow.lineTo(ax + 7, panel.top());
        arrow.lineTo(ax, panel.top() - 7);
    } else {
        arrow.moveTo(ax - 7, panel.bottom());
        arrow.lineTo(ax + 7, panel.bottom());
        arrow.lineTo(ax, panel.bottom() + 7);
    }
    arrow.closeSubpath();
    p.fillPath(arrow, kPanel);
    for (int r = 1; r < g.rows; ++r) {
        const qreal y = panel.top() + 8 + r * (g.itemHeight + 1) - 1;
        p.fillRect(QRectF(panel.left() + 10, y, panel.width() - 20, 1), QColor(255, 255, 255, 40));
    }
    const QFont font = roomCardFont(12);
    for (int i = 0; i < int(m_actions.size()); ++i) {
        const auto& a = m_actions[std::size_t(i)];
        const QRectF cell = cellRect(i);
        const QColor c = a.enabled ? kLight : kLightDim;
        paintRoomMenuIcon(p, QRectF(cell.center().x() - 11, cell.top() + 9, 22, 22), a.icon, c);
        p.setFont(font);
        p.setPen(c);
        p.drawText(QRectF(cell.left() + 2, cell.top() + 38, cell.width() - 4, cell.height() - 38),
            Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, a.label);
    }
}

// A press on the edge shared by two cells goes to the later one, as the loop runs on. The panel's
// padding does nothing, while a press outside the body, the arrow included, closes the menu at
// once.
void RoomMessageMenuPanel::mousePressEvent(QMouseEvent* event)
{
    m_state->pressed = -1;
    for (int i = 0; i < int(m_actions.size()); ++i)
        if (cellRect(i).contains(event->position()))
            m_state->pressed = i;
    if (m_state->pressed < 0 && !panelRect().contains(event->position()))
        finish(std::nullopt);
}

// Acts when the release is on the cell that was pressed, so sliding off cancels the choice. A
// disabled cell leaves the menu open.
void RoomMessageMenuPanel::mouseReleaseEvent(QMouseEvent* event)
{
    const int i = std::exchange(m_state->pressed, -1);
    if (i < 0 || !cellRect(i).contains(event->position()))
        return;
    const auto& a = m_actions[std::size_t(i)];
    if (a.enabled)
        finish(a.id);
}

// Other keys stay accepted without effect, so they do not go on to the parent.
void RoomMessageMenuPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        finish(std::nullopt);
}

Task<std::optional<QString>> showRoomMessageActionMenu(
    QWidget* context, std::vector<RoomMessageMenuAction> actions, QRectF anchor, bool canReact, QString phrasesPath)
{
    if (actions.empty())
        co_return std::nullopt;
    if (canReact) {
        auto pick = co_await showRoomMobileReactionPicker(context, anchor, buildRoomMessageActionArea(actions), phrasesPath);
        if (!pick)
            co_return std::nullopt;
        co_return roomMessageMenuReactionResult(pick->kind, pick->content, pick->color);
    }
    // Looked up before the panel is made, so nothing is left behind when there is no layer.
    auto* layer = OverlayLayer::of(context);
    if (!layer)
        co_return std::nullopt;
    auto* panel = new RoomMessageMenuPanel(std::move(actions), anchor);
    // Held apart from the panel, because finish() schedules the panel's deletion while this
    // coroutine still waits for the answer.
    auto result = panel->result();
    layer->insert(panel, OverlayLayer::fill());
    panel->show();
    panel->setFocus();
    co_return co_await result;
}

} // namespace pelican
