/*
 * Turns one loosely typed JSON value into an action item. `fromJson` looks each key up with null
 * as the fallback and hands the criteria to `scribeItemTexts`, which brings text, list, map or
 * single value to one list, taking each entry's text through `scribeItemCriterion`.
 */
#include "scribe/scribe_action_item.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "scribe/scribe_readers.h"

namespace pelican {

namespace {

/// Criteria texts are small; a larger value is not decoded.
constexpr qsizetype kScribeItemMaxCriteriaBytes = 256 * 1024;

QString scribeItemCriterion(const Json& element)
{
    if (element.is_string())
        return scribeText(element);
    const Json map = scribeMap(element);
    // The order is the precedence, and the first field that is not null wins even when blank:
    // {"text": "", "quote": "a"} yields "", so the entry is dropped later and "a" is not tried.
    for (const char* key : { "text", "content", "criteria", "quote", "summary" }) {
        const Json& v = json::fieldOrNull(map, key);
        if (!v.is_null())
            return scribeText(v);
    }
    return {};
}

} // namespace

QStringList scribeItemTexts(const Json& value)
{
    Json decoded = value;
    if (value.is_string()) {
        const QString text = scribeText(value);
        std::optional<Json> parsed;
        if (text.size() <= kScribeItemMaxCriteriaBytes)
            parsed = json::parseJsonText(text);
        // Text over the limit or not parsing as JSON stays whole, untrimmed; trimming only decides
        // whether it is blank.
        if (!parsed)
            return unicodeTrim(text).isEmpty() ? QStringList() : QStringList { text };
        decoded = std::move(*parsed);
    }
    // Reached by a missing value and by the JSON text "null" alike.
    if (decoded.is_null())
        return {};
    QStringList texts;
    const auto take = [&](const Json& element) {
        const QString text = scribeItemCriterion(element);
        if (!unicodeTrim(text).isEmpty())
            texts.append(text);
    };
    if (decoded.is_array()) {
        for (const Json& element : decoded)
            take(element);
    } else {
        take(decoded);
    }
    return texts;
}

ScribeActionItem ScribeActionItem::fromJson(const Json& value)
{
    const auto text = [&value](const char* key) { return scribeText(json::fieldOrNull(value, key)); };
    ScribeActionItem item;
    item.itemId = scribeInt(json::fieldOrNull(value, "item_id"));
    item.title = text("title");
    item.description = text("description");
    item.itemCategory = text("item_category");
    item.assignedStaffName = text("assigned_staff_name");
    item.criteria = scribeItemTexts(json::fieldOrNull(value, "criteria_json"));
    return item;
}

} // namespace pelican
