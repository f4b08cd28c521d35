#pragma once

#include "ui/kit/text/selectable_text.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QTextCursor;
class QTextDocument;

namespace pelican {

class SelectionArea;
class VirtualWidgetList;

/// The platform's standard menu of read-only text: Copy (enabled with a selection) and Select
/// All, with their usual shortcuts and Qt's own texts.
QMenu* standardTextMenu(QWidget* parent, bool hasSelection, std::function<void()> copy, std::function<void()> selectAll);

/// Read-only rich text laid out by a text document, as a rich-text label lays it out, whose
/// selection its enclosing `SelectionArea` sets, so one drag selects across many of them.
class SelectableText : public QWidget, public TextSelectable {
    Q_OBJECT
public:
    explicit SelectableText(QWidget* parent = nullptr);
    ~SelectableText() override;

    void setHtml(const QString& html);
    const QString& html() const { return m_html; }
    QString plainText() const;
    void setAlignment(Qt::Alignment alignment);
    /// A rounded ground behind the text, the text inset by `padding` (chips, badges).
    void setGround(QColor fill, qreal radius, QMargins padding);

    /// Cursor positions run from 0 to `length()`.
    int length() const;
    /// The cursor position nearest to `pos` (widget coordinates).
    int positionAt(QPointF pos) const;
    void setSelection(int from, int to);
    void clearSelection() { setSelection(0, 0); }
    bool hasSelection() const { return m_selFrom != m_selTo; }
    QString selectedText() const;

    QWidget* selectableWidget() override { return this; }
    int selectableLength() const override { return length(); }
    int selectablePositionAt(QPointF pos) const override { return positionAt(pos); }
    void setSelectedRange(int from, int to) override { setSelection(from, to); }
    QString selectableText(int from, int to) const override;
    QString selectableHtml(int from, int to) const override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QTextCursor rangeCursor(int from, int to) const;
    /// The document laid out for a widget `width` wide; where its text starts.
    QPointF layOut(int width) const;
    void changed();

    QTextDocument* m_doc;
    QString m_html;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    std::optional<QColor> m_fill;
    qreal m_radius = 0;
    QMargins m_padding;
    int m_selFrom = 0;
    int m_selTo = 0;
    SelectionClicks m_clicks;
    /// Heights by width: nested layouts ask for a few widths each resize step, and each answer
    /// would lay the document out again.
    mutable QList<std::pair<int, int>> m_heights;
    mutable qreal m_natural = -1;
    mutable int m_naturalHeight = 0;
};

/// A container whose selectable descendants (`TextSelectable`: rich labels, Markdown paragraphs,
/// tables and code) select as one text: a drag from one to another selects everything between
/// them in reading order, a double click a word, a triple click a paragraph, Shift+click extends,
/// Ctrl+A selects all, Ctrl+C copies (plain text, and rich text beside it) and the standard
/// context menu offers Copy and Select All. Texts inside a tap target (which takes the mouse)
/// are selected by drags that start elsewhere.
/// Select All takes in the rows of a `VirtualWidgetList` inside that have no widgets when the
/// list gives its item texts: the copy is then every row's text in reading order.
class SelectionArea : public QWidget, public TextSelectionHost {
    Q_OBJECT
public:
    explicit SelectionArea(QWidget* parent = nullptr);

    bool hasSelection() const;
    /// The selected parts in reading order, one line break between two texts.
    QString selectedText() const;
    QString selectedHtml() const;
    void selectAll();
    void clearSelection();
    void copy() const;
    /// Reading order by place (top to bottom, then left to right) instead of tree order: for
    /// lists whose rows are made out of order.
    void setOrderByPosition(bool byPosition) { m_byPosition = byPosition; }

    /// The texts of the area in reading order.
    std::vector<TextSelectable*> texts() const;

    bool selectionPress(TextSelectable* target, QMouseEvent* event, int clicks) override;
    void selectionDrag(QPointF globalPos) override;
    void selectionRelease() override { m_dragging = false; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    /// The keyboard goes to the outermost scroll area between the pressed widget and the area,
    /// where there is one: its keys (Home, End, the page keys) then scroll it, and those it
    /// leaves (copy, select all, Escape) still reach the area. Else to the area.
    void takeFocusFrom(QWidget* pressed);
    struct End {
        QPointer<QWidget> widget;
        TextSelectable* text = nullptr;
        int pos = 0;
        bool valid() const { return widget && text; }
    };
    End endAt(QPointF globalPos) const;
    End endOf(TextSelectable* text, int pos) const { return { text->selectableWidget(), text, pos }; }
    void apply();
    template<typename Each>
    void eachSelected(Each each) const;

    void takeOrder();
    int indexOf(const End& end) const;
    /// After Select All over lists that give their item texts: every text in reading order, the
    /// lists' rows whether built or not. Empty when the selection is anything else.
    QStringList wholeTexts() const;

    /// The texts at the press, in reading order; one made away since is skipped.
    std::vector<End> m_order;
    End m_anchor;
    End m_caret;
    /// A word or paragraph picked by a double or triple click: a drag from it grows by whole
    /// units, and the first one stays selected.
    std::optional<std::pair<int, int>> m_unit;
    bool m_dragging = false;
    bool m_byPosition = false;
    /// Select All is the selection: copies read the lists' item texts.
    bool m_all = false;
};

} // namespace pelican
