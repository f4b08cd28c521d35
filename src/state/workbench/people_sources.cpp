/*
 * Feeds people pickers from two sources: the staff directory and the user's recent direct chats.
 * resolveSduiStaffPicker() wires both into a picker as callbacks that may run, or finish, after
 * the page or the sign-in has changed. Results are therefore checked against the identity epoch
 * and life token taken earlier, and a stale one becomes an empty list. Names found on either path
 * are also handed to the directory store in the background.
 */
#include "state/workbench/people_sources.h"

#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log.h"
#include "net/im/im_room_client.h"
#include "protocol/im/im_member.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/im/conversation_rows.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_store.h"
#include "state/workbench/sdui_staff_picker.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace pelican {

PeopleSources::PeopleSources(ImSessionAccess& home)
    : m_home(home)
{
}

PeopleSources::~PeopleSources() = default;

Task<QList<ImPersonOption>> PeopleSources::searchImPeople(std::shared_ptr<VantorIdentityApi> api, QString query)
{
    // Taken before the request, so an answer fetched for one identity is not shown to the next.
    const quint64 epoch = m_home.identityEpoch();
    const LifeToken life = m_life.token();
    QList<DirectoryPerson> people;
    // A query that is itself a staff principal is looked up as one profile; other text goes to the
    // search.
    if (isCanonicalStaffPrincipal(query)) {
        const std::optional<Me> me = m_home.me();
        auto asking = api->directoryProfile(query, me);
        if (const auto person = co_await std::move(asking))
            people.append(*person);
    } else {
        people = co_await api->directorySearch(query);
    }
    // The life token is tested first, since m_home may be read only while this object exists.
    if (!life || !m_home.mounted() || m_home.identityEpoch() != epoch)
        co_return {};
    co_return rememberImPeople(people);
}

QList<ImPersonOption> PeopleSources::rememberImPeople(const QList<DirectoryPerson>& people)
{
    QList<ImPersonOption> options;
    ImDirectoryStore::Entries entries;
    for (const DirectoryPerson& person : people) {
        const QString id = QString::number(person.staffId);
        const QString name = person.name ? unicodeTrim(*person.name) : QString();
        ImPersonOption option;
        option.principal = u"staff:"_s + id;
        // A missing or blank name falls back to the number: staff id 42 gives principal "staff:42"
        // and name "员工 42".
        option.name = name.isEmpty() ? u"员工 "_s + id : name;
        option.subtitle = person.depName.value_or(QString());
        entries.append({ option.principal, option.name });
        options.append(std::move(option));
    }
    // Spawned rather than awaited, so the options do not wait for the store.
    if (ImDirectoryStore* names = m_home.imNames(); names && !entries.isEmpty())
        spawn(names->remember(std::move(entries)));
    return options;
}

PersonPickerPageModel::BrowseRecent PeopleSources::makeBrowseRecentPeople(
    ImSessionClients client, QPointer<ImStore> store)
{
    const quint64 epoch = m_home.identityEpoch();
    ImDirectoryStore* const names = m_home.imNames();
    // Ties the callback to the session it was made for. Besides life, mount and epoch, the client
    // core and store must still be the ones in use, so a session replaced under the same identity
    // also counts as stale.
    auto isCurrent = [&home = m_home, life = m_life.token(), epoch, core = client.core, store] {
        if (!life || !home.mounted() || home.identityEpoch() != epoch || !store)
            return false;
        const auto now = home.imSession();
        return now && now->clients.core == core && now->store == store;
    };
    // The directory store is used only while it is still the one the page names.
    auto namesNow = [&home = m_home, isCurrent, names]() -> ImDirectoryStore* {
        return isCurrent() && home.imNames() == names ? names : nullptr;
    };
    // Empty until the first page is asked for; later calls of the same callback share that one
    // load.
    auto memo = std::make_shared<std::optional<SharedFuture<QList<ImPersonOption>>>>();
    // The picker may drop this callback while a page is on its way: the wait holds copies.
    return [isCurrent, namesNow, memo, rooms = client.rooms, store](std::optional<QString> cursor, int limit) {
        return recentPeoplePage(isCurrent, namesNow, memo, rooms, store, std::move(cursor), limit);
    };
}

Task<ImPeoplePage> PeopleSources::recentPeoplePage(std::function<bool()> isCurrent,
    std::function<ImDirectoryStore*()> names, std::shared_ptr<std::optional<SharedFuture<QList<ImPersonOption>>>> memo,
    std::shared_ptr<ImRoomClient> rooms, QPointer<ImStore> store, std::optional<QString> cursor, int limit)
{
    // There is a single page, so a request with a cursor gets an empty one.
    if (cursor || !isCurrent())
        co_return ImPeoplePage {};
    if (!*memo)
        *memo = shareTask(loadRecentPeople(rooms, isCurrent, names, store));
    // A copy of the shared future, so this wait does not depend on the memo.
    const auto load = **memo;
    QList<ImPersonOption> people = co_await load;
    if (!isCurrent())
        co_return ImPeoplePage {};
    // The limit cuts the shared list for this call alone: 35 people with a limit of 20 give the
    // first 20, and a negative limit gives none.
    co_return ImPeoplePage { people.mid(0, std::max(limit, 0)), std::nullopt };
}

