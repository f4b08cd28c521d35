/*
 * Keeps a text selection as two points, an anchor and a caret, each naming a message by key. Mouse
 * presses set both, drags and edge scrolling move the caret, and every real change emits a signal
 * so that rows can ask again for their ranges. The order of the two points is worked out on demand
 * from the current message list, so dragging upwards needs no special state. An event filter on
 * the list serves the keys, and a second one on the application lives only as long as a drag.
 */
#include "ui/room/message/room_text_selection.h"

#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/room/message/room_edge_scroll.h"
#include "ui/room/message/room_message_row.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <tuple>

namespace pelican {

namespace {

// The one selection of the process that holds text. The QPointer turns null when its object is
// destroyed, so it never dangles.
QPointer<RoomTextSelection>& holder()
{
    static QPointer<RoomTextSelection> selection;
    return selection;
}

bool isEscape(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier;
}

} // namespace

// m_list is read from m_params, which is declared before it and so is already filled. The code
// below goes through m_list, a QPointer, and not the raw pointer in the params, so a list
// destroyed first reads as null.
RoomTextSelection::RoomTextSelection(Params params, QObject* parent)
    : QObject(parent)
    , m_params(std::move(params))
    , m_list(m_params.list)
{
    if (m_list)
        m_list->installEventFilter(this);
}

RoomTextSelection::~RoomTextSelection()
{
    // Takes the filter off the application and cancels the ticker, whose callback captures this.
    stopDrag();
    if (m_list)
        m_list->removeEventFilter(this);
    if (holder() == this)
        holder() = nullptr;
}

RoomTextSelection* RoomTextSelection::current() { return holder().data(); }

// Gives a message's index in the current list, or none when its key is gone. The key map is
// rebuilt when the list pointer differs from the cached one, so a published list must not be
// altered in place. Holding the shared pointer keeps the old list alive, so a new list cannot turn
// up at the same address and pass for it.
std::optional<int> RoomTextSelection::orderOf(const QString& key) const
{
    const auto rows = m_params.rows ? m_params.rows() : nullptr;
    if (!rows || !m_params.keyOf)
        return std::nullopt;
    if (rows != m_orderRows) {
        // Counted once per published list, only while something is selected.
        m_order.clear();
        m_order.reserve(qsizetype(rows->size()));
        for (std::size_t i = 0; i < rows->size(); ++i)
            m_order.insert(m_params.keyOf(*(*rows)[i]), int(i));
        m_orderRows = rows;
    }
    const auto it = m_order.constFind(key);
    return it == m_order.cend() ? std::nullopt : std::optional<int>(*it);
}

// Puts the two ends in reading order. With the anchor in message 5 and the caret in message 2, the
// span runs from 2 to 5; within one message the block decides, then the offset.
std::optional<RoomTextSelection::Span> RoomTextSelection::span() const
{
    if (!hasSelection())
        return std::nullopt;
    const auto a = orderOf(m_anchor->key);
    const auto c = orderOf(m_caret->key);
    if (!a || !c)
        return std::nullopt;
    Span s { *a, *m_anchor, *c, *m_caret };
    if (std::tie(s.toOrder, s.to.block, s.to.offset)
        < std::tie(s.fromOrder, s.from.block, s.from.offset)) {
        std::swap(s.fromOrder, s.toOrder);
        std::swap(s.from, s.to);
    }
    return s;
}

namespace {

// Works out what part of one block lies in the span. For a span from message 2, block 0, offset 3
// to message 4, block 1, offset 5: block 0 of message 2 gives [3, length), every block of message
// 3 is whole, and in message 4 block 0 is whole, block 1 gives [0, 5) and block 2 gives nothing.
template <typename S>
std::optional<std::pair<qsizetype, qsizetype>> rangeAt(
    const S& s, int order, qsizetype block, qsizetype length)
{
    if (order < s.fromOrder || order > s.toOrder)
        return std::nullopt;
    qsizetype from = 0;
    qsizetype to = length;
    if (order == s.fromOrder) {
        if (block < s.from.block)
            return std::nullopt;
        if (block == s.from.block)
            from = s.from.offset;
    }
    if (order == s.toOrder) {
        if (block > s.to.block)
            return std::nullopt;
        if (block == s.to.block)
            to = s.to.offset;
    }
    // The text may have changed under a held end.
    from = std::clamp<qsizetype>(from, 0, length);
    to = std::clamp<qsizetype>(to, 0, length);
    // An empty range counts as none, so an empty block adds no blank line to the copied text.
    if (from >= to)
        return std::nullopt;
    return std::pair { from, to };
}

} // namespace

std::optional<std::pair<qsizetype, qsizetype>> RoomTextSelection::rangeIn(
    const RoomChatRow& row, qsizetype block, qsizetype length) const
{
    const auto s = span();
    if (!s)
        return std::nullopt;
    // keyOf needs no check here: span() has a value only after orderOf found it set.
    const auto order = orderOf(m_params.keyOf(row));
    return order ? rangeAt(*s, *order, block, length) : std::nullopt;
}

bool RoomTextSelection::touches(const RoomChatRow& row) const
{
    const auto s = span();
    if (!s)
        return false;
    const auto order = orderOf(m_params.keyOf(row));
    return order && *order >= s->fromOrder && *order <= s->toOrder;
}

// Walks the message list and not the built rows, so messages scrolled out of view are copied too.
QString RoomTextSelection::selectedText() const
{
    const auto s = span();
    const auto rows = m_params.rows ? m_params.rows() : nullptr;
    if (!s || !rows || !m_params.texts)
        return {};
    QStringList parts;
    for (int i = s->fromOrder; i <= s->toOrder && i < int(rows->size()); ++i) {
        const QStringList texts = m_params.texts(*(*rows)[std::size_t(i)]);
        for (qsizetype b = 0; b < texts.size(); ++b) {
            if (const auto r = rangeAt(*s, i, b, texts[b].size()))
                parts.append(texts[b].mid(r->first, r->second - r->first));
        }
    }
    return parts.join(u'\n');
}

RoomMessageRow* RoomTextSelection::anchorRow() const
{
    if (!m_anchor || !m_params.builtRows || !m_params.keyOf)
        return nullptr;
    for (RoomMessageRow* row : m_params.builtRows()) {
        if (row && m_params.keyOf(row->inputs().row) == m_anchor->key)
            return row;
    }
    return nullptr;
}

// Starts with anchor and caret on the same point, which does not yet count as a selection; it
// becomes one when the caret moves.
void RoomTextSelection::press(RoomMessageRow* row, qsizetype block, qsizetype offset)
{
    if (!row || !m_params.keyOf)
        return;
    // Clearing the other selection emits its own signal, so its rows can drop their highlight
    // before this one takes over.
    if (RoomTextSelection* other = current(); other && other != this)
        other->clear();
    stopDrag();
    m_anchor = m_caret = RoomTextPoint { m_params.keyOf(row->inputs().row), block, offset };
    holder() = this;
    m_dragging = true;
    // The pressed row may go while the list scrolls: the drag follows the application's mouse.
    qApp->installEventFilter(this);
    if (m_list) {
        // The event filter takes keys only from the list, so the list needs the focus for copy and
        // Escape to arrive.
        m_list->setFocus(Qt::MouseFocusReason);
    } else {
        row->setFocusPolicy(Qt::ClickFocus);
        row->setFocus(Qt::MouseFocusReason);
    }
    Q_EMIT changed();
}

// Needs an anchor from an earlier press and does nothing without one. It neither starts nor ends a
// drag.
void RoomTextSelection::extendTo(RoomMessageRow* row, qsizetype block, qsizetype offset)
{
    if (!row || !m_params.keyOf || !m_anchor)
        return;
    const RoomTextPoint at { m_params.keyOf(row->inputs().row), block, offset };
    if (at != m_caret) {
        m_caret = at;
        Q_EMIT changed();
    }
}

// Maps a global position to a text point by collecting the rectangles of all text in visible rows,
// in global coordinates. With texts at y 100 to 120 and 150 to 180, a pointer at 90 gives the
// start of the first, and one at 130 gives the end of the first.
std::optional<RoomTextPoint> RoomTextSelection::pointAt(QPointF globalPos) const
{
    if (!m_params.builtRows || !m_params.keyOf)
        return std::nullopt;
    QPointF p = globalPos;
    if (auto* list = m_list.data()) {
        // Beyond the list's edge the pointer counts at the edge; the edge scroll brings more in.
        const QWidget* vp = list->viewport();
        const qreal top = vp->mapToGlobal(QPointF(0, 0)).y();
        // A viewport from y 100 with height 400 holds the pointer within 100 to 499.
        p.setY(std::clamp<qreal>(p.y(), top, top + std::max(0, vp->height() - 1)));
    }
    // The rows' own text blocks, then the views of their Markdown bodies.
    struct Box {
        QString key;
        qsizetype block;
        QRectF rect;
        std::function<qsizetype(QPointF)> offsetAt;
        qsizetype length;
    };
    std::vector<Box> boxes;
    for (RoomMessageRow* row : m_params.builtRows()) {
        if (!row || !row->isVisible())
            continue;
        const QString key = m_params.keyOf(row->inputs().row);
        const auto blocks = row->textBlocks();
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            auto text = blocks[i].text;
            boxes.push_back({ key, row->textSelectionBlock(i), QRectF(row->mapToGlobal(blocks[i].origin), text->size()),
                [text](QPointF p) { return text->offsetAt(p); }, text->text().size() });
        }
        for (const RoomMessageRow::SelectionTarget& t : row->selectionTargets()) {
            QWidget* view = t.target->selectableWidget();
            TextSelectable* target = t.target;
            boxes.push_back({ key, t.block,
                QRectF(view->mapToGlobal(QPointF(0, 0)), QSizeF(view->size())),
                [target](QPointF p) { return qsizetype(target->selectablePositionAt(p)); },
                target->selectableLength() });
        }
    }
    if (boxes.empty())
        return std::nullopt;
    // Sorting comes before the search because the search keeps a pointer into the vector. Being
    // stable, it leaves blocks with equal tops in the order they were collected.
    std::stable_sort(boxes.begin(), boxes.end(),
        [](const Box& a, const Box& b) { return a.rect.top() < b.rect.top(); });
    // The text under the point, else the last text that starts above it, else the first.
    const Box* above = nullptr;
    for (const Box& b : boxes) {
        if (b.rect.contains(p))
            return RoomTextPoint { b.key, b.block, b.offsetAt(p - b.rect.topLeft()) };
        if (p.y() >= b.rect.top())
            above = &b;
    }
    if (!above)
        return RoomTextPoint { boxes.front().key, boxes.front().block, 0 };
    if (p.y() >= above->rect.bottom())
        return RoomTextPoint { above->key, above->block, above->length };
    // The pointer is level with the text but beside it, so the text itself picks the nearest
    // offset for that line.
    return RoomTextPoint { above->key, above->block, above->offsetAt(p - above->rect.topLeft()) };
}

