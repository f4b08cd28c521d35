#pragma once

#include "core/task.h"
#include "scribe/scribe_meeting_form.h"
#include "state/directory/person_picker_page_model.h"

#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace pelican {

class ScribeStaffDirectory;

/// What `showScribePeoplePicker` is opened with besides its context.
struct ScribePeoplePickerOptions {
    QString title;
    QList<ScribeParticipant> selected;
    std::optional<int> maxSelection;
    bool allowEmptySubmit = false;
    bool desktop = true;
    /// The picker's recent people; without it the picker only searches.
    PersonPickerPageModel::BrowseRecent browseRecentPeople {};
};

/// The staff picker for participants and sharing over `directory` (which outlives it); the
/// chosen people, none when closed without choosing or when `context` went away before it
/// opened.
Task<std::optional<QList<ScribeParticipant>>> showScribePeoplePicker(
    QWidget* context, ScribeStaffDirectory& directory, ScribePeoplePickerOptions options);

} // namespace pelican
