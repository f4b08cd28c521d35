#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// A glyph of the Material Icons set: its glyph name and style.
struct SduiMaterialIcon {
    enum class Style { Plain, Rounded, Outlined };

    QString glyph;
    Style style = Style::Plain;

    bool operator==(const SduiMaterialIcon&) const = default;
};

/// The glyph a template's icon name stands for ("check" -> check_circle_outline, plain); none
/// for names outside the workbench's set and for values that are not text.
std::optional<SduiMaterialIcon> sduiMaterialIcon(const Json& name);

} // namespace pelican
