#pragma once

#include "core/json.h"

#include <cstddef>
#include <vector>

// Template part of the IM reading rules; needs the full JSON header only where it is used.

namespace pelican::im {

bool isObject(const Json& value);
bool isArray(const Json& value);
std::size_t arraySize(const Json& value);
const Json& arrayAt(const Json& value, std::size_t index);

template<typename T, typename Decode>
std::vector<T> decodeList(const Json& value, Decode decode)
{
    std::vector<T> out;
    if (!isArray(value))
        return out;
    const std::size_t n = arraySize(value);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& element = arrayAt(value, i);
        if (isObject(element))
            out.push_back(decode(element));
    }
    return out;
}

} // namespace pelican::im
