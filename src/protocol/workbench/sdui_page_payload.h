#pragma once

#include "core/json.h"
#include "protocol/workbench/sdui_action.h"
#include "protocol/workbench/sdui_json.h"
#include "protocol/workbench/sdui_node.h"

#include <QString>

#include <map>
#include <optional>

namespace pelican {

/// One workbench page as the server sends it. The reader never fails: every key has a default.
/// {"v": 1, "page_id": "order/detail?id=7", "title": "订单详情",
///  "template": {"hash": "t-91ac", "root": {"w": "column", "c": [...]}},
///  "data": {"order": {...}}, "actions": {"approve": {...}}, "refresh": {"interval": 30}}
/// A default-constructed payload is the empty page a host holds before its first load.
struct SduiPagePayload {
    /// Stored, not interpreted.
    qint64 version = 1;
    QString pageId;
    QString title;
    std::optional<QString> templateHash;
    SduiNodePtr root;
    /// The page's data (an object).
    SduiJson data = SduiJson::emptyObject();
    /// The actions by name; members that are no action are left out.
    std::map<QString, SduiAction> actions;
    /// Seconds between polls; 0 for none.
    qint64 refreshInterval = 0;

    static SduiPagePayload parse(const Json& value);

    /// The action of that name, or null.
    const SduiAction* action(const QString& name) const;

    SduiPagePayload withRoot(SduiNodePtr root) const;
    SduiPagePayload withData(Json data) const;
    /// For the workbench home ("wb.home") only: adds the extra activity cards (a list of
    /// objects) whose tap names an app of the page, sorted with the page's own by "at", newest
    /// first. Other pages come back unchanged.
    SduiPagePayload withHomeActivities(const Json& extra) const;
};

} // namespace pelican
