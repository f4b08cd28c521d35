/*
 * Reads the input fields of an action and the choices offered by select inputs. A field without a
 * usable name is refused as a whole; other gaps are filled with defaults or left unset. Option
 * values keep their JSON type, while their labels are turned into text.
 */
#include "protocol/workbench/sdui_action_input.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

namespace pelican {

std::vector<SduiOption> SduiOption::listFrom(const Json& value)
{
    std::vector<SduiOption> options;
    for (const Json& element : sduiAsList(value)) {
        if (!element.is_object()) {
            // A plain element serves as both value and label, so 5 keeps the number as value and
            // shows its text form.
            options.push_back({ SduiJson(element), sduiStringify(element) });
            continue;
        }
        // A present "value" wins even when it is null.
        const Json& chosen
            = element.contains("value") ? element.at("value") : sduiMember(element, "id");
        const auto label = sduiStringField(element, "label");
        // Without a label, the chosen value is shown: {"id": 5} gives value 5 and the text of 5.
        options.push_back({ SduiJson(chosen), label ? *label : sduiStringify(chosen) });
    }
    return options;
}

std::optional<SduiActionInput> SduiActionInput::parse(const Json& value)
{
    const Json& map = sduiAsMap(value);
    const auto name = sduiStringField(map, "name");
    if (!name || name->isEmpty())
        return std::nullopt;
    SduiActionInput input;
    input.name = *name;
    input.label = sduiStringField(map, "label").value_or(*name);
    if (const auto type = sduiStringField(map, "type"))
        input.type = *type;
    input.required = sduiTrueField(map, "required");
    input.placeholder = sduiStringField(map, "placeholder");
    input.options = SduiOption::listFrom(sduiMember(map, "options"));
    // The presence test is needed because the reader's fallback of 0 would otherwise hide that no
    // limit was given.
    if (map.contains("max_length"))
        input.maxLength = sduiAsInt(map.at("max_length"), 0);
    for (const Json& suggestion : sduiAsList(sduiMember(map, "suggestions")))
        input.suggestions.append(sduiStringify(suggestion));
    input.multiple = sduiTrueField(map, "multiple");
    input.help = sduiStringField(map, "help");
    input.max = sduiStringField(map, "max");
    return input;
}

} // namespace pelican
