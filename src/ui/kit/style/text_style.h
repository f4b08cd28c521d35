#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

namespace pelican {

/// A text style: families, size in logical pixels, CSS weight and colour. `tabularFigures`
/// asks for equal-width digits (the "tnum" feature).
struct TextStyle {
    QStringList families;
    qreal size = 13;
    int weight = 400;
    QColor color;
    bool tabularFigures = false;
    qreal lineHeight = 0; // 0: the font's own
    bool italic = false;

    /// The font at `scale` times the size (the ambient text scale).
    QFont font(qreal scale = 1.0) const;
    bool operator==(const TextStyle&) const = default;
};

/// The monospace style with tabular figures, as used by mono titles and counters.
TextStyle mono(QColor color, qreal size, int weight = 400);

/// Whether the ten digits of `font` are drawn at one width.
bool digitsShareWidth(const QFont& font);
/// `font` with equal-width digits: itself when its digits already share a width, else with a
/// family whose digits do put first (Qt 6.4 cannot ask a face for its "tnum" feature). Other
/// characters fall back to the font's own families.
QFont withTabularFigures(QFont font);

} // namespace pelican
