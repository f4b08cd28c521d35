#pragma once

#include "core/clock.h"
#include "protocol/im/im_reaction.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace pelican {

class RoomMessageRow;
class RoomReactionPicker;

/// Where the hover bar (or its open picker) stands: beside the bubble (left of an own message,
/// right of another's), bottom edges aligned, clamped 8 px inside the overlay. Empty when the
/// overlay has no size.
QRectF roomHoverBarRect(QRectF bubble, QSizeF overlay, bool mine, bool pickerOpen, bool sticker);

/// What one message's hover bar acts on.
struct RoomHoverTarget {
    qint64 msgId = 0;
    bool mine = false;
    bool busy = false;
    /// Absent: the reply button does nothing.
    std::function<void()> onReply {};
    /// With the bar's top-left corner in global coordinates.
    /// Absent: "更多" does nothing.
    std::function<void(QPoint globalPos)> onMore {};
    /// Absent when the message cannot be added to the stickers.
    std::function<void()> onAddSticker {};
    /// Absent: a quick reaction does nothing.
    std::function<void(QString kind, QString content, std::optional<QString> color)> onReact {};
};

/// The desktop hover action bar of a room page: shows beside a bubble while the pointer is over
/// the bubble or the bar, hides 200 ms after it left both, at once after an action or a scroll.
/// The quick-reaction button swaps the bar for the desktop reaction picker, which stays open
/// until a choice, Escape, a press outside or a scroll. One bar per page, moved to the bubble
/// under the pointer.
class RoomHoverActions : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kHideDelayMs = 200;

    /// `overlay` holds the bar (the page); the picker's stores are under `phrasesPath` (empty:
    /// the documents directory).
    explicit RoomHoverActions(QWidget* overlay, QString phrasesPath = {});
    ~RoomHoverActions() override;

    /// Follows hover over `row`'s bubble for `target`; replaces an earlier target of the row.
    void attach(RoomMessageRow* row, RoomHoverTarget target);

    bool shown() const;
    bool pickerOpen() const { return m_pickerOpen; }
    /// The bar or picker panel (null while hidden).
    QWidget* panel() const;
    RoomReactionPicker* picker() const;
    std::optional<qint64> shownMessage() const;

    void close();
    /// The enclosing list scrolled.
    void onScrolled() { close(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(RoomMessageRow* row);
    void leave();
    void openPicker();
    void place();
    void rebuildPanel();
    QRectF bubbleRect() const;
    void selectStyled(QString kind, QString content, std::optional<QString> color);

    QPointer<QWidget> m_overlay;
    QString m_phrasesPath;
    std::map<const QObject*, RoomHoverTarget> m_targets;
    QPointer<RoomMessageRow> m_row;
    std::optional<RoomHoverTarget> m_target;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_outside;
    Timer m_hideTimer;
    bool m_pickerOpen = false;
};

} // namespace pelican
