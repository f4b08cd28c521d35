#pragma once

#include "ui/kit/text/selectable_text.h"
#include "ui/scribe/detail/detail_minutes_document.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace pelican {

class SelectionArea;

/// The painted face of a minutes section: every element laid out and painted by this one view,
/// to-do rows with a tap target each over their box. Its selectable texts run one after the
/// other, one line break between two of them.
class MinutesCanvas : public QWidget, public TextSelectable {
    Q_OBJECT
public:
    struct Model;

    MinutesCanvas(std::shared_ptr<DetailMinutesDocument> document, bool todo, QWidget* parent = nullptr);
    ~MinutesCanvas() override;

    const QStringList& drawnTexts() const;
    /// The selectable texts and where each lies at the current width.
    int textCount() const;
    QRectF textRect(int text) const;
    /// Where text `text` starts among the selectable positions.
    int textOffset(int text) const;
    /// How many layouts were computed (each for one width), and how many texts are shaped for
    /// painting (only those shown so far).
    int layoutCount() const;
    int shapedCount() const;

    QWidget* selectableWidget() override { return this; }
    int selectableLength() const override;
    int selectablePositionAt(QPointF pos) const override;
    void setSelectedRange(int from, int to) override;
    QString selectableText(int from, int to) const override;
    QString selectableHtml(int from, int to) const override;
    std::pair<int, int> selectableWordAt(int pos) const override;
    std::pair<int, int> selectableParagraphAt(int pos) const override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void placeTouches();

    std::shared_ptr<DetailMinutesDocument> m_document;
    std::unique_ptr<Model> m_model;
    int m_selFrom = 0;
    int m_selTo = 0;
    SelectionClicks m_clicks;
};

/// Draws one section of the minutes (the brief, or the to-do section) as text, boxes and rows,
/// element by element after the minutes' class vocabulary. One painted view lays out and paints
/// every element itself: its texts are measured once, wrapped by arithmetic at each width, the
/// layout kept for the last few widths, and a paint draws only the exposed band. Its texts select
/// as one (drag, double and triple click, Shift+click, Ctrl+A, Ctrl+C as plain and rich text).
/// Nesting is bounded: content deeper than `kMaxDepth` is drawn as plain text, so hostile minutes
/// cannot exhaust the stack. The ticks of to-do rows live in the document.
class DetailMinutesPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxDepth = 24;
    /// At most this many texts and boxes per panel; the rest of a section is left out.
    static constexpr int kMaxViews = 4000;

    DetailMinutesPanel(std::shared_ptr<DetailMinutesDocument> document, bool todo, QWidget* parent = nullptr);
    ~DetailMinutesPanel() override;

    /// Shows another document; its ticks are cleared.
    void setDocument(std::shared_ptr<DetailMinutesDocument> document);
    const std::shared_ptr<DetailMinutesDocument>& document() const { return m_document; }
    /// The plain texts drawn, in order (for the copy of the whole section and tests).
    const QStringList& drawnTexts() const;
    /// The painted view that holds the section (one selectable text for the selection area).
    MinutesCanvas* canvas() const { return m_canvas; }
    SelectionArea* selectionArea() const { return m_area; }

private:
    void rebuild();

    std::shared_ptr<DetailMinutesDocument> m_document;
    bool m_todo;
    SelectionArea* m_area = nullptr;
    MinutesCanvas* m_canvas = nullptr;
};

} // namespace pelican
