#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "protocol/directory/directory_department_page.h"
#include "protocol/directory/directory_department_search_request.h"
#include "protocol/directory/directory_selection_request.h"
#include "protocol/directory/directory_selection_snapshot.h"
#include "protocol/im/im_person_option.h"
#include "scribe/scribe_meeting_form.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

class ScribeClient;
class VantorIdentityApi;

/// The signed-in user's own entry in the staff picker, with the directory id of their
/// department when it could be told.
struct ScribeSelfSeed {
    ImPersonOption option;
    std::optional<QString> departmentId;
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

/// What the Scribe staff picker reads of the company directory for one session's client:
/// people and department search, the people of a department selection and the user's own
/// entry. The runtime owns one; both references outlive it. UI thread only.
class ScribeStaffDirectory {
public:
    ScribeStaffDirectory(ScribeClient& client, VantorIdentityApi& identity);

    ScribeClient& client() const { return m_client; }
    Task<QList<ImPersonOption>> searchStaff(QString query) const;
    Task<DirectoryDepartmentPage> searchDepartments(DirectoryDepartmentSearchRequest request) const;
    Task<DirectorySelectionSnapshot> resolveSelection(DirectorySelectionRequest request) const;
    /// `scribeSelfSeed` of the client.
    SharedFuture<std::optional<ScribeSelfSeed>> selfSeed() const;

private:
    ScribeClient& m_client;
    VantorIdentityApi& m_identity;
};

} // namespace pelican
