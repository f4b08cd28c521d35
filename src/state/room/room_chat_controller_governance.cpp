/*
 * Runs the management commands of a chat room, from rename and role changes to leaving, disbanding
 * and acknowledging the end, and reports their progress through one shared command state. A
 * command method checks its preconditions against the loaded governance data or the recorded end,
 * builds a request with a fresh id and passes it as a closure to executeSimpleCommand or
 * executeBatchCommand. Both executors refuse to start while m_managementBusy is set, so their
 * commands never overlap. They turn the outcome into a phase, keep a closure in m_retryCommand
 * where a retry makes sense, and rethrow errors that the caller should see. After every co_await
 * the controller may be gone or the membership over, so both are checked before the state is used.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/text.h"
#include "log/log.h"
#include "net/im/im_enterprise_binding_api.h"
#include "net/im/im_group_management_api.h"
#include "net/im/im_room_membership_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/shell/transient_notice.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// A command whose server still applies it after the bounded number of rounds.
struct RoomGovernanceStillApplying { };

// Adapts a command's task to the Task<> that m_retryCommand must return. The result is dropped,
// but an exception from the command still reaches whoever awaits the retry.
template <typename T> Task<> roomGovernanceDiscard(Task<std::optional<T>> task)
{
    co_await std::move(task);
}

// The clock counts microseconds and Qt wants milliseconds, hence the division: 1500000 becomes
// 1500 and prints as 1970-01-01T00:00:01.500Z.
QString roomGovernanceNowIso()
{
    return QDateTime::fromMSecsSinceEpoch(clock().nowMicros() / 1000, Qt::UTC).toString(Qt::ISODateWithMs);
}

/// The end of the membership that an own leave or disband records.
RoomTerminalState roomGovernanceEnd(QString kind)
{
    RoomTerminalState terminal;
    terminal.kind = std::move(kind);
    terminal.occurredAt = roomGovernanceNowIso();
    return terminal;
}

// Leaves the state's result field untouched; executeBatchCommand fills it in afterwards. With the
// defaults, a state has no message and offers no retry.
RoomManagementCommandState roomGovernanceState(RoomManagementCommandKind kind, RoomManagementCommandPhase phase,
    std::optional<QString> requestId, std::optional<QString> message = std::nullopt, bool retryable = false)
{
    RoomManagementCommandState state;
    state.kind = kind;
    state.phase = phase;
    state.clientRequestId = std::move(requestId);
    state.message = std::move(message);
    state.retryable = retryable;
    return state;
}

} // namespace

// Called once per user action. The id is stored in the request that the retry closure captures, so
// a retry repeats the id of the first attempt.
QString RoomChatController::mintManagementRequestId()
{
    return mintRoomRequestId(u"mobile-governance-"_s);
}

// Null until governance data is loaded, which callers must treat as having no rights. The pointer
// leads into m_governance, so use it before the next co_await, since a roster refresh may replace
// that data.
const ImGroupCapabilities* RoomChatController::loadedCapabilities() const
{
    return m_governanceLoaded && m_governance ? &m_governance->capabilities : nullptr;
}

// Matches only roster rows that came from governance; a row from another source counts as absent,
// because its epoch and actions could not back a command. The pointer leads into m_roster and must
// not be kept across a co_await.
const RoomRosterMember* RoomChatController::governedMember(const QString& principal) const
{
    if (!m_governanceLoaded)
        return nullptr;
    for (const auto& member : m_roster) {
        if (member.fromGovernance && member.principal == principal)
            return &member;
    }
    return nullptr;
}

// Stores the state without notifying, so callers can change more fields first and must then call
// notifyChanged or endManagementCommand themselves.
void RoomChatController::setManagementCommand(RoomManagementCommandState state)
{
    m_managementCommand = std::move(state);
}

// Clears the busy flag before notifying, so a listener that reacts to the change already finds the
// controller ready for another command. Every exit of an executor with a live controller has to
// pass through here, or later commands would be refused.
void RoomChatController::endManagementCommand()
{
    m_managementBusy = false;
    notifyChanged();
}

// State and retry closure go together: a closure left behind would let retryManagementCommand
// repeat a command that is no longer displayed.
void RoomChatController::resetManagementCommand()
{
    m_managementCommand = {};
    m_retryCommand = nullptr;
}

// Reports a command that was refused locally, before any request was sent. There is therefore no
// request id, and the state is not retryable because the same check would refuse it again until
// the data is refreshed.
void RoomChatController::rejectGovernanceCommand(RoomManagementCommandKind kind)
{
    if (m_disposed)
        return;
    setManagementCommand(
        roomGovernanceState(kind, RoomManagementCommandPhase::Failed, std::nullopt, u"权限信息已变化，请刷新后重试"_s));
    notifyChanged();
}

// Takes the right as a pointer to member, so one check serves several commands: leaveGroup passes
// &ImGroupCapabilities::canLeave. A refusal is already reported when this returns false, and the
// caller only has to stop.
bool RoomChatController::governanceAllows(bool ImGroupCapabilities::*right, RoomManagementCommandKind kind)
{
    const ImGroupCapabilities* caps = loadedCapabilities();
    if (caps && caps->*right)
        return true;
    rejectGovernanceCommand(kind);
    return false;
}

// The notice is created on first use, as a child of this controller, and connected just once;
// later calls reuse it, so a change never triggers the handler twice.
void RoomChatController::showManagementSuccess(const QString& text)
{
    if (m_disposed)
        return;
    if (!m_managementNotice) {
        m_managementNotice = new TransientNotice(kManagementNoticeMs, this);
        connect(m_managementNotice, &ChangeNotifier::changed, this, [this] { onManagementNoticeChanged(); });
    }
    m_managementNotice->show(text);
}

// When the notice has gone, a Succeeded state goes with it. Failed, PartialFailure and Applying
// states stay, as the user may still have to read them or act on them.
void RoomChatController::onManagementNoticeChanged()
{
    if (m_disposed)
        return;
    if (!m_managementNotice->message() && m_managementCommand.phase == RoomManagementCommandPhase::Succeeded) {
        m_retryCommand = nullptr;
        m_managementCommand = {};
    }
    notifyChanged();
}

// Empty both before the first success, when no notice exists yet, and after the notice has
// expired.
std::optional<QString> RoomChatController::managementSuccessPrompt() const
{
    return m_managementNotice ? m_managementNotice->message() : std::nullopt;
}

Task<> RoomChatController::retryManagementCommand()
{
    if (m_disposed || m_managementBusy || !m_retryCommand)
        co_return;
    // Works on a copy because the executor sets m_retryCommand to null as it starts, which would
    // otherwise destroy the closure while it is being called.
    const auto rerun = m_retryCommand;
    auto again = rerun();
    co_await std::move(again);
}

// Records an API failure and releases the busy flag. Returns true when the caller should rethrow
// the error, and false when the controller is gone or the room turned out to have ended, where the
// error no longer matters to anyone.
Task<bool> RoomChatController::failManagementCommand(RoomManagementCommandKind kind, QString requestId,
    QString message, ImApiException error, bool refreshRights, std::function<Task<>()> rerun)
{
    // The token tells whether the controller still exists. It lives in the coroutine frame, so it
    // can be tested after a co_await when members may no longer be touched.
    const auto life = token();
    const bool retryable = error.isRetriable();
    setManagementCommand(roomGovernanceState(
        kind, RoomManagementCommandPhase::Failed, std::move(requestId), std::move(message), retryable));
    // A retriable error keeps the closure and skips the refresh, even if refreshRights is set.
    // Otherwise the refresh runs when the caller asks for it or when the error says that the local
    // rights or state are out of date.
    if (retryable) {
        m_retryCommand = std::move(rerun);
    } else if (refreshRights || error.kind() == ImErrorKind::CapabilityDenied
        || error.kind() == ImErrorKind::StaleState) {
        // Show the changed rights before the caller shows the failure.
        auto refresh = refreshRoster();
        co_await std::move(refresh);
        if (!life)
            co_return false;
        // The refresh itself may discover that the room has ended. The acknowledgement is exempt
        // because it is meant to run in exactly that situation.
        if (m_fatalKind && kind != RoomManagementCommandKind::TerminalAck) {
            endManagementCommand();
            co_return false;
        }
    }
    endManagementCommand();
    co_return true;
}

// Runs one command from Submitting to its final phase. It returns the result on success, and
// nothing when it could not start, the room ended meanwhile or the server is still applying the
// command. API errors are rethrown after failManagementCommand has recorded them. A null onSuccess
// is allowed.
template <typename T>
Task<std::optional<T>> RoomChatController::executeSimpleCommand(std::function<Task<T>()> run,
    RoomManagementCommandKind kind, QString requestId, QString successText, std::function<void(const T&)> onSuccess,
    bool refreshRosterOnSuccess)
{
    if (m_disposed || m_managementBusy)
        co_return std::nullopt;
    const auto life = token();
    // The acknowledgement runs after the room has ended, so the checks of m_fatalKind that stop
    // other commands must not stop it.
    const bool ack = kind == RoomManagementCommandKind::TerminalAck;
    m_managementBusy = true;
    m_retryCommand = nullptr;
    setManagementCommand(roomGovernanceState(kind, RoomManagementCommandPhase::Submitting, requestId));
    notifyChanged();

    std::optional<T> result;
    // Failures are only noted inside the handlers and dealt with after the try block, because C++
    // does not allow co_await in a catch handler and the failure path has to await a refresh.
    std::exception_ptr failure;
    std::optional<ImApiException> apiFailure;
    bool stillApplying = false;
    try {
        auto request = run();
        result.emplace(co_await std::move(request));
    } catch (const RoomGovernanceStillApplying&) {
        stillApplying = true;
    } catch (const ImApiException& e) {
        apiFailure = e;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    // From here on members are off limits. Calling onSuccess is still possible for the
    // acknowledgement because its callback holds a QPointer and its own copies instead of relying
    // on this.
    if (!life) {
        // Only the acknowledgement of the end still matters to a view that is gone.
        if (result && ack && onSuccess)
            onSuccess(*result);
        co_return ack ? result : std::nullopt;
    }
    // An exception that is not an API error has no error kind to translate, so it goes straight to
    // the caller once the busy flag is released.
    if (failure && !apiFailure) {
        endManagementCommand();
        std::rethrow_exception(failure);
    }
    // The membership ended while the request was under way, so the answer is dropped, even a
    // successful one, and the end state remains what the user sees.
    if (m_fatalKind && !ack) {
        endManagementCommand();
        co_return std::nullopt;
    }
    // Captures everything by value, including the request id and the closure with the built
    // request, so a retry sends the same request again and does not repeat the checks of the
    // command method.
    const auto rerun = [this, run, kind, requestId, successText, onSuccess, refreshRosterOnSuccess] {
        return roomGovernanceDiscard(
            executeSimpleCommand<T>(run, kind, requestId, successText, onSuccess, refreshRosterOnSuccess));
    };
    if (result) {
        // The callback comes before the Succeeded phase is set, so the room data, such as a new
        // title, is already in place when the success is announced.
        if (onSuccess)
            onSuccess(*result);
        setManagementCommand(roomGovernanceState(kind, RoomManagementCommandPhase::Succeeded, requestId, successText));
        if (refreshRosterOnSuccess) {
            // The command stays busy during the refresh, so no other command can start from roles
            // and epochs that this one has just changed.
            auto refresh = refreshRoster();
            co_await std::move(refresh);
            if (!life)
                co_return std::nullopt;
            if (m_fatalKind) {
                endManagementCommand();
                co_return std::nullopt;
            }
        }
        endManagementCommand();
        co_return result;
    }
    // The rounds are used up but the server has not refused. The phase stays Applying and is
    // marked retryable, and the retry asks again under the same request id.
    if (stillApplying) {
        setManagementCommand(roomGovernanceState(
            kind, RoomManagementCommandPhase::Applying, requestId, u"正在处理，请稍候"_s, true));
        m_retryCommand = rerun;
        endManagementCommand();
        co_return std::nullopt;
    }
    // Clearing the enterprise binding has its own failure text, and two of its error codes also
    // force a roster refresh, since they say that the member list differs from the one held here.
    const bool enterprise = kind == RoomManagementCommandKind::ClearEnterprise;
    const std::optional<QString> code = apiFailure->code();
    auto settle = failManagementCommand(kind, requestId,
        enterprise ? u"清除企业绑定失败，请重试"_s : roomErrorText(apiFailure->kind()), *apiFailure,
        enterprise && (code == u"MEMBERS_CHANGED"_s || code == u"EXTERNAL_MEMBERS_PRESENT"_s), rerun);
    if (co_await std::move(settle))
        std::rethrow_exception(failure);
    co_return std::nullopt;
}

// Counterpart of executeSimpleCommand for commands that act on several members and can succeed in
// part. It also ties the run to the membership it started in: an answer that arrives under another
// membership is reported as an error instead of being shown.
Task<std::optional<ImBatchMutationResponse>> RoomChatController::executeBatchCommand(
    std::function<Task<ImBatchMutationResponse>()> run, RoomManagementCommandKind kind, QString label,
    QString requestId)
{
    if (m_disposed || m_managementBusy)
        co_return std::nullopt;
    const auto life = token();
    const quint64 generation = m_membershipScopeGeneration;
    const std::optional<qint64> epoch = m_membershipEpoch;
    // Tests life first, so the short circuit keeps the members from being read once the controller
    // is gone. Both the generation and the epoch must still equal the values taken at the start.
    const auto inScope = [&] {
        return life && !m_disposed && m_membershipScopeGeneration == generation && m_membershipEpoch == epoch;
    };
    const auto scopeChanged = [] {
        return ImApiException(ImErrorKind::Network, std::nullopt, std::nullopt, u"MEMBERSHIP_SCOPE_CHANGED"_s);
    };
    // Takes down the success text of an earlier command, so that it does not stand beside the
    // progress of this one.
    if (m_managementNotice)
        m_managementNotice->clear();
    m_managementBusy = true;
    m_retryCommand = nullptr;
    setManagementCommand(roomGovernanceState(kind, RoomManagementCommandPhase::Submitting, requestId));
    notifyChanged();
    const auto rerun = [this, run, kind, label, requestId] {
        return roomGovernanceDiscard(executeBatchCommand(run, kind, label, requestId));
    };

    std::optional<ImBatchMutationResponse> response;
    std::exception_ptr failure;
    std::optional<ImApiException> apiFailure;
    try {
        auto request = run();
        response.emplace(co_await std::move(request));
    } catch (const ImApiException& e) {
        apiFailure = e;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return std::nullopt;

    if (response) {
        // The scope is checked before the content, because counts that belong to a former
        // membership must not reach the command state.
        if (!inScope()) {
            apiFailure = scopeChanged();
            failure = std::make_exception_ptr(*apiFailure);
        } else if (m_fatalKind) {
            endManagementCommand();
            co_return std::nullopt;
        } else if (response->isApplying()) {
            setManagementCommand(roomGovernanceState(
                kind, RoomManagementCommandPhase::Applying, requestId, u"正在处理，请稍候"_s, true));
            m_retryCommand = rerun;
            endManagementCommand();
            co_return response;
        } else if (!response->isFinalized()) {
            // An answer that is neither applying nor finalized has no usable result, so it is
            // treated as an unknown API error and joins the failure path below.
            apiFailure = ImApiException(ImErrorKind::Unknown);
            failure = std::make_exception_ptr(*apiFailure);
        } else {
            // The counts choose phase and text. With the label 移出, 3 succeeded and 0 failed gives
            // Succeeded and 已成功移出 3 人; 3 and 1 gives PartialFailure and 已成功移出 3 人，1 人移出失败; 0 and 4
            // gives Failed and 移出失败，未移出任何成员.
            const qint64 s = response->result->summary.succeeded;
            const qint64 f = response->result->summary.failed;
            RoomManagementCommandState state;
            if (f != 0 && s < 1) {
                state = roomGovernanceState(
                    kind, RoomManagementCommandPhase::Failed, requestId, label + u"失败，未"_s + label + u"任何成员"_s);
            } else if (f != 0) {
                state = roomGovernanceState(kind, RoomManagementCommandPhase::PartialFailure, requestId,
                    u"已成功"_s + label + u" "_s + QString::number(s) + u" 人，"_s + QString::number(f) + u" 人"_s
                        + label + u"失败"_s);
            } else {
                state = roomGovernanceState(kind, RoomManagementCommandPhase::Succeeded, requestId,
                    u"已成功"_s + label + u" "_s + QString::number(s) + u" 人"_s);
            }
            state.result = response->result;
            const bool succeeded = state.phase == RoomManagementCommandPhase::Succeeded;
            // The text has to be copied before the state is moved away on the next line.
            const QString text = state.message.value_or(QString());
            setManagementCommand(std::move(state));
            if (succeeded)
                showManagementSuccess(text);
            // Refreshes after all three outcomes, including total failure, since a refused target
            // can mean that the roster held here is out of date.
            auto refresh = refreshRoster();
            co_await std::move(refresh);
            if (!life)
                co_return std::nullopt;
            // The membership can also change during the refresh, so the scope is tested a second
            // time before the response is handed out.
            if (!inScope()) {
                apiFailure = scopeChanged();
                failure = std::make_exception_ptr(*apiFailure);
            } else if (m_fatalKind) {
                endManagementCommand();
                co_return std::nullopt;
            } else {
                endManagementCommand();
                co_return response;
            }
        }
    }

    if (!apiFailure) {
        endManagementCommand();
        std::rethrow_exception(failure);
    }
    // With the scope gone, no failure text and no retry closure are stored: a retry would act on a
    // membership that this command was not meant for.
    if (!inScope()) {
        endManagementCommand();
        std::rethrow_exception(failure);
    }
    if (m_fatalKind) {
        endManagementCommand();
        co_return std::nullopt;
    }
    // Passes false for refreshRights, so the roster is reloaded only when the error kind itself
    // calls for it.
    auto settle = failManagementCommand(kind, requestId, roomErrorText(apiFailure->kind()), *apiFailure, false, rerun);
    if (co_await std::move(settle))
        std::rethrow_exception(failure);
    co_return std::nullopt;
}

// Sends the rename again, with the same request id, until the server finalizes it. It leaves by
// exception in all other cases: CapabilityDenied when the membership ended or changed,
// RoomGovernanceStillApplying when the rounds run out, and Unknown for a dead controller or an
// unusable answer.
Task<ImRoomRenameResult> RoomChatController::awaitRoomRename(
    std::shared_ptr<ImGroupManagementApi> client, ImRoomRenameRequest request, quint64 scope)
{
    const auto life = token();
    // The server may keep a rename applying; the loop ends with the room's membership or after
    // a bounded number of rounds, leaving the rest to the user's retry.
    for (int round = 1;; ++round) {
        auto send = client->roomRename(request);
        const ImRoomRenameResponse answer = co_await std::move(send);
        // A finalized answer is returned before liveness is checked; executeSimpleCommand makes
        // that check itself and decides whether the result is still used.
        if (answer.isFinalized())
            co_return *answer.result;
        if (!life || m_disposed || !answer.isApplying())
            throw ImApiException(ImErrorKind::Unknown);
        if (m_fatalKind || m_membershipScopeGeneration != scope)
            throw ImApiException(ImErrorKind::CapabilityDenied);
        // Tested after the answer, so at most kMaxApplyingRounds requests are sent and no delay
        // follows the last one.
        if (round >= kMaxApplyingRounds)
            throw RoomGovernanceStillApplying {};
        setManagementCommand(roomGovernanceState(RoomManagementCommandKind::Rename,
            RoomManagementCommandPhase::Applying, request.clientRequestId, u"正在修改群聊名称…"_s));
        notifyChanged();
        // Keeps the server's hint within bounds, so that it can neither cause a tight loop nor a
        // very long wait: no hint gives 300 ms, 20 becomes 100 and 60000 becomes 5000.
        const qint64 waitMs = std::clamp<qint64>(answer.retryAfterMs.value_or(300), 100, 5000);
        co_await clock().delay(waitMs);
        // The delay is another suspension, so the same checks are needed again before the next
        // request uses the client on behalf of this room.
        if (!life || m_disposed)
            throw ImApiException(ImErrorKind::Unknown);
        if (m_fatalKind || m_membershipScopeGeneration != scope)
            throw ImApiException(ImErrorKind::CapabilityDenied);
    }
}

// Polls like awaitRoomRename, but drops even a finished answer when the membership has changed in
// the meantime. Both the loop condition and the break lead to the CapabilityDenied at the end.
Task<ImEnterpriseClearResponse> RoomChatController::awaitEnterpriseClear(
    std::shared_ptr<ImEnterpriseBindingApi> client, ImEnterpriseClearRequest request, quint64 scope)
{
    const auto life = token();
    const auto current = [&] { return life && !m_disposed && !m_fatalKind && m_membershipScopeGeneration == scope; };
    // Bounded like the rename: a clear the server keeps applying is left to the user's retry.
    for (int round = 1; current(); ++round) {
        auto send = client->clearEnterpriseBinding(request);
        const ImEnterpriseClearResponse answer = co_await std::move(send);
        if (!current())
            break;
        if (!answer.applying) {
            // An answer that names another room cannot confirm this clear, so it fails as Unknown
            // instead of counting as success.
            if (answer.roomId != m_roomId)
                throw ImApiException(ImErrorKind::Unknown);
            co_return answer;
        }
        if (round >= kMaxApplyingRounds)
            throw RoomGovernanceStillApplying {};
        const qint64 waitMs = std::clamp<qint64>(answer.retryAfterMs, 100, 5000);
        Log::d(u"im.room"_s, u"enterprise clear applying room="_s + m_roomId + u" wait_ms="_s + QString::number(waitMs));
        co_await clock().delay(waitMs);
    }
    throw ImApiException(ImErrorKind::CapabilityDenied);
}

// Returns nothing without a request when the controller is disposed or has no client, and reports
// a refusal when the title or the right does not pass. An unchanged title is refused too.
Task<std::optional<ImRoomRenameResult>> RoomChatController::renameGroup(QString title)
{
    if (m_disposed || !m_setup.governanceClient)
        co_return std::nullopt;
    const QString trimmed = unicodeTrim(title);
    const ImGroupCapabilities* caps = loadedCapabilities();
    // The limit applies to the trimmed title and counts code points, so 80 pass and 81 are
    // refused.
    if (!caps || !caps->canRename || trimmed.isEmpty() || codePointCount(trimmed) > 80 || trimmed == m_title) {
        rejectGovernanceCommand(RoomManagementCommandKind::Rename);
        co_return std::nullopt;
    }
    ImRoomRenameRequest request;
    request.roomId = m_roomId;
    request.newTitle = trimmed;
    request.clientRequestId = mintManagementRequestId();
    const auto client = m_setup.governanceClient;
    // Taken before the first request, so that awaitRoomRename can tell when the membership it
    // started under has been replaced.
    const quint64 scope = m_membershipScopeGeneration;
    auto command = executeSimpleCommand<ImRoomRenameResult>(
        [this, client, request, scope] { return awaitRoomRename(client, request, scope); },
        RoomManagementCommandKind::Rename, request.clientRequestId, u"群聊名称已修改"_s,
        [this](const ImRoomRenameResult& result) {
            // Uses the title and sequence number from the server's answer, not the text that was
            // typed.
            applyAuthoritativeTitle(result.title, result.roomSeq);
            showManagementSuccess(u"群聊名称已修改"_s);
        },
        false);
    co_return co_await std::move(command);
}

// The caller passes the epoch it saw for the target. If the user saw epoch 4 and the roster now
// holds 5, the membership is no longer the one chosen and the command is refused.
Task<std::optional<ImOwnerTransferResult>> RoomChatController::transferOwner(qint64 expectedEpoch, QString target)
{
    if (m_disposed || !m_setup.governanceClient || !m_governance)
        co_return std::nullopt;
    const ImGroupCapabilities* caps = loadedCapabilities();
    const RoomRosterMember* member = governedMember(target);
    if (!caps || !caps->canTransferOwner || !member || member->membershipEpoch != expectedEpoch
        || target == m_governance->caller.principal) {
        rejectGovernanceCommand(RoomManagementCommandKind::TransferOwner);
        co_return std::nullopt;
    }
    ImOwnerTransferRequest request;
    request.roomId = m_roomId;
    request.clientRequestId = mintManagementRequestId();
    request.targetPrincipal = target;
    request.expectedTargetMembershipEpoch = expectedEpoch;
    // Sends the owner version from the loaded data, so the request states which ownership it was
    // based on.
    request.expectedOwnerVersion = m_governance->ownership.ownerVersion;
    const auto client = m_setup.governanceClient;
    // Needs no success callback: the new owner and roles arrive through the roster refresh that
    // the last argument requests.
    auto command = executeSimpleCommand<ImOwnerTransferResult>(
        [client, request] { return client->roomOwnerTransfer(request); }, RoomManagementCommandKind::TransferOwner,
        request.clientRequestId, u"群主已转让"_s, nullptr, true);
    co_return co_await std::move(command);
}

Task<std::optional<ImMemberRoleSetResult>> RoomChatController::setMemberRole(
    qint64 expectedEpoch, QString role, QString target)
{
    if (m_disposed || !m_setup.governanceClient)
        co_return std::nullopt;
    const ImGroupCapabilities* caps = loadedCapabilities();
    const RoomRosterMember* member = governedMember(target);
    const bool epochHolds = member && member->membershipEpoch == expectedEpoch;
    // A change needs both the caller's general right and the matching action on this member. Only
    // the roles admin and member are recognized, so promote and demote can never both be true, and
    // any other role is refused.
    const bool promote = role == "admin"_L1 && caps && caps->canPromoteAdmin && member && member->actions
        && member->actions->canPromote;
    const bool demote = role == "member"_L1 && caps && caps->canDemoteAdmin && member && member->actions
        && member->actions->canDemote;
    if (!epochHolds || !(promote || demote)) {
        rejectGovernanceCommand(RoomManagementCommandKind::SetMemberRole);
        co_return std::nullopt;
    }
    ImMemberRoleSetRequest request;
    request.roomId = m_roomId;
    request.clientRequestId = mintManagementRequestId();
    request.targetPrincipal = target;
    request.expectedMembershipEpoch = expectedEpoch;
    request.newGroupRole = role;
    const auto client = m_setup.governanceClient;
    auto command = executeSimpleCommand<ImMemberRoleSetResult>(
        [client, request] { return client->memberRoleSet(request); }, RoomManagementCommandKind::SetMemberRole,
        request.clientRequestId, promote ? u"已设为管理员"_s : u"已取消管理员"_s, nullptr, true);
    co_return co_await std::move(command);
}

Task<std::optional<ImBatchMutationResponse>> RoomChatController::removeMembers(std::vector<ImBatchRemoveTarget> targets)
{
    if (m_disposed || !m_setup.governanceClient || targets.empty())
        co_return std::nullopt;
    const ImGroupCapabilities* caps = loadedCapabilities();
    // All or nothing: a single target that is missing, not removable or at a different epoch
    // refuses the whole batch before anything is sent.
    const bool allowed = caps && caps->canRemoveMembers
        && std::all_of(targets.begin(), targets.end(), [&](const ImBatchRemoveTarget& t) {
               const RoomRosterMember* member = governedMember(t.principal);
               return member && member->actions && member->actions->canRemove
                   && member->membershipEpoch == t.expectedMembershipEpoch;
           });
    if (!allowed) {
        rejectGovernanceCommand(RoomManagementCommandKind::RemoveMembers);
        co_return std::nullopt;
    }
    ImBatchRemoveRequest request;
    request.roomId = m_roomId;
    request.clientRequestId = mintManagementRequestId();
    request.targets = std::move(targets);
    const auto client = m_setup.governanceClient;
    auto command = executeBatchCommand([client, request] { return client->memberBatchRemove(request); },
        RoomManagementCommandKind::RemoveMembers, u"移出"_s, request.clientRequestId);
    co_return co_await std::move(command);
}

// Needs loaded governance data, because the request carries the caller's own membership epoch. On
// success the end is entered at once from the server's answer, without a roster refresh.
Task<std::optional<ImMemberLeaveResult>> RoomChatController::leaveGroup()
{
    if (m_disposed || !m_setup.governanceClient || !m_governance)
        co_return std::nullopt;
    if (!governanceAllows(&ImGroupCapabilities::canLeave, RoomManagementCommandKind::Leave))
        co_return std::nullopt;
    ImMemberLeaveRequest request;
    request.roomId = m_roomId;
    request.clientRequestId = mintManagementRequestId();
    request.expectedMembershipEpoch = m_governance->caller.membershipEpoch;
    const auto client = m_setup.governanceClient;
    auto command = executeSimpleCommand<ImMemberLeaveResult>(
        [client, request] { return client->memberLeave(request); }, RoomManagementCommandKind::Leave,
        request.clientRequestId, u"已退出群聊"_s,
        [this](const ImMemberLeaveResult& result) {
            RoomTerminalState end = roomGovernanceEnd(u"left"_s);
            end.leaveSeq = result.leaveSeq;
            // The end counts as acknowledged only if the server already hid the room from the
            // list.
            end.acknowledged = result.hiddenFromRoomList;
            enterGovernanceTerminal(std::move(end));
        },
        false);
    co_return co_await std::move(command);
}

Task<std::optional<ImRoomDisbandResult>> RoomChatController::disbandGroup()
{
    if (m_disposed || !m_setup.governanceClient || !m_governance)
        co_return std::nullopt;
    if (!governanceAllows(&ImGroupCapabilities::canDisband, RoomManagementCommandKind::Disband))
        co_return std::nullopt;
    const QString caller = m_governance->caller.principal;
    const RoomRosterMember* member = governedMember(caller);
    // The name is looked up before the request is sent, while the roster is still that of a living
    // room. If the caller has no governance row, the tail of the principal stands in.
    const QString callerName = member ? member->displayName : principalTail(caller);
    ImRoomDisbandRequest request;
    request.roomId = m_roomId;
    request.clientRequestId = mintManagementRequestId();
    request.expectedOwnerVersion = m_governance->ownership.ownerVersion;
    const auto client = m_setup.governanceClient;
    auto command = executeSimpleCommand<ImRoomDisbandResult>(
        [client, request] { return client->roomDisband(request); }, RoomManagementCommandKind::Disband,
        request.clientRequestId, u"群聊已解散"_s,
        [this, caller, callerName](const ImRoomDisbandResult& result) {
            RoomTerminalState end = roomGovernanceEnd(u"disbanded"_s);
            // Keeps the event id of the disband, which acknowledgeTerminal later needs to confirm
            // this end.
            end.terminalEventId = result.terminalEventId;
            end.actor = ImPrincipalSnapshot { caller, callerName };
            enterGovernanceTerminal(std::move(end));
        },
        false);
    co_return co_await std::move(command);
}

// Tells the server that the user has seen the end of the room. An end without an event id, as
// leaveGroup builds it, gives nothing to send, so the call returns at once.
Task<std::optional<ImTerminalAckResult>> RoomChatController::acknowledgeTerminal()
{
    if (m_disposed || !m_setup.roomStateApi || !m_terminal || !m_terminal->terminalEventId)
        co_return std::nullopt;
    ImTerminalAckRequest request;
    request.roomId = m_roomId;
    request.terminalEventId = *m_terminal->terminalEventId;
    request.clientRequestId = mintManagementRequestId();
    const auto client = m_setup.roomStateApi;
    // Runs even after the view went away: only the hide callback is used then.
    const QPointer<RoomChatController> self(this);
    const auto hide = m_setup.hideRoomLocally;
    const QString roomId = m_roomId;
    auto command = executeSimpleCommand<ImTerminalAckResult>(
        [client, request] { return client->terminalAck(request); }, RoomManagementCommandKind::TerminalAck,
        request.clientRequestId, u"已查看"_s,
        [self, hide, roomId](const ImTerminalAckResult& result) {
            // The recorded end may have been replaced while the request ran, so it is marked only
            // if its event id is the one the server confirmed.
            if (self && self->m_terminal && self->m_terminal->terminalEventId == result.terminalEventId) {
                RoomTerminalState acknowledged = *self->m_terminal;
                acknowledged.acknowledged = result.hiddenFromRoomList;
                self->m_terminal = acknowledged;
            }
            // Stands outside the check of self, so the room is hidden locally even when the
            // controller no longer exists.
            if (result.hiddenFromRoomList && hide)
                hide(roomId);
        },
       false);
    co_return co_await std::move(command);
}

// The enterprise clear runs through the same executor from its own file.
template Task<std::optional<ImEnterpriseClearResponse>> RoomChatController::executeSimpleCommand(
    std::function<Task<ImEnterpriseClearResponse>()>, RoomManagementCommandKind, QString, QString,
    std::function<void(const ImEnterpriseClearResponse&)>, bool);

} // namespace pelican
