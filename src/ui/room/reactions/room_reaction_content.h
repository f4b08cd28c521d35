#pragma once

#include "state/room/room_reaction_logic.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

/// The reaction chips under a message's body: one chip per group (the reaction, a divider and
/// who gave it); a tap adds or removes the user's own reaction. The touch layout wraps the names,
/// grows the chips and ends with an add button. Painted; ignores taps while busy or without a
/// signed-in principal.
class RoomReactionContent : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::vector<ImReaction> reactions;
        std::optional<QString> myPrincipal;
        bool busy = false;
        bool touch = false;
        bool mine = false;
        qreal textScale = 1;
        /// Absent: the chips are not tappable.
        std::function<void(QString kind, QString content, std::optional<QString> color)>
            onToggle {};
        /// Absent: the add chip does nothing.
        std::function<void()> onAdd {};
    };

    explicit RoomReactionContent(Params params, QWidget* parent = nullptr);

    const Params& params() const { return m_params; }
    /// Taps are ignored while busy; nothing painted depends on it.
    void setBusy(bool busy) { m_params.busy = busy; }
    const std::vector<RoomReactionGroup>& groups() const { return m_groups; }
    /// Chip rectangles in group order, then the add button's (touch), for the current width.
    std::vector<QRectF> chipRects() const;
    QRectF addRect() const;
    qreal chipHeight() const { return roomReactionChipHeight(m_params.touch, m_params.textScale); }
    bool canTap() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Layout {
        std::vector<QRectF> chips;
        QRectF add;
        qreal height = 0;
    };
    Layout layoutFor(qreal width) const;
    qreal chipWidth(const RoomReactionGroup& group, qreal available) const;
    QFont faceFont(const RoomReactionGroup& group) const;
    QFont namesFont() const;

    Params m_params;
    std::vector<RoomReactionGroup> m_groups;
};

/// Marks a view on which a press never starts the desktop drag selection.
void markMarqueeStartBlocker(QWidget* widget);
bool isMarqueeStartBlocker(const QWidget* widget);

} // namespace pelican
