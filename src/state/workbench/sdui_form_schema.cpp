/*
 * Parses a form's JSON schema into a flat list of fields and arranges that list for drawing.
 * `sduiParseFormSchema` reads each property, leaving its input kind to `sduiResolveFormWidget`.
 * `sduiFormSections` then splits the fields by group and cuts each section into runs, using the
 * edit or read kind derived from the widget. Sections hold pointers into the caller's field list,
 * so that list must outlive them and must not be changed meanwhile.
 */
#include "state/workbench/sdui_form_schema.h"

#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

#include <QSet>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> textMember(const Json& object, const char* key)
{
    return sduiStringField(object, key);
}

// None for a null bound and for one that does not read as a number, so a malformed bound sets no
// limit.
std::optional<Json> boundMember(const Json& object, const char* key)
{
    const Json& raw = sduiMember(object, key);
    if (raw.is_null())
        return std::nullopt;
    Json number = sduiAsNum(raw);
    if (number.is_null())
        return std::nullopt;
    return number;
}

// Here only a missing key, or an `object` that is no object, gives none; a present member goes
// through `sduiAsInt` whatever its type.
std::optional<qint64> lengthMember(const Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return sduiAsInt(object.at(key), 0);
}

} // namespace

QString SduiFormField::optionLabel(size_t index) const
{
    // Labels and options pair by position. With options [1, 2] and the single label "A", index 0
    // gives "A", index 1 the text of 2 and index 2 an empty string.
    if (index < size_t(enumLabels.size()))
        return enumLabels.at(qsizetype(index));
    return index < enumValues.size() ? sduiStringify(enumValues[index]) : QString();
}

QString SduiFormField::labelFor(const Json& value) const
{
    for (size_t i = 0; i < enumValues.size(); ++i) {
        if (enumValues[i] == value)
            return i < size_t(enumLabels.size()) ? enumLabels.at(qsizetype(i)) : sduiStringify(value);
    }
    return sduiStringify(value);
}

const QStringList& sduiFormWidgets()
{
    static const QStringList widgets = { u"text"_s, u"textarea"_s, u"number"_s, u"money"_s, u"date"_s,
        u"datetime"_s, u"select"_s, u"multiselect"_s, u"boolean"_s, u"staff"_s, u"dept"_s, u"customer"_s,
        u"attachment"_s, u"link"_s, u"table"_s };
    return widgets;
}

QString sduiResolveFormWidget(const Json& property)
{
    const Json& object = sduiAsMap(property);
    // A known "x-widget" wins over everything below; an unknown name is ignored and the kind is
    // derived from the type.
    if (const auto named = textMember(object, "x-widget"); named && sduiFormWidgets().contains(*named))
        return *named;
    const QString type = textMember(object, "type").value_or(u"string"_s);
    // Tested before the type, so an integer with options becomes a select, not a number input.
    if (!sduiAsList(sduiMember(object, "enum")).empty())
        return u"select"_s;
    if (type == u"integer"_s || type == u"number"_s)
        return u"number"_s;
    if (type == u"boolean"_s)
        return u"boolean"_s;
    if (type != u"array"_s)
        return u"text"_s;
    const Json& items = sduiAsMap(sduiMember(object, "items"));
    if (!sduiAsList(sduiMember(items, "enum")).empty())
        return u"multiselect"_s;
    if (textMember(items, "type") == u"object"_s)
        return u"table"_s;
    return u"multiselect"_s;
}

std::vector<SduiFormField> sduiParseFormSchema(const Json& schema)
{
    const Json& root = sduiAsMap(schema);
    const Json& properties = sduiAsMap(sduiMember(root, "properties"));
    QSet<QString> required;
    for (const Json& name : sduiAsList(sduiMember(root, "required")))
        required.insert(sduiStringify(name));
    std::vector<SduiFormField> fields;
    for (const auto& [key, value] : properties.items()) {
        const Json& property = sduiAsMap(value);
        SduiFormField field;
        // Set first: the title falls back to it and the required set is looked up by it.
        field.name = QString::fromStdString(key);
        field.title = textMember(property, "title").value_or(field.name);
        field.type = textMember(property, "type").value_or(u"string"_s);
        field.widget = sduiResolveFormWidget(property);
        field.required = required.contains(field.name);
        for (const Json& option : sduiAsList(sduiMember(property, "enum")))
            field.enumValues.push_back(option);
        for (const Json& label : sduiAsList(sduiMember(property, "x-enum-labels")))
            field.enumLabels.append(sduiStringify(label));
        field.minimum = boundMember(property, "minimum");
        field.maximum = boundMember(property, "maximum");
        field.minLength = lengthMember(property, "minLength");
        field.maxLength = lengthMember(property, "maxLength");
        field.pattern = textMember(property, "pattern");
        field.description = textMember(property, "description");
        field.group = textMember(property, "x-group");
        field.emphasis = sduiTrueField(property, "x-emphasis");
        fields.push_back(std::move(field));
    }
    return fields;
}

