#pragma once

#include "protocol/im/im_batch_mutation_response.h"
#include "protocol/im/im_error_kind.h"
#include "protocol/im/im_group_management_view.h"
#include "protocol/im/im_kinds.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/im_room_summary.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace pelican {

struct ImTerminalReceipt;

/// How the user's membership of a room ended: removed ("kicked"), left, or the room was
/// disbanded. Any kind but "disbanded" counts as the end of the membership. An immutable value.
struct RoomTerminalState {
    QString kind;
    std::optional<QString> terminalEventId;
    std::optional<ImPrincipalSnapshot> actor;
    std::optional<qint64> membershipEpoch;
    /// Room seq of the ending event; later messages are not taken.
    std::optional<qint64> leaveSeq;
    QString occurredAt;
    bool acknowledged = false;

    static RoomTerminalState fromReceipt(const ImTerminalReceipt& receipt);
    bool isDisbanded() const { return kind == QLatin1String("disbanded"); }
    /// The end state this ending puts the room in.
    ImErrorKind endKind() const { return isDisbanded() ? ImErrorKind::RoomDisbanded : ImErrorKind::NotMember; }
    bool operator==(const RoomTerminalState&) const = default;
};

/// One entry of a room's roster: from the group management view (`fromGovernance`) or from the
/// member list. An immutable value.
struct RoomRosterMember {
    QString principal;
    QString displayName;
    QString avatarSnapshot;
    std::optional<QString> avatarUrl;
    std::optional<QString> signature;
    std::optional<bool> agentAvatarCustomized;
    std::optional<qint64> agentProfileVersion;
    std::optional<QString> groupRole;
    std::optional<qint64> membershipEpoch;
    std::optional<qint64> joinSeq;
    std::optional<qint64> leaveSeq;
    std::optional<ImGroupMemberActions> actions;
    std::optional<ImMember> member;
    bool fromGovernance = false;

    bool isOwner() const { return fromGovernance && groupRole == QLatin1String("owner"); }
    bool isAdmin() const { return fromGovernance && groupRole == QLatin1String("admin"); }
    bool isAgent() const { return member && member->role == QLatin1String("agent"); }
    PrincipalKind principalKind() const { return principalKindOf(principal); }
    bool isService() const { return principalKind() == PrincipalKind::Service; }
};

/// What an own recalled plain text leaves for editing and sending again: its content as stored
/// (not trimmed) and its mentions. An immutable value.
struct RoomReEditDraft {
    QString text;
    std::vector<ImMention> mentions;

    bool operator==(const RoomReEditDraft&) const = default;
};

/// The user text of a failed recall.
QString roomRecallErrorText(ImErrorKind kind);
/// A client request id: `prefix`, the epoch microseconds, "-" and a random number below 9999.
QString mintRoomRequestId(const QString& prefix);

/// The group-management commands of a room.
enum class RoomManagementCommandKind {
    Rename,
    TransferOwner,
    AddMembers,
    RemoveMembers,
    Leave,
    Disband,
    SetMemberRole,
    ClearEnterprise,
    TerminalAck,
};

enum class RoomManagementCommandPhase { Idle, Submitting, Applying, Succeeded, PartialFailure, Failed };

/// The running or last group-management command of a room, as its screens show it. The
/// default value is the idle state. An immutable value.
struct RoomManagementCommandState {
    std::optional<RoomManagementCommandKind> kind;
    RoomManagementCommandPhase phase = RoomManagementCommandPhase::Idle;
    /// None when idle and for a refusal.
    std::optional<QString> clientRequestId;
    std::optional<QString> message;
    /// The finished outcome of a batch command.
    std::optional<ImBatchMutationResult> result;
    bool retryable = false;

    bool operator==(const RoomManagementCommandState&) const = default;
};

/// How an inline send ended: sent (or nothing to send), or refused with a user text; a failed
/// image upload names the image by its 1-based position among the content's images.
struct ImInlineSendOutcome {
    bool ok = true;
    std::optional<int> failedImageOrdinal;
    std::optional<QString> message;

    static ImInlineSendOutcome sent() { return {}; }
    static ImInlineSendOutcome failed(QString message, std::optional<int> ordinal = std::nullopt)
    {
        return { false, ordinal, std::move(message) };
    }
    bool operator==(const ImInlineSendOutcome&) const = default;
};

/// The user text of a failed IM call of the room screens.
QString roomErrorText(ImErrorKind kind);

/// The text after the first ":" of a principal; the whole principal when it has no ":" or
/// its first ":" ends it; the empty text for none.
QString principalTail(const std::optional<QString>& principal);

} // namespace pelican
