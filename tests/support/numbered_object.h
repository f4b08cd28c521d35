#pragma once

#include "core/json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace pelican::test {

/// An object of `count` members "k0".."k<count-1>" whose values are their numbers, in reverse
/// order when `reversed`. Members are appended as to a list: inserting by key would search
/// the members each time.
inline Json numberedObject(int count, bool reversed = false)
{
    Json object = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    for (int i = 0; i < count; ++i) {
        const int n = reversed ? count - 1 - i : i;
        members.emplace_back("k" + std::to_string(n), n);
    }
    return object;
}

} // namespace pelican::test
