#pragma once

#include "core/json.h"
#include "core/json_object.h"

#include <string>

namespace pelican::test {

/// An object of `count` members "k0".."k<count-1>" whose values are their numbers, in reverse
/// order when `reversed`.
inline Json numberedObject(int count, bool reversed = false)
{
    Json object = Json::object();
    for (int i = 0; i < count; ++i) {
        const int n = reversed ? count - 1 - i : i;
        object.emplace("k" + std::to_string(n), n);
    }
    return object;
}

} // namespace pelican::test
