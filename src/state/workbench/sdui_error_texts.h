#pragma once

#include "model/workbench/sdui_material_icon.h"
#include "net/workbench/sdui_request_exception.h"

#include <QString>

#include <optional>

namespace pelican {

/// What a workbench page shows when its first load failed, by the failure's kind.
struct SduiErrorTexts {
    SduiMaterialIcon glyph;
    QString title;
    QString description;
    /// None for `Other`.
    std::optional<QString> hint;
    /// Network failures show no detail box.
    bool showsMessage = true;
};

SduiErrorTexts sduiErrorTexts(SduiErrorKind kind);

} // namespace pelican
