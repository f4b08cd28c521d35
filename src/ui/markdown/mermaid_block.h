#pragma once

#include "model/markdown/mermaid_layout.h"
#include "ui/kit/text_style.h"

#include <QWidget>

#include <optional>

namespace pelican {

/// The view of a fenced "mermaid" block: a notice above the source while the fence is open, the
/// source with a notice when the flowchart cannot be drawn, otherwise a card with the drawing,
/// copy-source and expand buttons. Lays the flowchart out once per source, text size and
/// brightness.
class MermaidBlock : public QWidget {
    Q_OBJECT
public:
    MermaidBlock(
        QString source, bool closed, TextStyle style, QWidget* fallback, QWidget* parent = nullptr);

    /// The laid-out flowchart of the last build, or none (pending or fallback).
    const std::optional<FlowchartViewData>& flowchart() const { return m_flowchart; }
    /// How many times the flowchart was laid out.
    int layoutCount() const { return m_layoutCount; }
    /// Builds again (for a theme or text-scale change); lays out only when an input changed.
    void rebuild();
    /// Copies the source and shows a notice where the screen has a place for one.
    void copySource();
    /// The drawing box for a card `width` wide (640 when unbounded): height clamped to 100..520.
    static QSizeF drawingBox(QSizeF flowchart, qreal width);

protected:
    void changeEvent(QEvent* event) override;

private:
    void clear();
    void showSource(
        const QString& key, const QString& notice, int spaceAbove, const TextStyle& style);
    void openFullscreen();

    QString m_source;
    bool m_closed = false;
    TextStyle m_style;
    QWidget* m_fallback = nullptr;
    std::optional<FlowchartViewData> m_flowchart;
    std::optional<std::tuple<QString, qreal, bool>> m_layoutKey;
    int m_layoutCount = 0;
};

} // namespace pelican
