/*
 * Fetches the user's own entry, opens the person picker page over `directory`, and turns the
 * people picked there into Scribe participants. The two waits, first for the seed and then for the
 * page, run in that order.
 */
#include "ui/scribe/booking/scribe_people_picker.h"

#include "scribe/scribe_staff_directory.h"
#include "ui/pickers/person_picker_page.h"

#include <QPointer>
#include <QWidget>

namespace pelican {

Task<std::optional<QList<ScribeParticipant>>> showScribePeoplePicker(
    QWidget* context, ScribeStaffDirectory& directory, ScribePeoplePickerOptions options)
{
    // `context` may be destroyed during the first wait, so it is watched here and tested before
    // the page opens on it.
    const QPointer<QWidget> guard(context);
    const SharedFuture<std::optional<ScribeSelfSeed>> seeding = directory.selfSeed();
    const std::optional<ScribeSelfSeed> seed = co_await seeding;
    if (!guard)
        co_return std::nullopt;
    PersonPickerPageModel::Inputs inputs;
    inputs.mode = PersonPickerMode::Pick;
    inputs.allowEmptySubmit = options.allowEmptySubmit;
    inputs.browseRecentPeople = options.browseRecentPeople;
    inputs.desktop = options.desktop;
    inputs.maxSelection = options.maxSelection;
    inputs.title = options.title;
    inputs.initialSelection = scribePreselectedPeople(options.selected);
    // The three callbacks below keep this bare pointer, so the directory has to live as long as
    // the page can call them.
    const ScribeStaffDirectory* people = &directory;
    inputs.resolveDepartmentSelection = [people](DirectorySelectionRequest request) {
        return people->resolveSelection(std::move(request));
    };
    inputs.searchDepartments = [people](DirectoryDepartmentSearchRequest request) {
        return people->searchDepartments(std::move(request));
    };
    inputs.searchPeople = [people](QString query) { return people->searchStaff(std::move(query)); };
    // Without a seed the page still opens, just with no self option and no own department.
    if (seed) {
        inputs.selfOption = seed->option;
        inputs.selfDepartmentId = seed->departmentId;
    }
    auto picking = showPersonPickerSelectionPage(guard, std::move(inputs));
    const std::optional<QList<ImPersonOption>> chosen = co_await std::move(picking);
    // No value means closed without choosing; an empty list is a different answer and is passed
    // on.
    if (!chosen)
        co_return std::nullopt;
    co_return scribeStaffSelection(*chosen);
}

} // namespace pelican
