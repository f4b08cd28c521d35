#pragma once

#include "core/json.h"
#include "stand_in/stand_in_fixture.h"
#include "support/fake_http_server.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace pelican::test {

/// What the stand-in's group rooms ask of the rest of the stand-in.
struct StandInRoomAgentsAccess {
    /// Every answer passes through it (the stand-in's stalls and dropped answers).
    std::function<FakeHttpServer::Responder(FakeHttpServer::Responder)> answer;
    /// The staff id a bearer token of `audience` stands for; 0 for none.
    std::function<qint64(const FakeHttpRecord& request, const QString& audience)> bearer;
    /// A copy of the room as the server holds it now; none when there is no such room.
    std::function<std::optional<StandInRoom>(const QString& roomId)> room;
    /// Starts the next attempt of a failed invocation whose attempt is `expectedAttempt`;
    /// answers its room, or "" when it may not be retried.
    std::function<QString(const QString& invocationId, qint64 expectedAttempt)> retry {};
};

/// The group rooms' management and agents: the IM server's group management view
/// ("/im/group.management.get", the first member owns the group and may do everything), its
/// agent directory ("/im/agent.list") and agent adds ("/im/agent.room.add"), and the Beacon
/// hub's room agent choices ("/control/v1/room-agent-choices" with a "beacon-hub" token). A
/// set-up command ("/bind " or "/create --tpl:") that mentions an agent of the room makes the
/// hub count the room as bound. Invocations follow the room's agent status events; a failed one
/// may be retried (`StandInRoomAgentsAccess::retry`). Thread-safe: the HTTP threads and the socket thread call it.
class StandInRoomAgents {
public:
    StandInRoomAgents(FakeHttpServer& http, StandInFixture fixture, StandInRoomAgentsAccess access);

    /// The member list's entries of the room's agents.
    Json memberEntries(const QString& roomId) const;
    /// A message the room's socket stored; true when it was a set-up command for the hub (no
    /// agent answers it in the room).
    bool onMessage(const QString& roomId, const StandInMessage& message);

    // What the stand-in holds (for tests).
    QList<StandInRoomAgent> members(const QString& roomId) const;
    /// The set-up commands the hub took, as "<room id> <text>".
    QStringList commands() const;

private:
    void install(FakeHttpServer& http);
    QString personName(qint64 staffId) const;

    StandInFixture m_fixture;
    StandInRoomAgentsAccess m_access;
    mutable std::mutex m_mutex;
    StandInAgents m_agents;
    QStringList m_commands;
};

} // namespace pelican::test
