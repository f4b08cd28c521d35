#pragma once

#include "core/json.h"
#include "model/workbench/sdui_palette.h"

#include <QColor>
#include <QMarginsF>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

namespace pelican {

// The style words of workbench templates turned into concrete styles. Every reader is total:
// a value of the wrong kind counts as no word.

/// A palette token ("$primary") or a hex colour ("#abc", "#aabbcc", "#aabbccdd" with alpha
/// last); `fallback` for anything else, for empty text and for unknown tokens.
std::optional<QColor> sduiColor(
    const Json& value, const SduiPalette& palette, std::optional<QColor> fallback = std::nullopt);
/// "#" followed by 3, 6 or 8 hex digits (RGB doubled, RRGGBB opaque, RRGGBBAA), after trimming.
std::optional<QColor> sduiParseHexColor(const QString& text);

/// The colours of a tone such as "danger".
struct SduiToneColors {
    QColor foreground;
    QColor background;
    QColor border;
};

/// "info", "success", "warning", "danger", "primary"; "neutral" for anything else.
SduiToneColors sduiTone(const Json& tone, const SduiPalette& palette);

/// A number on all sides, or a list of 1, 2 ([vertical, horizontal]) or 4 ([top, right, bottom,
/// left]) numbers; `fallback` otherwise.
QMarginsF sduiInsets(const Json& value, QMarginsF fallback);

/// One box shadow.
struct SduiShadow {
    QColor color;
    QPointF offset;
    double blur = 0;

    bool operator==(const SduiShadow&) const = default;
};

/// "sm" or "md" in the palette's or the tint's colour; no shadow for anything else.
std::vector<SduiShadow> sduiShadow(
    const Json& value, const SduiPalette& palette, std::optional<QColor> tint = std::nullopt);
/// The shadow of cards.
std::vector<SduiShadow> sduiCardShadow(const SduiPalette& palette);

/// A two-stop linear gradient between alignment points, where x grows to the right, y
/// downward, and -1 and 1 are the box's edges.
struct SduiGradient {
    QPointF begin;
    QPointF end;
    QColor from;
    QColor to;
};

/// "from,to[,angle in degrees]" (0° runs left to right, 90° top to bottom); none otherwise.
std::optional<SduiGradient> sduiGradient(const Json& value, const SduiPalette& palette);

/// Where free space goes along a row or column.
enum class SduiMainAxis { Start, Center, End, Between };
/// How children sit across a row or column.
enum class SduiCrossAxis { Start, Center, End, Stretch };
/// How an image fills its box.
enum class SduiBoxFit { Cover, Contain };

/// "topRight", "center", "bottomLeft", "bottomRight"; top start otherwise. Start and end follow
/// the reading direction.
Qt::Alignment sduiStackAlignment(const Json& value);
/// "start", "center", "end", "stretch"; `fallback` otherwise.
SduiCrossAxis sduiCrossAxis(const Json& value, SduiCrossAxis fallback);
/// "center", "end", "between"; start otherwise.
SduiMainAxis sduiMainAxis(const Json& value);
/// "contain"; cover otherwise.
SduiBoxFit sduiBoxFit(const Json& value);
/// "center", "end"; start otherwise (horizontal alignment only).
Qt::Alignment sduiTextAlign(const Json& value);
/// The texts "500", "600", "700"; 400 otherwise (numbers included).
int sduiFontWeight(const Json& value);

} // namespace pelican
