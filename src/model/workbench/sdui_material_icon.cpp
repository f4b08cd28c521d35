/*
 * Resolves a template's icon name to a Material glyph and style. The constant rows are loaded into
 * a hash on the first lookup of a text value, and later lookups read that same hash. Several names
 * may share a glyph, as "group" and "people" do. A glyph's own name is found only when it has a
 * row itself: "groups" gives nothing.
 */
#include "model/workbench/sdui_material_icon.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

#include <QHash>

namespace pelican {

namespace {

using Style = SduiMaterialIcon::Style;

// The rows are filled by position, and name and glyph have the same type, so swapping the two
// would still compile. Both are read as Latin-1.
struct Row {
    const char* name;
    const char* glyph;
    Style style;
};

// Template icon names and the glyphs they stand for.
constexpr Row kIcons[] = {
    { "check", "check_circle_outline", Style::Plain },
    { "check_circle", "check_circle_outline", Style::Plain },
    { "close", "close", Style::Rounded },
    { "info", "info_outline", Style::Plain },
    { "warning", "warning_amber", Style::Rounded },
    { "error", "error_outline", Style::Plain },
    { "schedule", "schedule", Style::Rounded },
    { "time", "schedule", Style::Rounded },
    { "person", "person_outline", Style::Rounded },
    { "group", "groups", Style::Outlined },
    { "people", "groups", Style::Outlined },
    { "apps", "grid_view", Style::Rounded },
    { "grid", "grid_view", Style::Rounded },
    { "search", "search", Style::Rounded },
    { "refresh", "refresh", Style::Rounded },
    { "filter", "filter_list", Style::Rounded },
    { "expand_more", "expand_more", Style::Rounded },
    { "arrow_forward", "arrow_forward", Style::Rounded },
    { "chevron_right", "chevron_right", Style::Rounded },
    { "chat", "chat_bubble_outline", Style::Rounded },
    { "chat_bubble_outline", "chat_bubble_outline", Style::Rounded },
    { "comment", "chat_bubble_outline", Style::Rounded },
    { "plus", "add", Style::Rounded },
    { "add", "add", Style::Rounded },
    { "upload", "file_upload", Style::Outlined },
    { "image", "image", Style::Outlined },
    { "arrow_back", "arrow_back", Style::Rounded },
    { "attachment", "attach_file", Style::Rounded },
    { "attach_file", "attach_file", Style::Rounded },
    { "description", "description", Style::Outlined },
    { "file", "description", Style::Outlined },
    { "inbox", "inbox", Style::Outlined },
    { "send", "send", Style::Rounded },
    { "star", "star_border", Style::Rounded },
    { "settings", "settings", Style::Outlined },
    { "link", "link", Style::Rounded },
    { "calendar", "event", Style::Outlined },
    { "event", "event", Style::Outlined },
    { "money", "payments", Style::Outlined },
    { "payments", "payments", Style::Outlined },
    { "chart", "insights", Style::Rounded },
    { "insights", "insights", Style::Rounded },
    { "done_all", "done_all", Style::Rounded },
    { "edit", "edit", Style::Outlined },
    { "delete", "delete_outline", Style::Rounded },
    { "fact_check", "fact_check", Style::Outlined },
};

// The initialiser of a function-local static runs once, even when several threads make the first
// call together. The hash is not changed afterwards, so references and iterators into it stay
// valid.
const QHash<QString, SduiMaterialIcon>& table()
{
    static const QHash<QString, SduiMaterialIcon> icons = [] {
        QHash<QString, SduiMaterialIcon> out;
        // `insert` replaces the value of an existing key, so if a name were listed twice, the
        // later row would win.
        for (const auto& row : kIcons)
            out.insert(QString::fromLatin1(row.name), { QString::fromLatin1(row.glyph), row.style });
        return out;
    }();
    return icons;
}

} // namespace

std::optional<SduiMaterialIcon> sduiMaterialIcon(const Json& name)
{
    if (!name.is_string())
        return std::nullopt;
    // The text is neither trimmed nor case-folded here, and the keys are lower case, so "Check"
    // finds nothing.
    const auto it = table().constFind(sduiStringify(name));
    if (it == table().constEnd())
        return std::nullopt;
    return it.value();
}

} // namespace pelican
