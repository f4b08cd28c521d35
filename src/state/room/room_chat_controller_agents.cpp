/*
 * Tracks the agent invocations that messages in the room set off, lets the user retry one, and
 * moves the displayed-read mark forward. A refresh collects the ids of messages mentioning an
 * agent, asks for their status in batches and replaces the held table; if an invocation still
 * needs polling, a timer is armed that leads back to a refresh. The generation counter ties these
 * together: raising it makes an answer in flight and an armed timer do nothing. A retry updates a
 * single table entry and then arms the same timer.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_agent_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/im/im_store.h"

using namespace Qt::StringLiterals;

namespace pelican {

Task<> RoomChatController::refreshAgentState()
{
    if (m_disposed || m_fatalKind)
        co_return;
    // Calls made during a load collapse into one flag, and the running pass spawns a single
    // further pass when it ends.
    if (m_invocationLoading) {
        m_invocationRefreshQueued = true;
        co_return;
    }
    const auto life = token();
    std::vector<qint64> ids;
    for (const auto& [seq, stored] : m_messages) {
        const ImMessage& message = stored.message;
        if (message.msgId && *message.msgId >= 1
            && std::any_of(message.mentions.begin(), message.mentions.end(),
                [](const ImMention& m) { return m.isAgent(); }))
            ids.push_back(*message.msgId);
    }
    // Passing false cancels the timer but keeps the generation, which this pass reads below to
    // recognise its own answers.
    stopInvocationPolling(false);
    if (ids.empty()) {
        if (!m_invocations.isEmpty() || m_invocationError) {
            m_invocations.clear();
            m_invocationError.reset();
            notifyChanged();
        }
        co_return;
    }
    m_invocationLoading = true;
    m_invocationRefreshQueued = false;
    const quint64 generation = m_invocationGeneration;
    notifyChanged();
    // The sort comes first because std::unique drops only neighbouring duplicates: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Tested after every wait. life comes first because the members after it cannot be read once
    // the controller is gone. A pass that lost its generation returns without lowering the loading
    // flag, which by then may belong to a newer pass.
    const auto current = [&] { return life && !m_disposed && m_invocationGeneration == generation; };
    const auto agentApi = m_setup.agentApi;
    try {
        // Filled aside and moved in only after the last batch, so a failure halfway keeps the
        // previous invocations on show beside the error text.
        QHash<qint64, QList<ImAgentInvocation>> table;
        // The last batch may be short: with a batch size of 50, 120 ids would go out as 0 to 49,
        // 50 to 99 and 100 to 119.
        for (std::size_t start = 0; start < ids.size(); start += kInvocationBatch) {
            const std::size_t end = std::min(ids.size(), start + std::size_t(kInvocationBatch));
            const std::vector<qint64> batch(ids.begin() + qsizetype(start), ids.begin() + qsizetype(end));
            auto request = agentApi->agentInvocationStatus(m_roomId, batch);
            auto answer = co_await std::move(request);
            if (!current())
                co_return;
            // Only what this request asked about counts.
            const QSet<qint64> asked(batch.begin(), batch.end());
            for (auto& invocation : answer) {
                if (invocation.triggerMsgId > 0 && asked.contains(invocation.triggerMsgId)
                    && !invocation.invocationId.isEmpty())
                    table[invocation.triggerMsgId].append(std::move(invocation));
            }
        }
        m_invocations = std::move(table);
        m_invocationError.reset();
    } catch (const ImApiException& e) {
        if (!current())
            co_return;
        // These two kinds concern the whole room, so they go to noteFailure instead of becoming an
        // invocation error. The check after the try block then runs again, in case handling them
        // ended this pass.
        if (e.kind() == ImErrorKind::SessionInvalid || e.kind() == ImErrorKind::NotMember)
            noteFailure(e.kind());
        else
            m_invocationError = roomErrorText(e.kind());
    } catch (const std::exception& e) {
        if (!current())
            co_return;
        m_invocationError = roomErrorText(ImErrorKind::Unknown);
        Log::w(u"im.room"_s, u"invocation status failed room="_s + m_roomId + u" err="_s + exceptionTypeName(e));
    }
    if (!current())
        co_return;
    m_invocationLoading = false;
    scheduleInvocationPolling();
    notifyChanged();
    // Must follow the lowering of the loading flag, or the new pass would find it raised and
    // merely queue itself again.
    if (m_invocationRefreshQueued) {
        m_invocationRefreshQueued = false;
        spawn(refreshAgentState());
    }
}

void RoomChatController::scheduleInvocationPolling()
{
    // An invocation error also stops polling; it resumes once a later refresh or retry succeeds
    // and clears the error.
    if (m_disposed || !m_attached || m_fatalKind || m_invocationError)
        return;
    bool needed = false;
    for (const auto& list : std::as_const(m_invocations)) {
        for (const auto& invocation : list)
            needed = needed || invocation.needsPolling();
    }
    if (!needed)
        return;
    const quint64 generation = m_invocationGeneration;
    m_invocationPollTimer->start(kInvocationPollMs, [this, generation] {
        if (!m_disposed && m_attached && m_invocationGeneration == generation)
            spawn(refreshAgentState());
    });
}

// Cancels the next poll and, on request, disowns the load in flight. The loading flag has to be
// lowered here in that case, because the disowned pass returns without touching it and later
// refreshes would only queue.
void RoomChatController::stopInvocationPolling(bool invalidateInFlight)
{
    m_invocationPollTimer->cancel();
    if (invalidateInFlight) {
        ++m_invocationGeneration;
        m_invocationLoading = false;
    }
}

bool RoomChatController::canRetryInvocation(const ImAgentInvocation& invocation) const
{
    if (!invocation.canRetry() || !m_myPrincipal)
        return false;
    // The trigger message must be held and sent by the user, so an invocation whose trigger is not
    // in m_messages cannot be retried.
    const ImMessage* trigger = messageByMsgId(invocation.triggerMsgId);
    return trigger && trigger->senderPrincipal == *m_myPrincipal;
}

Task<std::optional<ImAgentInvocationRetryResult>> RoomChatController::retryInvocation(ImAgentInvocation invocation)
{
    if (m_disposed || m_fatalKind || !canRetryInvocation(invocation))
        co_return std::nullopt;
    // The caller's copy may be out of date, so the invocation is looked up again by id and the
    // held one is used. If the caller shows attempt 1 and the table holds attempt 2, the request
    // carries 2.
    const auto held = m_invocations.constFind(invocation.triggerMsgId);
    if (held == m_invocations.constEnd())
        co_return std::nullopt;
    const auto it = std::find_if(held->begin(), held->end(),
        [&](const ImAgentInvocation& i) { return i.invocationId == invocation.invocationId; });
    if (it == held->end() || !canRetryInvocation(*it))
        co_return std::nullopt;
    // A copy, because a refresh during the wait can replace the table and leave the iterator
    // dangling.
    const ImAgentInvocation currentState = *it;
    const auto life = token();
    try {
        const auto agentApi = m_setup.agentApi;
        auto request = agentApi->agentInvocationRetry(currentState.invocationId, currentState.attempt);
        auto result = co_await std::move(request);
        if (!life || m_disposed)
            co_return std::nullopt;
        replaceInvocation(result.invocation);
        // Cleared before scheduling, which returns early while an error is set.
        m_invocationError.reset();
        scheduleInvocationPolling();
        notifyChanged();
        co_return result;
    } catch (const ImApiException& e) {
        if (!life || m_disposed)
            co_return std::nullopt;
        m_invocationError = roomErrorText(e.kind());
        // On a conflict or a retriable error the held state may be behind the server, so it is
        // read again. The exception still goes on to the caller.
        if (e.kind() == ImErrorKind::Conflict || e.isRetriable())
            spawn(refreshAgentState());
        notifyChanged();
        throw;
    }
}

void RoomChatController::replaceInvocation(const ImAgentInvocation& invocation)
{
    // The subscript creates an empty list for a trigger not yet in the table, so an unknown
    // invocation is added rather than lost.
    auto& list = m_invocations[invocation.triggerMsgId];
    const auto it = std::find_if(list.begin(), list.end(),
        [&](const ImAgentInvocation& i) { return i.invocationId == invocation.invocationId; });
    if (it == list.end())
        list.append(invocation);
    else
        *it = invocation;
}

QList<ImAgentInvocation> RoomChatController::invocationsFor(std::optional<qint64> msgId) const
{
    return msgId ? m_invocations.value(*msgId) : QList<ImAgentInvocation> {};
}

QList<ImAgentPresentationStatus> RoomChatController::presentationsFor(std::optional<qint64> seq) const
{
    return seq ? m_projection.presentationsFor(*seq) : QList<ImAgentPresentationStatus> {};
}

// Moves the mark forward only: at mark 10, seq 10 or 8 returns false, while 11 may pass if it is
// held, counts as business unread and is not a management row. True means the mark moved, even if
// no enqueueVisibleRead is set.
bool RoomChatController::markDisplayedOrdinarySeq(qint64 seq)
{
    if (m_disposed || m_displayedReadSeq >= seq)
        return false;
    const auto it = m_messages.find(seq);
    if (it == m_messages.end() || !countsAsBusinessUnread(it->second.message))
        return false;
    const RoomChatRow row = RoomTimelineProjection::rowOfMessage(it->second.message, projectionInputs());
    if (row.isManagementEvent() || row.isOpaqueManagementFrame())
        return false;
    m_displayedReadSeq = seq;
    if (m_setup.enqueueVisibleRead)
        guarded([&] { m_setup.enqueueVisibleRead(m_roomId, seq); });
    return true;
}

bool RoomChatController::markContiguousDisplayedRecallEvents()
{
    if (m_disposed || m_displayedReadSeq <= 0)
        return false;
    qint64 seq = m_displayedReadSeq;
    // Walks over recalled messages directly after the mark, stopping at a gap or an ordinary
    // message. With the mark at 5, 6 and 7 recalled and 8 ordinary, it ends at 7; if 6 is not
    // held, it stays at 5.
    for (auto it = m_messages.find(seq + 1); it != m_messages.end() && it->first == seq + 1 && it->second.message.recall;
         it = m_messages.find(seq + 1))
        ++seq;
    if (seq == m_displayedReadSeq)
        return false;
    m_displayedReadSeq = seq;
    if (m_setup.enqueueVisibleRead)
        guarded([&] { m_setup.enqueueVisibleRead(m_roomId, seq); });
    return true;
}

} // namespace pelican
