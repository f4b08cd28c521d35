/*
 * Builds a page action from a JSON object. Fields with a default in the record are overwritten
 * only when the document supplies a text, and follow-up values are carried as raw JSON for later
 * use. Input fields are handed to SduiActionInput::parse.
 */
#include "protocol/workbench/sdui_action.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

namespace pelican {

std::optional<SduiAction> SduiAction::parse(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    SduiAction action;
    if (const auto kind = sduiStringField(value, "kind"))
        action.kind = *kind;
    if (const auto method = sduiStringField(value, "method"))
        action.method = method->toUpper();
    action.path = sduiStringField(value, "path").value_or(QString());
    action.body = SduiJson(sduiAsMap(sduiMember(value, "body")));
    // An input that fails to parse, such as one without a name, is dropped and the rest of the
    // action is kept.
    for (const Json& input : sduiAsList(sduiMember(value, "input"))) {
        if (auto parsed = SduiActionInput::parse(input))
            action.inputs.push_back(std::move(*parsed));
    }
    if (const auto form = sduiStringField(value, "form"))
        action.form = *form;
    const Json& validate = sduiMember(value, "validate");
    // Only a JSON false turns validation off; null, 0 or the text "false" leave it on.
    action.validate = !(validate.is_boolean() && !validate.get<bool>());
    const Json& confirm = sduiMember(value, "confirm");
    // One key feeds two fields: non-empty text sets the question, false sets noConfirm, and true
    // or "" sets neither.
    if (confirm.is_string() && !confirm.get_ref<const std::string&>().empty())
        action.confirm = sduiStringify(confirm);
    action.noConfirm = confirm.is_boolean() && !confirm.get<bool>();
    action.success = sduiStringField(value, "success");
    action.then = SduiJson(sduiMember(value, "then"));
    action.open = SduiJson(sduiMember(value, "open"));
    action.nav = sduiStringField(value, "nav");
    action.label = sduiStringField(value, "label");
    action.sheet = SduiJson(sduiAsMap(sduiMember(value, "sheet")));
    return action;
}

} // namespace pelican
