/*
 * Turns template JSON into a tree of shared, read-only nodes by recursion from `parse` at depth 0.
 * A node is built before its children, and a child that cannot be read is skipped while its
 * siblings stay.
 */
#include "protocol/workbench/sdui_node.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

namespace pelican {

namespace {

SduiNodePtr parseAt(const Json& value, int depth)
{
    const Json& map = sduiAsMap(value);
    const auto w = sduiStringField(map, "w");
    // Without a type name the whole subtree goes: its children are never looked at.
    if (!w || w->isEmpty())
        return nullptr;
    auto node = std::make_shared<SduiNode>();
    node->w = *w;
    node->a = SduiJson(sduiAsMap(sduiMember(map, "a")));
    // Each level of nodes is two levels of JSON; a decoded document never gets this deep.
    if (depth < kSduiMaxJsonDepth) {
        for (const Json& child : sduiAsList(sduiMember(map, "c"))) {
            if (auto parsed = parseAt(child, depth + 1))
                node->c.push_back(std::move(parsed));
        }
    }
    // `sduiMember` would give null both for a missing key and for {"if": null}, so the key is
    // looked up directly.
    if (const auto it = map.find("if"); it != map.end()) {
        node->hasIf = true;
        node->condition = SduiJson(*it);
    }
    const Json& each = sduiMember(map, "each");
    if (each.is_object()) {
        const auto as = sduiStringField(each, "as");
        // A clause without a usable name leaves `each` unset; the node itself stays.
        if (as && !as->isEmpty())
            node->each = SduiEach { *as, SduiJson(sduiMember(each, "in")) };
    }
    return node;
}

} // namespace

SduiNodePtr SduiNode::parse(const Json& value) { return parseAt(value, 0); }

} // namespace pelican
