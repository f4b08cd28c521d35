/*
 * Holds what a user enters for an action's inputs, checks it and builds the JSON object to send.
 * The constructor makes one entry per input name; setters ignore unknown names and getters answer
 * empty for them, so the set of entries stays fixed. Editors write an entry's text, the other
 * controls its value or list, and validate() stores the messages that error() reads. collect()
 * reports nothing, so validate() has to run first when bad input should stop the send.
 */
#include "state/workbench/sdui_action_input_form.h"

#include "core/json_object.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_sheet_date.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Fails on a fraction and on overflow as well as on letters: "12" gives 12, while "12.5" and
// "9223372036854775808" give none and are left to the decimal reading.
std::optional<qint64> sduiReadsAsInteger(const QString& trimmed)
{
    bool ok = false;
    const qint64 n = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<double> sduiReadsAsDecimal(const QString& trimmed)
{
    bool ok = false;
    const double d = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace

SduiActionInputForm::SduiActionInputForm(const SduiAction& action)
    : m_inputs(action.inputs)
{
    for (const auto& input : m_inputs) {
        Entry entry;
        // The preset goes into the field that setDate() replaces, so an untouched date is checked
        // and sent like a chosen one.
        if (controlOf(input) == Control::Date)
            entry.value = SduiSheetDate::valueOf(SduiSheetDate::today());
        m_entries.insert(input.name, entry);
    }
}

SduiActionInputForm::Control SduiActionInputForm::controlOf(const SduiActionInput& input)
{
    const QString& kind = input.type;
    if (kind == u"number"_s)
        return Control::Number;
    if (kind == u"textarea"_s)
        return Control::TextArea;
    if (kind == u"select"_s)
        return Control::Select;
    if (kind == u"date"_s)
        return Control::Date;
    if (kind == u"staff"_s)
        return input.multiple ? Control::StaffMultiple : Control::Staff;
    return Control::Text;
}

// Decides which field of the entry holds the input: failureOf() and collect() read `text` when
// this is true and `value` or `list` otherwise. A new control with a text box must be added here,
// or its text is ignored.
bool SduiActionInputForm::hasEditor(const SduiActionInput& input)
{
    const Control control = controlOf(input);
    return control == Control::Text || control == Control::Number || control == Control::TextArea;
}

const SduiActionInput* SduiActionInputForm::find(const QString& name) const
{
    for (const auto& input : m_inputs) {
        if (input.name == name)
            return &input;
    }
    return nullptr;
}

QString SduiActionInputForm::text(const QString& name) const { return m_entries.value(name).text; }

void SduiActionInputForm::setText(const QString& name, const QString& text)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return;
    it->text = text;
    it->error.reset();
}

std::optional<QString> SduiActionInputForm::value(const QString& name) const
{
    return m_entries.value(name).value;
}

void SduiActionInputForm::choose(const QString& name, const QString& value)
{
    const auto it = m_entries.find(name);
    if (it != m_entries.end())
        it->value = value;
}

void SduiActionInputForm::setDate(const QString& name, std::optional<QString> value)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return;
    it->value = std::move(value);
    it->error.reset();
}

QStringList SduiActionInputForm::ids(const QString& name) const { return m_entries.value(name).list; }

void SduiActionInputForm::setStaff(const QString& name, std::optional<SduiDirectoryEntry> entry)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return;
    if (entry) {
        it->value = entry->id;
        m_names.insert(name, entry->name);
    } else {
        it->value.reset();
        m_names.remove(name);
    }
    it->error.reset();
}

void SduiActionInputForm::addStaff(const QString& name, const SduiDirectoryEntry& entry)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return;
    if (!it->list.contains(entry.id))
        it->list.append(entry.id);
    m_names.insert(name + u':' + entry.id, entry.name);
    it->error.reset();
}

void SduiActionInputForm::setStaffList(const QString& name, const std::vector<SduiDirectoryEntry>& entries)
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return;
    it->list.clear();
    for (const auto& entry : entries) {
        m_names.insert(name + u':' + entry.id, entry.name);
        it->list.append(entry.id);
    }
    it->error.reset();
}

void SduiActionInputForm::removeStaff(const QString& name, const QString& id)
{
    const auto it = m_entries.find(name);
    if (it != m_entries.end())
        it->list.removeAll(id);
}

QString SduiActionInputForm::staffLabel(const QString& name, const QString& id) const
{
    const SduiActionInput* input = find(name);
    // A multiple input "owners" keeps the name of "u1" under "owners:u1", a single input "owner"
    // under "owner" alone. The single key does not contain the id, so pass the id currently
    // stored.
    const QString key = input && input->multiple ? name + u':' + id : name;
    return m_names.value(key, id);
}

