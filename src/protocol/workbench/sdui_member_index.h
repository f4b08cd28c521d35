#pragma once

#include "core/json.h"

#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace pelican {

/// Member lookup in the objects of one read-only JSON document. JSON objects keep their key
/// order and search it member by member; here an object of `kIndexedSize` members or more is
/// hashed once, on its first lookup, so later lookups in it cost the same whatever its size.
/// Objects are told apart by address: the document must outlive the index and never change.
/// Safe on any thread.
class SduiMemberIndex {
public:
    static constexpr std::size_t kIndexedSize = 16;

    SduiMemberIndex() = default;
    SduiMemberIndex(const SduiMemberIndex&) = delete;
    SduiMemberIndex& operator=(const SduiMemberIndex&) = delete;

    /// The member `key` of `object`; null when `object` is no object or has no such member.
    const Json* find(const Json& object, std::string_view key) const;

    /// How many objects have been hashed so far.
    std::size_t indexedObjects() const;

private:
    using Members = std::unordered_map<std::string_view, const Json*>;

    mutable std::mutex m_mutex;
    mutable std::unordered_map<const Json*, Members> m_objects;
};

} // namespace pelican
