#pragma once

#include "protocol/workbench/sdui_node.h"
#include "state/workbench/sdui_render_context.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"

#include <QBoxLayout>
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace pelican {

// Small helpers the node builders share.

/// The node's view made tappable by its "on_tap" (no tap: the view itself).
QWidget* sduiTapOf(QWidget* view, const SduiNode& node, const SduiRenderContext& rc,
    std::optional<QString> label = std::nullopt, qreal radius = 10, std::optional<QColor> hover = std::nullopt);
/// A painted text.
SduiTextView* sduiTextOf(const QString& text, SduiTextSpec spec, QWidget* parent);
/// A plain holder with a box layout without margins or spacing.
QWidget* sduiHolder(QWidget* parent, QBoxLayout::Direction direction, QBoxLayout** layout = nullptr);
/// The views stacked and stretched to the width.
QWidget* sduiStacked(const QList<QWidget*>& views, QWidget* parent, qreal gap = 0);
/// A horizontal rule 1 high in `color`, indented `leading` at the start.
QWidget* sduiRule(const QColor& color, qreal leading, qreal trailing, QWidget* parent);

} // namespace pelican
