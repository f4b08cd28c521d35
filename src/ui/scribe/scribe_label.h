#pragma once

#include "ui/kit/paint_context.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace pelican {

/// Sets the text colour of a label of the Scribe booking and question screens.
inline void setScribeLabelColor(QLabel* label, const QColor& color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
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
