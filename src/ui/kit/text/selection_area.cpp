/*
 * Lets one mouse drag select text across separate widgets. A SelectableText lays out and paints
 * its own rich text and passes its mouse events through the forwardSelection helpers.
 * SelectionArea takes presses, on a text through selectionPress() or beside the texts through its
 * own handler, and keeps the anchor, the caret and the list of texts taken at the press. It then
 * calls apply(), which hands the texts their part of the range through setSelectedRange(). Since
 * apply() and endAt() walk m_order, takeOrder() must run before them. Copying reads the same
 * range, or item texts after Select All.
 */
#include "ui/kit/text/selection_area.h"

#include "ui/kit/lists/virtual_widget_list.h"

#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

QMenu* standardTextMenu(QWidget* parent, bool hasSelection, std::function<void()> copy, std::function<void()> selectAll)
{
    auto* menu = new QMenu(parent);
    // The menu frees itself on closing, so a caller need not keep the pointer after popup(). It is
    // also the context object of both connections, so they end with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own texts of the read-only text menu, translated as Qt translates them.
    QAction* copyAction = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    copyAction->setObjectName(u"edit-copy"_s);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection);
    QObject::connect(copyAction, &QAction::triggered, menu, std::move(copy));
    menu->addSeparator();
    QAction* all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    all->setObjectName(u"select-all"_s);
    all->setShortcut(QKeySequence::SelectAll);
    QObject::connect(all, &QAction::triggered, menu, std::move(selectAll));
    return menu;
}

SelectableText::SelectableText(QWidget* parent)
    : QWidget(parent)
    , m_doc(new QTextDocument(this))
{
    m_doc->setDocumentMargin(0);
    m_doc->setUndoRedoEnabled(false);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

SelectableText::~SelectableText() = default;

void SelectableText::setHtml(const QString& html)
{
    m_html = html;
    m_doc->setDefaultFont(font());
    m_doc->setHtml(html);
    // Fresh HTML brings its own block formats, so the stored alignment has to be merged in again
    // after each setHtml().
    setAlignment(m_alignment);
    m_selFrom = m_selTo = 0;
    changed();
}

QString SelectableText::plainText() const { return selectablePlainText(m_doc->toPlainText()); }

void SelectableText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    QTextCursor all(m_doc);
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(alignment & Qt::AlignHorizontal_Mask);
    // Merging changes only the alignment and leaves the blocks' other formatting as the HTML set
    // it. The mask drops the vertical flags, which layOut() reads from m_alignment instead.
    all.mergeBlockFormat(format);
    changed();
}

void SelectableText::setGround(QColor fill, qreal radius, QMargins padding)
{
    m_fill = fill;
    m_radius = radius;
    m_padding = padding;
    changed();
}

void SelectableText::changed()
{
    // Both size caches must be emptied before updateGeometry(), since the parent layout may then
    // ask for sizes again. A negative m_natural means not measured yet.
    m_heights.clear();
    m_natural = -1;
    updateGeometry();
    update();
}

// A document ends in a paragraph separator that counts as a character: "abc" gives a
// characterCount() of 4 and a length of 3, an empty document 1 and 0.
int SelectableText::length() const { return std::max(0, m_doc->characterCount() - 1); }

// paintEvent() and positionAt() call this with width() first, because heightForWidth() and
// sizeHint() can leave the shared document at another text width. Setting an unchanged width is
// skipped to spare a layout.
QPointF SelectableText::layOut(int width) const
{
    const qreal inner = std::max(1, width - m_padding.left() - m_padding.right());
    if (m_doc->textWidth() != inner)
        m_doc->setTextWidth(inner);
    // Vertically centred text starts halfway down the spare height instead: a widget 40 high with
    // text 20 high gives 10. Text taller than the widget starts at 0, so its beginning stays
    // visible.
    qreal top = m_padding.top();
    if (m_alignment & Qt::AlignVCenter)
        top = std::max<qreal>(0, (height() - m_doc->size().height()) / 2);
    return { qreal(m_padding.left()), top };
}

int SelectableText::positionAt(QPointF pos) const
{
    const QPointF origin = layOut(width());
    const QPointF at = pos - origin;
    // Above or below the text the answer is its start or end whatever the x, so a drag that leaves
    // upwards or downwards takes in the rest; hitTest() would choose by x within the nearest line.
    if (at.y() < 0)
        return 0;
    if (at.y() > m_doc->size().height())
        return length();
    const int hit = m_doc->documentLayout()->hitTest(at, Qt::FuzzyHit);
    return std::clamp(hit, 0, length());
}

void SelectableText::setSelection(int from, int to)
{
    from = std::clamp(from, 0, length());
    to = std::clamp(to, 0, length());
    if (from > to)
        std::swap(from, to);
    // apply() sends the texts their ranges on every drag step, so those whose range stays the same
    // must not repaint.
    if (from == m_selFrom && to == m_selTo)
        return;
    m_selFrom = from;
    m_selTo = to;
    update();
}

