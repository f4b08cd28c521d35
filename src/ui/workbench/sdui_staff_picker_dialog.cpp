#include "ui/workbench/sdui_staff_picker_dialog.h"

#include "state/workbench/sdui_staff_picker.h"
#include "ui/pickers/person_picker_page.h"

namespace pelican {

Task<std::optional<std::vector<SduiDirectoryEntry>>> showSduiStaffPicker(QWidget* context, bool desktop,
    bool multiple, SduiStaffPicker picker, std::vector<SduiDirectoryEntry> initial, QString title)
{
    PersonPickerPageModel::Inputs inputs;
    inputs.mode = PersonPickerMode::Pick;
    inputs.searchPeople = picker.peopleSearch;
    inputs.browseRecentPeople = picker.recentPeople;
    inputs.searchDepartments = picker.departmentSearch;
    inputs.resolveDepartmentSelection = picker.selectionResolve;
    inputs.initialSelection = sduiStaffOptionsFromEntries(initial);
    inputs.selfOption = picker.me;
    if (!multiple)
        inputs.maxSelection = 1;
    inputs.autoSubmitWhenFull = !multiple;
    inputs.allowEmptySubmit = true;
    inputs.title = title;
    inputs.desktop = desktop;
    const QSize size = multiple ? QSize(900, 740) : QSize(560, 720);
    const auto chosen = co_await showPersonPickerSelectionPage(context, std::move(inputs), size);
    if (!chosen)
        co_return std::nullopt;
    co_return sduiStaffEntriesFromOptions(*chosen);
}

} // namespace pelican
