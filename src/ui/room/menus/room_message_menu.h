#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "ui/room/menus/room_message_menu_logic.h"

#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

class QMenu;
class QPainter;

namespace pelican {

/// Draws a menu icon by its name (the names of `RoomMessageMenuAction::icon`).
void paintRoomMenuIcon(QPainter& p, const QRectF& box, const QString& name, const QColor& color);

/// The desktop context menu of a message, built but not shown: fixed width 154, 38 high
/// entries with an 18 px icon, a divider before recall, a dimmed recall while one runs.
QMenu* buildRoomDesktopMessageMenu(const std::vector<RoomMessageMenuAction>& actions, QWidget* parent);
/// Shows it at `globalPos`; the chosen id, none when closed without a choice.
Task<std::optional<QString>> showRoomDesktopMessageMenu(
    QWidget* parent, std::vector<RoomMessageMenuAction> actions, QPoint globalPos);

/// The mobile action cells: a wrapping row of cells in the reaction picker's actions tab (one
/// sixth of the width each), closing the picker with a pick of kind "action".
QWidget* buildRoomMessageActionArea(const std::vector<RoomMessageMenuAction>& actions);

/// The dark floating panel with an arrow next to the pressed message, rows of at most 5 cells.
class RoomMessageMenuPanel : public QWidget {
    Q_OBJECT
public:
    RoomMessageMenuPanel(std::vector<RoomMessageMenuAction> actions, QRectF anchor, QWidget* parent = nullptr);
    const RoomMessageMenuGeometry& geometryNow() const { return m_geometry; }
    SharedFuture<std::optional<QString>> result() const;
    void finish(std::optional<QString> id);
    /// The cell of an action, in this widget's coordinates.
    QRectF cellRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF panelRect() const;
    std::vector<RoomMessageMenuAction> m_actions;
    QRectF m_anchor;
    RoomMessageMenuGeometry m_geometry;
    struct State;
    std::shared_ptr<State> m_state;
};

/// The mobile menu: with `canReact` the mobile reaction picker with the actions as its actions
/// tab, else the floating panel. The result is an action id, "reaction:" + emoji,
/// "reaction-text:" + JSON, or none when dismissed.
Task<std::optional<QString>> showRoomMessageActionMenu(QWidget* context, std::vector<RoomMessageMenuAction> actions,
    QRectF anchor, bool canReact, QString phrasesPath = {});

} // namespace pelican
