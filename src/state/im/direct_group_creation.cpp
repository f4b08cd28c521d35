/*
 * Turns the result of making a group from a direct chat into stage and text, remembers it per
 * room, and retries an agent add that failed or stayed uncertain. Outcomes are immutable: each
 * state change builds a copy, and the new instance replaces the old one only if the old one is
 * still held. That pointer check lets the retry coroutine notice, after a suspension, that its
 * outcome was replaced or dropped. A retry moves a pending outcome to `Adding`, then either clears
 * it or puts it back to `Failed` or `Unknown`.
 */
#include "state/im/direct_group_creation.h"

#include "protocol/im/direct_group_agent_failure.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

struct DirectGroupFailureNotice {
    DirectGroupAgentAddState state;
    QString notice;
};

// Only a `std::exception` recognised as an explicit agent failure gives `Failed` with its own
// text. Any other error, including a thrown non-exception type, gives `Unknown`, because it does
// not prove that the add had no effect.
DirectGroupFailureNotice directGroupFailureNoticeOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (isExplicitDirectGroupAgentFailure(e))
            return { DirectGroupAgentAddState::Failed, directGroupAgentFailureText(e) };
    } catch (...) {
    }
    return { DirectGroupAgentAddState::Unknown, u"Agent 添加结果待确认，请刷新成员后再试"_s };
}

/// Runs `step` and tells whether it failed; the failure itself is dropped.
Task<bool> directGroupStepFailed(const std::function<Task<>()>& step)
{
    try {
        // Called inside the `try`, so a throw while the task is being made counts as a failed step
        // too.
        auto task = step();
        co_await std::move(task);
    } catch (...) {
        co_return true;
    }
    co_return false;
}

} // namespace

bool DirectGroupCreationOutcome::hasPendingAgent() const
{
    return agentState == DirectGroupAgentAddState::Failed || agentState == DirectGroupAgentAddState::Unknown;
}

DirectGroupCreationOutcome DirectGroupCreationOutcome::copyWith(
    std::optional<DirectGroupAgentAddState> state, std::optional<QString> newNotice, bool clearNotice) const
{
    // An empty optional means "keep", so dropping the notice needs its own flag; `clearNotice`
    // wins over a `newNotice` given with it.
    DirectGroupCreationOutcome copy = *this;
    if (state)
        copy.agentState = *state;
    if (clearNotice)
        copy.notice.reset();
    else if (newNotice)
        copy.notice = std::move(newNotice);
    return copy;
}

bool DirectGroupCreationOutcome::sameAgentOperationAs(const DirectGroupCreationOutcome& other) const
{
    // State and notice are left out, so an `Adding` copy still matches the `Failed` outcome it
    // came from.
    return sourceRoomId == other.sourceRoomId && roomId == other.roomId && agentId == other.agentId
        && requestId == other.requestId;
}

DirectGroupCreationOutcome DirectGroupCreationOutcome::afterRoomBecomesVisible() const
{
    return hasPendingAgent() ? *this : copyWith(std::nullopt, std::nullopt, true);
}

DirectGroupCreationStage DirectGroupCreationOutcome::stage(bool roomListed) const
{
    // Listing is checked first: a `Failed` outcome still reports `CreatedButNotVisible` until its
    // room is listed.
    if (!roomListed)
        return DirectGroupCreationStage::CreatedButNotVisible;
    switch (agentState) {
    case DirectGroupAgentAddState::Adding:
        return DirectGroupCreationStage::AddingAgent;
    case DirectGroupAgentAddState::Failed:
        return DirectGroupCreationStage::CompletedWithAgentFailure;
    case DirectGroupAgentAddState::Unknown:
        return DirectGroupCreationStage::CompletedWithAgentUnknown;
    case DirectGroupAgentAddState::NotRequested:
    case DirectGroupAgentAddState::Added:
        break;
    }
    return DirectGroupCreationStage::Completed;
}

DirectGroupOutcomePtr makeDirectGroupOutcome(DirectGroupCreationOutcome outcome)
{
    return std::make_shared<const DirectGroupCreationOutcome>(std::move(outcome));
}

void DirectGroupCreationRegistry::remember(DirectGroupOutcomePtr outcome)
{
    if (!outcome)
        return;
    // A second group from the same chat overwrites this link, so `pendingForSource` then gives the
    // newer one; the older outcome stays reachable by its room id.
    m_roomBySource.insert(outcome->sourceRoomId, outcome->roomId);
    m_byRoom.insert(outcome->roomId, std::move(outcome));
}

DirectGroupOutcomePtr DirectGroupCreationRegistry::outcomeForRoom(const QString& roomId) const
{
    return m_byRoom.value(roomId);
}

bool DirectGroupCreationRegistry::containsRoom(const QString& roomId) const { return m_byRoom.contains(roomId); }

DirectGroupOutcomePtr DirectGroupCreationRegistry::pendingForSource(const QString& sourceRoomId) const
{
    const auto it = m_roomBySource.constFind(sourceRoomId);
    return it == m_roomBySource.cend() ? nullptr : m_byRoom.value(*it);
}

bool DirectGroupCreationRegistry::replaceIfCurrent(const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next)
{
    // Shared pointers are compared, so an equal copy in another instance is refused. Room and
    // source must match because only `m_byRoom` is updated here and the source link has to stay
    // true.
    if (!old || !next || m_byRoom.value(old->roomId) != old || next->roomId != old->roomId
        || next->sourceRoomId != old->sourceRoomId)
        return false;
    m_byRoom.insert(next->roomId, std::move(next));
    return true;
}

