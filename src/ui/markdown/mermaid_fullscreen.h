#pragma once

#include "model/markdown/mermaid_layout.h"

#include <QTransform>
#include <QWidget>

#include <optional>

namespace pelican {

class ModalRoute;

/// The full-screen flowchart viewer: "关闭", title "流程图", zoom out (0.8), zoom in (1.25) and
/// fit actions, and a canvas that pans by dragging and zooms by wheel between half the fit scale
/// (at most 0.1) and 6. Refits whenever the viewport size changes.
class MermaidFullscreen : public QWidget {
    Q_OBJECT
public:
    MermaidFullscreen(FlowchartViewData data, QWidget* parent = nullptr);

    /// Opens the viewer as a dialog page covering `context`'s window; Escape and "关闭" close it.
    static ModalRoute* open(QWidget* context, FlowchartViewData data);

    const QTransform& transform() const { return m_transform; }
    qreal fitScale() const { return m_fitScale; }
    qreal minimumScale() const { return std::min(m_fitScale / 2, 0.1); }
    static constexpr qreal kMaximumScale = 6;

    /// Centres the whole flowchart in `viewport` at the fit scale (at most 1).
    void fit(QSizeF viewport);
    /// Scales by `factor` (clamped) around the viewport's centre; nothing before the first fit.
    void zoom(qreal factor);
    /// Moves the drawing by `delta` viewport pixels.
    void pan(QPointF delta);
    /// The viewport size of the last layout, or none.
    std::optional<QSizeF> viewport() const { return m_viewport; }

    /// The viewport size changed: store it and refit.
    void viewportResized(QSizeF size);

private:
    FlowchartViewData m_data;
    QTransform m_transform;
    std::optional<QSizeF> m_viewport;
    qreal m_fitScale = 1;
};

} // namespace pelican
