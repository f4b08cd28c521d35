#pragma once

#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/directory/directory_person.h"
#include "protocol/im/im_person_option.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/im_people_lookup.h"
#include "state/im/im_session_access.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImRoomClient;
class VantorIdentityApi;
struct SduiStaffPicker;

/// Where the person pickers, the room page's profile lookups and the workbench staff fields get
/// their people: the identity directory, the peers of recent direct chats, and both together
/// for workbench forms. Every name learned is remembered in the session's directory store.
/// UI thread.
class PeopleSources final : public ImPeopleLookup {
public:
    static constexpr int kRecentCandidates = 50;
    static constexpr int kMemberListBatch = 6;

    explicit PeopleSources(ImSessionAccess& home);
    ~PeopleSources() override;
    PeopleSources(const PeopleSources&) = delete;
    PeopleSources& operator=(const PeopleSources&) = delete;

    Task<QList<ImPersonOption>> searchImPeople(std::shared_ptr<VantorIdentityApi> api, QString query) override;
    QList<ImPersonOption> rememberImPeople(const QList<DirectoryPerson>& people);
    PersonPickerPageModel::BrowseRecent makeBrowseRecentPeople(ImSessionClients client, QPointer<ImStore> store) override;
    /// The peers of the recent direct chats; the rooms whose peer the list does not name are
    /// asked for their members, six at a time.
    static Task<QList<ImPersonOption>> loadRecentPeople(std::shared_ptr<ImRoomClient> rooms,
        std::function<bool()> isCurrent, std::function<ImDirectoryStore*()> names, QPointer<ImStore> store);
    /// One page of the recent contacts, over the shared load in `memo`.
    static Task<ImPeoplePage> recentPeoplePage(std::function<bool()> isCurrent, std::function<ImDirectoryStore*()> names,
        std::shared_ptr<std::optional<SharedFuture<QList<ImPersonOption>>>> memo, std::shared_ptr<ImRoomClient> rooms,
        QPointer<ImStore> store, std::optional<QString> cursor, int limit);
    /// None without a stored app session or a signed-in user.
    std::shared_ptr<SduiStaffPicker> resolveSduiStaffPicker();

private:
    ImSessionAccess& m_home;
    LifeGuard m_life;
};

} // namespace pelican
