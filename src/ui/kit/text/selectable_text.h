#pragma once

#include <QPointF>
#include <QString>

#include <utility>
#include <vector>

class QMouseEvent;
class QWidget;

namespace pelican {

/// `text` as rich text that keeps its blanks and line breaks, at line height 1.6, for the
/// selectable text views.
QString selectableTextHtml(const QString& text);

/// `text` as a selection copies it: paragraph and line separators as line breaks, no-break
/// spaces as spaces.
QString selectablePlainText(QString text);

/// A view whose text a selection host selects: positions run from 0 to `selectableLength()`,
/// the host sets the range and reads the text back. Views that paint text (paragraphs, tables,
/// code, rich labels) implement it, so one drag selects across all of them.
class TextSelectable {
public:
    virtual ~TextSelectable() = default;
    virtual QWidget* selectableWidget() = 0;
    /// False for text that is decoration (a list marker): hosts pass over it.
    virtual bool takesSelection() const { return true; }
    virtual int selectableLength() const = 0;
    /// The position nearest to `pos` (widget coordinates).
    virtual int selectablePositionAt(QPointF pos) const = 0;
    /// Paints [from, to) as selected; an empty range clears.
    virtual void setSelectedRange(int from, int to) = 0;
    /// The plain text of [from, to): line breaks as "\n", blanks as spaces.
    virtual QString selectableText(int from, int to) const = 0;
    /// The rich form of [from, to), for targets that take it; the plain text escaped by default.
    virtual QString selectableHtml(int from, int to) const;
    /// The word around `pos` (double click), by the platform's word boundaries.
    virtual std::pair<int, int> selectableWordAt(int pos) const;
    /// The paragraph around `pos` (triple click): between the line breaks around it.
    virtual std::pair<int, int> selectableParagraphAt(int pos) const;
};

/// The word of `text` around `pos` by the platform's word boundaries (a position between two
/// words takes the one after it), and the paragraph around it (between its line breaks).
std::pair<int, int> textWordAt(const QString& text, int pos);
std::pair<int, int> textParagraphAt(const QString& text, int pos);

/// Where a selectable view reports the mouse: the selection area around it, or a list that
/// selects across its rows.
class TextSelectionHost {
public:
    virtual ~TextSelectionHost() = default;
    /// A press (with its click count: 1, 2 for a double, 3 for a triple click) on `target`;
    /// false when the host does not select now (the press goes on to the views below).
    virtual bool selectionPress(TextSelectable* target, QMouseEvent* event, int clicks) = 0;
    virtual void selectionDrag(QPointF globalPos) = 0;
    virtual void selectionRelease() = 0;
};

/// The nearest host above `widget`, or null.
TextSelectionHost* textSelectionHostOf(const QWidget* widget);

/// The selectable views inside `root` that it shows, in tree order.
std::vector<TextSelectable*> selectableTextsIn(const QWidget* root);

/// Counts the clicks of one selectable view: a press soon after a double click on the same spot
/// is a triple click.
class SelectionClicks {
public:
    /// 1 for a press, 2 for a double click, 3 for a press that follows a double click.
    int press(QMouseEvent* event, bool doubleClick);

private:
    quint64 m_doubleAt = 0;
    QPointF m_doublePos;
    bool m_hadDouble = false;
};

/// The forwarding every selectable view does with the mouse. Each returns whether the event was
/// taken (a host is there and the left button acts).
bool forwardSelectionPress(TextSelectable* target, SelectionClicks& clicks, QMouseEvent* event, bool doubleClick);
bool forwardSelectionMove(QWidget* widget, QMouseEvent* event);
bool forwardSelectionRelease(QWidget* widget, QMouseEvent* event);

} // namespace pelican
