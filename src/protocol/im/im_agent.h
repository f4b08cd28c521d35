#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One entry of the agent directory; its member principal is "agent:" followed by `agentId`.
/// {"agent_id":"a1","display_name":"版型助手","avatar_url":null,"runtime_kind":"connector","shared":true,
///  "visibility_version":2}
struct ImAgent {
    QString agentId;
    QString displayName;
    std::optional<QString> avatarUrl;
    QString runtimeKind;
    bool shared = false;
    qint64 visibilityVersion = 0;

    static ImAgent fromJson(const Json& json);
    /// "avatar_url" only when set.
    Json toJson() const;
    bool operator==(const ImAgent&) const = default;
};

/// One page of "/agent.list". {"agents":[…],"next_cursor":"c2"}
struct ImAgentPage {
    std::vector<ImAgent> agents;
    /// None on the last page.
    std::optional<QString> nextCursor;

    static ImAgentPage fromJson(const Json& json);
};

/// A room as the agent calls return it. {"room_id":"r5","title":"…","room_type":"direct","scene":"chat","phase":"active"}
struct ImAgentRoom {
    QString roomId;
    QString title;
    QString roomType;
    QString scene;
    QString phase;

    static ImAgentRoom fromJson(const Json& json);
};

/// Answer of "/agent.direct.ensure". {"room":{…},"agent_membership_epoch":1}
struct ImAgentDirectResult {
    ImAgentRoom room;
    qint64 agentMembershipEpoch = 0;

    static ImAgentDirectResult fromJson(const Json& json);
};

/// Answer of "/agent.room.add". {"agent_membership_epoch":2,"join_seq":51}
struct ImAgentRoomAddResult {
    qint64 agentMembershipEpoch = 0;
    qint64 joinSeq = 0;

    static ImAgentRoomAddResult fromJson(const Json& json);
};

/// Answer of "/agent.room.remove". {"removed":true,"leave_seq":52}
struct ImAgentRoomRemoveResult {
    bool removed = false;
    qint64 leaveSeq = 0;

    static ImAgentRoomRemoveResult fromJson(const Json& json);
};

/// Answer of "/agent.room.avatar.set".
/// {"room_id":"r1","agent_id":"a1","effective_avatar_url":"https://…","customized":true,"profile_version":3,
///  "system_room_seq":60,"replayed":false}
struct ImAgentRoomAvatarResult {
    QString roomId;
    QString agentId;
    QString effectiveAvatarUrl;
    bool customized = false;
    qint64 profileVersion = 0;
    qint64 systemRoomSeq = 0;
    bool replayed = false;

    static ImAgentRoomAvatarResult fromJson(const Json& json);
};

} // namespace pelican