std::vector<SduiDirectoryEntry> SduiActionInputForm::staffSelection(const QString& name) const
{
    const SduiActionInput* input = find(name);
    if (!input)
        return {};
    QStringList current;
    if (input->multiple)
        current = ids(name);
    else if (const auto id = value(name))
        current = { *id };
    std::vector<SduiDirectoryEntry> selection;
    for (const QString& id : current) {
        if (id.isEmpty())
            continue;
        const QString key = input->multiple ? name + u':' + id : name;
        QString display = m_names.value(key);
        // An empty remembered name counts as missing. The cache lookup reads memory only, so no
        // directory request is started here.
        if (display.isEmpty())
            display = SduiDirectoryCache::nameFor(u"staff"_s, id).value_or(id);
        selection.push_back({ id, display, std::nullopt });
    }
    return selection;
}

std::optional<QString> SduiActionInputForm::error(const QString& name) const
{
    return m_entries.value(name).error;
}

std::optional<qint64> SduiActionInputForm::limitOf(const SduiActionInput& input) const
{
    // A "max_length" that is no positive integer would refuse every text: no limit then.
    if (!input.maxLength || *input.maxLength <= 0)
        return std::nullopt;
    return input.maxLength;
}

// Gives the first failure only, in the order required, number, length. A multiple staff input
// leaves `textValue` unset, so just the required check applies to it.
std::optional<QString> SduiActionInputForm::failureOf(const SduiActionInput& input) const
{
    const Entry entry = m_entries.value(input.name);
    const Control control = controlOf(input);
    std::optional<QString> textValue;
    if (hasEditor(input))
        textValue = entry.text;
    else if (control != Control::StaffMultiple)
        textValue = entry.value;
    if (input.required) {
        const bool empty = control == Control::StaffMultiple ? entry.list.isEmpty()
                                                             : (!textValue || textValue->trimmed().isEmpty());
        if (empty)
            return input.label + u"不能为空"_s;
    }
    if (control == Control::Number && textValue) {
        const QString trimmed = textValue->trimmed();
        if (!trimmed.isEmpty() && !sduiReadsAsInteger(trimmed) && !sduiReadsAsDecimal(trimmed))
            return u"请填写数字"_s;
    }
    // Counts the untrimmed text, as counterText() does; with a limit of 10, ten characters pass
    // and eleven fail.
    if (const auto limit = limitOf(input); limit && textValue && graphemeCount(*textValue) > *limit)
        return input.label + u"最多 "_s + QString::number(*limit) + u" 字"_s;
    return std::nullopt;
}

bool SduiActionInputForm::validate()
{
    bool ok = true;
    // Goes through all inputs even after a failure; storing an empty result clears the message of
    // an input that now passes.
    for (const auto& input : m_inputs) {
        auto failure = failureOf(input);
        ok = ok && !failure;
        m_entries[input.name].error = std::move(failure);
    }
    return ok;
}

Json SduiActionInputForm::collect() const
{
    Json values = Json::object();
    for (const auto& input : m_inputs) {
        const Entry entry = m_entries.value(input.name);
        const std::string key = input.name.toStdString();
        const Control control = controlOf(input);
        if (control == Control::StaffMultiple) {
            Json list = Json::array();
            for (const QString& id : entry.list)
                list.push_back(id.toStdString());
            // An empty list is still sent, as [], so removing everybody differs from an absent
            // key.
            values[key] = std::move(list);
            continue;
        }
        const std::optional<QString> text = hasEditor(input) ? std::optional(entry.text) : entry.value;
        // Only truly empty text is left out here: an optional text of two spaces is sent as it
        // stands, while a number of two spaces is dropped below.
        if (!text || text->isEmpty())
            continue;
        if (control == Control::Number) {
            const QString trimmed = text->trimmed();
            if (trimmed.isEmpty())
                continue;
            // Integer first, so "12" is sent as 12 and "9007199254740993" keeps its last digit,
            // which a double would lose. Text that reads as neither is left out.
            if (const auto n = sduiReadsAsInteger(trimmed))
                values[key] = *n;
            else if (const auto d = sduiReadsAsDecimal(trimmed))
                values[key] = *d;
            continue;
        }
        values[key] = text->toStdString();
    }
    return values;
}

qsizetype SduiActionInputForm::graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and answers -1 after the end, so each pass is one cluster: "e" plus a
    // combining accent counts 1 although it has two code units, and empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString SduiActionInputForm::counterText(const QString& name) const
{
    const SduiActionInput* input = find(name);
    if (!input)
        return {};
    const auto limit = limitOf(*input);
    if (!limit)
        return {};
    return QString::number(graphemeCount(text(name))) + u" / "_s + QString::number(*limit);
}

bool SduiActionInputForm::isOverLimit(const QString& name) const
{
    const SduiActionInput* input = find(name);
    if (!input)
        return false;
    const auto limit = limitOf(*input);
    // The same strict comparison as in failureOf(), but usable while typing because it leaves the
    // stored error alone.
    return limit && graphemeCount(text(name)) > *limit;
}

} // namespace pelican
