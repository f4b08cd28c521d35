#pragma once

#include "model/markdown/mermaid_layout.h"
#include "ui/kit/style/text_style.h"
#include "ui/markdown/mermaid_layout_service.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace pelican {

class ModalRoute;

/// The view of a fenced "mermaid" block: a notice above the source while the fence is open, the
/// source with a notice when the flowchart cannot be drawn, otherwise a card with the drawing,
/// copy-source and expand buttons. The layout runs on the layout service's worker once per
/// source and text size (the source shows, muted, meanwhile); a brightness change only
/// recolours it.
class MermaidBlock : public QWidget {
    Q_OBJECT
public:
    MermaidBlock(
        QString source, bool closed, TextStyle style, QWidget* fallback, QWidget* parent = nullptr);
    ~MermaidBlock() override;

    /// The laid-out flowchart of the last build, or none (pending, laying out or fallback).
    const std::optional<FlowchartViewData>& flowchart() const { return m_flowchart; }
    /// A layout was asked for and has not arrived yet.
    bool isLayingOut() const { return m_ticket != 0; }
    /// How many layouts this block had to wait for (layouts kept by the service not counted).
    int layoutCount() const { return m_layoutCount; }
    /// Builds again (for a theme or text-scale change); lays out only when an input changed.
    void rebuild();
    /// Copies the source and shows a notice where the screen has a place for one.
    void copySource();
    /// The drawing box for a card `width` wide (640 when unbounded): height clamped to 100..520.
    static QSizeF drawingBox(QSizeF flowchart, qreal width);

Q_SIGNALS:
    /// The layout this block waited for arrived and the block shows its drawing or fallback.
    void layoutArrived();

protected:
    void changeEvent(QEvent* event) override;

private:
    void clear();
    void showSource(
        const QString& key, const QString& notice, int spaceAbove, const TextStyle& style);
    void showFallback(bool muted);
    void openFullscreen();
    void cancelLayout();

    QString m_source;
    bool m_closed = false;
    TextStyle m_style;
    QWidget* m_fallback = nullptr;
    std::optional<FlowchartViewData> m_flowchart;
    QPointer<ModalRoute> m_viewer;
    std::optional<MermaidLayoutKey> m_layoutKey;
    // The layout of `m_layoutKey` once it is known: null when it cannot be drawn.
    std::optional<MermaidLayoutResult> m_layout;
    quint64 m_ticket = 0;
    int m_layoutCount = 0;
};

} // namespace pelican