void RoomTextSelection::dragTo(QPointF globalPos)
{
    if (!m_dragging || !m_anchor)
        return;
    // Kept for tick(), which must find the text again while the mouse rests and sends no moves.
    m_pointer = globalPos;
    // The ticker starts with the first move and not with the press, so a plain click never
    // scrolls.
    if (m_list && !m_ticker.isActive()) {
        m_lastTickMicros = 0;
        m_ticker.startRepeating(kTickMs, [this] { tick(); });
    }
    const auto at = pointAt(globalPos);
    if (at && at != m_caret) {
        m_caret = at;
        Q_EMIT changed();
    }
}

// Runs during a drag and hands the pointer's height in the viewport to the edge scroll. When that
// reports false, the caret stays as it is.
void RoomTextSelection::tick()
{
    auto* list = m_list.data();
    if (!m_dragging || !list || !m_pointer
        || !roomEdgeScrollTick(
            list, list->viewport()->mapFromGlobal(*m_pointer).y(), m_lastTickMicros))
        return;
    // The text under the still pointer moved.
    const auto at = pointAt(*m_pointer);
    if (at && at != m_caret) {
        m_caret = at;
        Q_EMIT changed();
    }
}

// Ends the pointer tracking but leaves anchor and caret alone, so a finished drag keeps its
// selection. Calling it with no drag running is harmless.
void RoomTextSelection::stopDrag()
{
    if (m_dragging)
        qApp->removeEventFilter(this);
    m_dragging = false;
    m_ticker.cancel();
    m_lastTickMicros = 0;
    m_pointer.reset();
}