Task<QList<ImPersonOption>> PeopleSources::loadRecentPeople(std::shared_ptr<ImRoomClient> rooms,
    std::function<bool()> isCurrent, std::function<ImDirectoryStore*()> names, QPointer<ImStore> store)
{
    if (!store)
        co_return {};
    QList<RecentDirectChatCandidate> unnamed;
    for (const auto& candidate : recentDirectChatCandidates(*store, kRecentCandidates)) {
        // These chats do not name the other person, so their member lists have to be fetched.
        if (!candidate.peerPrincipal)
            unnamed.append(candidate);
    }
    QHash<QString, QString> peers;
    // Batches bound how many requests run at once. With 7 rooms and a batch size of 3, the rounds
    // would cover 0 to 2, 3 to 5 and 6.
    for (qsizetype start = 0; start < unnamed.size(); start += kMemberListBatch) {
        // Repeated for each round, because the previous one waited and the session or store may
        // have gone.
        if (!isCurrent() || !store)
            co_return {};
        const QString me = store->principal();
        std::vector<Task<std::optional<QString>>> batch;
        const auto end = std::min(unnamed.size(), start + kMemberListBatch);
        for (qsizetype i = start; i < end; ++i) {
            // The lambda captures nothing and takes its values as parameters: those are copied
            // into the coroutine frame, whereas captures would die with the temporary lambda.
            batch.push_back([](std::shared_ptr<ImRoomClient> api, QString roomId, QString me)
                                -> Task<std::optional<QString>> {
                try {
                    auto listing = api->memberList(roomId);
                    const std::vector<ImMember> members = co_await std::move(listing);
                    co_return activeHumanDirectPeer(members, me);
                } catch (const std::exception& e) {
                    // Caught per room, so one failed listing costs just that room's peer and not
                    // the whole list.
                    Log::w(u"im"_s, u"recent peer fallback failed room_id="_s + roomId + u" error="_s
                            + exceptionTypeName(e));
                    co_return std::nullopt;
                }
            }(rooms, unnamed[i].roomId, me));
        }
        // Started together above; awaited in order.
        for (qsizetype i = start; i < end; ++i) {
            // The batch index is relative to the round: with start 3, room 4 is batch[1]. A room
            // without a peer adds no entry.
            if (auto peer = co_await std::move(batch[std::size_t(i - start)]))
                peers.insert(unnamed[i].roomId, *peer);
        }
    }
    if (!isCurrent() || !store)
        co_return {};
    const QList<RecentChatPerson> people = recentDirectChatPeople(*store, peers);
    // names() gives null once the session is stale or the home uses another directory store; the
    // options are still returned.
    if (ImDirectoryStore* directory = names(); directory && !people.isEmpty()) {
        ImDirectoryStore::Entries entries;
        for (const auto& person : people)
            entries.append({ person.principal, person.name });
        spawn(directory->remember(std::move(entries)));
    }
    QList<ImPersonOption> options;
    for (const auto& person : people)
        options.append(ImPersonOption { person.principal, person.name, QString(), person.avatarUrl });
    co_return options;
}

std::shared_ptr<SduiStaffPicker> PeopleSources::resolveSduiStaffPicker()
{
    const auto session = m_home.appSession();
    const auto me = m_home.me();
    if (!m_home.mounted() || !session || !me)
        return nullptr;
    // Shared by the callbacks below, which keep it alive for as long as the picker holds them.
    auto api = std::make_shared<VantorIdentityApi>(session->appSession, session->identityApiUrl);
    auto picker = std::make_shared<SduiStaffPicker>();
    // Without a staff id there is no principal to build, so the picker gets no entry for the user.
    if (me->principal.staffId) {
        ImPersonOption own;
        own.principal = u"staff:"_s + QString::number(*me->principal.staffId);
        own.name = me->principal.name.value_or(u"我"_s);
        own.subtitle = me->principal.depName ? unicodeTrim(*me->principal.depName) : QString();
        picker->me = own;
    }
    // The picker can outlive this object, so the token is checked before `this` is used.
    picker->peopleSearch = [this, life = m_life.token(), api](QString query) -> Task<QList<ImPersonOption>> {
        if (!life)
            co_return {};
        co_return co_await searchImPeople(api, std::move(query));
    };
    // Without an IM session the recent list stays unset, while directory search still works.
    if (const auto im = m_home.imSession())
        picker->recentPeople = makeBrowseRecentPeople(im->clients, im->store);
    picker->departmentSearch = [api](DirectoryDepartmentSearchRequest request) {
        return api->departmentSearch(std::move(request));
    };
    picker->selectionResolve = [api](DirectorySelectionRequest request) {
        return api->selectionResolve(std::move(request));
    };
    return picker;
}

} // namespace pelican
