/*
 * Makes separate read-only text widgets select as one text. Each SelectableText draws its own
 * document and selected range but passes left-button mouse input to the nearest SelectionArea
 * above it. The area keeps an anchor and a caret, each a text with a position, and apply() turns
 * the pair into one range per text. It works over m_order, the list of visible texts taken when a
 * press, double click or Select All begins; drags reuse that list.
 */
#include "ui/kit/selection_area.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// QTextCursor::selectedText() separates paragraphs and lines with Unicode separators instead of
// newlines, which would paste badly elsewhere. Non-breaking spaces become ordinary ones too,
// including those in the source text.
QString plainOf(QString text)
{
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::Nbsp, u' ');
    return text;
}

} // namespace

QMenu* standardTextMenu(QWidget* parent, bool hasSelection, std::function<void()> copy, std::function<void()> selectAll)
{
    auto* menu = new QMenu(parent);
    // The menu deletes itself when it closes, so a caller just pops it up and keeps no pointer.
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
    // The size and position arithmetic below counts m_padding alone; the document's default margin
    // would throw it off.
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
    // Alignment is stored in the text blocks, and setHtml() has just replaced them, so it must be
    // applied again.
    setAlignment(m_alignment);
    // The old positions refer to the previous text and could lie beyond the end of the new one.
    m_selFrom = m_selTo = 0;
    changed();
}

QString SelectableText::plainText() const { return plainOf(m_doc->toPlainText()); }

void SelectableText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    QTextCursor all(m_doc);
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    // Blocks take the horizontal part only; layOut() handles vertical centring from m_alignment.
    format.setAlignment(alignment & Qt::AlignHorizontal_Mask);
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

// Must run after anything that affects the layout, such as text, font, alignment or padding.
// Otherwise the cached heights and natural size would keep answering for the old state.
void SelectableText::changed()
{
    m_heights.clear();
    m_natural = -1;
    updateGeometry();
    update();
}

// The document counts a closing paragraph separator: "Hello" has a characterCount() of 6 and a
// length of 5, and an empty document gives 0.
int SelectableText::length() const { return std::max(0, m_doc->characterCount() - 1); }

QPointF SelectableText::layOut(int width) const
{
    // A width of 100 with 8 of padding on either side leaves 84. The floor of 1 matters because a
    // negative text width would turn wrapping off.
    const qreal inner = std::max(1, width - m_padding.left() - m_padding.right());
    // Painting, hit testing and size queries share one document and may leave it at different
    // widths, so each use goes through here first. An unchanged width skips a new layout.
    if (m_doc->textWidth() != inner)
        m_doc->setTextWidth(inner);
    qreal top = m_padding.top();
    // Centring replaces the top padding: a document 16 high in a widget 40 high starts at 12. One
    // taller than the widget starts at 0.
    if (m_alignment & Qt::AlignVCenter)
        top = std::max<qreal>(0, (height() - m_doc->size().height()) / 2);
    return { qreal(m_padding.left()), top };
}

int SelectableText::positionAt(QPointF pos) const
{
    const QPointF origin = layOut(width());
    const QPointF at = pos - origin;
    if (at.y() < 0)
        return 0;
    if (at.y() > m_doc->size().height())
        return length();
    const int hit = m_doc->documentLayout()->hitTest(at, Qt::FuzzyHit);
    // A hit test can answer -1 for no hit, which the clamp turns into 0.
    return std::clamp(hit, 0, length());
}

// Takes the ends in either order and beyond the text: (7, 2) on a text of length 5 becomes 2 to 5.
// An unchanged range returns without a repaint, which matters because apply() calls this on the
// texts for each drag step.
void SelectableText::setSelection(int from, int to)
{
    from = std::clamp(from, 0, length());
    to = std::clamp(to, 0, length());
    if (from > to)
        std::swap(from, to);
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
    return plainOf(cursor.selectedText());
}

