#pragma once

#include "core/json.h"
#include "protocol/workbench/sdui_action_input.h"
#include "protocol/workbench/sdui_json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One named action of a workbench page (a member of the page's "actions").
/// {"kind": "http", "method": "post", "path": "/api/wf/orders/7/approve", "confirm": "确认通过？",
///  "success": "已通过", "then": "refresh"}
struct SduiAction {
    /// "http", "submit", "open" or one this client does not know.
    QString kind = QStringLiteral("http");
    /// Upper case.
    QString method = QStringLiteral("POST");
    QString path;
    /// The request body (an object).
    SduiJson body = SduiJson::emptyObject();
    std::vector<SduiActionInput> inputs;
    /// The form id a "submit" sends.
    QString form = QStringLiteral("main");
    /// Off only when the document says false.
    bool validate = true;
    /// The confirmation text; none unless it is non-empty text.
    std::optional<QString> confirm;
    /// "confirm": false — run without asking.
    bool noConfirm = false;
    std::optional<QString> success;
    /// The follow-up, unchanged.
    SduiJson then;
    /// The page expression of an "open" action, unchanged.
    SduiJson open;
    std::optional<QString> nav;
    std::optional<QString> label;
    /// Texts of the input sheet and the confirmation (an object).
    SduiJson sheet = SduiJson::emptyObject();

    /// None for a value that is not an object.
    static std::optional<SduiAction> parse(const Json& value);
};

} // namespace pelican
