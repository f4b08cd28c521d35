#pragma once

#include "core/json_object.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// One field of a workbench form, read from one member of the schema's "properties".
struct SduiFormField {
    QString name;
    /// The label and the subject of every message ("title", else the name).
    QString title;
    /// "string", "integer", "number", "boolean", "array" or any other text (like "string").
    QString type = QStringLiteral("string");
    /// One of `sduiFormWidgets()`.
    QString widget = QStringLiteral("text");
    bool required = false;
    /// The options, in their JSON types (a list).
    std::vector<Json> enumValues;
    QStringList enumLabels;
    /// Bounds keep the JSON type they came with, so messages print integers without a fraction.
    std::optional<Json> minimum;
    std::optional<Json> maximum;
    std::optional<qint64> minLength;
    std::optional<qint64> maxLength;
    std::optional<QString> pattern;
    std::optional<QString> description;
    std::optional<QString> group;
    bool emphasis = false;

    /// The label of the first option equal to `value` when it has one, else `value`'s text.
    QString labelFor(const Json& value) const;
    /// The label of option `index`.
    QString optionLabel(size_t index) const;
};

/// The 15 input kinds of "x-widget", in order.
const QStringList& sduiFormWidgets();

/// The fields of a schema object, in member order; never fails (anything else: no fields).
std::vector<SduiFormField> sduiParseFormSchema(const Json& schema);
/// The input kind of one property object.
QString sduiResolveFormWidget(const Json& property);

/// "sdui-form-field-<name>" and "sdui-form-error-<name>".
QString sduiFormFieldKey(const QString& name);
QString sduiFormErrorKey(const QString& name);

/// The run kinds of the two layouts: "textarea", "money", "attach", "table", "choice" or
/// "inline" when editing; "block", "table" or "row" when reading.
QString sduiFormEditKind(const SduiFormField& field);
QString sduiFormReadKind(const SduiFormField& field);

/// Neighbouring fields drawn as one block.
struct SduiFormRun {
    QString kind;
    std::vector<const SduiFormField*> fields;
};
/// One section of the form: the ungrouped fields lead the first; the group name is empty for
/// a form without groups.
struct SduiFormSection {
    std::optional<QString> group;
    std::vector<SduiFormRun> runs;
};
/// The sections and runs of `fields` for one mode; the pointers point into `fields`.
std::vector<SduiFormSection> sduiFormSections(const std::vector<SduiFormField>& fields, bool readMode);

} // namespace pelican