int SelectableText::heightForWidth(int width) const
{
    for (const auto& [w, h] : std::as_const(m_heights)) {
        if (w == width)
            return h;
    }
    layOut(width);
    const int height = int(std::ceil(m_doc->size().height())) + m_padding.top() + m_padding.bottom();
    // Keeps the four latest widths and drops the oldest entry first.
    if (m_heights.size() >= 4)
        m_heights.removeFirst();
    m_heights.append({ width, height });
    return height;
}

QSize SelectableText::sizeHint() const
{
    if (m_natural < 0) {
        // A width of -1 lays the text out without wrapping, so idealWidth() is that of its longest
        // line. The document stays unwrapped until the next layOut() call sets a real width.
        m_doc->setTextWidth(-1);
        m_natural = std::ceil(m_doc->idealWidth());
        // Unwrapped, the text breaks only where it must: as it does at its natural width, so
        // that height needs no layout of its own.
        m_naturalHeight = int(std::ceil(m_doc->size().height())) + m_padding.top() + m_padding.bottom();
    }
    return { int(m_natural) + m_padding.left() + m_padding.right(), m_naturalHeight };
}

// Long text reports a minimum 40 wide and one line high; text smaller than that reports its own
// hint.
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
    // The document layout draws with the Text role, while a label on a window uses WindowText, so
    // the colour is carried over.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    if (hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(m_doc);
        selection.cursor.setPosition(m_selFrom);
        selection.cursor.setPosition(m_selTo, QTextCursor::KeepAnchor);
        // The Active group is named explicitly, so the selection keeps its colours while the
        // window is inactive.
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

SelectionArea* SelectableText::area() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* a = qobject_cast<SelectionArea*>(w))
            return a;
    }
    return nullptr;
}

void SelectableText::mousePressEvent(QMouseEvent* event)
{
    SelectionArea* a = area();
    if (!a || event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget, as do presses on a text outside any area.
        event->ignore();
        return;
    }
    a->pressAt(this, event->position());
}

void SelectableText::mouseMoveEvent(QMouseEvent* event)
{
    // The pressed widget keeps receiving moves while the button is down, even over another text.
    // The position is therefore passed in global coordinates, for the area to find the text under
    // it.
    if (SelectionArea* a = area(); a && (event->buttons() & Qt::LeftButton))
        a->dragTo(event->globalPosition().toPoint());
}

void SelectableText::mouseReleaseEvent(QMouseEvent* event)
{
    if (SelectionArea* a = area(); a && event->button() == Qt::LeftButton)
        a->release();
}

// Qt sends this in place of the second press, so pressAt() does not run and m_dragging is still
// false from the first release. Moving the mouse before letting go thus leaves the whole text
// selected.
void SelectableText::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (SelectionArea* a = area(); a && event->button() == Qt::LeftButton)
        a->selectWhole(this);
}

SelectionArea::SelectionArea(QWidget* parent)
    : QWidget(parent)
{
    // Copy and Select All arrive as key events, which need the area to have the focus.
    setFocusPolicy(Qt::ClickFocus);
}

std::vector<SelectableText*> SelectionArea::texts() const
{
    std::vector<SelectableText*> out;
    for (SelectableText* t : findChildren<SelectableText*>()) {
        // Asks whether the text would show if the area did, so hidden texts are left out even
        // before the area itself is shown.
        if (t->isVisibleTo(this))
            out.push_back(t);
    }
    return out;
}

bool SelectionArea::hasSelection() const
{
    for (SelectableText* t : texts()) {
        if (t->hasSelection())
            return true;
    }
    return false;
}

QString SelectionArea::selectedText() const
{
    QStringList parts;
    for (SelectableText* t : texts()) {
        if (t->hasSelection())
            parts.append(t->selectedText());
    }
    return parts.join(u'\n');
}

