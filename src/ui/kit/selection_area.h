#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QTextDocument;

namespace pelican {

class SelectionArea;

/// The platform's standard menu of read-only text: Copy (enabled with a selection) and Select
/// All, with their usual shortcuts and Qt's own texts.
QMenu* standardTextMenu(QWidget* parent, bool hasSelection, std::function<void()> copy, std::function<void()> selectAll);

/// Read-only rich text laid out by a text document, as a rich-text label lays it out, whose
/// selection its enclosing `SelectionArea` sets, so one drag selects across many of them.
class SelectableText : public QWidget {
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
    SelectionArea* area() const;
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
    /// Heights by width: nested layouts ask for a few widths each resize step, and each answer
    /// would lay the document out again.
    mutable QList<std::pair<int, int>> m_heights;
    mutable qreal m_natural = -1;
    mutable int m_naturalHeight = 0;
};

/// A container whose `SelectableText` descendants select as one text: a drag from one to
/// another selects everything between them in reading order, Ctrl+C copies and the standard
/// context menu offers Copy and Select All. Texts inside a tap target (which takes the mouse)
/// are selected by drags that start elsewhere.
class SelectionArea : public QWidget {
    Q_OBJECT
public:
    explicit SelectionArea(QWidget* parent = nullptr);

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void copy() const;

    /// The texts of the area in reading order (tree order of the content).
    std::vector<SelectableText*> texts() const;

    // Called by the texts for the mouse.
    void pressAt(SelectableText* text, QPointF pos);
    void dragTo(QPoint globalPos);
    void release() { m_dragging = false; }
    void selectWhole(SelectableText* text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct End {
        QPointer<SelectableText> text;
        int pos = 0;
    };
    End endAt(QPoint globalPos) const;
    void apply();

    std::vector<SelectableText*> m_order;
    End m_anchor;
    End m_caret;
    bool m_dragging = false;
};

} // namespace pelican