QString SelectableText::selectedText() const
{
    if (!hasSelection())
        return {};
    QTextCursor cursor(m_doc);
    cursor.setPosition(m_selFrom);
    cursor.setPosition(m_selTo, QTextCursor::KeepAnchor);
    return selectablePlainText(cursor.selectedText());
}

int SelectableText::heightForWidth(int width) const
{
    for (const auto& [w, h] : std::as_const(m_heights)) {
        if (w == width)
            return h;
    }
    layOut(width);
    // Rounding up keeps the last line from being cut: text 35.2 high with 4 of padding above and
    // below asks for 44.
    const int height = int(std::ceil(m_doc->size().height())) + m_padding.top() + m_padding.bottom();
    if (m_heights.size() >= 4)
        m_heights.removeFirst();
    m_heights.append({ width, height });
    return height;
}

QSize SelectableText::sizeHint() const
{
    if (m_natural < 0) {
        m_doc->setTextWidth(-1);
        m_natural = std::ceil(m_doc->idealWidth());
        // Unwrapped, the text breaks only where it must: as it does at its natural width, so
        // that height needs no layout of its own.
        m_naturalHeight = int(std::ceil(m_doc->size().height())) + m_padding.top() + m_padding.bottom();
    }
    return { int(m_natural) + m_padding.left() + m_padding.right(), m_naturalHeight };
}

QSize SelectableText::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    return { std::min(hint.width(), 40), std::min(hint.height(), fontMetrics().height()) };
}

void SelectableText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_fill) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(*m_fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    const QPointF origin = layOut(width());
    p.translate(origin);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document layout takes its default colour from the Text role, while a label uses
    // WindowText; copying the colour makes the two match.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    if (hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(m_doc);
        selection.cursor.setPosition(m_selFrom);
        selection.cursor.setPosition(m_selTo, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().brush(QPalette::Active, QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::Active, QPalette::HighlightedText));
        context.selections.append(selection);
    }
    m_doc->documentLayout()->draw(&p, context);
}

void SelectableText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_doc->setDefaultFont(font());
        changed();
    }
}

QTextCursor SelectableText::rangeCursor(int from, int to) const
{
    from = std::clamp(from, 0, length());
    // A reversed range collapses to an empty one here, unlike in setSelection(), which swaps its
    // ends: 8 to 3 becomes 8 to 8.
    to = std::clamp(to, from, length());
    QTextCursor cursor(m_doc);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    return cursor;
}

QString SelectableText::selectableText(int from, int to) const { return selectablePlainText(rangeCursor(from, to).selectedText()); }

QString SelectableText::selectableHtml(int from, int to) const { return rangeCursor(from, to).selection().toHtml(); }

void SelectableText::mousePressEvent(QMouseEvent* event)
{
    if (!forwardSelectionPress(this, m_clicks, event, false))
        event->ignore();
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) { forwardSelectionMove(this, event); }

void SelectableText::mouseReleaseEvent(QMouseEvent* event) { forwardSelectionRelease(this, event); }

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!forwardSelectionPress(this, m_clicks, event, true))
        event->ignore();
}

SelectionArea::SelectionArea(QWidget* parent)
    : QWidget(parent)
{
    // Key events arrive only with focus, so a click has to give it; the area stays out of the Tab
    // chain.
    setFocusPolicy(Qt::ClickFocus);
}

std::vector<TextSelectable*> SelectionArea::texts() const
{
    std::vector<TextSelectable*> out = selectableTextsIn(this);
    if (m_byPosition) {
        std::vector<std::pair<QPoint, TextSelectable*>> placed;
        placed.reserve(out.size());
        // Places are mapped into the area's coordinates, so texts with different parents can be
        // compared. The stable sort leaves texts at the same point in tree order.
        for (TextSelectable* t : out)
            placed.push_back({ t->selectableWidget()->mapTo(this, QPoint(0, 0)), t });
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
            return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
        });
        for (std::size_t i = 0; i < placed.size(); ++i)
            out[i] = placed[i].second;
    }
    return out;
}

void SelectionArea::takeOrder()
{
    // Only the widget and text of these entries are used, not their position. The anchor and caret
    // are left alone, so a Shift press can still extend from the earlier anchor.
    m_order.clear();
    for (TextSelectable* t : texts())
        m_order.push_back(endOf(t, 0));
}

int SelectionArea::indexOf(const End& end) const
{
    if (!end.valid())
        return -1;
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        if (m_order[i].valid() && m_order[i].text == end.text)
            return int(i);
    }
    return -1;
}

