/*
 * Answers a group room's agent calls over fake HTTP: who belongs to the room, which agents can
 * join, joining and leaving, avatars, invocation states and set-up choices. The constructor
 * registers the routes; those about one named room first pass groupCall, which yields either a
 * ready refusal or the caller with a copy of the room, while listing agents and retrying check
 * only the bearer. Rooms and messages come from m_access, whereas agent memberships, set-up
 * choices and recorded commands live here under m_mutex. A set-up command seen by onMessage
 * changes the choices that a later room-agent-choices request reads. Invocation states are not
 * stored but worked out from the room's messages on each request.
 */
#include "stand_in/stand_in_room_agents.h"

#include "stand_in/stand_in_form.h"

#include <QUrlQuery>

#include <algorithm>
#include <variant>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// Puts the same code under both "code" and "error", so a client that reads either field finds it.
FakeHttpReply agentError(int status, const char* code)
{
    return jsonReply(status, Json { { "code", code }, { "error", code } });
}

// A missing field and one of another type both give an empty string, so the handlers need a single
// emptiness or lookup check: a numeric "room_id" of 5 is treated like no room id.
QString agentText(const Json& object, const char* key)
{
    const Json& value = json::fieldOrNull(object, key);
    return value.is_string() ? json::stringText(value) : QString();
}

// FullyDecoded undoes the percent escapes, so "room_id=a%2Fb" gives "a/b"; without the parameter
// the result is empty.
QString agentRoomIdOf(const FakeHttpRecord& request)
{
    return QUrlQuery(QString::fromLatin1(request.query)).queryItemValue(u"room_id"_s, QUrl::FullyDecoded);
}

/// The JSON object of the request's body; an empty one for anything else.
Json bodyParams(const FakeHttpRecord& request)
{
    auto body = json::parseJson(request.body);
    return body && body->is_object() ? std::move(*body) : Json::object();
}

// The trailing space belongs to the first prefix: "/bind x" matches, a bare "/bind" does not. The
// second prefix ends at the colon, so the template name follows it directly.
bool isAgentSetUpCommand(const QString& text) { return text.startsWith(u"/bind "_s) || text.startsWith(u"/create --tpl:"_s); }

// Reply bodies kept as ready JSON text, because m_agents.choices maps a room to the text to send.
// The free one is the default for a room with no entry; the bound one is stored by onMessage.
constexpr auto kFreeRoom = R"({"occupied":false,"templates":[],"bindable":[]})";
constexpr auto kBoundRoom = R"({"occupied":true,"templates":[],"bindable":[],"restore_available":true})";

} // namespace

// m_agents is the working copy that joins, leaves and set-up commands change, while m_fixture
// keeps the starting data. It is copied from m_fixture and not from the parameter, which has been
// moved from by then; this relies on m_fixture being declared before m_agents.
StandInRoomAgents::StandInRoomAgents(FakeHttpServer& http, StandInFixture fixture, StandInRoomAgentsAccess access)
    : m_fixture(std::move(fixture))
    , m_access(std::move(access))
    , m_agents(m_fixture.agents)
{
    // Comes last because the handlers capture this and use the members set above. For the same
    // reason the object has to outlive any request the server can still hand to them.
    install(http);
}

QString StandInRoomAgents::personName(qint64 staffId) const
{
    // Reads m_fixture, which stays unchanged after construction, so no lock is taken. An unknown
    // id gives an empty name.
    const StandInPerson* p = m_fixture.findPerson([&](const StandInPerson& person) { return person.staffId == staffId; });
    return p ? p->name : QString();
}

// Agents that have left stay in the result with status 1 and their leave sequence, so a client can
// still name the sender of their old messages.
Json StandInRoomAgents::memberEntries(const QString& roomId) const
{
    std::lock_guard lock(m_mutex);
    Json out = Json::array();
    for (const StandInRoomAgent& a : m_agents.members) {
        if (a.roomId != roomId)
            continue;
        Json entry { { "principal", json::toStd(u"agent:"_s + a.agentId) }, { "role", "agent" },
            { "status", a.active ? 0 : 1 }, { "membership_epoch", a.membershipEpoch }, { "join_seq", a.joinSeq },
            { "display_name_snapshot", json::toStd(a.displayName) }, { "agent_profile_version", 1 },
            { "agent_avatar_customized", false } };
        // A current member has a null leave_seq. The stored value is 0 then and would read as a
        // real sequence number.
        entry["leave_seq"] = a.active ? Json(nullptr) : Json(a.leaveSeq);
        out.push_back(std::move(entry));
    }
    return out;
}

