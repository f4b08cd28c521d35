/*
 * Maps a directory hit with varying key names onto one id, name and second line. Each part is
 * taken from the first listed key that holds a text, so the order of the key lists is the
 * priority.
 */
#include "protocol/workbench/sdui_directory_entry.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

#include <initializer_list>
#include <string_view>

namespace pelican {

namespace {

std::optional<QString> firstText(const Json& map, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys) {
        if (auto text = sduiStringField(map, key))
            return text;
    }
    return std::nullopt;
}

} // namespace

std::optional<SduiDirectoryEntry> SduiDirectoryEntry::fromJson(const Json& value)
{
    const Json& map = sduiAsMap(value);
    // An empty text still counts as found: it ends the search for an id.
    const auto id = firstText(map, { "id", "staff_id", "dept_id", "customer_id", "value" });
    if (!id || id->isEmpty())
        return std::nullopt;
    // Only a missing name falls back to the id; an empty "name" is kept and also stops "label"
    // from being tried.
    return SduiDirectoryEntry {
        *id,
        firstText(map, { "name", "label" }).value_or(*id),
        firstText(map, { "sub", "dep_name", "desc" }),
    };
}

} // namespace pelican