void RoomTextSelection::release()
{
    if (!m_dragging)
        return;
    stopDrag();
    // A click on the text selects nothing and ends what was selected.
    if (!hasSelection())
        clear();
}

// The signal comes last, when the state is already empty, so a listener that asks for ranges finds
// none. Dropping the cached list also releases the messages it kept alive.
void RoomTextSelection::clear()
{
    stopDrag();
    const bool had = m_anchor.has_value();
    m_anchor.reset();
    m_caret.reset();
    m_orderRows.reset();
    m_order.clear();
    if (holder() == this)
        holder() = nullptr;
    if (had)
        Q_EMIT changed();
}

// Spans from the first message with text blocks to the end of the last one. For messages with
// blocks [], ["ab"] and ["c", "def"], the anchor is message 1, block 0, offset 0 and the caret is
// message 2, block 1, offset 3.
void RoomTextSelection::selectAll()
{
    const auto rows = m_params.rows ? m_params.rows() : nullptr;
    if (!rows || !m_params.keyOf || !m_params.texts)
        return;
    std::optional<RoomTextPoint> first;
    for (std::size_t i = 0; i < rows->size() && !first; ++i) {
        if (!m_params.texts(*(*rows)[i]).isEmpty())
            first = RoomTextPoint { m_params.keyOf(*(*rows)[i]), 0, 0 };
    }
    std::optional<RoomTextPoint> last;
    // Counts from size down to 1 and indexes with i - 1, since an unsigned index could not go
    // below zero to end the loop.
    for (std::size_t i = rows->size(); i > 0 && first && !last; --i) {
        const QStringList texts = m_params.texts(*(*rows)[i - 1]);
        if (!texts.isEmpty())
            last = RoomTextPoint { m_params.keyOf(*(*rows)[i - 1]), texts.size() - 1, texts.last().size() };
    }
    if (!first || !last)
        return;
    if (RoomTextSelection* other = current(); other && other != this)
        other->clear();
    stopDrag();
    m_anchor = first;
    m_caret = last;
    holder() = this;
    Q_EMIT changed();
}

