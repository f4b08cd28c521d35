/*
 * Declares plain value types for what the server answers to each group command, with a decoder, an
 * encoder and field-by-field equality. An answer is decoded once into a struct whose integers
 * start at 0 and flags at false, and the struct then owns its data independently of the JSON.
 * Versions and epochs found here are the values that later commands send back as their expected
 * ones.
 */
#pragma once

#include "core/json.h"
#include "protocol/im/im_room_summary.h"

#include <QString>

#include <optional>

namespace pelican {

// Synchronous answers of the group commands. Texts are lenient, integers strict by type (a
// string where a number belongs fails with `FormatError`).

/// The member after a role change.
/// {"principal":"staff:9","display_name_snapshot":"李雷","group_role":"admin","membership_epoch":3}
struct ImRoleSetMember {
    // `fromJson` fills this struct by position, so reordering the fields means changing the
    // decoder too.
    QString principal;
    QString displayNameSnapshot;
    QString groupRole;
    // The epoch after the change. In the documented examples a role command sent with expected
    // epoch 2 is answered with 3, so an epoch remembered from before the command is out of date.
    qint64 membershipEpoch = 0;

    static ImRoleSetMember fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImRoleSetMember&) const = default;
};

/// Answer of "/member.role.set".
/// {"schema_version":1,"client_request_id":"c1","member":{…},"management_event_id":"me-1"}
struct ImMemberRoleSetResult {
    qint64 schemaVersion = 0;
    // The id carried by the answer. Decoding does not compare it with the id that was sent.
    QString clientRequestId;
    ImRoleSetMember member;
    QString managementEventId;

    static ImMemberRoleSetResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImMemberRoleSetResult&) const = default;
};

/// Answer of "/room.owner.transfer".
/// {"schema_version":1,"client_request_id":"c1","room_id":"r1","owner_principal":"staff:9",
///  "owner_display_name_snapshot":"李雷","owner_version":6,"management_event_id":"me-2"}
struct ImOwnerTransferResult {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    QString roomId;
    QString ownerPrincipal;
    QString ownerDisplayNameSnapshot;
    // The version after the transfer: the examples send expected version 5 and get 6 back. A later
    // owner command needs the new number.
    qint64 ownerVersion = 0;
    QString managementEventId;

    static ImOwnerTransferResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImOwnerTransferResult&) const = default;
};

/// Answer of "/member.leave".
/// {"schema_version":1,"client_request_id":"c1","room_id":"r1","leave_seq":40,
///  "management_event_id":"me-3","hidden_from_room_list":true}
struct ImMemberLeaveResult {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    QString roomId;
    qint64 leaveSeq = 0;
    QString managementEventId;
    bool hiddenFromRoomList = false;

    static ImMemberLeaveResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImMemberLeaveResult&) const = default;
};

/// Answer of "/room.disband".
/// {"schema_version":1,"client_request_id":"c1","room_id":"r1","phase":"disbanded","owner_version":6,
///  "terminal_event_id":"te-1"}
struct ImRoomDisbandResult {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    QString roomId;
    QString phase;
    // Also moves on in the examples, from an expected 5 to 6.
    qint64 ownerVersion = 0;
    QString terminalEventId;

    static ImRoomDisbandResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImRoomDisbandResult&) const = default;
};

/// Answer of "/terminal.ack".
/// {"schema_version":1,"terminal_event_id":"te-1","acked_at":"2026-01-02T03:04:05Z","hidden_from_room_list":true}
struct ImTerminalAckResult {
    // `fromJson` fills this struct by position; keep the field order in step with it.
    qint64 schemaVersion = 0;
    QString terminalEventId;
    QString ackedAt;
    bool hiddenFromRoomList = false;

    static ImTerminalAckResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImTerminalAckResult&) const = default;
};

/// Answer of "/terminal.get": the event that ended a room for the caller.
/// {"schema_version":1,"terminal_event_id":"te-1","room_id":"r1","kind":"removed","membership_epoch":3,
///  "actor":{…},"occurred_at":"…","leave_seq":40,"acked_at":null}
struct ImTerminalReceipt {
    qint64 schemaVersion = 0;
    QString terminalEventId;
    QString roomId;
    QString kind;
    qint64 membershipEpoch = 0;
    ImPrincipalSnapshot actor;
    QString occurredAt;
    qint64 leaveSeq = 0;
    // Empty until the event has been acknowledged; the example shows this as null.
    std::optional<QString> ackedAt;

    static ImTerminalReceipt fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImTerminalReceipt&) const = default;
};

} // namespace pelican