QString sduiFormFieldKey(const QString& name) { return u"sdui-form-field-"_s + name; }
QString sduiFormErrorKey(const QString& name) { return u"sdui-form-error-"_s + name; }

QString sduiFormEditKind(const SduiFormField& field)
{
    const QString& w = field.widget;
    if (w == u"textarea"_s || w == u"money"_s || w == u"table"_s)
        return w;
    if (w == u"attachment"_s)
        return u"attach"_s;
    static const QStringList choice = { u"select"_s, u"multiselect"_s, u"boolean"_s, u"date"_s, u"datetime"_s,
        u"staff"_s, u"dept"_s, u"customer"_s };
    // Everything left, "text", "number" and "link" among the known widgets, is inline.
    return choice.contains(w) ? u"choice"_s : u"inline"_s;
}

QString sduiFormReadKind(const SduiFormField& field)
{
    const QString& w = field.widget;
    if (w == u"textarea"_s || w == u"attachment"_s)
        return u"block"_s;
    if (w == u"table"_s)
        return u"table"_s;
    return u"row"_s;
}

std::vector<SduiFormSection> sduiFormSections(const std::vector<SduiFormField>& fields, bool readMode)
{
    std::vector<const SduiFormField*> ungrouped;
    QStringList groupOrder;
    QHash<QString, std::vector<const SduiFormField*>> grouped;
    for (const auto& field : fields) {
        if (!field.group || field.group->isEmpty()) {
            ungrouped.push_back(&field);
            continue;
        }
        // `QHash` has no fixed order, so the order in which groups first appear is kept apart in
        // `groupOrder`.
        if (!grouped.contains(*field.group))
            groupOrder.append(*field.group);
        grouped[*field.group].push_back(&field);
    }
    std::vector<std::pair<std::optional<QString>, std::vector<const SduiFormField*>>> parts;
    // Without groups there is one unnamed section, even when there are no fields at all.
    if (groupOrder.isEmpty()) {
        parts.emplace_back(std::nullopt, ungrouped);
    } else {
        for (qsizetype i = 0; i < groupOrder.size(); ++i) {
            // Ungrouped fields go ahead of the first group's own wherever they stood: a, b in G1,
            // c, d in G2 becomes G1 with a, c, b and G2 with d.
            std::vector<const SduiFormField*> members = i == 0 ? ungrouped : std::vector<const SduiFormField*> {};
            const auto& own = grouped.value(groupOrder.at(i));
            members.insert(members.end(), own.begin(), own.end());
            parts.emplace_back(groupOrder.at(i), std::move(members));
        }
    }
    const auto kindOf = [readMode](const SduiFormField& f) {
        return readMode ? sduiFormReadKind(f) : sduiFormEditKind(f);
    };
    std::vector<SduiFormSection> sections;
    for (auto& [group, members] : parts) {
        SduiFormSection section { group, {} };
        for (const SduiFormField* field : members) {
            const QString kind = kindOf(*field);
            if (!section.runs.empty()) {
                SduiFormRun& run = section.runs.back();
                // These kinds take a block each: two money fields in a row give two runs when
                // editing.
                const bool closed = run.kind == u"money"_s || run.kind == u"textarea"_s || run.kind == u"table"_s;
                // When editing, a choice field may join an inline run, which keeps its kind: text,
                // date, text is one inline run. It does not work the other way, so date, text
                // gives a choice run and then an inline one.
                const bool joins = kind == run.kind || (!readMode && run.kind == u"inline"_s && kind == u"choice"_s);
                if (!closed && joins) {
                    run.fields.push_back(field);
                    continue;
                }
            }
            section.runs.push_back(SduiFormRun { kind, { field } });
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

} // namespace pelican