void SelectionArea::copy() const
{
    const QString text = selectedText();
    // With nothing selected, the clipboard keeps its contents.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void SelectionArea::selectAll()
{
    m_order = texts();
    if (m_order.empty())
        return;
    m_anchor = { m_order.front(), 0 };
    m_caret = { m_order.back(), m_order.back()->length() };
    apply();
}

void SelectionArea::clearSelection()
{
    for (SelectableText* t : texts())
        t->clearSelection();
    // A drag still under way does nothing once its anchor is gone, because dragTo() checks for it.
    m_anchor = {};
    m_caret = {};
}

void SelectionArea::pressAt(SelectableText* text, QPointF pos)
{
    setFocus(Qt::MouseFocusReason);
    m_order = texts();
    m_anchor = { text, text->positionAt(pos) };
    // With both ends equal, apply() produces an empty range and so clears the previous selection
    // in the listed texts.
    m_caret = m_anchor;
    m_dragging = true;
    apply();
}

void SelectionArea::selectWhole(SelectableText* text)
{
    m_order = texts();
    m_anchor = { text, 0 };
    m_caret = { text, text->length() };
    apply();
}

SelectionArea::End SelectionArea::endAt(QPoint globalPos) const
{
    // The text under the point, else the last text (in reading order) that starts above it.
    SelectableText* below = nullptr;
    for (SelectableText* t : m_order) {
        const QPoint local = t->mapFromGlobal(globalPos);
        if (t->rect().contains(local))
            return { t, t->positionAt(local) };
        if (local.y() >= 0)
            below = t;
    }
    // The point lies above the first text, so the selection end is its start; with no texts the
    // end stays null.
    if (!below)
        return m_order.empty() ? End {} : End { m_order.front(), 0 };
    const QPoint local = below->mapFromGlobal(globalPos);
    // With texts at heights 0 to 20 and 30 to 50, a point at 25 has passed the first and not
    // reached the second, so it means the end of the first.
    if (local.y() >= below->height())
        return { below, below->length() };
    // Beside the text, the horizontal position is moved to the nearer edge, which picks the start
    // or end of the line at that height.
    return { below, below->positionAt(QPointF(std::clamp(local.x(), 0, below->width()), local.y())) };
}

void SelectionArea::dragTo(QPoint globalPos)
{
    if (!m_dragging || !m_anchor.text)
        return;
    m_caret = endAt(globalPos);
    apply();
}

void SelectionArea::apply()
{
    const auto indexOf = [this](const End& end) {
        const auto it = std::find(m_order.begin(), m_order.end(), end.text.data());
        // An end whose text was deleted or is not in the list gets -1.
        return it == m_order.end() ? -1 : int(it - m_order.begin());
    };
    int a = indexOf(m_anchor);
    int c = indexOf(m_caret);
    End first = m_anchor, last = m_caret;
    // Dragging backwards puts the caret before the anchor. From text 2 at position 3 back to text
    // 0 at position 5, the swap gives text 0 from 5 to its end, text 1 whole and text 2 from 0 to
    // 3.
    if (a > c || (a == c && m_anchor.pos > m_caret.pos)) {
        std::swap(a, c);
        std::swap(first, last);
    }
    for (int i = 0; i < int(m_order.size()); ++i) {
        SelectableText* t = m_order[size_t(i)];
        // After the swap a is the smaller index, so a negative value means at least one end is
        // missing, and the listed texts are all cleared.
        if (a < 0 || i < a || i > c) {
            t->clearSelection();
            continue;
        }
        t->setSelection(i == a ? first.pos : 0, i == c ? last.pos : t->length());
    }
}

void SelectionArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press beside the texts starts a selection at the nearest position.
    setFocus(Qt::MouseFocusReason);
    m_order = texts();
    m_anchor = endAt(event->globalPosition().toPoint());
    m_caret = m_anchor;
    // In an area without visible texts the anchor is null, and no drag starts.
    m_dragging = bool(m_anchor.text);
    apply();
}

void SelectionArea::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->globalPosition().toPoint());
}

void SelectionArea::mouseReleaseEvent(QMouseEvent*) { release(); }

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
    // Other keys go to the base class, which lets parent widgets handle them.
    QWidget::keyPressEvent(event);
}

void SelectionArea::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once and the callbacks run later, so they check that the area still
    // exists.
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
