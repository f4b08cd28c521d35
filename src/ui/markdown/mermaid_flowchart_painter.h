#pragma once

#include "model/markdown/mermaid_layout.h"

class QPainter;

namespace pelican {

/// Paints a laid-out flowchart in its own coordinates (0,0 to `size`): background, edges with
/// arrowheads and label boxes, nodes by shape with centred labels in the flowchart's font.
class MermaidFlowchartPainter {
public:
    explicit MermaidFlowchartPainter(const FlowchartViewData& data)
        : m_data(data)
    {
    }

    void paint(QPainter& painter) const;

private:
    void paintNode(QPainter& painter, const MermaidNode& node) const;
    void paintEdge(QPainter& painter, const MermaidEdge& edge) const;

    const FlowchartViewData& m_data;
};

} // namespace pelican
