#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pelican {

/// Wire and file JSON: keeps key order and tells `12` from `12.0`.
using Json = nlohmann::ordered_json;

} // namespace pelican
