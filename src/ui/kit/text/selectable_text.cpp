/*
 * Turns mouse input on text views into text selections. A press is counted as a single, double or
 * triple click and goes, like later moves and releases, to the nearest host among the view's
 * ancestors. The word and paragraph helpers turn a position into a half-open range over the view's
 * plain text, so the offsets they return fit the view's own positions.
 */
#include "ui/kit/text/selectable_text.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>

namespace pelican {

// Each replacement swaps one character for one, so offsets into the text stay valid.
QString selectablePlainText(QString text)
{
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::Nbsp, u' ');
    return text;
}

QString selectableTextHtml(const QString& text)
{
    return QStringLiteral("<div style=\"line-height:160%; white-space:pre-wrap;\">")
        + text.toHtmlEscaped() + QStringLiteral("</div>");
}

QString TextSelectable::selectableHtml(int from, int to) const
{
    // Escaping comes first; otherwise the inserted `<br>` tags would be escaped too.
    return selectableText(from, to).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

std::pair<int, int> textWordAt(const QString& text, int pos)
{
    pos = std::clamp(pos, 0, int(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(pos);
    int from = pos;
    // A word's start is kept; from elsewhere the search steps back. In "ab cd", 3 gives [3, 5),
    // while 2, the end of "ab", gives [0, 2).
    if (!finder.isAtBoundary() || !(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        const qsizetype before = finder.toPreviousBoundary();
        from = before < 0 ? 0 : int(before);
    }
    finder.setPosition(from);
    const qsizetype after = finder.toNextBoundary();
    const int to = after < 0 ? int(text.size()) : int(after);
    return { from, std::max(from, to) };
}

std::pair<int, int> textParagraphAt(const QString& text, int pos)
{
    pos = std::clamp(pos, 0, int(text.size()));
    // At 0 the search is skipped, since a start index of -1 would mean the last character. In
    // "ab\ncd", 2 gives [0, 2) and 3 gives [3, 5).
    const qsizetype start = pos == 0 ? -1 : text.lastIndexOf(u'\n', pos - 1);
    const qsizetype end = text.indexOf(u'\n', pos);
    return { int(start + 1), int(end < 0 ? text.size() : end) };
}

std::pair<int, int> TextSelectable::selectableWordAt(int pos) const
{
    return textWordAt(selectableText(0, selectableLength()), pos);
}

std::pair<int, int> TextSelectable::selectableParagraphAt(int pos) const
{
    return textParagraphAt(selectableText(0, selectableLength()), pos);
}

TextSelectionHost* textSelectionHostOf(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<TextSelectionHost*>(w))
            return host;
    }
    return nullptr;
}

std::vector<TextSelectable*> selectableTextsIn(const QWidget* root)
{
    std::vector<TextSelectable*> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to `root`, so a hidden `root` still yields its views.
        if (auto* t = dynamic_cast<TextSelectable*>(w); t && t->takesSelection() && w->isVisibleTo(root))
            out.push_back(t);
    }
    return out;
}

int SelectionClicks::press(QMouseEvent* event, bool doubleClick)
{
    if (doubleClick) {
        m_hadDouble = true;
        m_doubleAt = event->timestamp();
        m_doublePos = event->position();
        return 2;
    }
    const bool triple = m_hadDouble
        && event->timestamp() - m_doubleAt <= quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval())
        && (event->position() - m_doublePos).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance();
    // Cleared on every plain press, so a fourth quick press counts as 1 again.
    m_hadDouble = false;
    return triple ? 3 : 1;
}

bool forwardSelectionPress(TextSelectable* target, SelectionClicks& clicks, QMouseEvent* event, bool doubleClick)
{
    if (event->button() != Qt::LeftButton)
        return false;
    TextSelectionHost* host = textSelectionHostOf(target->selectableWidget());
    if (!host)
        return false;
    // The click is counted even if the host then declines the press.
    if (!host->selectionPress(target, event, clicks.press(event, doubleClick)))
        return false;
    event->accept();
    return true;
}

bool forwardSelectionMove(QWidget* widget, QMouseEvent* event)
{
    // Move events carry no `button()`, so the held `buttons()` are tested.
    if (!(event->buttons() & Qt::LeftButton))
        return false;
    TextSelectionHost* host = textSelectionHostOf(widget);
    if (!host)
        return false;
    host->selectionDrag(event->globalPosition());
    return true;
}

bool forwardSelectionRelease(QWidget* widget, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    TextSelectionHost* host = textSelectionHostOf(widget);
    if (!host)
        return false;
    host->selectionRelease();
    return true;
}

} // namespace pelican
