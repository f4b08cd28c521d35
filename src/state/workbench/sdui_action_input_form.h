#pragma once

#include "core/json.h"
#include "protocol/workbench/sdui_action.h"
#include "protocol/workbench/sdui_directory_entry.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// The state of an action's input sheet without its widgets: one entry per declared input, in
/// document order, with its text or value, the display names of chosen staff and its message.
/// Every opening starts afresh: dates start at today, a multiple staff input with an empty
/// list. Lengths count user-perceived characters (grapheme clusters).
class SduiActionInputForm {
public:
    enum class Control { Text, Number, TextArea, Select, Date, Staff, StaffMultiple };

    explicit SduiActionInputForm(const SduiAction& action);

    const std::vector<SduiActionInput>& inputs() const { return m_inputs; }
    /// The control of a kind; a kind that is not listed gets the text editor.
    static Control controlOf(const SduiActionInput& input);
    static bool hasEditor(const SduiActionInput& input);

    /// The editor's text (text, textarea, number and unlisted kinds); editing clears the error.
    QString text(const QString& name) const;
    void setText(const QString& name, const QString& text);
    /// The stored value of a select, date or single staff input.
    std::optional<QString> value(const QString& name) const;
    /// A select's choice; a shown error stays until the next submit.
    void choose(const QString& name, const QString& value);
    /// A date's change (none: cleared); clears the error.
    void setDate(const QString& name, std::optional<QString> value);
    /// A multiple staff input's ids.
    QStringList ids(const QString& name) const;

    /// A single staff choice (none removes it) with its name remembered; clears the error.
    void setStaff(const QString& name, std::optional<SduiDirectoryEntry> entry);
    /// Adds one person to a multiple staff input unless there already; clears the error.
    void addStaff(const QString& name, const SduiDirectoryEntry& entry);
    /// The multiple staff input becomes these people in this order; clears the error.
    void setStaffList(const QString& name, const std::vector<SduiDirectoryEntry>& entries);
    void removeStaff(const QString& name, const QString& id);
    /// The current choice for the app's staff picker: each id with its remembered name, else
    /// the directory cache's, else the id.
    std::vector<SduiDirectoryEntry> staffSelection(const QString& name) const;
    /// The remembered name of a chosen id, else the id.
    QString staffLabel(const QString& name, const QString& id) const;

    std::optional<QString> error(const QString& name) const;
    /// Checks every input in order (required, number, length); the messages of all failing
    /// inputs replace every earlier one. True when none failed.
    bool validate();
    /// The values to send by input name (an object): numbers as integers or decimals, texts
    /// unchanged when not empty, lists always.
    Json collect() const;

    /// User-perceived characters.
    static qsizetype graphemeCount(const QString& text);
    /// "11 / 10" under a long text with a limit; empty without one.
    QString counterText(const QString& name) const;
    bool isOverLimit(const QString& name) const;

private:
    struct Entry {
        QString text;
        std::optional<QString> value;
        QStringList list;
        std::optional<QString> error;
    };
    const SduiActionInput* find(const QString& name) const;
    std::optional<QString> failureOf(const SduiActionInput& input) const;
    std::optional<qint64> limitOf(const SduiActionInput& input) const;

    std::vector<SduiActionInput> m_inputs;
    QHash<QString, Entry> m_entries;
    /// Names under the input name (single) or name + ":" + id (multiple).
    QHash<QString, QString> m_names;
};

} // namespace pelican
