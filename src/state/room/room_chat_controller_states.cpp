/*
 * Moves the room between active membership, an end state (left, removed or disbanded) and other
 * fatal failures. Room summaries, terminal receipts, management events and API errors all feed in
 * here, and changes of membership pass through resetMembershipScopedState, which empties what
 * belonged to the previous one. Callers set or clear m_membershipEpoch themselves and, where a
 * timeline is wanted, start loadInitial after the reset. m_terminalGeneration lets newer news void
 * a receipt still under way.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_room_membership_api.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_governance_results.h"
#include "protocol/im/im_management_event.h"
#include "protocol/im/im_message.h"
#include "state/room/group_announcement_controller.h"
#include "state/room/room_reactions_controller.h"

using namespace Qt::StringLiterals;

namespace pelican {

// Two kinds end the room through onFatal; others only set the error text, and for those the caller
// has to notify observers.
void RoomChatController::noteFailure(ImErrorKind kind)
{
    Log::w(u"im.room"_s, u"api failed room="_s + m_roomId + u" kind="_s + toString(kind));
    if (kind == ImErrorKind::SessionInvalid || kind == ImErrorKind::NotMember)
        onFatal(kind);
    else
        m_error = roomErrorText(kind);
}

// Loss of membership and disbanding go to the end state, which clears the room and may reload its
// timeline. Other kinds keep the messages on screen but close the channel and mark the unsent
// echoes as Failed, since no answer can reach them any more.
void RoomChatController::onFatal(ImErrorKind kind)
{
    if (m_disposed)
        return;
    if (m_announcement)
        m_announcement->invalidate();
    const QString line = u"fatal room="_s + m_roomId + u" kind="_s + toString(kind);
    if (kind == ImErrorKind::NotMember || kind == ImErrorKind::RoomDisbanded) {
        enterGovernanceTerminal(kind);
        Log::w(u"im.room"_s, line);
        return;
    }
    invalidateRosterRequests();
    m_fatalKind = kind;
    m_error.reset();
    m_connected = false;
    for (auto& echo : m_echoes) {
        if (echo.timer)
            echo.timer->cancel();
        echo.state = RoomRowState::Failed;
        // A file that already reached Sent, Failed, Ambiguous or Cancelled keeps that phase and
        // its text; one still on its way, or without a phase, becomes Failed.
        if (echo.msgType == "file"_L1
            && (!echo.phase
                || (*echo.phase != ImFileSendPhase::Sent && *echo.phase != ImFileSendPhase::Failed
                    && *echo.phase != ImFileSendPhase::Ambiguous && *echo.phase != ImFileSendPhase::Cancelled))) {
            echo.phase = ImFileSendPhase::Failed;
            echo.failureText = u"连接已断开，可重发"_s;
        }
    }
    Log::w(u"im.room"_s, line);
    spawn(closeChannel());
    publish();
}

// The epoch is cleared so that a later active summary counts as a change. An attached room then
// loads the timeline that belongs to the end state.
void RoomChatController::enterGovernanceTerminal(ImErrorKind kind)
{
    if (m_disposed)
        return;
    m_membershipEpoch.reset();
    resetMembershipScopedState(m_terminal, kind);
    if (m_attached)
        spawn(loadInitial());
}

void RoomChatController::enterGovernanceTerminal(RoomTerminalState terminal)
{
    // Read before the move on the next line empties terminal.
    const ImErrorKind kind = terminal.endKind();
    m_terminal = std::move(terminal);
    enterGovernanceTerminal(kind);
}

// Empty arguments mean a fresh active membership, filled ones an end state. Messages, echoes,
// recalls, read positions and the roster are dropped together, so nothing from the old membership
// mixes with the new. It loads nothing and leaves m_membershipEpoch as the caller set it.
void RoomChatController::resetMembershipScopedState(
    std::optional<RoomTerminalState> terminal, std::optional<ImErrorKind> kind)
{
    ++m_membershipScopeGeneration;
    if (m_announcement)
        m_announcement->invalidate();
    m_reactions->reset();
    // A loadTerminal still waiting compares its own number with this one and discards its receipt.
    ++m_terminalGeneration;
    invalidateRosterRequests();
    m_terminal = std::move(terminal);
    m_fatalKind = kind;
    m_connected = false;
    m_error.reset();
    m_governanceError.reset();
    m_membersError.reset();
    m_messages.clear();
    m_storedSinceProjection.reset();
    m_projection.clear();
    m_rows = m_projection.rows();
    m_rowChanges = ListChangeSet::makeReset();
    // Out of the list first: a cancelled upload ends at once and looks for its echo.
    auto leaving = std::exchange(m_echoes, {});
    for (auto& echo : leaving) {
        releaseEcho(echo);
        forgetFailedEcho(echo.clientMsgId);
    }
    m_ownSeqs.clear();
    m_recalls.clear();
    m_recalledByMe.clear();
    resetRecallRequests();
    clearReEditDrafts();
    resetManagementCommand();
    stopInvocationPolling();
    m_invocations.clear();
    m_invocationError.reset();
    m_invocationLoading = false;
    m_agentError.reset();
    m_displayedReadSeq = 0;
    m_lastAckedSeq = 0;
    m_lastAckAtMicros.reset();
    m_historyLoaded = false;
    m_historyFailed = false;
    m_loading = false;
    m_loadingOlder = false;
    m_reachedOldest = false;
    spawn(closeChannel());
    notifyChanged();
}

// Applies one summary of this room: active without a terminal, ended with a new terminal event, or
// gone without one. A summary that repeats the known state notifies only if the title or direct
// peer changed, so repeated deliveries do not clear the timeline.
Task<> RoomChatController::applyRoomSummary(ImRoomSummaryV2 summary)
{
    if (m_disposed || summary.roomId != m_roomId)
        co_return;
    const auto life = token();
    const bool peerChanged = m_directPeerPrincipal != summary.directPeerPrincipal
        || m_directPeerSignature != summary.directPeerSignature;
    m_directPeerPrincipal = summary.directPeerPrincipal;
    m_directPeerSignature = summary.directPeerSignature;
    const bool titleTaken = applyAuthoritativeTitle(summary.title, summary.lastSeq, false);

    if (summary.phase == "active"_L1 && !summary.terminal) {
        const std::optional<qint64> previous = m_membershipEpoch;
        m_membershipEpoch = summary.membershipEpoch;
        ++m_terminalGeneration;
        const bool ended = m_terminal || m_fatalKind == ImErrorKind::NotMember
            || m_fatalKind == ImErrorKind::RoomDisbanded;
        // Going from epoch 3 to 4 resets the room, as does the first epoch learned after none; 3
        // to 3 resets it only if an end state was showing.
        if (ended || previous != m_membershipEpoch) {
            resetMembershipScopedState(std::nullopt, std::nullopt);
            if (m_disposed)
                co_return;
            refreshAnnouncement();
            if (m_attached) {
                auto load = loadInitial();
                co_await std::move(load);
                if (!life || m_disposed || !m_attached)
                    co_return;
                // Opened after the history load and only while still attached; the room may have
                // been detached during the wait.
                openLiveChannel();
                auto roster = refreshRoster();
                co_await std::move(roster);
                if (!life || m_disposed)
                    co_return;
            }
            notifyChanged();
        } else if (titleTaken || peerChanged) {
            notifyChanged();
        }
        co_return;
    }

    // The terminal event id tells a new ending from one already shown. The summary's few fields
    // put up the end state at once, and the receipt fills in the rest if it can be had.
    if (summary.terminal && (!m_terminal || m_terminal->terminalEventId != summary.terminal->terminalEventId)) {
        const ImTerminalSummary& part = *summary.terminal;
        m_membershipEpoch.reset();
        RoomTerminalState state;
        state.kind = part.kind;
        state.terminalEventId = part.terminalEventId;
        state.actor = part.actor;
        state.occurredAt = part.occurredAt;
        const ImErrorKind kind = state.endKind();
        resetMembershipScopedState(std::move(state), kind);
        auto receipt = loadTerminal(part.terminalEventId);
        co_await std::move(receipt);
        // A receipt that was applied has already started a load through enterGovernanceTerminal.
        // This one covers the case where the receipt failed or was dropped, so the timeline still
        // appears.
        if (life && !m_disposed && m_fatalKind && m_attached && !m_historyLoaded && !m_loading) {
            auto load = loadInitial();
            co_await std::move(load);
        }
        co_return;
    }
    // The reset clears the epoch, so further summaries of this kind do not empty the room again.
    if (!summary.terminal && m_membershipEpoch) {
        applyAuthoritativeRoomDisappearance();
        co_return;
    }
    if (titleTaken || peerChanged)
        notifyChanged();
}

// A known disbanding is more specific than a missing room and stays. Any other state becomes
// NotMember without terminal details, and no timeline is loaded.
void RoomChatController::applyAuthoritativeRoomDisappearance()
{
    if (m_disposed || (m_terminal && m_terminal->isDisbanded()))
        return;
    m_membershipEpoch.reset();
    resetMembershipScopedState(std::nullopt, ImErrorKind::NotMember);
}

// Fetches the full receipt and enters its end state if it is still current. A stale receipt leads
// to a new look at the room list, an invalid session becomes fatal, and other API failures leave
// the state as it is.
Task<> RoomChatController::loadTerminal(QString terminalEventId)
{
    if (m_disposed || !m_setup.roomStateApi || terminalEventId.isEmpty())
        co_return;
    const auto life = token();
    const quint64 generation = ++m_terminalGeneration;
    std::optional<ImTerminalReceipt> receipt;
    std::optional<ImErrorKind> failure;
    try {
        const auto roomStateApi = m_setup.roomStateApi;
        auto request = roomStateApi->terminalGet(terminalEventId);
        receipt = co_await std::move(request);
    } catch (const ImApiException& e) {
        // Only noted here, because co_await is not allowed inside a catch handler and the stale
        // case has to await refreshRoomState.
        failure = e.kind();
    }
    if (!life || m_disposed)
        co_return;
    if (failure) {
        if (*failure == ImErrorKind::StaleTerminalReceipt) {
            auto refresh = refreshRoomState();
            co_await std::move(refresh);
        } else if (*failure == ImErrorKind::SessionInvalid) {
            noteFailure(*failure);
        }
        co_return;
    }
    if (m_terminalGeneration != generation || receipt->roomId != m_roomId)
        co_return;
    // A receipt of an older membership than the one the management view shows is not ours.
    if (m_governanceLoaded && m_governance && receipt->membershipEpoch < m_governance->caller.membershipEpoch)
        co_return;
    enterGovernanceTerminal(RoomTerminalState::fromReceipt(*receipt));
    notifyChanged();
}

// Takes the server's room list as the truth: absence from it counts as lost membership, presence
// goes through applyRoomSummary. An API failure proves neither, so only an invalid session has an
// effect.
Task<> RoomChatController::refreshRoomState()
{
    if (m_disposed || !m_setup.roomStateApi)
        co_return;
    const auto life = token();
    try {
        const auto roomStateApi = m_setup.roomStateApi;
        auto request = roomStateApi->roomListV2();
        const ImRoomListV2 list = co_await std::move(request);
        if (!life || m_disposed)
            co_return;
        const auto it = std::find_if(
            list.rooms.begin(), list.rooms.end(), [&](const ImRoomSummaryV2& r) { return r.roomId == m_roomId; });
        if (it == list.rooms.end()) {
            applyAuthoritativeRoomDisappearance();
        } else {
            auto apply = applyRoomSummary(*it);
            co_await std::move(apply);
        }
    } catch (const ImApiException& e) {
        if (life && !m_disposed && e.kind() == ImErrorKind::SessionInvalid)
            noteFailure(e.kind());
    }
}

// Translates a management event into an end state if it concerns us. A disbanding applies to
// everyone, a removal only if our principal is among the targets, and a departure only if we are
// the actor. Without a known own principal the last two are ignored.
void RoomChatController::applyTerminalEvent(const ImMessage& message, const ImManagementEvent& event)
{
    // The timeline of an end state holds its own ending event: meeting it again while loading
    // that timeline must not enter the end state (and load) once more.
    if (m_terminal && m_terminal->terminalEventId == event.eventId
        && (m_fatalKind == ImErrorKind::NotMember || m_fatalKind == ImErrorKind::RoomDisbanded))
        return;
    RoomTerminalState state;
    state.terminalEventId = event.eventId;
    state.actor = event.actor;
    state.occurredAt = event.occurredAt;
    // The ending event's own position in the room marks where this membership stops.
    state.leaveSeq = message.roomSeq;
    if (event.eventType == "room_disbanded"_L1) {
        state.kind = u"disbanded"_s;
    } else if (event.eventType == "member_removed"_L1) {
        const auto target = std::find_if(event.targets.begin(), event.targets.end(),
            [&](const ImManagementEventTarget& t) { return m_myPrincipal && t.principal == *m_myPrincipal; });
        if (target == event.targets.end())
            return;
        state.kind = u"kicked"_s;
        state.membershipEpoch = target->membershipEpoch;
    } else if (event.eventType == "member_left"_L1 && m_myPrincipal && event.actor.principal == *m_myPrincipal) {
        state.kind = u"left"_s;
        state.acknowledged = true;
    } else {
        return;
    }
    enterGovernanceTerminal(std::move(state));
}

} // namespace pelican