bool DirectGroupCreationRegistry::removeRoom(const QString& roomId)
{
    const auto it = m_byRoom.find(roomId);
    if (it == m_byRoom.end())
        return false;
    // Copied before the erase, which may release the last hold on the outcome that owns the
    // string.
    const QString source = (*it)->sourceRoomId;
    m_byRoom.erase(it);
    const auto link = m_roomBySource.find(source);
    // The link may already name a newer group: with A then B made from one chat, removing A leaves
    // the chat linked to B.
    if (link != m_roomBySource.end() && *link == roomId)
        m_roomBySource.erase(link);
    return true;
}

void DirectGroupCreationRegistry::markSourceOpened(const DirectGroupCreationOutcome& outcome)
{
    // Only the link goes; the outcome stays in `m_byRoom`, so `outcomeForRoom` still finds it.
    const auto link = m_roomBySource.find(outcome.sourceRoomId);
    if (link != m_roomBySource.end() && *link == outcome.roomId)
        m_roomBySource.erase(link);
}

void DirectGroupCreationRegistry::clear()
{
    m_byRoom.clear();
    m_roomBySource.clear();
}

QString directGroupOutcomeText(const DirectGroupCreationOutcome& outcome, bool agentPresent, bool membersLoaded)
{
    // The roster outranks the stored state: a `Failed` outcome whose agent is present reads as
    // joined.
    if (outcome.agentState == DirectGroupAgentAddState::Added || agentPresent)
        return u"群聊已创建，Agent 已加入"_s;
    if (outcome.agentState == DirectGroupAgentAddState::Failed)
        return outcome.notice.value_or(u"群聊已创建，Agent 添加失败，可在聊天信息中重试"_s);
    if (outcome.agentState == DirectGroupAgentAddState::Unknown)
        return membersLoaded ? u"群聊已创建，Agent 暂未加入，可在聊天信息中重试"_s
                             : u"群聊已创建，正在确认 Agent 是否已加入"_s;
    return u"群聊已创建"_s;
}

// Both parameters are taken by value, so they live in the coroutine frame across every suspension.
// `isCurrent` has to be asked with the instance held at that point: `outcome` up to the swap,
// `adding` after it.
Task<DirectGroupAgentRetryResult> retryPendingDirectGroupAgent(DirectGroupOutcomePtr outcome, DirectGroupAgentRetryOps ops)
{
    using R = DirectGroupAgentRetryResult;
    if (!outcome || !outcome->hasPendingAgent() || !ops.isCurrent(outcome))
        co_return R::Ignored;
    if (ops.agentIsActiveMember())
        co_return ops.clearIfCurrent(outcome) ? R::Reconciled : R::Ignored;

    // After `Unknown` the earlier add may have worked, and an unloaded roster cannot show that the
    // agent is absent, so it is refreshed before adding again. `Failed` skips this and goes
    // straight to the add.
    if (outcome->agentState == DirectGroupAgentAddState::Unknown && !ops.membersLoaded()) {
        auto refresh = directGroupStepFailed(ops.refreshRoster);
        const bool refreshFailed = co_await std::move(refresh);
        // The outcome is left as it was, so a later retry starts from the same point.
        if (refreshFailed)
            co_return ops.isCurrent(outcome) ? R::WaitingForRoster : R::Ignored;
        if (!ops.isCurrent(outcome))
            co_return R::Ignored;
        if (ops.agentIsActiveMember())
            co_return ops.clearIfCurrent(outcome) ? R::Reconciled : R::Ignored;
        // A refresh can end without an error and still leave the members unloaded.
        if (!ops.membersLoaded())
            co_return R::WaitingForRoster;
    }

    if (!ops.isCurrent(outcome))
        co_return R::Ignored;
    // Swapping in `Adding` claims the operation before the add starts. `Adding` is not pending, so
    // a second retry given the new instance ends `Ignored` at the first check.
    const auto adding = makeDirectGroupOutcome(outcome->copyWith(DirectGroupAgentAddState::Adding, std::nullopt, true));
    if (!ops.replaceIfCurrent(outcome, adding) || !ops.isCurrent(adding))
        co_return R::Ignored;

    std::exception_ptr failure;
    try {
        auto add = ops.addAgent();
        co_await std::move(add);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (!ops.isCurrent(adding))
            co_return R::Ignored;
        auto [state, notice] = directGroupFailureNoticeOf(failure);
        // The copy is pending again, which is what allows another retry; it carries the new
        // notice, as `adding` had none.
        if (!ops.replaceIfCurrent(adding, makeDirectGroupOutcome(adding->copyWith(state, std::move(notice)))))
            co_return R::Ignored;
        co_return state == DirectGroupAgentAddState::Failed ? R::Failed : R::Unknown;
    }

    if (!ops.isCurrent(adding))
        co_return R::Ignored;
    // The add has already succeeded, so a failed refresh is ignored and does not change the
    // result. The outcome is cleared only afterwards, and only if `adding` still stands.
    auto refresh = directGroupStepFailed(ops.refreshRoster);
    co_await std::move(refresh);
    if (!ops.isCurrent(adding))
        co_return R::Ignored;
    co_return ops.clearIfCurrent(adding) ? R::Added : R::Ignored;
}

} // namespace pelican
