/*
 * Turns a text style into a QFont and builds the monospace variant of a style. The font carries
 * family, size, weight and slant; the colour stays in the style for whoever paints.
 */
#include "ui/kit/text_style.h"

#include "ui/kit/theme.h"

#include <algorithm>
#include <cmath>

namespace pelican {

QFont TextStyle::font(qreal scale) const
{
    QFont f;
    f.setFamilies(families.isEmpty() ? theme().type.families : families);
    // Size 14 at scale 1.25 is 17.5 and becomes 18. The floor of 1 matters because Qt rejects
    // pixel sizes of zero or less.
    f.setPixelSize(std::max(1, int(std::lround(size * scale))));
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    f.setItalic(italic);
    // The hint lets Qt pick another fixed-width font when the family is not installed.
    if (families == QStringList { theme().type.monoFamily })
        f.setStyleHint(QFont::Monospace);
    return f;
}

TextStyle mono(QColor color, qreal size, int weight)
{
    TextStyle style;
    style.families = QStringList { theme().type.monoFamily };
    style.size = size;
    style.weight = weight;
    style.color = color;
    style.tabularFigures = true;
    return style;
}

} // namespace pelican
