#pragma once

#include "protocol/im/im_person_option.h"
#include "protocol/workbench/sdui_directory_entry.h"
#include "state/directory/person_picker_page_model.h"

#include <QList>

#include <optional>
#include <vector>

namespace pelican {

/// What the app's person picker needs to offer staff to workbench forms and input sheets, made
/// by the home page for the signed-in user. Pages that get none fall back to the workbench's
/// own directory picker.
struct SduiStaffPicker {
    PersonPickerPageModel::SearchPeople peopleSearch;
    /// Empty while IM is not running.
    PersonPickerPageModel::BrowseRecent recentPeople;
    PersonPickerDirectoryController::SearchDepartments departmentSearch;
    PersonPickerDirectoryController::ResolveSelection selectionResolve;
    /// The signed-in person ("staff:" + own id); none without a staff id.
    std::optional<ImPersonOption> me;
};

/// The person options the picker starts with: "staff:" + id, the entry's name, no subtitle.
QList<ImPersonOption> sduiStaffOptionsFromEntries(const std::vector<SduiDirectoryEntry>& entries);

/// The staff entries of the chosen people, in order: principals (trimmed) "staff:<id>" with a
/// non-empty id only, each id once, named by the option's display name. Every name is
/// remembered in the directory name cache under "staff".
std::vector<SduiDirectoryEntry> sduiStaffEntriesFromOptions(const QList<ImPersonOption>& chosen);

} // namespace pelican
