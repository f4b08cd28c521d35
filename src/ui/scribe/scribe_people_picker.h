#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "protocol/im/im_person_option.h"
#include "scribe/scribe_meeting_form.h"
#include "state/directory/person_picker_page_model.h"

#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace pelican {

class ScribeClient;
class VantorIdentityApi;

/// The signed-in user's own entry in the staff picker, with the directory id of their
/// department when it could be told.
struct ScribeSelfSeed {
    ImPersonOption option;
    std::optional<QString> departmentId;
};

/// What `showScribePeoplePicker` is opened with besides its context.
struct ScribePeoplePickerOptions {
    QString title;
    QList<ScribeParticipant> selected;
    std::optional<int> maxSelection;
    bool allowEmptySubmit = false;
    bool desktop = true;
    PersonPickerPageModel::BrowseRecent browseRecentPeople;
};

/// The chosen options as staff id to display name: only "staff:" principals with a positive
/// id; a repeated id keeps its first place and takes the later name.
QList<ScribeParticipant> scribeStaffSelection(const QList<ImPersonOption>& options);
/// The selection as picker options ("staff:" + id, the name, no subtitle).
QList<ImPersonOption> scribePreselectedPeople(const QList<ScribeParticipant>& selection);
/// The people search of the picker over the company directory.
Task<QList<ImPersonOption>> scribeSearchStaff(VantorIdentityApi& identity, QString query);
/// The user's own entry: one lookup per client object (a failed one is tried again at the next
/// call); none on any failure, for a closed client or another identity.
SharedFuture<std::optional<ScribeSelfSeed>> scribeSelfSeed(ScribeClient& client, VantorIdentityApi& identity);

/// The staff picker for participants and sharing; the chosen people, none when closed without
/// choosing or when `context` went away before it opened.
Task<std::optional<QList<ScribeParticipant>>> showScribePeoplePicker(
    QWidget* context, ScribeClient& client, VantorIdentityApi& identity, ScribePeoplePickerOptions options);

} // namespace pelican
