#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace pelican::test {

/// One member of staff of the stand-in's enterprise.
struct StandInPerson {
    qint64 staffId = 0;
    QString name;
    QString depName;
    QString mobile;

    /// "staff:" and the staff id.
    QString principal() const { return QStringLiteral("staff:") + QString::number(staffId); }
};

/// A mention a message went out with ("agent" and the agent id for an agent).
struct StandInMention {
    QString kind;
    QString id;
    QString display;
};

/// One stored room message; `roomSeq` and `msgId` grow by one per message.
struct StandInMessage {
    qint64 roomSeq = 0;
    qint64 msgId = 0;
    QString senderPrincipal;
    QString text;
    QString createdAt;
    QString corrId;
    bool recalled = false;
    /// "text", or "file" with the file metadata as `text`.
    QString msgType = QStringLiteral("text");
    QList<StandInMention> mentions;
    /// Further keys of the message object (a JSON object's text): "bundle_preview" of a bundle.
    QByteArray extraJson;
};

struct StandInRoom {
    QString roomId;
    QString title;
    /// "group" or "direct".
    QString roomType;
    /// Staff ids of the members; the signed-in person is one of them.
    QList<qint64> members;
    QList<StandInMessage> messages;
    /// The signed-in person's read mark and settings.
    qint64 lastReadSeq = 0;
    bool muted = false;
    bool hidden = false;
    QString pinnedAt;

    qint64 lastSeq() const { return messages.isEmpty() ? 0 : messages.last().roomSeq; }
    /// Messages after the read mark that others sent.
    qint64 unreadFor(const QString& principal) const;
};

/// An agent of the IM server's directory.
struct StandInAgent {
    QString agentId;
    QString displayName;
    QString runtimeKind;
    bool shared = true;
};

/// An agent's membership of a room: active, or removed at `leaveSeq`.
struct StandInRoomAgent {
    QString roomId;
    QString agentId;
    QString displayName;
    bool active = true;
    qint64 membershipEpoch = 1;
    qint64 joinSeq = 1;
    qint64 leaveSeq = 0;
};

/// The agents of the IM server and the Beacon hub's room agent choices.
struct StandInAgents {
    QList<StandInAgent> directory;
    QList<StandInRoomAgent> members;
    /// By room: the hub's answer to the room agent choices (a JSON object's text); a room
    /// without one is free with nothing to choose.
    QMap<QString, QString> choices;
};

/// What the stand-in starts with: who signs in, who else is there, their rooms and history.
struct StandInFixture {
    StandInPerson me;
    QList<StandInPerson> others;
    QList<StandInRoom> rooms;
    StandInAgents agents;

    /// The small enterprise every run starts from: three rooms, one of them with more history
    /// than one page of 50; a shared agent, a template and a hub agent to bind for the fabric
    /// group, and in the sample group an agent that was removed and can be restored.
    static StandInFixture standard();
    /// The first person (the signed-in one first) that `is` holds for; none when nobody.
    const StandInPerson* findPerson(const std::function<bool(const StandInPerson&)>& is) const;
    const StandInPerson* personByPrincipal(const QString& principal) const
    {
        return findPerson([&](const StandInPerson& p) { return p.principal() == principal; });
    }
};

} // namespace pelican::test
