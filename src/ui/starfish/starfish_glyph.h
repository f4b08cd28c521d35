#pragma once

#include <QColor>
#include <QPointF>

class QPainter;

namespace pelican {

/// The small symbols that float beside the pet, drawn as our own paths so no icon font is needed.
enum class StarfishGlyph { Sparkle, Question, Anger, Note, Pen, PaperPlane, Envelope, ArrowUp, Bell, Exclamation, Power };

/// Draws `glyph` centred on `centre` in a square of side `size`, like an icon font glyph of that size.
void paintStarfishGlyph(QPainter& p, StarfishGlyph glyph, QPointF centre, double size, const QColor& color);

} // namespace pelican
