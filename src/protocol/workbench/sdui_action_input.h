#pragma once

#include "core/json.h"
#include "protocol/workbench/sdui_json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// A choice of a select input. "a" -> value "a", label "a";
/// {"id": 5, "label": "五"} -> value 5, label "五".
struct SduiOption {
    SduiJson value;
    QString label;

    /// The options of a list; anything else gives none. Never fails.
    static std::vector<SduiOption> listFrom(const Json& value);
};

/// One field of an action's input sheet.
/// {"name": "reason", "label": "原因", "type": "textarea", "required": true, "max_length": 200}
struct SduiActionInput {
    /// Never empty.
    QString name;
    /// The name when the document has none.
    QString label;
    QString type = QStringLiteral("text");
    bool required = false;
    std::optional<QString> placeholder;
    std::vector<SduiOption> options;
    /// None when the key is absent; 0 when it is present but not an integer.
    std::optional<qint64> maxLength;
    QStringList suggestions;
    bool multiple = false;
    std::optional<QString> help;
    std::optional<QString> max;

    /// None when "name" is missing or empty.
    static std::optional<SduiActionInput> parse(const Json& value);
};

} // namespace pelican
