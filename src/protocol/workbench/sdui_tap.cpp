/*
 * Reads taps and their pop-up menus, which nest: a tap may hold a menu and each menu item holds a
 * tap, so `tapAt` and `menuAt` call each other. Emptiness travels upward: an item without a usable
 * tap is dropped, a menu without items is none, and a tap left with nothing to do is none as well.
 */
#include "protocol/workbench/sdui_tap.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

namespace pelican {

namespace {

std::optional<SduiMenu> menuAt(const Json& value, int depth);

bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

std::optional<SduiTap> tapAt(const Json& value, int depth)
{
    if (!value.is_object())
        return std::nullopt;
    SduiTap tap;
    tap.act = sduiStringField(value, "act");
    tap.open = sduiStringField(value, "open");
    tap.url = sduiStringField(value, "url");
    tap.native = sduiStringField(value, "native");
    tap.appKey = sduiStringField(value, "app_key");
    tap.nav = sduiStringField(value, "nav");
    // A menu inside a menu item's tap: bounded like any nesting of the document.
    if (depth < kSduiMaxJsonDepth) {
        if (auto menu = menuAt(sduiMember(value, "menu"), depth + 1))
            tap.menu = std::make_shared<const SduiMenu>(std::move(*menu));
    }
    // Checked after the menu is read, since a menu alone is enough to make a tap.
    if (tap.isEmpty())
        return std::nullopt;
    return tap;
}

std::optional<SduiMenu> menuAt(const Json& value, int depth)
{
    if (!value.is_object())
        return std::nullopt;
    SduiMenu menu;
    menu.title = sduiStringField(value, "title").value_or(QString());
    // {"items": [{"label": "A"}]} yields no menu: its one item has no tap.
    for (const Json& element : sduiAsList(sduiMember(value, "items"))) {
        const Json& item = sduiAsMap(element);
        const auto label = sduiStringField(item, "label");
        if (!label || label->isEmpty())
            continue;
        // Tap and menu each add one to the depth, so a nested menu uses up two levels of the
        // limit.
        auto tap = tapAt(sduiMember(item, "tap"), depth + 1);
        if (!tap)
            continue;
        menu.items.push_back({ *label, sduiTrueField(item, "on"), std::move(*tap),
            sduiStringField(item, "section").value_or(QString()) });
    }
    if (menu.items.empty())
        return std::nullopt;
    return menu;
}

} // namespace

bool SduiTap::isEmpty() const
{
    // `appKey` and `nav` do not count, as they name no target: {"nav": "replace"} alone is an
    // empty tap.
    return !hasText(act) && !hasText(open) && !hasText(url) && !hasText(native) && !menu;
}

bool SduiTap::replace() const { return nav && *nav == QLatin1String("replace"); }

std::optional<SduiTap> SduiTap::fromValue(const Json& value) { return tapAt(value, 0); }

std::optional<SduiMenu> SduiMenu::fromValue(const Json& value) { return menuAt(value, 0); }

} // namespace pelican
