/*
 * Loads and holds the room's roster, which is merged from two sources: the governance view with
 * roles and permitted actions, and the plain member list with avatars, signatures and agents.
 * refreshRoster is the way in; it folds overlapping requests into one drain loop, whose passes run
 * one after another in performRosterRefresh. A generation counter lets invalidateRosterRequests
 * void a pass that is still waiting for its answers. The filters near the end derive member lists
 * for display and mentions from m_memberList, not from the merged m_roster.
 */
#include "core/json_object.h"
#include "state/room/room_chat_controller.h"

#include "core/errors.h"
#include "core/shared_task.h"
#include "log/log.h"
#include "net/im/im_api.h"
#include "net/im/im_group_management_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/room/group_announcement_controller.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The outcome of one load of a roster pass; a leg never fails.
template<typename T>
struct RoomRosterLeg {
    std::optional<T> value;
    std::optional<QString> errorText;
    QString errorType;
};

// Both kinds of failure become values so that one failed load leaves the other usable. errorText
// is meant for the screen, errorType goes to the log.
template<typename T>
Task<RoomRosterLeg<T>> roomCaptureRosterLeg(Task<T> load)
{
    RoomRosterLeg<T> leg;
    try {
        leg.value = co_await std::move(load);
    } catch (const ImApiException& e) {
        leg.errorText = roomErrorText(e.kind());
        leg.errorType = toString(e.kind());
    } catch (const std::exception& e) {
        leg.errorText = roomErrorText(ImErrorKind::Unknown);
        leg.errorType = exceptionTypeName(e);
    }
    co_return leg;
}

// Builds an entry from the member list alone: groupRole and actions stay unset, and the whole
// source member is kept in the entry.
RoomRosterMember roomLegacyRosterMember(const ImMember& member)
{
    RoomRosterMember entry;
    entry.principal = member.principal;
    entry.displayName = member.shortLabel();
    entry.avatarUrl = member.avatarUrl;
    entry.signature = member.signature;
    entry.agentAvatarCustomized = member.agentAvatarCustomized;
    entry.agentProfileVersion = member.agentProfileVersion;
    entry.membershipEpoch = member.membershipEpoch;
    entry.joinSeq = member.joinSeq;
    entry.leaveSeq = member.leaveSeq;
    entry.member = member;
    return entry;
}

// The governance record supplies no live avatar URL or signature, so the caller passes them in
// from the member list, or nullopt when that list did not load.
RoomRosterMember roomGovernanceRosterMember(
    const ImGroupManagementMember& governed, std::optional<QString> avatarUrl, std::optional<QString> signature)
{
    RoomRosterMember entry;
    entry.principal = governed.principal;
    entry.displayName = governed.displayNameSnapshot;
    entry.avatarSnapshot = governed.avatarSnapshot;
    entry.avatarUrl = std::move(avatarUrl);
    entry.signature = std::move(signature);
    entry.groupRole = governed.groupRole;
    entry.membershipEpoch = governed.membershipEpoch;
    entry.joinSeq = governed.joinSeq;
    entry.leaveSeq = governed.leaveSeq;
    entry.actions = governed.actions;
    entry.fromGovernance = true;
    return entry;
}

// Governance order comes first and decides which staff are shown; the member list adds only
// non-staff principals that governance lacks. With governance S1, S2 and members S1, G1, S3, where
// G1 is not staff, the result is S1, S2, G1: S3 is left out.
std::vector<RoomRosterMember> roomMergeRoster(const ImGroupManagementView& view, const std::vector<ImMember>& members)
{
    QHash<QString, std::optional<QString>> avatars;
    QHash<QString, std::optional<QString>> signatures;
    for (const auto& member : members) {
        avatars.insert(member.principal, member.avatarUrl);
        signatures.insert(member.principal, member.signature);
    }
    std::vector<RoomRosterMember> out;
    QHash<QString, std::size_t> at;
    for (const auto& governed : view.members) {
        auto entry = roomGovernanceRosterMember(
            governed, avatars.value(governed.principal), signatures.value(governed.principal));
        const auto it = at.constFind(governed.principal);
        // A repeated principal overwrites its earlier entry in place, so A, B, A' yields A', B and
        // the principal stays unique in the roster.
        if (it != at.constEnd()) {
            out[*it] = std::move(entry);
        } else {
            at.insert(governed.principal, out.size());
            out.push_back(std::move(entry));
        }
    }
    for (const auto& member : members) {
        if (principalKindOf(member.principal) != PrincipalKind::Staff && !at.contains(member.principal)) {
            at.insert(member.principal, out.size());
            out.push_back(roomLegacyRosterMember(member));
        }
    }
    return out;
}

} // namespace

