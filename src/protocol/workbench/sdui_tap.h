#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

struct SduiMenu;

/// What a tap on a node does: a menu, a workbench page, a web link, a native screen or a named
/// action of the page. {"act": "approve"}, {"open": "order/detail?id=7", "nav": "replace"},
/// {"url": "https://…", "app_key": "crm"}, {"native": "scribe"}, {"menu": {...}}
struct SduiTap {
    std::optional<QString> act;
    std::optional<QString> open;
    std::optional<QString> url;
    std::optional<QString> native;
    std::optional<QString> appKey;
    std::optional<QString> nav;
    std::shared_ptr<const SduiMenu> menu;

    /// No menu and none of act, open, url, native with text.
    bool isEmpty() const;
    /// "nav" is "replace".
    bool replace() const;

    /// None for a value that is not an object and for an empty tap.
    static std::optional<SduiTap> fromValue(const Json& value);
};

/// One entry of a tap's pop-up menu; the label is never empty.
struct SduiMenuItem {
    QString label;
    bool on = false;
    SduiTap tap;
    QString section;
};

/// A tap's pop-up menu; never without items.
/// {"title": "更多", "items": [{"label": "转交", "tap": {"act": "transfer"}, "section": "处理"}]}
struct SduiMenu {
    QString title;
    std::vector<SduiMenuItem> items;

    /// None for a value that is not an object or a menu whose items are all unreadable.
    static std::optional<SduiMenu> fromValue(const Json& value);
};

} // namespace pelican