// Only the two ends must survive. Messages added or removed between them simply join or leave the
// selection, as the order is counted anew from the new list.
void RoomTextSelection::rowsChanged()
{
    if (!m_anchor)
        return;
    if (!orderOf(m_anchor->key) || !m_caret || !orderOf(m_caret->key))
        clear();
}

void RoomTextSelection::copy() const
{
    // With nothing selected the clipboard keeps its content.
    const QString text = selectedText();
    if (!text.isEmpty())
        if (auto* board = QGuiApplication::clipboard())
            board->setText(text);
}

bool RoomTextSelection::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        if (watched != m_list.data())
            return false;
        auto* e = static_cast<QKeyEvent*>(event);
        const bool copyKey = e->matches(QKeySequence::Copy) && hasSelection();
        const bool allKey = e->matches(QKeySequence::SelectAll);
        const bool escape = isEscape(e) && m_anchor;
        if (!copyKey && !allKey && !escape)
            return false;
        // Accepting the ShortcutOverride makes Qt deliver the key as a normal KeyPress instead of
        // triggering a shortcut bound to it. The action runs on the KeyPress alone, so it happens
        // once.
        e->accept();
        if (event->type() == QEvent::KeyPress) {
            if (copyKey)
                copy();
            else if (allKey)
                selectAll();
            else
                clear();
        }
        return true;
    }
    case QEvent::MouseMove: {
        // The application filter also sees mouse events sent to window objects that are not
        // widgets; skipping those avoids handling one move twice. Returning false lets the widget
        // under the pointer still get the event.
        if (!m_dragging || !qobject_cast<QWidget*>(watched))
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->buttons() & Qt::LeftButton)
            dragTo(e->globalPosition());
        else
            release(); // the button came up where no release reached us
        return false;
    }
    case QEvent::MouseButtonRelease: {
        if (m_dragging && qobject_cast<QWidget*>(watched)
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            release();
        return false;
    }
    // The button may come up while another application is active, so the drag ends here and keeps
    // what it selected.
    case QEvent::ApplicationDeactivate:
        release();
        return false;
    default:
        return false;
    }
}

} // namespace pelican
