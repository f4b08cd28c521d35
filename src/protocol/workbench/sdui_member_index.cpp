/*
 * Finds a member in one of two ways: a small object is scanned in place without the lock, a larger
 * one gets a hash table under the mutex. The tables hold views of the keys and pointers to the
 * values inside the document, so no JSON is copied.
 */
#include "protocol/workbench/sdui_member_index.h"

#include "core/json_object.h"

#include <string>

namespace pelican {

const Json* SduiMemberIndex::find(const Json& object, std::string_view key) const
{
    if (!object.is_object())
        return nullptr;
    if (object.size() < kIndexedSize) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == key)
                return &*it;
        }
        return nullptr;
    }
    const std::lock_guard lock(m_mutex);
    // An object seen before keeps its table; `added` is true on the first lookup alone.
    auto [members, added] = m_objects.try_emplace(&object);
    if (added) {
        members->second.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it)
            members->second.try_emplace(std::string_view(it.key()), &*it);
    }
    const auto found = members->second.find(key);
    return found == members->second.end() ? nullptr : found->second;
}

std::size_t SduiMemberIndex::indexedObjects() const
{
    const std::lock_guard lock(m_mutex);
    return m_objects.size();
}

} // namespace pelican