// Calls each for the live texts in m_order, with an empty range for those outside the selection,
// which is how apply() clears texts that a shrinking drag has left. Nothing is called when the
// anchor or caret is invalid, and the ranges are all empty when either is missing from m_order.
template<typename Each>
void SelectionArea::eachSelected(Each each) const
{
    if (!m_anchor.valid() || !m_caret.valid())
        return;
    int a = indexOf(m_anchor);
    int c = indexOf(m_caret);
    End first = m_anchor, last = m_caret;
    // A backward drag is put in reading order first. With the anchor at 5 in text 3 and the caret
    // at 2 in text 1, text 1 gets 2 to its end, text 2 all of it, and text 3 gets 0 to 5.
    if (a > c || (a == c && m_anchor.pos > m_caret.pos)) {
        std::swap(a, c);
        std::swap(first, last);
    }
    for (int i = 0; i < int(m_order.size()); ++i) {
        if (!m_order[size_t(i)].valid())
            continue;
        TextSelectable* t = m_order[size_t(i)].text;
        if (a < 0 || c < 0 || i < a || i > c) {
            each(t, 0, 0);
            continue;
        }
        each(t, i == a ? first.pos : 0, i == c ? last.pos : t->selectableLength());
    }
}

QStringList SelectionArea::wholeTexts() const
{
    if (!m_all)
        return {};
    std::vector<const VirtualWidgetList*> lists;
    for (const VirtualWidgetList* list : findChildren<VirtualWidgetList*>()) {
        if (list->hasItemTexts())
            lists.push_back(list);
    }
    if (lists.empty())
        return {};
    const auto listOf = [&](const QWidget* w) -> const VirtualWidgetList* {
        for (; w && w != this; w = w->parentWidget()) {
            if (std::find(lists.begin(), lists.end(), w) != lists.end())
                return static_cast<const VirtualWidgetList*>(w);
        }
        return nullptr;
    };
    // A list's rows stand where its first built text stands; those it built are among them.
    QStringList out;
    std::vector<const VirtualWidgetList*> done;
    for (TextSelectable* t : texts()) {
        const VirtualWidgetList* list = listOf(t->selectableWidget());
        if (!list) {
            if (const QString text = t->selectableText(0, t->selectableLength()); !text.isEmpty())
                out.append(text);
        } else if (std::find(done.begin(), done.end(), list) == done.end()) {
            done.push_back(list);
            out.append(list->allItemTexts());
        }
    }
    // A list with no built text was never met above, so its rows go at the end.
    for (const VirtualWidgetList* list : lists) {
        if (std::find(done.begin(), done.end(), list) == done.end())
            out.append(list->allItemTexts());
    }
    return out;
}

bool SelectionArea::hasSelection() const
{
    if (!wholeTexts().isEmpty())
        return true;
    bool any = false;
    eachSelected([&any](TextSelectable*, int from, int to) { any = any || from < to; });
    return any;
}

QString SelectionArea::selectedText() const
{
    if (const QStringList whole = wholeTexts(); !whole.isEmpty())
        return whole.join(u'\n');
    QStringList parts;
    eachSelected([&parts](TextSelectable* t, int from, int to) {
        if (from < to)
            parts.append(t->selectableText(from, to));
    });
    return parts.join(u'\n');
}

QString SelectionArea::selectedHtml() const
{
    QString html;
    if (const QStringList whole = wholeTexts(); !whole.isEmpty()) {
        for (const QString& text : whole)
            html += selectableTextHtml(text);
        return html;
    }
    eachSelected([&html](TextSelectable* t, int from, int to) {
        if (from < to)
            html += u"<div>"_s + t->selectableHtml(from, to) + u"</div>"_s;
    });
    return html;
}

void SelectionArea::copy() const
{
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setText(text);
    data->setHtml(selectedHtml());
    QApplication::clipboard()->setMimeData(data);
}

void SelectionArea::selectAll()
{
    takeOrder();
    m_unit.reset();
    // m_all is set before the early return, so an area whose lists have item texts but no built
    // rows still reports and copies a selection.
    m_all = true;
    if (m_order.empty())
        return;
    m_anchor = m_order.front();
    m_caret = endOf(m_order.back().text, m_order.back().text->selectableLength());
    apply();
}

void SelectionArea::clearSelection()
{
    // Goes over the current texts instead of m_order, so texts built since the press are reset as
    // well.
    for (TextSelectable* t : texts())
        t->setSelectedRange(0, 0);
    m_anchor = {};
    m_caret = {};
    m_unit.reset();
    m_all = false;
}

void SelectionArea::takeFocusFrom(QWidget* pressed)
{
    QWidget* target = this;
    // The loop runs on after a match, so an outer scroll area replaces an inner one. A null
    // pressed skips it and leaves the area as target.
    for (QWidget* w = pressed; w && w != this; w = w->parentWidget()) {
        auto* scroll = qobject_cast<QAbstractScrollArea*>(w);
        if (scroll && (scroll->focusPolicy() & Qt::ClickFocus))
            target = scroll;
    }
    target->setFocus(Qt::MouseFocusReason);
}

