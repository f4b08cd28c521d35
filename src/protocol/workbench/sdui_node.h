#pragma once

#include "core/json.h"
#include "protocol/workbench/sdui_json.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// The repeat clause of a node: each element of the list that `in` yields is bound under `as`.
/// {"as": "row", "in": {"p": ["rows"]}}
struct SduiEach {
    /// Never empty.
    QString as;
    /// The list expression, unchanged (null when absent).
    SduiJson in;
};

struct SduiNode;
using SduiNodePtr = std::shared_ptr<const SduiNode>;

/// One node of a workbench template. The reader never fails; what it cannot read it leaves out.
/// {"w": "text", "a": {"text": {"p": ["title"]}}, "if": {"p": ["show"]}, "c": [...]}
struct SduiNode {
    /// The node type name; never empty.
    QString w;
    /// The attributes (an object); each value is an expression.
    SduiJson a = SduiJson::emptyObject();
    /// Children in order.
    std::vector<SduiNodePtr> c;
    /// Whether the key "if" is present at all (a null condition hides the node).
    bool hasIf = false;
    /// The raw condition expression.
    SduiJson condition;
    std::optional<SduiEach> each;

    /// Reads a node and its children; none when "w" is missing, not text or empty.
    static SduiNodePtr parse(const Json& value);
};

} // namespace pelican
