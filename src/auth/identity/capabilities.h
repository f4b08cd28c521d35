#pragma once

#include "core/json.h"

namespace pelican {

/// What the signed-in identity may use. Sample: {"im": true, "compass": false}
struct Capabilities {
    /// The IM feature is available.
    bool im = false;
    /// The agent-hub features are available (requires a team identity).
    bool compass = false;

    /// Lenient: a flag is true only when its value is exactly JSON `true`.
    static Capabilities fromJson(const Json& json);
    /// {"im": bool, "compass": bool}
    Json toJson() const;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

} // namespace pelican
