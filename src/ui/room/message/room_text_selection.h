#pragma once

#include "core/clock.h"
#include "state/room/room_chat_row.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pelican {

class RoomMessageRow;
class VirtualWidgetList;

/// One end of a text selection: a message by its identity key, one of its text blocks and an
/// offset in that block's text.
struct RoomTextPoint {
    QString key;
    qsizetype block = 0;
    qsizetype offset = 0;
    bool operator==(const RoomTextPoint&) const = default;
};

/// The mouse selection of message text over a whole timeline: from the anchor of the press to
/// the caret under the pointer, in reading order (oldest first). The messages between them are
/// wholly selected, the two ends partly. It names messages by key and takes their texts from
/// the timeline's rows, so a row that scrolls away (or is made again) keeps its part, and copy
/// takes in the messages that have no view. Rows paint from it; one selection of the process
/// holds text at a time.
class RoomTextSelection : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 16;

    struct Params {
        /// The timeline's messages, oldest first.
        /// Absent (or keyOf): nothing can be selected.
        std::function<std::shared_ptr<const RoomChatRows>()> rows {};
        /// The key naming a message across changes.
        /// Absent: nothing can be selected.
        std::function<QString(const RoomChatRow& row)> keyOf {};
        /// The selectable text blocks of a message, as its row lays them out.
        /// Absent: select-all and copy find no text.
        std::function<QStringList(const RoomChatRow& row)> texts {};
        /// The message rows that have views now.
        /// Absent: no row repaints its selection.
        std::function<QList<RoomMessageRow*>()> builtRows {};
        /// Scrolled while a drag holds the pointer at its edge, and focused for Ctrl+C and
        /// Escape; none: the pressed row takes the focus.
        VirtualWidgetList* list = nullptr;
    };

    explicit RoomTextSelection(Params params, QObject* parent = nullptr);
    ~RoomTextSelection() override;

    /// The selection of the process that holds text, if any.
    static RoomTextSelection* current();

    bool hasSelection() const { return m_anchor && m_caret && !(*m_anchor == *m_caret); }
    bool dragging() const { return m_dragging; }
    const std::optional<RoomTextPoint>& anchor() const { return m_anchor; }
    const std::optional<RoomTextPoint>& caret() const { return m_caret; }
    /// The selected text: the parts of the messages joined by "\n".
    QString selectedText() const;
    /// The selected range [start, end) of block `block` of `row`, `length` long; none outside.
    std::optional<std::pair<qsizetype, qsizetype>> rangeIn(
        const RoomChatRow& row, qsizetype block, qsizetype length) const;
    /// Whether any of `row` is selected.
    bool touches(const RoomChatRow& row) const;
    /// The built row of the anchor's message, if any.
    RoomMessageRow* anchorRow() const;

    /// A press on block `block` of `row` at `offset`: a new selection starts there and follows
    /// the pointer until the button comes up.
    void press(RoomMessageRow* row, qsizetype block, qsizetype offset);
    /// Moves the caret to `offset` of block `block` of `row`, the anchor staying (Shift+click, or
    /// the end of a picked word).
    void extendTo(RoomMessageRow* row, qsizetype block, qsizetype offset);
    /// Moves the caret to the text under (or nearest above) `globalPos`.
    void dragTo(QPointF globalPos);
    void release();
    void clear();
    /// Selects the text of every message of the timeline (Ctrl+A on the list).
    void selectAll();
    /// The messages changed: a selection whose end went away is dropped.
    void rowsChanged();
    void copy() const;

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Span {
        int fromOrder;
        RoomTextPoint from;
        int toOrder;
        RoomTextPoint to;
    };
    std::optional<int> orderOf(const QString& key) const;
    std::optional<Span> span() const;
    std::optional<RoomTextPoint> pointAt(QPointF globalPos) const;
    void tick();
    void stopDrag();

    Params m_params;
    QPointer<VirtualWidgetList> m_list;
    std::optional<RoomTextPoint> m_anchor;
    std::optional<RoomTextPoint> m_caret;
    bool m_dragging = false;
    std::optional<QPointF> m_pointer;
    Timer m_ticker;
    qint64 m_lastTickMicros = 0;
    /// Reading order of the keys, for the rows it was counted from.
    mutable std::shared_ptr<const RoomChatRows> m_orderRows;
    mutable QHash<QString, int> m_order;
};

} // namespace pelican