Task<> RoomChatController::refreshMembers()
{
    auto refresh = refreshRoster();
    co_await std::move(refresh);
}

// Completes when the drain loop has ended, not after a single pass. Three calls made during one
// pass set the same flag and cost one further pass, which begins after they asked and so cannot
// give them an older answer.
Task<> RoomChatController::refreshRoster()
{
    if (m_disposed || m_fatalKind)
        co_return;
    if (!m_rosterDraining)
        m_rosterRefresh = shareTask(drainRosterRefreshes());
    else
        m_rosterRefreshPending = true;
    // A local copy of the future keeps this wait on its own drain, even if a later call stores a
    // new one in m_rosterRefresh.
    const SharedFuture<> running = *m_rosterRefresh;
    co_await running;
}

Task<> RoomChatController::drainRosterRefreshes()
{
    const auto life = token();
    m_rosterDraining = true;
    try {
        for (;;) {
            // Cleared before the pass, not after it: a request that arrives while the pass is
            // suspended sets the flag again and would otherwise be lost.
            m_rosterRefreshPending = false;
            auto pass = performRosterRefresh();
            co_await std::move(pass);
            if (!life)
                co_return;
            if (!m_rosterRefreshPending || m_disposed || m_fatalKind)
                break;
        }
    } catch (...) {
        // Without this reset, later refreshes would only set the pending flag and wait on a drain
        // that has already ended.
        if (life)
            m_rosterDraining = false;
        throw;
    }
    m_rosterDraining = false;
}

// Replacing the list goes through here so that the revision and the onRoster callback stay in step
// with m_memberList.
void RoomChatController::setMemberList(std::vector<ImMember> members)
{
    m_memberList = std::move(members);
    ++m_membersRevision;
    if (m_setup.onRoster)
        m_setup.onRoster(m_memberList);
}

// Runs one pass. Without a governance client the member list alone forms the roster, and a failed
// load rebuilds it from the last list held. With one, both loads are awaited before anything is
// stored, and the result depends on which of them succeeded.
Task<> RoomChatController::performRosterRefresh()
{
    if (m_disposed || m_fatalKind)
        co_return;
    const auto life = token();
    const quint64 generation = ++m_rosterGeneration;
    // An answer counts only if no invalidation raised the generation during the wait; for example,
    // a pass started as 5 discards its data once the counter reads 6.
    const auto current = [&] { return life && !m_disposed && !m_fatalKind && m_rosterGeneration == generation; };
    const auto api = m_setup.api;
    const auto governanceClient = m_setup.governanceClient;

    if (!governanceClient) {
        auto leg = roomCaptureRosterLeg(api->memberList(m_roomId));
        auto members = co_await std::move(leg);
        if (!current())
            co_return;
        if (members.value) {
            setMemberList(std::move(*members.value));
            m_membersLoaded = true;
            m_membersError.reset();
            m_agentError.reset();
        } else {
            m_membersLoaded = false;
            m_membersError = members.errorText;
            Log::w(u"im.room"_s, u"members failed room="_s + m_roomId + u" err="_s + members.errorType);
        }
        std::vector<RoomRosterMember> roster;
        roster.reserve(m_memberList.size());
        for (const auto& member : m_memberList)
            roster.push_back(roomLegacyRosterMember(member));
        m_roster = std::move(roster);
        notifyChanged();
        co_return;
    }

    m_rosterLoading = true;
    notifyChanged();
    // Both legs run side by side.
    auto governanceLeg = roomCaptureRosterLeg(governanceClient->groupManagementGet(m_roomId));
    auto memberLeg = roomCaptureRosterLeg(api->memberList(m_roomId));
    auto view = co_await std::move(governanceLeg);
    auto members = co_await std::move(memberLeg);
    if (!current())
        co_return;
    m_governanceLoaded = view.value.has_value();
    m_membersLoaded = members.value.has_value();
    m_governanceError = view.errorText;
    m_membersError = members.errorText;
    if (view.value && members.value) {
        m_roster = roomMergeRoster(*view.value, *members.value);
        m_governance = std::move(view.value);
        setMemberList(std::move(*members.value));
        m_agentError.reset();
    } else if (view.value) {
        // Only governance loaded: the entries lack avatar URL and signature, and m_memberList
        // keeps its previous content while m_membersLoaded is false.
        std::vector<RoomRosterMember> roster;
        for (const auto& governed : view.value->members)
            roster.push_back(roomGovernanceRosterMember(governed, std::nullopt, std::nullopt));
        m_roster = std::move(roster);
        m_governance = std::move(view.value);
    } else {
        // Roles and actions come from governance, so they must not outlive a failed load. The
        // known rows stay on screen, with signatures updated if the member list arrived; that list
        // fills the roster only when it was empty.
        m_governance.reset();
        for (auto& entry : m_roster) {
            entry.groupRole.reset();
            entry.actions.reset();
            if (members.value) {
                const auto it = std::find_if(members.value->begin(), members.value->end(),
                    [&](const ImMember& m) { return m.principal == entry.principal; });
                if (it != members.value->end())
                    entry.signature = it->signature;
            }
        }
        if (members.value) {
            setMemberList(std::move(*members.value));
            if (m_roster.empty()) {
                for (const auto& member : m_memberList)
                    m_roster.push_back(roomLegacyRosterMember(member));
            }
        }
    }
    if (!m_membersLoaded)
        Log::w(u"im.room"_s, u"members failed room="_s + m_roomId + u" err="_s + members.errorType);
    m_rosterLoading = false;
    notifyChanged();
}

