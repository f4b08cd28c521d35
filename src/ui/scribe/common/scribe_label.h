#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QColor>
#include <QLabel>

namespace pelican {

/// Sets the text colour of a label of the Scribe booking and question screens (as a style
/// sheet, so that the style sheets of the surfaces around it do not reset it).
inline void setScribeLabelColor(QLabel* label, const QColor& color)
{
    label->setStyleSheet(QStringLiteral("color:%1").arg(color.name(QColor::HexArgb)));
}

/// A label in the theme's font at `size` and `weight` (scaled like `ref`).
inline QLabel* scribeLabel(const QString& text, qreal size, int weight, const QColor& color, const QWidget* ref)
{
    auto* label = new QLabel(text);
    label->setFont(PaintContext::forWidget(ref).font(size, weight));
    setScribeLabelColor(label, color);
    return label;
}

} // namespace pelican
