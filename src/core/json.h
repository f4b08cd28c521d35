#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pelican {

/// The object type of `Json`, defined in "core/json_object.h".
template <class Key, class T, class IgnoredLess, class Allocator>
class JsonObject;

/// Wire and file JSON: keeps key order, looks keys up by hash and tells `12` from `12.0`. Code
/// that does more than name the type includes "core/json_object.h".
using Json = nlohmann::basic_json<JsonObject>;

} // namespace pelican