// Answers whether the text is a set-up command, not whether it took effect: a command that
// mentions no active agent of the room also gives true, but is neither recorded nor changes the
// choices.
bool StandInRoomAgents::onMessage(const QString& roomId, const StandInMessage& message)
{
    if (!isAgentSetUpCommand(message.text))
        return false;
    std::lock_guard lock(m_mutex);
    // The mention must be of kind "agent" and name an agent active in this very room; one that has
    // left, or sits only in another room, does not count.
    const bool mentionsAnAgentOfTheRoom = std::any_of(message.mentions.begin(), message.mentions.end(),
        [&](const StandInMention& m) {
            return m.kind == u"agent"_s
                && std::any_of(m_agents.members.begin(), m_agents.members.end(), [&](const StandInRoomAgent& a) {
                       return a.roomId == roomId && a.agentId == m.id && a.active;
                   });
        });
    if (!mentionsAnAgentOfTheRoom)
        return true;
    // Recorded as the room id, a space and the full text, for example "r1 /bind x", which is the
    // form commands() returns.
    m_commands.append(roomId + u' ' + message.text);
    // Replaces whatever choices the room had, so the next room-agent-choices request reports it as
    // occupied.
    m_agents.choices.insert(roomId, QString::fromLatin1(kBoundRoom));
    return true;
}

// Includes agents that have left; a caller that wants the present ones has to look at active.
QList<StandInRoomAgent> StandInRoomAgents::members(const QString& roomId) const
{
    std::lock_guard lock(m_mutex);
    QList<StandInRoomAgent> out;
    for (const StandInRoomAgent& a : m_agents.members) {
        if (a.roomId == roomId)
            out.append(a);
    }
    return out;
}

