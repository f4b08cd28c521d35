#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace pelican {

/// Colours, font and spacing of a drawn flowchart. Light and dark differ in colours only.
struct MermaidFlowchartStyle {
    QColor background;
    QColor nodeFill;
    QColor nodeBorder;
    QColor nodeText;
    QColor edgeLine;
    QColor edgeLabelText;
    QColor edgeLabelBackground;
    qreal nodeBorderWidth = 1;
    qreal edgeWidth = 1.2;
    QString fontFamily;
    qreal fontSize = 14;
    int nodeWeight = 600;
    qreal nodeRadius = 14;
    qreal nodeSpacing = 52;
    qreal rankSpacing = 56;
    qreal margin = 64;

    /// The font of node labels.
    QFont nodeFont() const;
    /// The font of edge labels.
    QFont edgeLabelFont() const;
    bool operator==(const MermaidFlowchartStyle&) const = default;
};

/// The flowchart style for a base text style (family, size or none for 14) on a light or dark
/// surface.
MermaidFlowchartStyle mermaidFlowchartStyle(
    const QString& fontFamily, std::optional<qreal> fontSize, bool dark);

} // namespace pelican