// Raising the generation makes a waiting pass drop its answer, and clearing the pending flag lets
// the drain loop end. m_rosterLoading has to be reset here, because a dropped pass returns before
// it reaches its own reset.
void RoomChatController::invalidateRosterRequests()
{
    ++m_rosterGeneration;
    m_rosterRefreshPending = false;
    m_rosterLoading = false;
    m_governanceLoaded = false;
    m_membersLoaded = false;
    m_governance.reset();
    // An already empty list is not set again, which spares onRoster a call without a change.
    if (!m_memberList.empty())
        setMemberList({});
    m_roster.clear();
}

std::vector<ImMember> RoomChatController::activeMembers() const
{
    std::vector<ImMember> out;
    std::copy_if(m_memberList.begin(), m_memberList.end(), std::back_inserter(out),
        [](const ImMember& m) { return m.isActive(); });
    return out;
}

// Leaves out an entry only when its status is the integer 1. A missing status, or the string "1",
// keeps the member in the list.
std::vector<ImMember> RoomChatController::rosterMembers() const
{
    std::vector<ImMember> out;
    std::copy_if(m_memberList.begin(), m_memberList.end(), std::back_inserter(out), [](const ImMember& m) {
        return !(m.status && m.status->is_number_integer() && m.status->get<qint64>() == 1);
    });
    return out;
}

std::vector<ImMember> RoomChatController::mentionableAgents() const
{
    std::vector<ImMember> out;
    if (!m_membersLoaded)
        return out;
    std::copy_if(m_memberList.begin(), m_memberList.end(), std::back_inserter(out),
        [](const ImMember& m) { return m.canMentionAgent(); });
    return out;
}

// People stay mentionable from the last list held even when the latest load failed; agents need a
// loaded list as well as their own permission.
std::vector<ImMember> RoomChatController::mentionableMembers() const
{
    std::vector<ImMember> out;
    std::copy_if(m_memberList.begin(), m_memberList.end(), std::back_inserter(out), [this](const ImMember& m) {
        return m.role != "agent"_L1 || (m_membersLoaded && m.canMentionAgent());
    });
    return out;
}

// Created on the first permitted call and reused after that. The conditions are tested on each
// call, so a fatal or disposed room yields nullptr even when the controller already exists.
GroupAnnouncementController* RoomChatController::groupAnnouncement()
{
    if (m_disposed || m_fatalKind || !isCanonicalStaff() || !m_setup.announcementApi)
        return nullptr;
    if (!m_announcement)
        m_announcement = new GroupAnnouncementController(m_setup.announcementApi, m_roomId, {}, this);
    return m_announcement;
}

void RoomChatController::refreshAnnouncement()
{
    if (m_announcement)
        m_announcement->refresh();
}

} // namespace pelican