QStringList StandInRoomAgents::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void StandInRoomAgents::install(FakeHttpServer& http)
{
    // The caller's group room: the viewer is a member of it and it is a group.
    struct GroupCall {
        qint64 viewer = 0;
        // An own copy of the room, so a handler reads members, messages and lastSeq() from one
        // state even if messages arrive meanwhile.
        StandInRoom room;
    };
    // `ownerOnly`: the call is the owner's (the room's first member) to make.
    const auto groupCall = [this](const FakeHttpRecord& request, const QString& audience, const QString& roomId,
                               bool ownerOnly = false) -> std::variant<GroupCall, FakeHttpReply> {
        // The audience is the service the token must be for: "room-service" for the /im routes,
        // "beacon-hub" for the choices. A viewer of 0 means no accepted token.
        const qint64 viewer = m_access.bearer(request, audience);
        if (!viewer)
            return agentError(401, "UNAUTHORIZED");
        auto room = m_access.room(roomId);
        // An unknown room and one the viewer is not in get the same answer. Past this check the
        // member list holds at least the viewer, so value(0) below is a real owner.
        if (!room || !room->members.contains(viewer))
            return agentError(403, "NOT_MEMBER");
        if (room->roomType != u"group"_s)
            return agentError(409, "NOT_GROUP");
        // Checked last, so a non-member gets NOT_MEMBER and only a member who is not the owner
        // gets FORBIDDEN.
        if (ownerOnly && room->members.value(0) != viewer)
            return agentError(403, "FORBIDDEN");
        return GroupCall { viewer, std::move(*room) };
    };

    http.respond("GET", u"/im/group.management.get"_s,
        m_access.answer([this, groupCall](const FakeHttpRecord& request) {
            auto call = groupCall(request, u"room-service"_s, agentRoomIdOf(request));
            // The refusal must be handled before std::get<GroupCall> below, which throws when the
            // variant holds a reply instead.
            if (auto* refused = std::get_if<FakeHttpReply>(&call))
                return *refused;
            const auto& [viewer, room] = std::get<GroupCall>(call);
            const qint64 owner = room.members.value(0);
            const bool owns = viewer == owner;
            // Only people are listed here; the room's agents come from memberEntries in a similar
            // shape. People have no tracked membership, hence the fixed epoch and join sequence of
            // 1.
            Json members = Json::array();
            for (qint64 id : room.members) {
                const bool theOwner = id == owner;
                members.push_back(Json { { "principal", json::toStd(u"staff:"_s + QString::number(id)) },
                    { "display_name_snapshot", json::toStd(personName(id)) }, { "avatar_snapshot", "" },
                    { "group_role", theOwner ? "owner" : "member" }, { "membership_epoch", 1 }, { "join_seq", 1 },
                    { "leave_seq", nullptr },
                    { "actions",
                        Json { { "can_promote", owns && !theOwner }, { "can_demote", false },
                            { "can_remove", owns && !theOwner } } } });
            }
            // The rights follow from ownership alone. can_leave is the inverse of the others: an
            // owner can transfer or disband the room but not leave it.
            const Json capabilities { { "can_view_members", true }, { "can_add_members", owns },
                { "can_remove_members", owns }, { "can_promote_admin", owns }, { "can_demote_admin", owns },
                { "can_transfer_owner", owns }, { "can_leave", !owns }, { "can_disband", owns }, { "can_rename", owns },
                { "can_manage_agent_avatar", owns }, { "can_recall_others", owns } };
            return jsonReply(200,
                Json { { "schema_version", 1 }, { "room_id", json::toStd(room.roomId) }, { "room_type", "group" },
                    { "phase", "active" },
                    { "ownership",
                        Json { { "owner_principal", json::toStd(u"staff:"_s + QString::number(owner)) },
                            { "owner_version", 1 } } },
                    { "caller",
                        Json { { "principal", json::toStd(u"staff:"_s + QString::number(viewer)) },
                            { "group_role", owns ? "owner" : "member" }, { "membership_epoch", 1 } } },
                    { "capabilities", capabilities }, { "members", std::move(members) } });
        }));

    http.respond("POST", u"/im/agent.list"_s, m_access.answer([this](const FakeHttpRecord& request) {
        if (!m_access.bearer(request, u"room-service"_s))
            return agentError(401, "UNAUTHORIZED");
        const Json params = bodyParams(request);
        const QString query = agentText(params, "query");
        // The cursor is an offset written as text; a missing or non-numeric one converts to 0 and
        // starts at the first match.
        const int from = agentText(params, "cursor").toInt();
        // A missing limit becomes 20 and others are held to 1 to 50, so a limit of 0 still returns
        // one agent and each page moves forward.
        const qint64 limit = std::clamp<qint64>(json::integerLiteral(json::fieldOrNull(params, "limit")).value_or(20), 1, 50);
        // Held until the reply is built, because found keeps pointers into m_agents.directory.
        std::lock_guard lock(m_mutex);
        QList<const StandInAgent*> found;
        for (const StandInAgent& a : m_agents.directory) {
            // An empty query matches every agent; otherwise the id or the display name must
            // contain it, with case significant. Agents that are not shared are listed too, with
            // their flag, although agent.room.add refuses them.
            if (query.isEmpty() || a.agentId.contains(query) || a.displayName.contains(query))
                found.append(&a);
        }
        Json agents = Json::array();
        for (qsizetype i = std::max(0, from); i < found.size() && i < from + limit; ++i) {
            const StandInAgent& a = *found[i];
            agents.push_back(Json { { "agent_id", json::toStd(a.agentId) }, { "display_name", json::toStd(a.displayName) },
                { "runtime_kind", json::toStd(a.runtimeKind) }, { "shared", a.shared }, { "visibility_version", 1 } });
        }
        Json out { { "agents", std::move(agents) } };
        // A cursor is given only while matches remain. With 45 matches and a limit of 20 the pages
        // start at 0, 20 and 40; the last sees 60 < 45 fail and carries no next_cursor.
        if (from + limit < found.size())
            out["next_cursor"] = json::toStd(QString::number(from + limit));
        return jsonReply(200, out);
    }));

    http.respond("POST", u"/im/agent.room.add"_s, m_access.answer([this, groupCall](const FakeHttpRecord& request) {
        const Json params = bodyParams(request);
        // ownerOnly stays false, so any member of the group may add an agent, unlike removing one
        // or setting its avatar.
        auto call = groupCall(request, u"room-service"_s, agentText(params, "room_id"));
        if (auto* refused = std::get_if<FakeHttpReply>(&call))
            return *refused;
        const StandInRoom& room = std::get<GroupCall>(call).room;
        const QString agentId = agentText(params, "agent_id");
        std::lock_guard lock(m_mutex);
        // An agent that exists but is not shared gets the same 404 as an unknown one.
        const auto listed = std::find_if(m_agents.directory.begin(), m_agents.directory.end(),
            [&](const StandInAgent& a) { return a.agentId == agentId && a.shared; });
        if (listed == m_agents.directory.end())
            return agentError(404, "AGENT_NOT_FOUND");
        // Searches without regard to active, so that an agent that left is found and its record
        // reused. A second record for the same room and agent would restart its epoch at 1.
        auto member = std::find_if(m_agents.members.begin(), m_agents.members.end(),
            [&](const StandInRoomAgent& a) { return a.roomId == room.roomId && a.agentId == agentId; });
        if (member == m_agents.members.end()) {
            m_agents.members.append({ room.roomId, agentId, listed->displayName, true, 1, room.lastSeq() + 1, 0 });
            // The append may move the list's storage, so the iterator is taken anew before it is
            // read below.
            member = m_agents.members.end() - 1;
        } else if (!member->active) {
            // Back in the room: a new membership.
            member->active = true;
            // The higher epoch tells the new membership from the old one. An agent at epoch 1 that
            // returns when the last sequence is 20 gets epoch 2 and join sequence 21.
            ++member->membershipEpoch;
            member->joinSeq = room.lastSeq() + 1;
            member->leaveSeq = 0;
        }
        // An agent that is already active reaches this line unchanged, so repeating the request
        // returns the same epoch and join sequence.
        return jsonReply(200, Json { { "agent_membership_epoch", member->membershipEpoch }, { "join_seq", member->joinSeq } });
    }));

    // An agent leaves the room: its membership ends at the next room sequence.
    http.respond("POST", u"/im/agent.room.remove"_s, m_access.answer([this, groupCall](const FakeHttpRecord& request) {
        const Json params = bodyParams(request);
        auto call = groupCall(request, u"room-service"_s, agentText(params, "room_id"), true);
        if (auto* refused = std::get_if<FakeHttpReply>(&call))
            return *refused;
        const StandInRoom& room = std::get<GroupCall>(call).room;
        std::lock_guard lock(m_mutex);
        const auto member = std::find_if(m_agents.members.begin(), m_agents.members.end(), [&](const StandInRoomAgent& a) {
            return a.roomId == room.roomId && a.agentId == agentText(params, "agent_id") && a.active;
        });
        if (member == m_agents.members.end())
            return agentError(404, "AGENT_NOT_MEMBER");
        // Guards against removing a newer membership than the caller knows. A missing or
        // non-integer epoch gives an empty optional, which equals no number, so it is refused as a
        // mismatch too.
        if (json::integerLiteral(json::fieldOrNull(params, "expected_membership_epoch")) != member->membershipEpoch)
            return agentError(409, "MEMBERSHIP_EPOCH_MISMATCH");
        // The record is kept and only marked inactive: memberEntries still reports it, and a later
        // add continues from its epoch.
        member->active = false;
        member->leaveSeq = room.lastSeq() + 1;
        return jsonReply(200, Json { { "removed", true }, { "leave_seq", member->leaveSeq } });
    }));

    http.respond("POST", u"/im/agent.room.avatar.set"_s, m_access.answer([this, groupCall](const FakeHttpRecord& request) {
        const Json params = bodyParams(request);
        auto call = groupCall(request, u"room-service"_s, agentText(params, "room_id"), true);
        if (auto* refused = std::get_if<FakeHttpReply>(&call))
            return *refused;
        const StandInRoom& room = std::get<GroupCall>(call).room;
        const QString mode = agentText(params, "mode");
        const QString url = agentText(params, "avatar_url");
        // A custom avatar needs an https address. In default mode avatar_url is ignored and the
        // reply carries an empty one.
        if ((mode != u"custom"_s && mode != u"default"_s) || (mode == u"custom"_s && !url.startsWith(u"https://"_s)))
            return agentError(400, "BAD_REQUEST");
        std::lock_guard lock(m_mutex);
        const QString agentId = agentText(params, "agent_id");
        const bool member = std::any_of(m_agents.members.begin(), m_agents.members.end(),
            [&](const StandInRoomAgent& a) { return a.roomId == room.roomId && a.agentId == agentId && a.active; });
        if (!member)
            return agentError(404, "AGENT_NOT_MEMBER");
        // Worked out from the request alone and not stored: an expected version of 3 answers 4, a
        // missing one answers 1. m_agents is only read here, for the membership check.
        const qint64 version = json::integerLiteral(json::fieldOrNull(params, "expected_version")).value_or(0) + 1;
        return jsonReply(200, Json { { "room_id", json::toStd(room.roomId) }, { "agent_id", json::toStd(agentId) },
            { "effective_avatar_url", json::toStd(mode == u"custom"_s ? url : QString()) }, { "customized", mode == u"custom"_s },
            { "profile_version", version }, { "system_room_seq", room.lastSeq() }, { "replayed", false } });
    }));

    // Invocations follow the agent status events of the room; a mention of an agent that no event
    // answers waits, as one whose runtime is offline does.
    const auto invocationsOf = [this](const StandInRoom& room, const QList<qint64>& triggers) {
        Json out = Json::array();
        for (const StandInMessage& m : room.messages) {
            if (!triggers.contains(m.msgId))
                continue;
            for (const StandInMention& mention : m.mentions) {
                if (mention.kind != u"agent"_s)
                    continue;
                QString state;
                qint64 attempt = 1;
                // Stands until a status event supplies the real id: message 42 in room r1 gives
                // "inv-r1-42". Being built from the room and message alone, it is the same on each
                // request.
                QString invocation = u"inv-%1-%2"_s.arg(room.roomId).arg(m.msgId);
                const StandInMessage* reply = nullptr;
                // Runs through all messages without stopping early, because a later status event
                // overwrites an earlier one: "running" followed by "done" ends as "done". The
                // reply is the opposite case, where the first match is kept.
                for (const StandInMessage& later : room.messages) {
                    const auto extra = json::parseJson(later.extraJson);
                    const Json& status = extra ? json::fieldOrNull(json::fieldOrNull(*extra, "system"), "agent_status") : Json();
                    // An event names its trigger by room sequence, not by message id, hence the
                    // comparison with roomSeq.
                    if (status.is_object() && json::integerLiteral(json::fieldOrNull(status, "trigger_room_seq")) == m.roomSeq) {
                        state = agentText(status, "state");
                        invocation = agentText(status, "invocation_id");
                        attempt = json::integerLiteral(json::fieldOrNull(status, "attempt")).value_or(1);
                    }
                    // The agent's own status events come from it too; its answer is an agent message.
                    if (!reply && later.roomSeq > m.roomSeq && later.msgType == u"agent"_s
                        && later.senderPrincipal == u"agent:"_s + mention.id)
                        reply = &later;
                }
                std::lock_guard lock(m_mutex);
                // Finds agents that have left as well, so their invocations keep the epoch of the
                // last membership. A mentioned agent that was never in the room gets 1.
                const auto member = std::find_if(m_agents.members.begin(), m_agents.members.end(),
                    [&](const StandInRoomAgent& a) { return a.roomId == room.roomId && a.agentId == mention.id; });
                // The status is derived from the last event's state: "done" becomes succeeded,
                // "failed" stays failed and may be retried, no state means queued, and any other
                // state counts as running. updated_at is the creation time of the trigger message.
                Json entry { { "invocation_id", json::toStd(invocation) }, { "trigger_msg_id", m.msgId },
                    { "trigger_room_seq", m.roomSeq }, { "agent_id", json::toStd(mention.id) },
                    { "agent_membership_epoch", member == m_agents.members.end() ? 1 : member->membershipEpoch },
                    { "status", state == u"done"_s ? "succeeded" : state == u"failed"_s ? "failed" : state.isEmpty() ? "queued" : "running" },
                    { "attempt", attempt }, { "retryable", state == u"failed"_s }, { "updated_at", json::toStd(m.createdAt) } };
                if (state.isEmpty())
                    entry["wait_reason"] = "runtime_offline";
                // The reply is named only once the state is "done"; an agent message that is
                // already in the room while the invocation runs is left out.
                if (state == u"done"_s && reply) {
                    entry["reply_msg_id"] = reply->msgId;
                    entry["reply_room_seq"] = reply->roomSeq;
                }
                out.push_back(std::move(entry));
            }
        }
        return out;
    };
    http.respond("POST", u"/im/agent.invocation.status"_s, m_access.answer([invocationsOf, groupCall](const FakeHttpRecord& request) {
        const Json params = bodyParams(request);
        auto call = groupCall(request, u"room-service"_s, agentText(params, "room_id"));
        if (auto* refused = std::get_if<FakeHttpReply>(&call))
            return *refused;
        QList<qint64> triggers;
        for (const Json& id : json::fieldOrNull(params, "trigger_msg_ids")) {
            // Entries that are not integers are skipped, so a list made up only of those ends in
            // the 400 below.
            if (const auto value = json::integerLiteral(id))
                triggers.append(*value);
        }
        // Counted after the filter and with repeats: 101 copies of one id are refused, while 2
        // copies give that message's entries once, since invocationsOf goes through the messages.
        if (triggers.isEmpty() || triggers.size() > 100)
            return agentError(400, "BAD_REQUEST");
        return jsonReply(200, Json { { "invocations", invocationsOf(std::get<GroupCall>(call).room, triggers) } });
    }));
    // Only the last attempt of a failed invocation may be retried; the answer is the invocation
    // with its next attempt running.
    http.respond("POST", u"/im/agent.invocation.retry"_s, m_access.answer([this, invocationsOf](const FakeHttpRecord& request) {
        // The request names an invocation and no room, so groupCall cannot be used; the room is
        // learned from m_access.retry further down.
        if (!m_access.bearer(request, u"room-service"_s))
            return agentError(401, "UNAUTHORIZED");
        const auto body = json::parseJson(request.body);
        const QString invocationId = body && body->is_object() ? agentText(*body, "invocation_id") : QString();
        const auto expected = body && body->is_object()
            ? json::integerLiteral(json::fieldOrNull(*body, "expected_attempt"))
            : std::nullopt;
        // Attempts count from 1, so a missing, zero or negative expected_attempt is a malformed
        // request and never reaches the retry.
        if (invocationId.isEmpty() || !expected || *expected < 1)
            return agentError(400, "BAD_REQUEST");
        // retry may be unset; that and an empty room id from it both lead to the 409 below.
        const QString roomId = m_access.retry ? m_access.retry(invocationId, *expected) : QString();
        // Fetched only after the retry, so the invocation is worked out from the messages as they
        // stand then.
        const auto room = roomId.isEmpty() ? std::nullopt : m_access.room(roomId);
        if (!room)
            return agentError(409, "INVOCATION_NOT_RETRYABLE");
        // The trigger of the invocation is not known here, so every message of the room is offered
        // and the entry is picked by its id.
        QList<qint64> triggers;
        for (const StandInMessage& m : room->messages)
            triggers.append(m.msgId);
        for (const Json& invocation : invocationsOf(*room, triggers)) {
            if (agentText(invocation, "invocation_id") == invocationId)
                return jsonReply(200, Json { { "applied", true }, { "invocation", invocation } });
        }
        return agentError(409, "INVOCATION_NOT_RETRYABLE");
    }));

    http.respond("GET", u"/control/v1/room-agent-choices"_s, m_access.answer([this, groupCall](const FakeHttpRecord& request) {
        auto call = groupCall(request, u"beacon-hub"_s, agentRoomIdOf(request));
        if (auto* refused = std::get_if<FakeHttpReply>(&call))
            return *refused;
        std::lock_guard lock(m_mutex);
        // The stored text is sent as it is, without parsing. A room without an entry counts as
        // free until the fixture or a set-up command says otherwise.
        const QString answer = m_agents.choices.value(std::get<GroupCall>(call).room.roomId, QString::fromLatin1(kFreeRoom));
        return FakeHttpReply::json(200, answer.toUtf8());
    }));
}

} // namespace pelican::test
