/*
 * Turns a TextStyle into a QFont built from installed families and weights, and finds fonts whose
 * digits share one width. TextStyle::font() passes its result through withTabularFigures() when
 * tabular figures are asked for, and that relies on the cached measurement in digitsShareWidth().
 */
#include "ui/kit/style/text_style.h"

#include "ui/kit/style/font_families.h"
#include "ui/kit/style/theme.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace pelican {

QFont TextStyle::font(qreal scale) const
{
    QFont f;
    const QStringList present = installedFontFamilies(families.isEmpty() ? theme().type.families : families);
    f.setFamilies(present);
    // QFont needs a pixel size above zero, hence the floor of 1. Size 13 at scale 1.1 is 14.3 and
    // becomes 14.
    f.setPixelSize(std::max(1, int(std::lround(size * scale))));
    const int asked = std::clamp(weight, 100, 900);
    // installedFontWeight() looks at upright faces alone, so an italic style keeps the weight
    // asked for.
    f.setWeight(QFont::Weight(italic ? asked : installedFontWeight(present.first(), asked)));
    f.setItalic(italic);
    if (families == QStringList { theme().type.monoFamily })
        f.setStyleHint(QFont::Monospace);
    return tabularFigures ? withTabularFigures(std::move(f)) : f;
}

bool digitsShareWidth(const QFont& font)
{
    // Asked on every paint of a number: one measurement per font.
    static QHash<QString, bool> known;
    const QString key = font.key();
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    const QFontMetricsF metrics(font);
    const qreal one = metrics.horizontalAdvance(QLatin1Char('1'));
    bool even = true;
    // The loop stops at the first digit whose advance differs from that of '1'.
    for (char digit = '0'; digit <= '9' && even; ++digit)
        even = qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), one);
    // Bounds the cache: past 512 fonts it starts afresh, at the cost of measuring again.
    if (known.size() > 512)
        known.clear();
    known.insert(key, even);
    return even;
}

QFont withTabularFigures(QFont font)
{
    if (digitsShareWidth(font))
        return font;
    static const QStringList evenDigitFamilies { QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"),
        QStringLiteral("Liberation Sans") };
    for (const QString& family : evenDigitFamilies) {
        if (!fontFamilyInstalled(family))
            continue;
        QFont candidate = font;
        candidate.setFamilies(QStringList { family } + font.families());
        // Font matching may substitute another family, so the resolved name is checked before its
        // digits are measured.
        if (QFontInfo(candidate).family() == family && digitsShareWidth(candidate))
            return candidate;
    }
    return font;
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
