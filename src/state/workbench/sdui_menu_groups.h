#pragma once

#include "protocol/workbench/sdui_tap.h"

#include <QString>

#include <vector>

namespace pelican {

/// A run of consecutive menu items of one section.
struct SduiMenuGroup {
    QString section;
    std::vector<SduiMenuItem> items;
};

/// The groups of a menu sheet: an item joins the group of the item before it when their
/// sections are equal, else starts a new one (a section that comes back starts another group).
std::vector<SduiMenuGroup> sduiMenuGroups(const SduiMenu& menu);

/// The menu's title, else "筛选".
QString sduiMenuTitle(const SduiMenu& menu);

} // namespace pelican
