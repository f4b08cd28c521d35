#pragma once

#include "core/json.h"

#include <QString>

#include <vector>

namespace pelican {

// The group commands. Every body carries "schema_version" 1 and the caller's client request id;
// sending the same command again with the same id is how an ambiguous outcome is confirmed.
// The operations check a request before sending it (`im_governance_checks.h`).

/// One member to add. {"principal":"staff:9"}
struct ImBatchAddTarget {
    QString principal;
    bool operator==(const ImBatchAddTarget&) const = default;
};

/// One member to remove, with the epoch the management view showed.
/// {"principal":"staff:9","expected_membership_epoch":2}
struct ImBatchRemoveTarget {
    QString principal;
    qint64 expectedMembershipEpoch = 0;
    bool operator==(const ImBatchRemoveTarget&) const = default;
};

/// "/member.batch.add". {"schema_version":1,"room_id":"r1","client_request_id":"c1",
/// "targets":[{"principal":"staff:9"}],"share_recent_history":true}
struct ImBatchAddRequest {
    QString roomId;
    QString clientRequestId;
    std::vector<ImBatchAddTarget> targets;
    bool shareRecentHistory = false;

    /// "share_recent_history" only when on.
    Json toJson() const;
};

/// "/member.batch.remove". {"schema_version":1,"room_id":"r1","client_request_id":"c1",
/// "targets":[{"principal":"staff:9","expected_membership_epoch":2}]}
struct ImBatchRemoveRequest {
    QString roomId;
    QString clientRequestId;
    std::vector<ImBatchRemoveTarget> targets;

    Json toJson() const;
};

/// "/member.role.set". {"schema_version":1,"room_id":"r1","client_request_id":"c1",
/// "target_principal":"staff:9","expected_membership_epoch":2,"new_group_role":"admin"}
struct ImMemberRoleSetRequest {
    QString roomId;
    QString clientRequestId;
    QString targetPrincipal;
    qint64 expectedMembershipEpoch = 0;
    QString newGroupRole;

    Json toJson() const;
};

/// "/room.owner.transfer". {"schema_version":1,"room_id":"r1","client_request_id":"c1",
/// "target_principal":"staff:9","expected_target_membership_epoch":2,"expected_owner_version":5}
struct ImOwnerTransferRequest {
    QString roomId;
    QString clientRequestId;
    QString targetPrincipal;
    qint64 expectedTargetMembershipEpoch = 0;
    qint64 expectedOwnerVersion = 0;

    Json toJson() const;
};

/// "/member.leave". {"schema_version":1,"room_id":"r1","client_request_id":"c1","expected_membership_epoch":3}
struct ImMemberLeaveRequest {
    QString roomId;
    QString clientRequestId;
    qint64 expectedMembershipEpoch = 0;

    Json toJson() const;
};

/// "/room.disband". {"schema_version":1,"room_id":"r1","client_request_id":"c1","expected_owner_version":5}
struct ImRoomDisbandRequest {
    QString roomId;
    QString clientRequestId;
    qint64 expectedOwnerVersion = 0;

    Json toJson() const;
};

/// "/room.rename". {"schema_version":1,"operation":"rename","room_id":"r1","new_title":"面料群",
/// "client_request_id":"c1"}
struct ImRoomRenameRequest {
    QString roomId;
    QString newTitle;
    QString clientRequestId;

    Json toJson() const;
};

/// "/terminal.ack". {"schema_version":1,"room_id":"r1","terminal_event_id":"te-1","client_request_id":"c1"}
struct ImTerminalAckRequest {
    QString roomId;
    QString terminalEventId;
    QString clientRequestId;

    Json toJson() const;
};

} // namespace pelican