bool SelectionArea::selectionPress(TextSelectable* target, QMouseEvent* event, int clicks)
{
    takeFocusFrom(target->selectableWidget());
    const int pos = target->selectablePositionAt(event->position());
    const bool extend = clicks == 1 && (event->modifiers() & Qt::ShiftModifier) && m_anchor.valid();
    takeOrder();
    m_dragging = true;
    m_all = false;
    if (extend) {
        m_caret = endOf(target, pos);
    } else if (clicks >= 2) {
        // Two clicks pick a word and three or more a paragraph. The anchor and caret span the unit
        // at once, and m_unit keeps its bounds for selectionDrag().
        const auto unit = clicks == 2 ? target->selectableWordAt(pos) : target->selectableParagraphAt(pos);
        m_unit = unit;
        m_anchor = endOf(target, unit.first);
        m_caret = endOf(target, unit.second);
    } else {
        m_unit.reset();
        m_anchor = m_caret = endOf(target, pos);
    }
    apply();
    return true;
}

SelectionArea::End SelectionArea::endAt(QPointF globalPos) const
{
    // The text under the point, else the last text (in reading order) that starts above it.
    TextSelectable* below = nullptr;
    TextSelectable* front = nullptr;
    for (const End& end : m_order) {
        if (!end.valid())
            continue;
        TextSelectable* t = end.text;
        front = front ? front : t;
        QWidget* w = t->selectableWidget();
        const QPointF local = w->mapFromGlobal(globalPos);
        if (QRectF(w->rect()).contains(local))
            return endOf(t, t->selectablePositionAt(local));
        if (local.y() >= 0)
            below = t;
    }
    // Here the point lies above all the texts, so the selection reaches back to the start of the
    // first; with no live text the end is invalid.
    if (!below)
        return front ? endOf(front, 0) : End {};
    QWidget* w = below->selectableWidget();
    const QPointF local = w->mapFromGlobal(globalPos);
    // Past its bottom edge the whole text is taken. Beside it the x is clamped to the edge, so a
    // point at x 260 next to a text 200 wide is read as x 200 at the same height.
    if (local.y() >= w->height())
        return endOf(below, below->selectableLength());
    return endOf(below, below->selectablePositionAt(QPointF(std::clamp<qreal>(local.x(), 0, w->width()), local.y())));
}

void SelectionArea::selectionDrag(QPointF globalPos)
{
    if (!m_dragging || !m_anchor.valid())
        return;
    End at = endAt(globalPos);
    if (!at.valid())
        return;
    if (m_unit) {
        // Dragging from a picked word keeps it whole whichever way the drag goes.
        const int here = indexOf(at);
        const int anchor = indexOf(m_anchor);
        // The anchor moves to the far side of the unit. With a word at 4 to 9, a drag back to 2
        // puts the anchor at 9 and selects 2 to 9; a drag on to 12 puts it at 4 and selects 4 to
        // 12.
        const bool before = here < anchor || (here == anchor && at.pos < m_unit->first);
        m_anchor.pos = before ? m_unit->second : m_unit->first;
    }
    m_caret = at;
    apply();
}

void SelectionArea::apply()
{
    eachSelected([](TextSelectable* t, int from, int to) { t->setSelectedRange(from, to); });
}

void SelectionArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press beside the texts starts a selection at the nearest position.
    takeFocusFrom(childAt(event->position().toPoint()));
    takeOrder();
    m_unit.reset();
    m_all = false;
    const End at = endAt(event->globalPosition());
    if ((event->modifiers() & Qt::ShiftModifier) && m_anchor.valid() && at.valid())
        m_caret = at;
    else
        m_anchor = m_caret = at;
    // With no text in the area the end is invalid, and later moves must not count as a drag.
    m_dragging = at.valid();
    apply();
}

void SelectionArea::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        selectionDrag(event->globalPosition());
}

void SelectionArea::mouseReleaseEvent(QMouseEvent*) { selectionRelease(); }

void SelectionArea::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Escape is used up only while something is selected; otherwise it passes on, so that a parent
    // can act on it.
    if (event->key() == Qt::Key_Escape && hasSelection()) {
        clearSelection();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SelectionArea::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once, so the menu's actions run after this handler; the guarded pointer
    // makes them do nothing once the area is gone.
    const QPointer<SelectionArea> self(this);
    standardTextMenu(this, hasSelection(), [self] {
        if (self)
            self->copy();
    }, [self] {
        if (self)
            self->selectAll();
    })->popup(event->globalPos());
}

} // namespace pelican
