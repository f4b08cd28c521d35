/*
 * Splits a menu's items into sections in one pass, keeping their order, and supplies its heading.
 */
#include "state/workbench/sdui_menu_groups.h"

namespace pelican {

std::vector<SduiMenuGroup> sduiMenuGroups(const SduiMenu& menu)
{
    std::vector<SduiMenuGroup> groups;
    for (const auto& item : menu.items) {
        // Sections a, a, b, a give three groups of 2, 1 and 1 items.
        if (groups.empty() || groups.back().section != item.section)
            groups.push_back({ item.section, {} });
        groups.back().items.push_back(item);
    }
    return groups;
}

QString sduiMenuTitle(const SduiMenu& menu)
{
    return menu.title.isEmpty() ? QStringLiteral("筛选") : menu.title;
}

} // namespace pelican
