/*
 * Plays the services a desktop client talks to, answering its HTTP calls and WebSocket frames from
 * data held in memory. HTTP handlers run on the HTTP threads and socket work on the object's own
 * thread; both meet in State, whose mutex guards the rooms, tokens and faults. A login gives a
 * session, the session gives tokens for an audience, and a token leads to a room socket's ticket
 * or a hub link. Changes are stored and turned into frames under the lock, then broadcast from the
 * object's thread. One wrapper applies stalls and faults to the routes, and the socket side checks
 * them again.
 */
#include "stand_in/stand_in_server.h"

#include "core/clock.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/time_format.h"
#include "stand_in/stand_in_directory.h"
#include "stand_in/stand_in_form.h"
#include "stand_in/stand_in_front.h"
#include "stand_in/stand_in_garment.h"
#include "stand_in/stand_in_agents.h"
#include "stand_in/stand_in_artifacts.h"
#include "stand_in/stand_in_reports.h"
#include "stand_in/stand_in_room_agents.h"
#include "stand_in/stand_in_samples.h"
#include "stand_in/stand_in_workbench.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/test_certificate.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

const QString kAnswer = uR"(以下是本周三种面料的到货情况：

| 面料 | 到货量（米） | 状态 |
| --- | ---: | --- |
| 府绸 | 1200 | 已入库 |
| 天丝 | 800 | 待检验 |
| 雪纺 | 450 | 运输中 |

```mermaid
flowchart TD
    A[到货] --> B{检验}
    B -->|合格| C[入库]
    B -->|不合格| D[退回供应商]
```

检验标准见[面料检验规范](https://docs.orbel.example/fabric-check)，到货汇总在[工作台](pelican://page/wb.home)。)"_s;

/// Every turn answers the same table and flowchart; its last line names the question, so that a
/// second turn's end does not look like the first one's.
QString answerFor(const QString& question)
{
    // Runs of white space in the question become single spaces before it is cut to 60 characters,
    // so a question of several lines still fits on the last line.
    return kAnswer + u"\n\n以上是对“"_s + question.simplified().left(60) + u"”的回答。"_s;
}

/// What the hub derives a turn id from: the client's message id with ":" made "_", cut to 40.
QString turnIdOf(const QString& clientMessageId)
{
    // "c:12:ab" becomes "turn_compass_c_12_ab". The cut counts the id alone, not the prefix, so
    // two message ids that agree in their first 40 characters give the same turn id.
    QString id = clientMessageId;
    id.replace(u':', u'_');
    return u"turn_compass_"_s + id.left(40);
}

// Joins two 64-bit random numbers in base 36, up to 13 digits each, behind the prefix. The prefix
// tells the kinds apart: "as-" for sessions, "st-" for tokens and "wt-" for socket tickets. The
// system generator may be used from several threads at once.
QString randomToken(const char* prefix)
{
    return QString::fromLatin1(prefix) + QString::number(QRandomGenerator::system()->generate64(), 36)
        + QString::number(QRandomGenerator::system()->generate64(), 36);
}

FakeHttpReply imError(int status, const char* code, const char* error)
{
    return jsonReply(status, Json { { "code", code }, { "error", error } });
}

/// The gateway's envelope around `data`.
std::optional<QString> queryValue(const FakeHttpRecord& request, const QString& name)
{
    // An absent parameter and an empty one differ here: the first gives no value, the second an
    // empty string. The history call depends on it, since no "before_seq" means the newest page.
    const QUrlQuery query(QString::fromLatin1(request.query));
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Gives no value both for a body that does not parse and for one that parses to something other
// than an object, so callers may look up fields once they have a value.
std::optional<Json> jsonBody(const FakeHttpRecord& request)
{
    auto body = json::parseJson(request.body);
    if (!body || !body->is_object())
        return std::nullopt;
    return body;
}

// An absent field, a null and a number all come back as an empty string. Callers that must tell
// "absent" from "empty" have to look at the field itself.
QString textOf(const Json& object, const char* key)
{
    const Json& value = json::fieldOrNull(object, key);
    return value.is_string() ? json::stringText(value) : QString();
}

/// The scopes the identity service grants an audience (compass is off for everyone here).
std::optional<QString> scopesOf(const QString& audience)
{
    // The names are matched exactly, and the agent hub's own audiences are asked for before these.
    // An audience found in neither place is refused by the token exchange.
    if (audience == u"room-service"_s)
        return u"im.read im.write agent.discover agent.room.manage"_s;
    if (audience == u"beacon-hub"_s)
        return u"beacon.chat.read beacon.chat.write beacon.chat.events"_s;
    if (audience == u"obn-workflow"_s)
        return u"workflow.use"_s;
    return std::nullopt;
}

/// A rich message as the IM server keeps it: the structure under "rich_body" and its plain text
/// (each block's text, "[视频]" or "[图片]", one a line) as the content. False when `content` is
/// no rich body; the send is then kept as it came.
bool keepRich(StandInMessage& m, const QString& content)
{
    // The limit counts UTF-16 units of the JSON text, not bytes on the wire.
    if (content.size() > 65536)
        return false;
    const auto body = json::parseJson(content.toUtf8());
    if (!body || !body->is_object() || !json::fieldOrNull(*body, "blocks").is_array())
        return false;
    QStringList lines;
    for (const Json& block : (*body)["blocks"]) {
        const QString type = block.is_object() ? textOf(block, "type") : QString();
        if (type == u"text"_s)
            lines.append(textOf(block, "text"));
        else if (type == u"image"_s || type == u"video"_s)
            lines.append(type == u"video"_s ? u"[视频]"_s : u"[图片]"_s);
        else
            return false;
    }
    // `m` is written only from here on, after the blocks have all been accepted, so a refusal
    // leaves it as it was. A text block "hi" followed by an image gives "hi" and "[图片]" on two
    // lines. The caller passes `m.text` itself as `content`, so nothing may read `content` after
    // this assignment.
    m.text = lines.join(u'\n');
    m.extraJson = json::writeCompact(Json { { "rich_body", *body } });
    return true;
}

/// An agent's status event about the mention `trigger` (the room's "system" message of the agent).
StandInMessage agentStatusMessage(const QString& agentId, const QString& invocationId, qint64 attempt,
    const StandInMessage& trigger, const char* state)
{
    // Sequence, id and time are left unset, because post() and State::append() fill them in when
    // the message is stored. The trigger must be a stored message already, since its id and
    // sequence are written into the event.
    const QString agent = u"agent:"_s + agentId;
    StandInMessage m;
    m.senderPrincipal = agent;
    m.msgType = u"system"_s;
    m.extraJson = json::writeCompact(Json { { "system",
        Json { { "v", 1 }, { "event_type", "system.agent_status" },
            { "actor", Json { { "principal", json::toStd(agent) } } }, { "targets", Json::array() },
            { "agent_status",
                Json { { "invocation_id", json::toStd(invocationId) }, { "attempt", attempt },
                    { "agent_id", json::toStd(agentId) }, { "trigger_event_id", json::toStd(QString::number(trigger.msgId)) },
                    { "trigger_room_seq", trigger.roomSeq }, { "state", state } } } } } });
    return m;
}

/// The status event's fields when `m` is one.
Json agentStatusOf(const StandInMessage& m)
{
    // Tests the type first, so that ordinary messages are passed over without parsing JSON. System
    // messages of another kind, such as an agent being added, have no "agent_status" and give null
    // too.
    if (m.msgType != u"system"_s || m.extraJson.isEmpty())
        return nullptr;
    const auto extra = json::parseJson(m.extraJson);
    const Json& status = extra ? json::fieldOrNull(json::fieldOrNull(*extra, "system"), "agent_status") : Json();
    return status.is_object() ? status : Json(nullptr);
}

// Shared by the login and the gateway's "me" action so that both describe a person alike. The
// agent hub adds its own part to the result afterwards.
Json meJson(const StandInPerson& person)
{
    return Json { { "principal",
                      Json { { "sub", json::toStd(person.principal()) }, { "principal_type", "staff" },
                          { "staff_id", person.staffId }, { "name", json::toStd(person.name) },
                          { "dep_name", json::toStd(person.depName) } } },
        { "roles", Json::array({ "staff" }) }, { "capabilities", Json { { "im", true }, { "compass", false } } } };
}

// Reads the ambient clock, so it may be called on the server's own thread only. Handlers on the
// HTTP threads use kServerTime instead.
qint64 nowSeconds() { return clock().nowMicros() / 1000000; }

/// The one customer that may be added to rooms from outside: mobile, principal, enterprise.
constexpr auto kCustomerMobile = "13900139000";
constexpr auto kCustomerPrincipal = "customer:88010001";
constexpr auto kCustomerEnterprise = "8801";
constexpr auto kCustomerName = u"周建华";

/// The time the HTTP threads answer with: the ambient clock belongs to the server's own thread.
constexpr auto kServerTime = "2026-12-16T09:00:00Z";

} // namespace

// Everything the handlers and the sockets share. The fields down to `faults` are guarded by
// `mutex`; those under the sockets' heading are used from the server's own thread. The methods
// take no lock themselves: a caller that needs the guarded fields holds it already, and since the
// mutex is not recursive, locking again inside them would hang or worse.
struct StandInServer::State {
    struct Token {
        QString audience;
        qint64 staffId = 0;
    };
    // Ties a socket to the room and person checked when the ticket was issued, so the socket needs
    // no token. A used ticket stays in the map, which lets issuedSecrets() still report it.
    struct Ticket {
        QString roomId;
        qint64 staffId = 0;
        bool used = false;
    };
    // One line of an assistant conversation. A turn makes two of them with the same turn id: the
    // question as "inbound" and the answer as "outbound".
    struct BeaconRow {
        qint64 id = 0;
        QString direction;
        QString turnId;
        QString content;
        QString occurredAt;
        /// The answer carries the hub's artifacts.
        bool artifacts = false;
        /// The answer's report reference (null: none).
        Json reportRef = nullptr;
    };
    // An empty `createdAt` marks a conversation that has had no turn yet; runTurn() uses that to
    // set the title once.
    struct Conversation {
        QString title;
        QString createdAt;
        QString updatedAt;
        bool archived = false;
        QList<BeaconRow> rows;
    };
    // Kind, content and person together identify a reaction, so one person may leave several
    // different ones on a message but not the same one twice.
    struct Reaction {
        QString kind;
        QString content;
        qint64 staffId = 0;
    };
    // `subscription` is the correlation id of the subscribe command, under which later chat events
    // are sent. `seq` counts the frames sent on this link.
    struct BeaconLink {
        qint64 staffId = 0;
        QString subscription;
        qint64 seq = 0;
    };

    // Mutable so that const accessors can lock it. It must not be held when calling post(),
    // releaseHeld() or one of the access functions handed to the other parts, as those lock it
    // themselves.
    mutable std::mutex mutex;
    StandInFixture fixture;
    std::map<QString, qint64> sessions;
    std::map<QString, Token> tokens;
    std::map<QString, Ticket> tickets;
    // The last id given, not the next one: it is raised before use. The rooms share the counter,
    // so a message id is enough to find a message without its room.
    qint64 nextMsgId = 0;
    /// By room: one revision for all its messages' reactions.
    std::map<QString, qint64> reactionRevisions;
    // Keyed by room and message id. An entry may hold an empty list once its last reaction has
    // been taken back.
    std::map<std::pair<QString, qint64>, QList<Reaction>> reactions;
    bool stalled = false;
    // Request paths whose next answer is cut off. An entry is used up by the first answer on that
    // path.
    std::set<QString> dropNext;
    /// The document service's files by document id, and the GETs of each.
    std::map<QString, QByteArray> documents;
    std::map<QString, int> documentDownloads;
    int installerDownloads = 0;
    std::map<QString, QByteArray> documentMimes;
    qint64 nextDocument = 0;
    /// By message id: the details of bundles; the sticker favourites' entries.
    QMap<qint64, QByteArray> bundles;
    // One list for whoever signs in; unlike the conversation groups it is not kept by person.
    Json stickerEntries = Json::array();
    /// By staff id: the conversation groups ("/conversation.group.get") and their revision.
    std::map<qint64, Json> conversationGroups;
    /// By room: the announcement's revision and the announcement (null: none).
    std::map<QString, std::pair<qint64, Json>> announcements;
    // Applies to the next send frame that gets past the stall check, on whichever room socket it
    // arrives, and is reset when it is taken.
    SendFault sendFault = SendFault::None;
    bool failNextAgentAnswer = false;
    /// Lines of the sample room's talk said so far.
    int chatter = 0;
    /// By "<operation> <staff id> <request id>": the first answer of an idempotent command.
    std::map<QString, Json> commandAnswers;
    std::map<qint64, QString> signatures;
    std::map<qint64, QString> avatars;
    std::set<QString> disbanded;
    // What is left to acknowledge after a group was disbanded. `seq` is the sequence of the
    // disband event, and an empty `ackedAt` means that it has not been acknowledged.
    struct Terminal {
        QString roomId;
        QString actor;
        qint64 seq = 0;
        QString ackedAt;
    };
    std::map<QString, Terminal> terminals;
    /// By staff id: the meetings booked with the meeting-minutes service.
    std::map<qint64, Json> scribeBooked;
    /// By room: the agent of a person's one-to-one room with an agent.
    std::map<QString, QString> agentDirectRooms;
    /// By room: the external people added and the customer enterprise the room is bound to.
    std::map<QString, QStringList> externalMembers;
    // Which enterprise a room's external people come from. Adding the customer sets it, and
    // clearing it takes the room's external people away as well.
    std::map<QString, QString> boundEnterprises;
    /// By app instance id: the staff id, installation id and revoke lease.
    std::map<QString, std::tuple<qint64, qint64, QString>> pushInstallations;
    // Socket frames that arrived during a stall, kept as calls in order of arrival. releaseHeld()
    // runs them on the server's own thread.
    QList<std::function<void()>> heldFrames;
    std::map<QString, Fault> faults;

    // Needs the lock. A server without an entry has no fault, as setFault() removes the entry when
    // a fault is lifted.
    Fault faultOf(const QString& server) const
    {
        const auto it = faults.find(server);
        return it == faults.end() ? Fault::None : it->second;
    }
    /// Whether frames of `server`'s sockets wait: a stall of all or of that one.
    bool holdsFrames(const QString& server) const { return stalled || faultOf(server) == Fault::Stall; }
    // A stall of one server is enough to keep all held work waiting, since releaseHeld() lets go
    // of everything together.
    bool anyStall() const
    {
        return stalled
            || std::any_of(faults.begin(), faults.end(), [](const auto& f) { return f.second == Fault::Stall; });
    }

    // The sockets' side: the server's own thread only.
    struct RoomSocket {
        QString roomId;
        qint64 staffId = 0;
    };
    // A room socket is entered here once its ticket was accepted, and this map is what broadcast()
    // walks. It has no lock of its own, which is why HTTP handlers reach it through
    // broadcastLater().
    std::map<int, RoomSocket> roomSockets;
    std::map<int, BeaconLink> beaconLinks;
    // Connections on "/ws" that have not said hello. Both hubs share that address, so until the
    // first frame it is open which of them a connection belongs to.
    std::set<int> beaconWaitingHello;
    /// By staff id, as the hub keeps them: each person lists, reads and archives their own only.
    std::map<qint64, std::map<QString, Conversation>> conversations;
    qint64 nextRowId = 0;
    qint64 nextEventId = 0;
    int turns = 0;

    // Stores the question and its answer as two rows, so three turns make six. The answer is
    // appended last, and the caller relies on that when it marks `rows.last()` with attachments or
    // a report reference.
    void runTurn(Conversation& c, const QString& turnId, const QString& question)
    {
        const QString now = formatIsoUtc(clock().nowMicros());
        // The title is the first 12 characters of the first question; later turns change only
        // `updatedAt`.
        if (c.createdAt.isEmpty()) {
            c.createdAt = now;
            c.title = question.simplified().left(12);
        }
        c.updatedAt = now;
        c.rows.append({ ++nextRowId, u"inbound"_s, turnId, question, now });
        c.rows.append({ ++nextRowId, u"outbound"_s, turnId, answerFor(question), now });
    }

    // The pointer leads into `fixture.rooms` and may dangle once a room is appended to that list.
    // Look the room up again after a call that can create one.
    StandInRoom* room(const QString& roomId)
    {
        for (StandInRoom& r : fixture.rooms) {
            if (r.roomId == roomId)
                return &r;
        }
        return nullptr;
    }

    const StandInPerson* person(qint64 staffId) const
    {
        return fixture.findPerson([&](const StandInPerson& p) { return p.staffId == staffId; });
    }

    const StandInPerson* personByMobile(const QString& mobile) const
    {
        return fixture.findPerson([&](const StandInPerson& p) { return p.mobile == mobile; });
    }

    /// The staff id a bearer token of `audience` stands for; 0 when it is none.
    qint64 bearer(const FakeHttpRecord& request, const QString& audience) const
    {
        // The scheme is compared exactly, and the seven characters of "Bearer " are cut off before
        // the lookup. A token of another audience gives 0 as an unknown one does, so a
        // "beacon-hub" token opens no IM call.
        const QByteArray header = request.header("Authorization");
        if (!header.startsWith("Bearer "))
            return 0;
        const auto it = tokens.find(QString::fromLatin1(header.mid(7)));
        return it != tokens.end() && it->second.audience == audience ? it->second.staffId : 0;
    }

    // Builds the wire form in three steps whose order matters: the plain fields, then the extra
    // fields laid over them, then the recall notice. It needs the lock, because it reads the
    // fixture and the caller's stored message.
    Json messageJson(const StandInRoom& r, const StandInMessage& m) const
    {
        const StandInPerson* sender = fixture.personByPrincipal(m.senderPrincipal);
        Json out = Json::object();
        out["room_seq"] = m.roomSeq;
        out["sender_role"] = m.senderPrincipal.startsWith(u"agent:"_s) ? "agent" : "team";
        out["msg_type"] = json::toStd(m.msgType.isEmpty() ? u"text"_s : m.msgType);
        out["created_at"] = json::toStd(m.createdAt);
        out["msg_id"] = m.msgId;
        out["room_id"] = json::toStd(r.roomId);
        out["sender_principal"] = json::toStd(m.senderPrincipal);
        out["content"] = m.recalled ? Json(nullptr) : json::fromQString(m.text);
        Json mentions = Json::array();
        for (const StandInMention& mention : m.mentions)
            mentions.push_back(Json { { "kind", json::toStd(mention.kind) }, { "id", json::toStd(mention.id) },
                { "display", json::toStd(mention.display) } });
        out["mentions"] = std::move(mentions);
        out["reply"] = nullptr;
        out["corr_id"] = m.corrId.isEmpty() ? Json(nullptr) : json::fromQString(m.corrId);
        out["restricted"] = false;
        out["policy_version"] = "1";
        // The extra object's fields land at the top level, which is how "system",
        // "management_event", "rich_body" and "bundle_preview" reach the client. A recalled
        // message skips them, as otherwise its former content would still go out there although
        // "content" is null.
        if (!m.extraJson.isEmpty() && !m.recalled) {
            if (const auto extra = json::parseJson(m.extraJson); extra && extra->is_object())
                out.update(*extra);
        }
        // Actor and sender are the same person, because the recall call accepts the sender alone.
        // A sender not found in the fixture gets an empty display name.
        if (m.recalled) {
            const QString name = sender ? sender->name : QString();
            out["recalled"] = Json { { "target_message_id", m.msgId }, { "target_room_seq", m.roomSeq },
                { "actor_principal", json::toStd(m.senderPrincipal) }, { "actor_display", json::toStd(name) },
                { "sender_principal", json::toStd(m.senderPrincipal) }, { "sender_display", json::toStd(name) } };
        }
        return out;
    }

    QString messageFrame(const StandInRoom& r, const StandInMessage& m) const
    {
        return QString::fromUtf8(json::writeCompact(Json { { "type", "message" }, { "block", messageJson(r, m) } }));
    }

    // The revision belongs to the room, not to the message. After one reaction on message 5 and
    // one on message 6, the snapshots of both report revision 2.
    Json reactionSnapshot(const QString& roomId, qint64 msgId) const
    {
        Json list = Json::array();
        if (const auto it = reactions.find({ roomId, msgId }); it != reactions.end()) {
            for (const Reaction& r : it->second) {
                const StandInPerson* who = person(r.staffId);
                list.push_back(Json { { "kind", json::toStd(r.kind) }, { "content", json::toStd(r.content) },
                    { "principal", json::toStd(u"staff:"_s + QString::number(r.staffId)) },
                    { "display_name", json::toStd(who ? who->name : QString()) } });
            }
        }
        const auto revision = reactionRevisions.find(roomId);
        return Json { { "msg_id", msgId }, { "revision", revision == reactionRevisions.end() ? 0 : revision->second },
            { "reactions", std::move(list) } };
    }

    /// Puts or takes one reaction; the room's update frame, or "" when nothing changed.
    QString react(const QString& roomId, qint64 msgId, qint64 staffId, const QString& kind, const QString& content, bool present)
    {
        // Looks the reaction up by person, kind and content and compares that with the state asked
        // for. Putting the same emoji twice raises the revision once: the second call finds it
        // there and returns an empty frame, which callers take as nothing to broadcast.
        QList<Reaction>& list = reactions[{ roomId, msgId }];
        const auto same = [&](const Reaction& r) { return r.staffId == staffId && r.kind == kind && r.content == content; };
        const bool there = std::any_of(list.begin(), list.end(), same);
        if (there == present)
            return {};
        if (present)
            list.append({ kind, content, staffId });
        else
            list.removeIf(same);
        // The frame names the room and the new revision but not the message or its reactions; the
        // snapshots are what carry those.
        const qint64 revision = ++reactionRevisions[roomId];
        return QString::fromUtf8(json::writeCompact(Json { { "type", "message-reactions-update" },
            { "room_id", json::toStd(roomId) }, { "revision", revision } }));
    }

    /// Stores `m` as the next message of `r`, written now by the HTTP threads' clock.
    const StandInMessage& append(StandInRoom& r, StandInMessage m)
    {
        // Sequence and id are overwritten whatever the caller set, while a time already set is
        // kept. The returned reference leads into the room's list and holds until the next message
        // is appended there.
        m.roomSeq = r.lastSeq() + 1;
        m.msgId = ++nextMsgId;
        if (m.createdAt.isEmpty())
            m.createdAt = QString::fromLatin1(kServerTime);
        r.messages.append(std::move(m));
        return r.messages.last();
    }

    // A linear search by id that returns null when the room has no such message. The pointer may
    // dangle after an append to the same room.
    const StandInMessage* message(const StandInRoom& r, qint64 msgId) const
    {
        for (const StandInMessage& m : r.messages) {
            if (m.msgId == msgId)
                return &m;
        }
        return nullptr;
    }

    QString briefFrame(const StandInRoom& r) const
    {
        // The unread count is the one of the fixture's own person, whichever member's socket
        // receives the frame.
        Json brief { { "room_id", json::toStd(r.roomId) }, { "last_seq", r.lastSeq() },
            { "unread_message_count", r.unreadFor(fixture.me.principal()) },
            { "preview", r.messages.isEmpty() ? "" : json::toStd(r.messages.last().text) } };
        return QString::fromUtf8(json::writeCompact(Json { { "type", "brief-update" }, { "brief", std::move(brief) } }));
    }

    // Part of the answer depends on the viewer: the peer of a one-to-one room, the role in a group
    // and the unread count. The same room must therefore be rendered anew for another person.
    Json roomJson(const StandInRoom& r, qint64 viewer) const
    {
        Json out = Json::object();
        out["room_id"] = json::toStd(r.roomId);
        out["title"] = json::toStd(r.title);
        out["room_type"] = json::toStd(r.roomType);
        out["scene"] = "chat";
        out["phase"] = disbanded.contains(r.roomId) ? "disbanded" : "active";
        // Comes before the check for "direct", because a room with an agent has that type too but
        // holds its person as the sole member. The loop over members would find no peer there.
        if (const auto agent = agentDirectRooms.find(r.roomId); agent != agentDirectRooms.end()) {
            out["direct_peer_principal"] = json::toStd(u"agent:"_s + agent->second);
        } else if (r.roomType == u"direct"_s) {
            for (qint64 member : r.members) {
                if (member != viewer)
                    out["direct_peer_principal"] = json::toStd(u"staff:"_s + QString::number(member));
            }
        } else {
            // Ownership is a matter of position: the first member is the owner. Code that reorders
            // `members` changes who owns the group.
            out["group_role"] = r.members.value(0) == viewer ? "owner" : "member";
        }
        out["last_seq"] = r.lastSeq();
        out["unread_message_count"] = r.unreadFor(u"staff:"_s + QString::number(viewer));
        // A room without messages has no last time to report and gets a fixed one.
        out["updated_at"] = json::toStd(r.messages.isEmpty() ? u"2026-12-16T01:00:00Z"_s : r.messages.last().createdAt);
        if (!r.pinnedAt.isEmpty())
            out["pinned_at"] = json::toStd(r.pinnedAt);
        out["muted"] = r.muted;
        out["hidden"] = r.hidden;
        // Membership never changes here; the client holds reads against this epoch.
        out["membership_epoch"] = 1;
        return out;
    }
};

// Hands over default options and relies on the default parent declared with the other constructor.
StandInServer::StandInServer()
    : StandInServer(Options {})
{
}

// The order of the steps is fixed by what they use: the fixture and its highest message id first,
// then the front, whose port origin() reads, then the routes, and the samples and garment part
// last, as these need objects that installRoutes() makes.
StandInServer::StandInServer(Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>())
    , m_http(std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::Http))
    , m_ws(std::make_unique<FakeWsServer>())
{
    m_state->fixture = std::move(options.fixture);
    for (const StandInRoom& r : m_state->fixture.rooms) {
        // Starts the counter at the highest id in the fixture: rooms with ids up to 12 and up to
        // 40 make the next message 41.
        for (const StandInMessage& m : r.messages)
            m_state->nextMsgId = std::max(m_state->nextMsgId, m.msgId);
    }
    const QString documentBase = options.documentBase;
    const bool samples = options.samples;
    const TestCertificate certificate = options.tlsHosts.isEmpty() ? TestCertificate::shared()
                                                                   : TestCertificate::forHosts(options.tlsHosts);
    m_certificatePem = certificate.certificatePem;
    // In-process clients (the tests) trust it as they trust the HTTPS fakes.
    certificate.trustThisInQt();
    // Both servers sit behind this one front, and the addresses given to clients name its port
    // rather than the HTTP server's. It has to exist before installRoutes(), where the document
    // and update routes call origin().
    m_front = new StandInFront(certificate.certificatePem, certificate.privateKeyPem, m_http->port(), *m_ws, options.port, this);
    connect(m_ws.get(), &FakeWsServer::connectionOpened, this, &StandInServer::onSocketOpened);
    connect(m_ws.get(), &FakeWsServer::textReceived, this, &StandInServer::onSocketText);
    connect(m_ws.get(), &FakeWsServer::connectionClosed, this, &StandInServer::onSocketClosed);
    // The sample room's assistant, which answers and reports there.
    if (samples)
        m_state->fixture.agents.members.append(
            { QString::fromLatin1(StandInSamples::kRoomId), u"pelican-bridge"_s, u"鹈鹕助手"_s, true, 1, 1, 0 });
    // Comes after the sample room's agent was added, because the room agents take the fixture by
    // value in here. An agent added to the fixture later would be unknown to them.
    installRoutes();
    m_agentHub->setEnabled(options.agentHub);
    if (samples) {
        // The sample room has to be in the state before the report card is shared into it, as
        // post() stores nothing for a room it cannot find.
        addSamples(documentBase.isEmpty() ? origin() + u"/doc/"_s : documentBase);
        // The report service's card, as its share leaves it in the room.
        m_reports->shareInto(QString::fromLatin1(StandInSamples::kRoomId));
    }
    // Takes `m_answer`, which installRoutes() has set by now. The last argument tells whether the
    // part's streams should wait; it locks the state itself and so must be called without the
    // lock.
    m_garment = std::make_unique<StandInGarment>(*m_http, QString::fromLatin1(kSignInCode),
        StandInGarmentFixture::standard(m_state->fixture.me.mobile, m_state->fixture.me.name), m_answer, [s = m_state.get()] {
            std::lock_guard lock(s->mutex);
            return s->holdsFrames(u"birch"_s);
        });
}

StandInServer::~StandInServer()
{
    // The front first: no connection may reach the servers while they go down.
    delete m_front;
    // port() and the address functions built on it read this pointer, so none of them may be
    // called from here on. The handlers use the state through a raw pointer, which is sound
    // because the two servers are gone before `m_state` is destroyed.
    m_front = nullptr;
    m_ws.reset();
    m_http.reset();
}

quint16 StandInServer::port() const { return m_front->port(); }

QString StandInServer::origin() const { return u"https://127.0.0.1:%1"_s.arg(port()); }

QString StandInServer::identityApiUrl() const { return origin() + u"/vantor/api.do"_s; }

QString StandInServer::imBaseUrl() const { return origin() + u"/im"_s; }

QString StandInServer::beaconHubUrl() const { return u"wss://127.0.0.1:%1/ws"_s.arg(port()); }

QByteArray StandInServer::certificatePem() const { return m_certificatePem; }

quint16 StandInServer::proxyPort() const { return m_front->proxyPort(); }

QList<QPair<QString, QString>> StandInServer::buildSettings() const
{
    // Some settings take a bare host with port and others a whole URL. They share one address, so
    // which service a call is for is told by its path; see serverOfPath().
    const QString host = u"127.0.0.1:%1"_s.arg(port());
    return {
        { u"PELICAN_AGENT_HUB_HOST"_s, host },
        { u"PELICAN_IM_BASE_URL"_s, imBaseUrl() },
        { u"PELICAN_BEACON_HUB_URL"_s, beaconHubUrl() },
        { u"PELICAN_CRM_PRODUCTION_GATEWAY_URL"_s, identityApiUrl() },
        { u"PELICAN_CRM_TEST_GATEWAY_URL"_s, identityApiUrl() },
        { u"PELICAN_CRM_GATEWAY_URL"_s, identityApiUrl() },
        { u"PELICAN_USER_CENTER_URL"_s, origin() + u"/confc/"_s },
        { u"PELICAN_BIRCH_API_URL"_s, origin() },
        { u"PELICAN_BIRCH_ERP_URL"_s, origin() + u"/sable/"_s },
        { u"PELICAN_SABLE_GATEWAY_URL"_s, origin() + u"/sable/api.do"_s },
        { u"PELICAN_SABLE_AI_URL"_s, origin() },
        // The document service: uploads, and the hosts the client takes files from (by name,
        // whatever the port).
        { u"PELICAN_DOC_UPLOAD_BASE_URLS"_s, origin() + u"/doc/"_s },
        { u"PELICAN_IM_DOC_DOMAIN"_s, u"127.0.0.1"_s },
        { u"PELICAN_IM_DOC_DOMAIN_ALT"_s, u"127.0.0.1"_s },
        { u"PELICAN_SCRIBE_AI_HOST"_s, host },
        { u"PELICAN_SCRIBE_DOC_HOST"_s, host },
        { u"PELICAN_SCRIBE_DOC_HOST_ALT"_s, host },
        { u"PELICAN_UPDATE_FEED_URL"_s, origin() + u"/crm/pelican/windows/latest.json"_s },
    };
}

const StandInPerson& StandInServer::signInPerson() const { return m_state->fixture.me; }

// Uses the same function as a real turn, so a test can compare the text the client shows with this
// one exactly.
QString StandInServer::assistantAnswer(const QString& question) { return answerFor(question); }

FakeHttpServer& StandInServer::http() { return *m_http; }

FakeWsServer& StandInServer::ws() { return *m_ws; }

StandInGarment& StandInServer::garment() { return *m_garment; }

StandInRoomAgents& StandInServer::roomAgents() { return *m_roomAgents; }
StandInReports& StandInServer::reports() { return *m_reports; }
StandInArtifacts& StandInServer::artifacts() { return *m_artifacts; }
StandInWorkbench& StandInServer::workbench() { return *m_workbench; }

StandInAgentHub& StandInServer::agentHub() { return *m_agentHub; }

// Builds the answer wrapper first, since the parts and routes below are given it, then the agent
// hub, which the login and the gateway capture, and then the remaining parts and routes. Each
// handler captures `s` or `this` and runs on an HTTP thread.
void StandInServer::installRoutes()
{
    State* s = m_state.get();
    // Every answer passes here: a stall holds it before its head, a server's fault replaces it.
    const auto answer = [s](std::function<FakeHttpReply(const FakeHttpRecord&)> make) {
        // Takes the lock twice for short stretches and leaves it free while `make` runs, because
        // the handlers lock the same mutex. The fault is read once at the start, so a change made
        // during the call leaves this answer's fault as it was, while `stalled` is read at the
        // end.
        return [s, make = std::move(make)](const FakeHttpRecord& request) {
            const QString server = serverOfPath(request.path);
            Fault fault = Fault::None;
            {
                std::lock_guard lock(s->mutex);
                fault = s->faultOf(server);
            }
            // A refusal in front of the server: nothing of the call takes place.
            if (fault == Fault::Unauthorized)
                return server == u"im"_s ? imError(401, "UNAUTHORIZED", "unauthorized") : jsonReply(401, Json::object());
            // An HTML page instead of JSON, so the client meets a body it cannot parse together
            // with the status. The handler has not run, hence nothing was changed.
            if (fault == Fault::ServerError)
                return FakeHttpReply::text(503, "<html><head><title>503 Service Temporarily Unavailable</title></head></html>",
                    "text/html");
            // From here on the call has taken effect, even if its answer is dropped or held below.
            // A client that repeats a command after a dropped answer relies on the request id to
            // get the first result again.
            FakeHttpReply reply = make(request);
            std::lock_guard lock(s->mutex);
            // Erasing tests and uses up the entry in one step. It stands first in the condition,
            // so the one-time drop is consumed even while the server has a lasting drop fault.
            if (s->dropNext.erase(request.path) > 0 || fault == Fault::Drop)
                reply = FakeHttpReply::broken(reply.body);
            // Holds an answer that is already made, so what it says is the state before the stall,
            // not at its release. releaseHeld() lets it go.
            if (s->stalled || fault == Fault::Stall)
                reply.holdBeforeAnswer = true;
            return reply;
        };
    };
    // Kept for the document, update and video routes and for the garment part, so that they pass
    // through the same stalls and faults.
    m_answer = answer;
    // The hub gets functions instead of the state itself: the answer wrapper, a token lookup that
    // locks on its own and must be called without the lock, and two ways to write to a socket or
    // close it.
    m_agentHub = std::make_unique<StandInAgentHub>(*m_http, s->fixture, false,
        StandInAgentHubAccess { [answer](FakeHttpServer::Responder make) -> FakeHttpServer::Responder {
                                   return answer(std::move(make));
                               },
            [s](const QString& token, const QString& audience) {
                std::lock_guard lock(s->mutex);
                const auto it = s->tokens.find(token);
                return it != s->tokens.end() && it->second.audience == audience ? it->second.staffId : qint64(0);
            },
            [this](int connection, const QString& text) { m_ws->sendText(text, connection); },
            [this](int connection, int code, const QString& reason) { m_ws->close(code, reason, connection); } });
    StandInAgentHub* agents = m_agentHub.get();

    // A code can be asked for by a mobile of the fixture alone. Nothing is recorded, as the
    // sign-in code is a constant, so a login does not depend on this call.
    m_http->respond("POST", u"/auth/send-captcha"_s, answer([s](const FakeHttpRecord& request) {
        const auto body = jsonBody(request);
        std::lock_guard lock(s->mutex);
        if (!body || !s->personByMobile(textOf(*body, "mobile")))
            return jsonReply(401, Json::object());
        return jsonReply(200, Json { { "sent", true } });
    }));

    // An unknown mobile and a wrong code get the same bare 401. Each login makes a new session and
    // leaves earlier ones valid, so one person may be signed in more than once.
    m_http->respond("POST", u"/auth/login"_s, answer([this, s](const FakeHttpRecord& request) {
        const auto body = jsonBody(request);
        std::lock_guard lock(s->mutex);
        const StandInPerson* person = body ? s->personByMobile(textOf(*body, "mobile")) : nullptr;
        if (!person || textOf(*body, "captcha") != QLatin1String(kSignInCode))
            return jsonReply(401, Json::object());
        const QString session = randomToken("as-");
        s->sessions[session] = person->staffId;
        Json me = meJson(*person);
        m_agentHub->addToMe(me, person->staffId);
        return jsonReply(200,
            Json { { "app_session", json::toStd(session) }, { "identity_api_url", json::toStd(identityApiUrl()) },
                { "me", std::move(me) } });
    }));

    // One address serves many actions, tried in a fixed order: who am I, token exchange,
    // directory, workbench. Failures travel as a code inside the gateway's envelope. The lock is
    // held to the end, because the later steps work on the fixture and the booked meetings
    // directly.
    m_http->respond("POST", u"/vantor/api.do"_s, answer([s, agents](const FakeHttpRecord& request) {
        const auto [action, params] = readGatewayForm(request);
        if (!params)
            return gatewayReply(40000, nullptr);
        std::lock_guard lock(s->mutex);
        const auto session = s->sessions.find(textOf(*params, "app_session"));
        const StandInPerson* person = session != s->sessions.end() ? s->person(session->second) : nullptr;
        // The session is checked before the action is looked at, so an unknown action without a
        // valid session is answered 46101 and not 40400.
        if (!person)
            return gatewayReply(46101, nullptr);
        if (action == u"obn-vantor-auth-me"_s) {
            Json me = meJson(*person);
            agents->addToMe(me, person->staffId);
            return gatewayReply(0, std::move(me));
        }
        if (action == u"obn-vantor-auth-tokenExchange"_s) {
            const QString audience = textOf(*params, "audience");
            // The agent hub's audiences take precedence over the built-in ones. With no scope from
            // either, no token is made.
            const auto scope = agents->scopesOf(audience) ? agents->scopesOf(audience) : scopesOf(audience);
            if (!scope)
                return gatewayReply(40300, nullptr);
            const QString token = randomToken("st-");
            // The token is bound to one audience and one person, and bearer() compares both.
            // Earlier tokens of the same audience remain in the map and stay usable.
            s->tokens[token] = { audience, person->staffId };
            return gatewayReply(0,
                Json { { "access_token", json::toStd(token) }, { "audience", json::toStd(audience) },
                    { "scope", json::toStd(*scope) }, { "expires_in", kTokenSeconds } });
        }
        // No value means that the action is not one of the directory's, and the search goes on to
        // the workbench. An error of the directory itself is a value and ends it.
        if (auto reply = StandInDirectory::gatewayAction(action, *params, s->fixture))
            return *reply;
        // Makes the person's empty list on the first call and passes it by reference, so that the
        // workbench can change it in place. bookMeeting() goes through the same list.
        Json& booked = s->scribeBooked.try_emplace(person->staffId, Json::array()).first->second;
        if (auto reply = StandInWorkbench::gatewayAction(action, *params, person->staffId, booked, s->fixture))
            return *reply;
        return gatewayReply(40400, nullptr);
    }));

    // The three lookups lock on their own, so the workbench may call them from its routes but not
    // from gatewayAction(), which runs under the lock. That function is static and gets what it
    // needs as arguments instead.
    m_workbench = std::make_unique<StandInWorkbench>(*m_http,
        StandInWorkbenchAccess { [answer](FakeHttpServer::Responder make) -> FakeHttpServer::Responder { return answer(std::move(make)); },
            [s](const FakeHttpRecord& request) {
                std::lock_guard lock(s->mutex);
                return s->bearer(request, u"obn-workflow"_s);
            },
            [s](const QString& session) {
                std::lock_guard lock(s->mutex);
                const auto it = s->sessions.find(session);
                return it == s->sessions.end() ? qint64(0) : it->second;
            },
            [s] {
                std::lock_guard lock(s->mutex);
                QList<StandInPerson> people { s->fixture.me };
                people.append(s->fixture.others);
                return people;
            } });

    // The part keeps its own copy of the fixture and asks for the current room through `room`,
    // which returns a copy as well. It can therefore read a room's members without holding the
    // state's lock.
    m_roomAgents = std::make_unique<StandInRoomAgents>(*m_http, s->fixture,
        StandInRoomAgentsAccess { [answer](FakeHttpServer::Responder make) -> FakeHttpServer::Responder {
                                     return answer(std::move(make));
                                 },
            [s](const FakeHttpRecord& request, const QString& audience) {
                std::lock_guard lock(s->mutex);
                return s->bearer(request, audience);
            },
            [s](const QString& roomId) -> std::optional<StandInRoom> {
                std::lock_guard lock(s->mutex);
                const StandInRoom* r = s->room(roomId);
                return r ? std::optional<StandInRoom>(*r) : std::nullopt;
            },
            // A failed attempt starts again at once and ends like a first one, this time answered.
            [this, s](const QString& invocationId, qint64 expectedAttempt) -> QString {
                std::lock_guard lock(s->mutex);
                // Finds the newest status of the invocation by walking a room's messages from old
                // to new and keeping the last match. Rooms without a status of it are passed over.
                for (StandInRoom& r : s->fixture.rooms) {
                    Json last;
                    for (const StandInMessage& m : r.messages) {
                        if (const Json status = agentStatusOf(m); !status.is_null() && textOf(status, "invocation_id") == invocationId)
                            last = status;
                    }
                    if (last.is_null())
                        continue;
                    const qint64 attempt = json::integerLiteral(json::fieldOrNull(last, "attempt")).value_or(1);
                    const auto triggerSeq = json::integerLiteral(json::fieldOrNull(last, "trigger_room_seq"));
                    const auto trigger = std::find_if(r.messages.begin(), r.messages.end(),
                        [&](const StandInMessage& m) { return triggerSeq && m.roomSeq == *triggerSeq; });
                    // Only the latest attempt can be retried, and only after it failed. With
                    // attempt 1 failed, a retry expecting 1 stores attempt 2 as "thinking"; a
                    // second retry expecting 1 then finds that state and number and gets "".
                    if (textOf(last, "state") != u"failed"_s || attempt != expectedAttempt || trigger == r.messages.end())
                        return {};
                    const QString agentId = textOf(last, "agent_id");
                    // Copied before the append, which may move the room's messages and leave
                    // `trigger` pointing nowhere.
                    const StandInMessage triggerCopy = *trigger;
                    const StandInMessage& made
                        = s->append(r, agentStatusMessage(agentId, invocationId, attempt + 1, triggerCopy, "thinking"));
                    broadcastLater(r.roomId, s->messageFrame(r, made));
                    // This runs on an HTTP thread, while the attempt's end is timed by the ambient
                    // clock of the server's own thread, so the call is queued over. It is handed
                    // `false`, which makes the new attempt end with an answer.
                    QMetaObject::invokeMethod(this, [this, roomId = r.roomId, agentId, invocationId, attempt, triggerCopy] {
                        finishAgentAttempt(roomId, agentId, invocationId, attempt + 1, triggerCopy, false);
                    }, Qt::QueuedConnection);
                    return r.roomId;
                }
                return {};
            } });
    // The reports see a room only through these functions: whether a person is a member, posting a
    // card as the agent, the time and the title. Posting reports false when the room does not
    // exist, since post() then returns 0. Membership and title lock the state, so they are to be
    // called without the lock.
    m_reports = std::make_unique<StandInReports>(s->fixture.me.staffId,
        StandInReports::Access { [s](qint64 staffId, const QString& roomId) {
                                    std::lock_guard lock(s->mutex);
                                    const StandInRoom* r = s->room(roomId);
                                    return r && r->members.contains(staffId);
                                },
            [this](const QString& roomId, const Json& card) {
                StandInMessage m;
                m.senderPrincipal = u"agent:pelican-bridge"_s;
                m.text = QString::fromUtf8(json::writeCompact(card));
                m.msgType = u"agent"_s;
                return post(roomId, std::move(m), [](const StandInRoom&) { return true; }) != 0;
            },
            [this] { return formatIsoUtc(clock().nowMicros()); },
            [s](const QString& roomId) {
                std::lock_guard lock(s->mutex);
                const StandInRoom* r = s->room(roomId);
                return r ? r->title : QString();
            } });
    // The conversation check reads the hub's conversations by person, so another person's
    // conversation id does not count as known.
    m_artifacts = std::make_unique<StandInArtifacts>(*m_http,
        StandInArtifacts::Access { [answer](FakeHttpServer::Responder make) { return answer(std::move(make)); },
            [s](qint64 staffId, const QString& conversationId) {
                return s->conversations[staffId].contains(conversationId);
            },
            [this] { return origin(); }, [] { return clock().nowMicros() / 1000000; } });

    // The IM calls: a "room-service" bearer token, then the call on the state under its lock,
    // with the room of the request when the viewer is a member of it.
    struct ImCall {
        // Lives for one request. It refers to the state and the request rather than copying them,
        // so a handler must not keep it or capture it for later work.
        State& s;
        qint64 viewer;
        const FakeHttpRecord& request;
        std::optional<Json> body;
    };
    // Registers one IM route. `roomFrom` names the field with the room id, or is null for calls
    // without one room, whose handlers then get a null room. The handler runs with the lock held:
    // it must not call post() or anything else that locks the state, and it sends frames through
    // broadcastLater().
    const auto im = [this, s, answer](QByteArray method, const QString& path, const char* roomFrom,
                        std::function<FakeHttpReply(ImCall&, StandInRoom*)> call) {
        m_http->respond(std::move(method), u"/im"_s + path,
            answer([s, roomFrom, call = std::move(call)](const FakeHttpRecord& request) {
                std::lock_guard lock(s->mutex);
                ImCall c { *s, s->bearer(request, u"room-service"_s), request, jsonBody(request) };
                if (!c.viewer)
                    return imError(401, "UNAUTHORIZED", "unauthorized");
                if (!roomFrom)
                    return call(c, nullptr);
                // A GET names its room in the query and a POST in its body, except that a POST
                // whose body is no JSON object falls back to the query. Handlers that can be
                // reached that way have to check the body before using it.
                const QString roomId = request.method == "GET" || !c.body
                    ? queryValue(request, QString::fromLatin1(roomFrom)).value_or(QString())
                    : textOf(*c.body, roomFrom);
                StandInRoom* r = s->room(roomId);
                if (!r || !r->members.contains(c.viewer))
                    return imError(403, "NOT_MEMBER", "not a member");
                return call(c, r);
            }));
    };

    // Lists the rooms the viewer belongs to, in the order they were made. Hidden and disbanded
    // rooms are included and marked by their own fields.
    im("GET", u"/room.list.v2"_s, nullptr, [](ImCall& c, StandInRoom*) {
        Json rooms = Json::array();
        for (const StandInRoom& r : c.s.fixture.rooms) {
            if (r.members.contains(c.viewer))
                rooms.push_back(c.s.roomJson(r, c.viewer));
        }
        return jsonReply(200,
            Json { { "schema_version", 2 }, { "server_time", kServerTime }, { "rooms", std::move(rooms) } });
    });

    im("GET", u"/history.paginate"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        bool ok = false;
        // No limit means 50, and the rest is brought into 1 to 100: "500" gives 100, while text
        // that is no number reads as 0 and gives 1.
        const qint64 limit
            = std::clamp<qint64>(queryValue(c.request, u"limit"_s).value_or(u"50"_s).toLongLong(&ok), 1, 100);
        const auto before = queryValue(c.request, u"before_seq"_s);
        const qint64 beforeSeq = before ? before->toLongLong() : std::numeric_limits<qint64>::max();
        QList<const StandInMessage*> older;
        for (const StandInMessage& m : r->messages) {
            if (m.roomSeq < beforeSeq)
                older.append(&m);
        }
        Json messages = Json::array();
        // Takes the last `limit` of the older messages and keeps them in rising order. Of 120
        // older ones with a limit of 50 it sends the entries 70 to 119 and says there are more;
        // with exactly 50 older ones it says there are none.
        for (qsizetype i = std::max<qsizetype>(0, older.size() - limit); i < older.size(); ++i)
            messages.push_back(c.s.messageJson(*r, *older[i]));
        return jsonReply(200, Json { { "messages", std::move(messages) }, { "has_more", older.size() > limit } });
    });

    // The list is put together from three places: the staff in the room itself, the external
    // people kept by room, and the agents from the part that manages them. Only the first kind
    // counts for access to the room.
    im("GET", u"/member.list"_s, "room_id", [this](ImCall& c, StandInRoom* r) {
        Json members = Json::array();
        for (qint64 id : r->members) {
            const StandInPerson* p = c.s.person(id);
            members.push_back(Json { { "principal", json::toStd(u"staff:"_s + QString::number(id)) }, { "role", "team" },
                { "status", 0 }, { "membership_epoch", 1 }, { "display_name_snapshot", json::toStd(p ? p->name : QString()) } });
        }
        for (const QString& external : c.s.externalMembers[r->roomId])
            members.push_back(Json { { "principal", json::toStd(external) }, { "role", "requester" }, { "status", 0 },
                { "membership_epoch", 1 }, { "display_name_snapshot", "周建华" } });
        for (Json& agent : m_roomAgents->memberEntries(r->roomId))
            members.push_back(std::move(agent));
        return jsonReply(200, members);
    });

    // Changes just the settings sent as booleans and leaves the others alone, then answers with
    // all three. The settings belong to the room, so they are the same for each of its members.
    im("POST", u"/room.setting"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const Json& body = *c.body;
        if (json::fieldOrNull(body, "pinned").is_boolean())
            r->pinnedAt = body["pinned"] == true ? QString::fromLatin1(kServerTime) : QString();
        if (json::fieldOrNull(body, "muted").is_boolean())
            r->muted = body["muted"] == true;
        if (json::fieldOrNull(body, "hidden").is_boolean())
            r->hidden = body["hidden"] == true;
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) },
            { "pinned_at", r->pinnedAt.isEmpty() ? Json(nullptr) : json::fromQString(r->pinnedAt) }, { "muted", r->muted },
            { "hidden", r->hidden } });
    });

    im("POST", u"/room.read"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        // A missing or unreadable sequence becomes -1 and is refused, as is one beyond the last
        // message. A lower one than before is accepted but does not move the mark back: with 8
        // read, a call with 5 still answers 8.
        const qint64 seq = json::integerLiteral(json::fieldOrNull(*c.body, "seq")).value_or(-1);
        if (seq < 0 || seq > r->lastSeq())
            return imError(400, "INVALID_READ_CURSOR", "invalid read cursor");
        r->lastReadSeq = std::max(r->lastReadSeq, seq);
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) }, { "last_read_seq", r->lastReadSeq },
            { "unread_message_count", r->unreadFor(c.s.fixture.me.principal()) } });
    });

    im("POST", u"/message.recall"_s, "room_id", [this](ImCall& c, StandInRoom* r) {
        const qint64 id = json::integerLiteral(json::fieldOrNull(*c.body, "message_id")).value_or(0);
        // The const is cast away from a message that lives in the non-const room `r`, so changing
        // it is allowed.
        StandInMessage* target = const_cast<StandInMessage*>(c.s.message(*r, id));
        if (!target)
            return imError(404, "NOT_FOUND", "no such message");
        if (target->senderPrincipal != u"staff:"_s + QString::number(c.viewer))
            return imError(409, "message_not_recallable", "only the sender may recall");
        // Recalling again succeeds and says so in "replayed". The stored message keeps its text
        // and sequence and is merely marked; messageJson() then leaves the content out, and the
        // same kind of frame as for a new message tells the sockets.
        const bool replayed = target->recalled;
        target->recalled = true;
        broadcastLater(r->roomId, c.s.messageFrame(*r, *target));
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) }, { "message_id", target->msgId },
            { "room_seq", target->roomSeq }, { "recalled", true }, { "replayed", replayed }, { "system_room_seq", 0 },
            { "message", c.s.messageJson(*r, *target) } });
    });

    im("POST", u"/message.reaction.list"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        Json messages = Json::array();
        // Ids that are no integers or belong to no message of this room are left out of the answer
        // rather than failing the call.
        for (const Json& id : json::fieldOrNull(*c.body, "msg_ids")) {
            if (const auto msgId = json::integerLiteral(id); msgId && c.s.message(*r, *msgId))
                messages.push_back(c.s.reactionSnapshot(r->roomId, *msgId));
        }
        const auto revision = c.s.reactionRevisions.find(r->roomId);
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) },
            { "revision", revision == c.s.reactionRevisions.end() ? 0 : revision->second },
            { "messages", std::move(messages) } });
    });

    im("POST", u"/message.reaction.set"_s, "room_id", [this](ImCall& c, StandInRoom* r) {
        const qint64 msgId = json::integerLiteral(json::fieldOrNull(*c.body, "msg_id")).value_or(0);
        const QString kind = textOf(*c.body, "kind");
        const QString content = textOf(*c.body, "content");
        if (!c.s.message(*r, msgId))
            return imError(404, "NOT_FOUND", "no such message");
        if ((kind != u"emoji"_s && kind != u"text"_s) || content.isEmpty())
            return imError(400, "BAD_REQUEST", "invalid reaction");
        // Compared with false, so a call without the field puts the reaction; only an explicit
        // false takes it away.
        const bool present = json::fieldOrNull(*c.body, "present") != false;
        // An empty frame means the reaction was already in the wanted state, and nobody is told.
        // The caller gets the snapshot in either case.
        if (const QString frame = c.s.react(r->roomId, msgId, c.viewer, kind, content, present); !frame.isEmpty())
            broadcastLater(r->roomId, frame);
        Json out = c.s.reactionSnapshot(r->roomId, msgId);
        out["room_id"] = json::toStd(r->roomId);
        return jsonReply(200, out);
    });

    // A person's one-to-one room, made on the first call.
    im("POST", u"/direct.ensure"_s, nullptr, [](ImCall& c, StandInRoom*) {
        // Asking for a room with oneself is refused like an unknown person.
        const QString target = c.body ? textOf(*c.body, "target") : QString();
        const StandInPerson* peer = c.s.fixture.personByPrincipal(target);
        if (!peer || peer->staffId == c.viewer)
            return imError(400, "INVALID_TARGET", "invalid target");
        // Membership is what counts, not the room id, so the room is found whichever of the two
        // asked first and also when it came with the fixture.
        for (const StandInRoom& r : c.s.fixture.rooms) {
            if (r.roomType == u"direct"_s && r.members.contains(c.viewer) && r.members.contains(peer->staffId))
                return jsonReply(200, Json { { "room_id", json::toStd(r.roomId) }, { "created", false } });
        }
        StandInRoom r { u"r-direct-%1-%2"_s.arg(c.viewer).arg(peer->staffId), peer->name, u"direct"_s,
            { c.viewer, peer->staffId }, {}, 0, false, false, {} };
        // Appending may move the rooms in memory, so the answer is made from the local copy.
        c.s.fixture.rooms.append(r);
        return jsonReply(200, Json { { "room_id", json::toStd(r.roomId) }, { "created", true } });
    });

    // A group of the asker (its owner) and the members named; a request id makes one group.
    im("POST", u"/group.create"_s, nullptr, [](ImCall& c, StandInRoom*) {
        if (!c.body)
            return imError(400, "BAD_REQUEST", "invalid body");
        const QString requestId = textOf(*c.body, "client_request_id");
        if (requestId.isEmpty())
            return imError(400, "BAD_REQUEST", "client_request_id required");
        // The id is derived from the request id, so a repeated request arrives at the same room
        // and skips its creation. The answer then is the same as the first time.
        const QString roomId = u"r-group-"_s + QString::number(qHash(requestId) % 1000000);
        if (!c.s.room(roomId)) {
            QList<qint64> members { c.viewer };
            QStringList names;
            // The asker stands first and so becomes the owner. Naming someone twice, or the asker
            // again, adds nothing. One unknown member refuses the whole call before a room is
            // made.
            for (const Json& m : json::fieldOrNull(*c.body, "members")) {
                const StandInPerson* p = m.is_string() ? c.s.fixture.personByPrincipal(json::stringText(m)) : nullptr;
                if (!p)
                    return imError(400, "INVALID_MEMBER", "unknown member");
                if (!members.contains(p->staffId)) {
                    members.append(p->staffId);
                    names.append(p->name);
                }
            }
            // The asker alone makes no group; at least one other member is needed.
            if (members.size() < 2)
                return imError(400, "BAD_REQUEST", "members required");
            // Without a title the group is called after the other members, in the order named and
            // without the asker.
            QString title = textOf(*c.body, "title").trimmed();
            if (title.isEmpty())
                title = names.join(u'、');
            c.s.fixture.rooms.append({ roomId, title, u"group"_s, members, {}, 0, false, false, {} });
        }
        return jsonReply(200, Json { { "room_id", json::toStd(roomId) }, { "phase", "active" },
            { "created_at", kServerTime } });
    });

    // A signature that was never set and one that was cleared are different here: the first gives
    // a default made from the department, the second the stored empty text.
    im("GET", u"/profile.get"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const StandInPerson* p = c.s.person(c.viewer);
        const auto signature = c.s.signatures.find(c.viewer);
        const auto avatar = c.s.avatars.find(c.viewer);
        return jsonReply(200, Json { { "principal", json::toStd(u"staff:"_s + QString::number(c.viewer)) },
            { "avatar_url", avatar == c.s.avatars.end() ? Json(nullptr) : json::fromQString(avatar->second) },
            { "signature", signature != c.s.signatures.end()
                    ? json::fromQString(signature->second)
                    : Json(json::toStd(p ? p->depName + u" · 面料与订货"_s : QString())) } });
    });

    im("POST", u"/sticker.favorite.list"_s, nullptr,
        [](ImCall& c, StandInRoom*) { return jsonReply(200, Json { { "entries", c.s.stickerEntries } }); });

    // Creates a person's groups at revision 0 on first use. The reference stays good while other
    // people's entries are added, as a std::map does not move its values.
    const auto groupsOf = [](State& s, qint64 viewer) -> Json& {
        auto [it, added] = s.conversationGroups.try_emplace(viewer);
        if (added)
            it->second = Json { { "revision", 0 }, { "groups", Json::array() }, { "assignments", Json::object() } };
        return it->second;
    };
    im("POST", u"/conversation.group.get"_s, nullptr,
        [groupsOf](ImCall& c, StandInRoom*) { return jsonReply(200, groupsOf(c.s, c.viewer)); });
    // One change a call, against the revision the client holds.
    im("POST", u"/conversation.group.set"_s, nullptr, [groupsOf](ImCall& c, StandInRoom*) {
        Json& groups = groupsOf(c.s, c.viewer);
        if (!c.body)
            return imError(400, "BAD_REQUEST", "invalid body");
        // The two JSON values are compared directly, so a call without the field compares null
        // with a number and is answered as a conflict.
        if (json::fieldOrNull(*c.body, "expected_revision") != groups["revision"])
            return imError(409, "REVISION_CONFLICT", "revision conflict");
        // When a call carries both kinds of change, only the group change is made, as the
        // assignment is looked at in the other branch.
        if (const Json& upsert = json::fieldOrNull(*c.body, "upsert"); upsert.is_object()) {
            const QString id = textOf(upsert, "id");
            const QString name = textOf(upsert, "name");
            if (id.isEmpty() || name.trimmed().isEmpty())
                return imError(400, "BAD_REQUEST", "invalid group");
            Json& list = groups["groups"];
            // A known id replaces the whole group, so a change that leaves out the order sets it
            // to 0. A new id goes to the end of the list.
            const auto same = std::find_if(list.begin(), list.end(), [&](const Json& g) { return textOf(g, "id") == id; });
            Json group { { "id", json::toStd(id) }, { "name", json::toStd(name) },
                { "order", json::integerLiteral(json::fieldOrNull(upsert, "order")).value_or(0) } };
            if (same == list.end())
                list.push_back(std::move(group));
            else
                *same = std::move(group);
        } else if (const Json& assign = json::fieldOrNull(*c.body, "assign"); assign.is_object()) {
            const std::string room = json::toStd(textOf(assign, "room_id"));
            const std::string group = json::toStd(textOf(assign, "group_id"));
            // Assignments map a room to a list of group ids, made on first use. Adding an id that
            // is there or removing one that is not leaves the list alone, so repeating an
            // assignment is harmless to it.
            Json& ids = groups["assignments"][room];
            if (!ids.is_array())
                ids = Json::array();
            const auto at = std::find(ids.begin(), ids.end(), Json(group));
            if (json::fieldOrNull(assign, "present") == true && at == ids.end())
                ids.push_back(group);
            else if (json::fieldOrNull(assign, "present") == false && at != ids.end())
                ids.erase(at);
        } else {
            return imError(400, "BAD_REQUEST", "unsupported change");
        }
        // Reached by each accepted change, also one that altered nothing, so the client must take
        // the new revision from the answer before its next change.
        groups["revision"] = groups["revision"].get<qint64>() + 1;
        return jsonReply(200, groups);
    });

    im("POST", u"/group.announcement.get"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const bool group = r->roomType == u"group"_s;
        // A room that never had an announcement reports revision 0, whereas a deleted one keeps
        // its raised revision next to a null announcement. The client has to send that number with
        // its next change.
        const auto it = c.s.announcements.find(r->roomId);
        const bool owner = group && r->members.value(0) == c.viewer;
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) }, { "available", group },
            { "can_manage", owner }, { "revision", it == c.s.announcements.end() ? 0 : it->second.first },
            { "announcement", it == c.s.announcements.end() ? Json(nullptr) : it->second.second } });
    });

    im("GET", u"/message.forward.bundle.detail"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const qint64 id = queryValue(c.request, u"message_id"_s).value_or(QString()).toLongLong();
        // The call names a message and no room, so the room is found through the message and
        // membership is tested here instead of in the common part. A message without a stored
        // detail ends in the same 404 as an unknown one.
        for (const StandInRoom& r : c.s.fixture.rooms) {
            if (!c.s.message(r, id))
                continue;
            if (!r.members.contains(c.viewer))
                return imError(403, "NOT_MEMBER", "not a member");
            if (!c.s.bundles.contains(id))
                break;
            // The detail is kept as finished JSON and sent byte for byte.
            return FakeHttpReply::json(200, c.s.bundles.value(id));
        }
        return imError(404, "NOT_FOUND", "no such bundle");
    });

    // Forwarding: the viewer's copy of a message of one room in another, once per request id.
    const auto forwardOf = [this](ImCall& c, bool bundle, bool batch) -> FakeHttpReply {
        if (!c.body)
            return imError(400, "BAD_REQUEST", "invalid body");
        const Json& body = *c.body;
        const QString requestId = textOf(body, "request_id");
        StandInRoom* source = c.s.room(textOf(body, "source_room_id"));
        StandInRoom* target = c.s.room(textOf(body, "target_room_id"));
        if (requestId.isEmpty())
            return imError(400, "BAD_REQUEST", "request_id required");
        // The person is part of the key, so two people can use the same request id without getting
        // each other's answers. A match returns the first answer with "replayed" set, and no
        // second copy is stored or broadcast.
        const QString key = u"forward "_s + QString::number(c.viewer) + u' ' + requestId;
        if (const auto it = c.s.commandAnswers.find(key); it != c.s.commandAnswers.end()) {
            Json replay = it->second;
            replay["replayed"] = true;
            return jsonReply(200, replay);
        }
        if (!source || !target || !source->members.contains(c.viewer) || !target->members.contains(c.viewer))
            return imError(403, "NOT_MEMBER", "not a member");
        QList<const StandInMessage*> picked;
        // A single forward is wrapped into a list of one, so that the three calls share the checks
        // below. They run before anything is stored: one id that is unknown or recalled refuses
        // the whole request.
        const Json ids = bundle || batch ? json::fieldOrNull(body, "source_msg_ids") : Json::array({ json::fieldOrNull(body, "source_msg_id") });
        for (const Json& id : ids) {
            const StandInMessage* m = c.s.message(*source, json::integerLiteral(id).value_or(0));
            if (!m || m->recalled)
                return imError(400, "FORWARD_INVALID_ITEMS", "message not forwardable");
            picked.append(m);
        }
        // Up to 100 messages go at once, and a bundle needs at least two of them.
        if (picked.isEmpty() || picked.size() > 100 || (bundle && picked.size() < 2))
            return imError(400, "BAD_REQUEST", "invalid message ids");
        const QString me = u"staff:"_s + QString::number(c.viewer);
        Json out;
        if (bundle) {
            const StandInPerson* viewer = c.s.person(c.viewer);
            const QString title = source->roomType == u"group"_s
                ? u"群聊的聊天记录"_s
                : (viewer ? viewer->name : QString()) + u"和"_s + source->title + u"的聊天记录"_s;
            Json preview = Json::array();
            Json items = Json::array();
            for (qsizetype i = 0; i < picked.size(); ++i) {
                const StandInMessage& m = *picked[i];
                const StandInPerson* from = c.s.fixture.personByPrincipal(m.senderPrincipal);
                const std::string name = json::toStd(from ? from->name : m.senderPrincipal);
                const bool file = m.msgType == u"file"_s;
                // The metadata of a file is the message's own text. Its MIME type decides between
                // the words for a picture and for another file in the summary, and the whole
                // object goes into the item.
                const auto meta = file ? json::parseJson(m.text.toUtf8()) : std::nullopt;
                const bool picture = meta && textOf(*meta, "mime").startsWith(u"image/"_s);
                const QString summary = file ? (picture ? u"[图片]"_s : u"[文件]"_s) : m.text.left(60);
                // The preview stops after four lines while the items go on: a bundle of seven
                // messages has four preview lines and seven items.
                if (i < 4)
                    preview.push_back(Json { { "sender_display_name", name }, { "summary", json::toStd(summary) } });
                Json item { { "ordinal", qint64(i) }, { "sender_display_name", name },
                    { "sent_at", json::toStd(m.createdAt) } };
                if (meta && meta->is_object()) {
                    item["render_type"] = "file";
                    item["file_meta"] = *meta;
                } else {
                    item["render_type"] = "text";
                    item["text"] = json::toStd(summary);
                }
                items.push_back(std::move(item));
            }
            StandInMessage m;
            m.senderPrincipal = me;
            m.msgType = u"forward_bundle"_s;
            m.text = title;
            m.extraJson = json::writeCompact(Json { { "bundle_preview", std::move(preview) } });
            // The id is known once the message is stored, and the detail is kept under it. The two
            // belong together, since the detail call finds nothing for a message without this
            // entry.
            const StandInMessage& made = c.s.append(*target, std::move(m));
            c.s.bundles.insert(made.msgId, json::writeCompact(Json { { "title", json::toStd(title) },
                { "count", qint64(picked.size()) }, { "items", std::move(items) } }));
            broadcastLater(target->roomId, c.s.messageFrame(*target, made));
            out = Json { { "target_message_id", made.msgId }, { "room_seq", made.roomSeq }, { "replayed", false },
                { "bundle_id", made.msgId } };
        } else {
            Json made = Json::array();
            qint64 firstSeq = 0;
            for (const StandInMessage* picked1 : std::as_const(picked)) {
                // The copy keeps type, text and extra fields but becomes the forwarder's own. The
                // correlation id must go, because a resent message is recognised by sender and
                // correlation id; the empty time makes append() stamp a new one.
                StandInMessage m = *picked1;
                m.senderPrincipal = me;
                m.corrId.clear();
                m.mentions.clear();
                m.createdAt.clear();
                const StandInMessage& copy = c.s.append(*target, std::move(m));
                // A forwarded bundle needs its detail under the new message id too, or opening the
                // copy would find nothing.
                if (c.s.bundles.contains(picked1->msgId))
                    c.s.bundles.insert(copy.msgId, c.s.bundles.value(picked1->msgId));
                firstSeq = firstSeq ? firstSeq : copy.roomSeq;
                made.push_back(copy.msgId);
                broadcastLater(target->roomId, c.s.messageFrame(*target, copy));
            }
            out = batch ? Json { { "target_message_ids", made }, { "first_room_seq", firstSeq }, { "replayed", false } }
                        : Json { { "target_message_id", made[0] }, { "room_seq", firstSeq }, { "replayed", false } };
        }
        // One update of the room's summary after the copies, however many there were.
        broadcastLater(target->roomId, c.s.briefFrame(*target));
        c.s.commandAnswers[key] = out;
        return jsonReply(200, out);
    };
    im("POST", u"/message.forward"_s, "source_room_id",
        [forwardOf](ImCall& c, StandInRoom*) { return forwardOf(c, false, false); });
    im("POST", u"/message.forward.batch"_s, "source_room_id",
        [forwardOf](ImCall& c, StandInRoom*) { return forwardOf(c, false, true); });
    im("POST", u"/message.forward.bundle"_s, "source_room_id",
        [forwardOf](ImCall& c, StandInRoom*) { return forwardOf(c, true, false); });

    // Voice messages: the transcript of one the viewer may read, and its listened mark.
    const auto voiceOf = [](ImCall& c) -> const StandInMessage* {
        // Looks in all rooms, as the call names just the message, and accepts a file message whose
        // metadata holds "voice" in quotes. A message in a room the viewer is not in gives null
        // like an unknown one, so the answer does not tell them apart.
        const qint64 id = c.body ? json::integerLiteral(json::fieldOrNull(*c.body, "msg_id")).value_or(0) : 0;
        for (const StandInRoom& r : c.s.fixture.rooms) {
            const StandInMessage* m = c.s.message(r, id);
            if (m && r.members.contains(c.viewer) && m->msgType == u"file"_s && m->text.contains(u"\"voice\""_s))
                return m;
        }
        return nullptr;
    };
    im("POST", u"/message.transcript"_s, nullptr, [voiceOf](ImCall& c, StandInRoom*) {
        if (!voiceOf(c))
            return imError(404, "NOT_FOUND", "no such voice message");
        return jsonReply(200, Json { { "status", "ok" }, { "text", "样衣明天上午到，色卡我已经核对过了。" } });
    });
    im("POST", u"/message.listen"_s, nullptr, [voiceOf](ImCall& c, StandInRoom*) {
        if (!voiceOf(c))
            return imError(404, "NOT_FOUND", "no such voice message");
        return jsonReply(200, Json { { "msg_id", (*c.body)["msg_id"] }, { "listened", true } });
    });

    // The person's own profile and sticker favourites.
    im("POST", u"/profile.signature.set"_s, nullptr, [](ImCall& c, StandInRoom*) {
        // The length is checked before trimming, so blanks at the ends count toward the 100. An
        // empty signature is stored as such and answered as null.
        const Json& value = c.body ? json::fieldOrNull(*c.body, "signature") : Json();
        if (!value.is_string() || json::stringText(value).size() > 100)
            return imError(400, "BAD_REQUEST", "invalid signature");
        const QString signature = json::stringText(value).trimmed();
        c.s.signatures[c.viewer] = signature;
        return jsonReply(200, Json { { "signature", signature.isEmpty() ? Json(nullptr) : json::fromQString(signature) } });
    });
    im("POST", u"/profile.avatar.set"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const QString url = c.body ? textOf(*c.body, "avatar_url").trimmed() : QString();
        // Only an https address is taken; an empty one is refused as well, so this call cannot
        // clear an avatar.
        if (!url.startsWith(u"https://"_s))
            return imError(400, "BAD_REQUEST", "invalid avatar url");
        c.s.avatars[c.viewer] = url;
        return jsonReply(200, Json { { "avatar_url", json::toStd(url) } });
    });
    im("POST", u"/sticker.favorite.set"_s, nullptr, [](ImCall& c, StandInRoom*) {
        if (!c.body)
            return imError(400, "BAD_REQUEST", "invalid body");
        const Json& body = *c.body;
        const QString id = textOf(body, "id");
        const Json& present = json::fieldOrNull(body, "present");
        const auto expected = json::integerLiteral(json::fieldOrNull(body, "expected_revision"));
        static const QRegularExpression kId(u"^[a-f0-9]{64}$"_s);
        // The id has to be 64 lower-case hex digits, and putting a favourite needs its object,
        // while taking one away does not.
        if (!kId.match(id).hasMatch() || !present.is_boolean() || !expected
            || (present == true && !json::fieldOrNull(body, "favorite").is_object()))
            return imError(400, "BAD_REQUEST", "invalid sticker change");
        Json& entries = c.s.stickerEntries;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Json& e) { return textOf(e, "id") == id; });
        // A sticker that was never a favourite has revision 0. A removed one keeps its entry and
        // its count, so adding it again must name the revision of the removal.
        const qint64 revision = it == entries.end() ? 0 : (*it)["revision"].get<qint64>();
        if (*expected != revision)
            return imError(409, "sticker_conflict", "revision conflict");
        // Removed stickers are still in the list and are left out of the count. The limit is
        // tested for stickers at revision 0, so one that was a favourite before can return when
        // 500 are kept.
        const auto kept = std::count_if(entries.begin(), entries.end(), [](const Json& e) { return e["present"] == true; });
        if (present == true && revision == 0 && kept >= 500)
            return imError(409, "sticker_limit", "too many favourites");
        // The entry is built anew: a removal therefore drops the favourite's data and leaves id,
        // revision and the false mark. Put at revision 1 and then removed, a sticker ends at
        // revision 2.
        Json entry { { "id", json::toStd(id) }, { "revision", revision + 1 }, { "present", present } };
        if (present == true)
            entry["favorite"] = body["favorite"];
        if (it == entries.end())
            entries.push_back(std::move(entry));
        else
            *it = std::move(entry);
        return jsonReply(200, Json { { "entries", entries } });
    });

    // Group governance: the first member owns the group; a command is answered once per request id.
    struct Governance {
        // The outcome of the checks shared by the group commands. When `refused` is set the
        // handler returns it at once; it holds either an error or the recorded answer of an
        // earlier call with the same request id.
        QString key;
        StandInRoom* room = nullptr;
        std::optional<FakeHttpReply> refused;
    };
    const auto governed = [](ImCall& c, StandInRoom* r, const char* op, bool ownerOnly) {
        Governance g;
        g.room = r;
        if (!c.body) {
            g.refused = imError(400, "BAD_REQUEST", "invalid body");
            return g;
        }
        // The order of these checks matters. A known request id is answered before the state of
        // the room is looked at, so repeating the call that disbanded a group gives its first
        // answer and not the error for a disbanded room. The owner check comes last.
        const QString requestId = textOf(*c.body, "client_request_id");
        g.key = QString::fromLatin1(op) + u' ' + QString::number(c.viewer) + u' ' + requestId;
        if (requestId.isEmpty())
            g.refused = imError(400, "BAD_REQUEST", "client_request_id required");
        else if (c.s.commandAnswers.contains(g.key))
            g.refused = jsonReply(200, c.s.commandAnswers[g.key]);
        else if (r->roomType != u"group"_s)
            g.refused = imError(409, "NOT_GROUP", "not a group");
        else if (c.s.disbanded.contains(r->roomId))
            g.refused = imError(409, "ROOM_DISBANDED", "room disbanded");
        else if (ownerOnly && r->members.value(0) != c.viewer)
            g.refused = imError(403, "FORBIDDEN", "only the owner may do this");
        return g;
    };
    // Records the answer under the request's key. Error replies are returned without passing here,
    // so a request id that was refused can be used again with corrected values.
    const auto answered = [](ImCall& c, const Governance& g, Json out) {
        c.s.commandAnswers[g.key] = out;
        return jsonReply(200, out);
    };
    // The one customer is not in the fixture and is named by the constants. Another unknown
    // principal is shown as it stands.
    const auto principalName = [](ImCall& c, const QString& principal) {
        const StandInPerson* p = c.s.fixture.personByPrincipal(principal);
        if (!p && principal == QLatin1StringView(kCustomerPrincipal))
            return QString::fromUtf16(kCustomerName);
        return p ? p->name : principal;
    };
    // Records a management event in the room and sends it to the room's sockets.
    const auto recordEvent = [this, principalName](ImCall& c, StandInRoom& r, const char* type, const QStringList& targets,
                                 Json more = Json::object()) {
        const QString actor = u"staff:"_s + QString::number(c.viewer);
        Json list = Json::array();
        for (const QString& t : targets)
            list.push_back(Json { { "principal", json::toStd(t) }, { "display_name_snapshot", json::toStd(principalName(c, t)) },
                { "membership_epoch", 1 } });
        // The number is the sequence the event's message is about to take: in room "r-1" with last
        // sequence 7 the id is "me-r-1-8". Nothing may be appended to the room between this line
        // and append().
        const QString eventId = u"me-%1-%2"_s.arg(r.roomId).arg(r.lastSeq() + 1);
        Json event { { "event_id", json::toStd(eventId) }, { "event_type", type },
            { "actor", Json { { "principal", json::toStd(actor) }, { "display_name_snapshot", json::toStd(principalName(c, actor)) } } },
            { "targets", std::move(list) }, { "target_count", qint64(targets.size()) }, { "occurred_at", kServerTime },
            { "audience_version", r.lastSeq() + 1 } };
        event.update(more);
        StandInMessage m;
        m.senderPrincipal = actor;
        m.msgType = u"management_event"_s;
        m.extraJson = json::writeCompact(Json { { "management_event", std::move(event) } });
        const StandInMessage& made = c.s.append(r, std::move(m));
        broadcastLater(r.roomId, c.s.messageFrame(r, made));
        // Hands back the event id and its sequence for the command's answer, since clients are
        // told both under names that differ by command.
        return std::pair { eventId, made.roomSeq };
    };
    im("POST", u"/room.rename"_s, "room_id", [governed, answered, recordEvent](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "rename", true);
        if (g.refused)
            return *g.refused;
        const QString title = textOf(*c.body, "new_title");
        // Blanks at the ends are refused, not trimmed. The length counts whole characters by way
        // of UCS-4, so an emoji outside the basic plane counts once where QString::size() would
        // count two.
        if (title.isEmpty() || title != title.trimmed() || title.toUcs4().size() > 80)
            return imError(400, "INVALID_TITLE", "invalid title");
        r->title = title;
        const auto [eventId, seq] = recordEvent(c, *r, "room_renamed", {},
            Json { { "room_title_change", Json { { "title", json::toStd(title) } } } });
        return answered(c, g, Json { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "request_status", "finalized" }, { "room_id", json::toStd(r->roomId) }, { "title", json::toStd(title) },
            { "room_seq", seq }, { "management_event_id", json::toStd(eventId) } });
    });
    // Adds and removes: each target succeeds or fails on its own.
    const auto batch = [governed, answered, recordEvent, principalName](ImCall& c, StandInRoom* r, bool add) {
        // Adding is open to any member of the group, while removing is kept for the owner, hence
        // the negated flag.
        Governance g = governed(c, r, add ? "add" : "remove", !add);
        if (g.refused)
            return *g.refused;
        const Json& targets = json::fieldOrNull(*c.body, "targets");
        if (!targets.is_array() || targets.empty() || targets.size() > 50)
            return imError(400, "BAD_REQUEST", "invalid targets");
        Json succeeded = Json::array();
        Json failed = Json::array();
        QStringList changed;
        for (const Json& t : targets) {
            const QString principal = textOf(t, "principal");
            const StandInPerson* p = c.s.fixture.personByPrincipal(principal);
            // The first condition that holds decides the code, and null lets the target through.
            // On a removal the owner passes the membership test and is stopped by the one after
            // it.
            const char* code = !p ? "principal_not_found"
                : add && r->members.contains(p->staffId)       ? "already_member"
                : !add && !r->members.contains(p->staffId)     ? "not_member"
                : !add && p->staffId == r->members.value(0)    ? "cannot_remove_owner"
                                                               : nullptr;
            if (code) {
                Json f { { "principal", json::toStd(principal) }, { "code", code }, { "message", "" } };
                // The client's expected epoch is sent back as it came; it is not compared with
                // anything.
                f["expected_membership_epoch"] = json::fieldOrNull(t, "expected_membership_epoch");
                failed.push_back(std::move(f));
                continue;
            }
            // The member list changes within the loop, so a person named twice succeeds the first
            // time and fails the second with "already_member" or "not_member".
            if (add)
                r->members.append(p->staffId);
            else
                r->members.removeAll(p->staffId);
            changed.append(principal);
            Json s { { "principal", json::toStd(principal) }, { "display_name_snapshot", json::toStd(principalName(c, principal)) },
                { "membership_epoch", 1 } };
            // Nothing is appended to the room during the loop, so this is the sequence that the
            // event recorded below will get. The targets that succeeded share it.
            s[add ? "join_seq" : "leave_seq"] = r->lastSeq() + 1;
            succeeded.push_back(std::move(s));
        }
        Json out { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "operation", add ? "member.batch.add" : "member.batch.remove" }, { "request_status", "finalized" },
            { "summary", Json { { "requested", qint64(targets.size()) }, { "succeeded", qint64(succeeded.size()) },
                             { "failed", qint64(failed.size()) } } },
            { "succeeded", succeeded }, { "failed", failed } };
        // No event is recorded when each target failed; the answer is still a 200 and lists the
        // reasons. A single event covers those who changed.
        if (!changed.isEmpty()) {
            Json more = Json::object();
            if (add && json::fieldOrNull(*c.body, "share_recent_history") == true)
                more["history_visible_count"] = 100;
            out["management_event_id"]
                = json::toStd(recordEvent(c, *r, add ? "member_added" : "member_removed", changed, more).first);
        }
        return answered(c, g, std::move(out));
    };
    im("POST", u"/member.batch.add"_s, "room_id", [batch](ImCall& c, StandInRoom* r) { return batch(c, r, true); });
    im("POST", u"/member.batch.remove"_s, "room_id", [batch](ImCall& c, StandInRoom* r) { return batch(c, r, false); });
    im("POST", u"/member.role.set"_s, "room_id", [governed, answered, recordEvent, principalName](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "role", true);
        if (g.refused)
            return *g.refused;
        const QString principal = textOf(*c.body, "target_principal");
        const QString role = textOf(*c.body, "new_group_role");
        const StandInPerson* p = c.s.fixture.personByPrincipal(principal);
        // The viewer is the owner here, as governed() has checked, so refusing the viewer as the
        // target keeps the owner from changing their own role.
        if (!p || !r->members.contains(p->staffId) || p->staffId == c.viewer)
            return imError(404, "MEMBER_NOT_FOUND", "no such member");
        if (role != u"admin"_s && role != u"member"_s)
            return imError(400, "BAD_REQUEST", "invalid role");
        const QString eventId = recordEvent(c, *r, role == u"admin"_s ? "member_promoted" : "member_demoted", { principal }).first;
        return answered(c, g, Json { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "member", Json { { "principal", json::toStd(principal) }, { "display_name_snapshot", json::toStd(principalName(c, principal)) },
                            { "group_role", json::toStd(role) }, { "membership_epoch", 1 } } },
            { "management_event_id", json::toStd(eventId) } });
    });
    im("POST", u"/room.owner.transfer"_s, "room_id", [governed, answered, recordEvent, principalName](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "transfer", true);
        if (g.refused)
            return *g.refused;
        const QString principal = textOf(*c.body, "target_principal");
        const StandInPerson* p = c.s.fixture.personByPrincipal(principal);
        if (!p || !r->members.contains(p->staffId) || p->staffId == c.viewer)
            return imError(404, "MEMBER_NOT_FOUND", "no such member");
        // The new owner is moved to the front, which is all that ownership rests on. With members
        // A, B, C a transfer to C gives C, A, B, so the former owner stays a member.
        r->members.removeAll(p->staffId);
        r->members.prepend(p->staffId);
        const QString eventId = recordEvent(c, *r, "owner_transferred", { principal }).first;
        return answered(c, g, Json { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "room_id", json::toStd(r->roomId) }, { "owner_principal", json::toStd(principal) },
            { "owner_display_name_snapshot", json::toStd(principalName(c, principal)) }, { "owner_version", 2 },
            { "management_event_id", json::toStd(eventId) } });
    });
    im("POST", u"/member.leave"_s, "room_id", [governed, answered, recordEvent](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "leave", false);
        if (g.refused)
            return *g.refused;
        if (r->members.value(0) == c.viewer)
            return imError(409, "OWNER_CANNOT_LEAVE", "the owner transfers the group first");
        // The event's own sequence is the last thing that counts as theirs and is answered as
        // "leave_seq". Once removed from the list, the person is refused on further calls that
        // name this room.
        const auto [eventId, seq] = recordEvent(c, *r, "member_left", {});
        r->members.removeAll(c.viewer);
        return answered(c, g, Json { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "room_id", json::toStd(r->roomId) }, { "leave_seq", seq }, { "management_event_id", json::toStd(eventId) },
            { "hidden_from_room_list", true } });
    });
    im("POST", u"/room.disband"_s, "room_id", [governed, answered, recordEvent](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "disband", true);
        if (g.refused)
            return *g.refused;
        // The group is marked after the event was recorded. Its messages and members stay, so that
        // the members can still read the history and fetch and acknowledge the end of the group.
        const auto [eventId, seq] = recordEvent(c, *r, "room_disbanded", {});
        const QString terminalId = u"te-"_s + r->roomId;
        c.s.disbanded.insert(r->roomId);
        // The id is made from the room id, so a room has one terminal event. An empty time marks
        // it as not yet acknowledged.
        c.s.terminals[terminalId] = { r->roomId, u"staff:"_s + QString::number(c.viewer), seq, {} };
        return answered(c, g, Json { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "room_id", json::toStd(r->roomId) }, { "phase", "disbanded" }, { "owner_version", 2 },
            { "terminal_event_id", json::toStd(terminalId) } });
    });
    im("GET", u"/terminal.get"_s, nullptr, [principalName](ImCall& c, StandInRoom*) {
        const QString id = queryValue(c.request, u"terminal_event_id"_s).value_or(QString());
        const auto it = c.s.terminals.find(id);
        // An unknown id, a lost room and a viewer who is no member end in the same 404.
        const StandInRoom* r = it == c.s.terminals.end() ? nullptr : c.s.room(it->second.roomId);
        if (!r || !r->members.contains(c.viewer))
            return imError(404, "NOT_FOUND", "no such terminal event");
        return jsonReply(200, Json { { "schema_version", 1 }, { "terminal_event_id", json::toStd(id) },
            { "room_id", json::toStd(r->roomId) }, { "kind", "disbanded" }, { "membership_epoch", 1 },
            { "actor", Json { { "principal", json::toStd(it->second.actor) },
                           { "display_name_snapshot", json::toStd(principalName(c, it->second.actor)) } } },
            { "occurred_at", kServerTime }, { "leave_seq", it->second.seq },
            { "acked_at", it->second.ackedAt.isEmpty() ? Json(nullptr) : json::fromQString(it->second.ackedAt) } });
    });
    im("POST", u"/terminal.ack"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const QString id = textOf(*c.body, "terminal_event_id");
        const auto it = c.s.terminals.find(id);
        if (it == c.s.terminals.end() || it->second.roomId != r->roomId)
            return imError(404, "NOT_FOUND", "no such terminal event");
        // The first acknowledgement keeps its time when another follows. The room is hidden but
        // stays in the state.
        if (it->second.ackedAt.isEmpty())
            it->second.ackedAt = QString::fromLatin1(kServerTime);
        r->hidden = true;
        return jsonReply(200, Json { { "schema_version", 1 }, { "terminal_event_id", json::toStd(id) },
            { "acked_at", json::toStd(it->second.ackedAt) }, { "hidden_from_room_list", true } });
    });
    im("POST", u"/group.announcement.set"_s, "room_id", [governed, answered, recordEvent](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "announcement", true);
        if (g.refused)
            return *g.refused;
        const QString content = textOf(*c.body, "content");
        const auto expected = json::integerLiteral(json::fieldOrNull(*c.body, "expected_revision"));
        // Empty content passes on purpose, as it stands for deleting the announcement. The limit
        // of 2000 counts whole characters and not UTF-16 units.
        if (content.toUcs4().size() > 2000 || content != content.trimmed() || !expected)
            return imError(400, "BAD_REQUEST", "invalid announcement");
        // The entry is made on first use with revision 0 and a null announcement, and the two
        // names refer into it. Setting takes 0 to 1 and deleting takes 1 to 2, so a client holding
        // an older number gets a conflict even after a deletion.
        auto& [revision, announcement] = c.s.announcements[r->roomId];
        if (*expected != revision)
            return imError(409, "ANNOUNCEMENT_REVISION_CONFLICT", "revision conflict");
        const bool deleting = content.isEmpty();
        ++revision;
        if (deleting) {
            announcement = nullptr;
        } else {
            const QString me = u"staff:"_s + QString::number(c.viewer);
            const StandInPerson* p = c.s.person(c.viewer);
            announcement = Json { { "content", json::toStd(content) }, { "publisher_principal", json::toStd(me) },
                { "publisher_display", json::toStd(p ? p->name : QString()) }, { "published_at", "2026-12-16T09:00:00.000Z" } };
            if (json::fieldOrNull(*c.body, "rich_content").is_object())
                announcement["rich_content"] = (*c.body)["rich_content"];
        }
        const auto [eventId, seq] = recordEvent(c, *r, deleting ? "room_announcement_deleted" : "room_announcement_updated", {});
        return answered(c, g, Json { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "request_status", "finalized" }, { "room_seq", seq }, { "management_event_id", json::toStd(eventId) },
            { "room_id", json::toStd(r->roomId) }, { "available", true }, { "can_manage", true }, { "revision", revision },
            { "announcement", announcement } });
    });

    // A person's one-to-one room with a shared agent of the directory, made on the first call.
    im("POST", u"/agent.direct.ensure"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const QString agentId = c.body ? textOf(*c.body, "agent_id").trimmed() : QString();
        const auto& directory = c.s.fixture.agents.directory;
        // Only shared agents can be talked to this way; one that is in the directory but not
        // shared is answered as unknown.
        const auto agent = std::find_if(directory.begin(), directory.end(),
            [&](const StandInAgent& a) { return a.agentId == agentId && a.shared; });
        if (agent == directory.end())
            return imError(404, "AGENT_NOT_FOUND", "no such agent");
        const QString roomId = u"r-agent-%1-%2"_s.arg(c.viewer).arg(agentId);
        if (!c.s.room(roomId)) {
            // The person is the room's one member, and which agent it belongs to is recorded next
            // to it. roomJson() needs that second entry to name the peer. The room id contains
            // person and agent, so a repeated call finds the room.
            c.s.fixture.rooms.append({ roomId, agent->displayName, u"direct"_s, { c.viewer }, {}, 0, false, false, {} });
            c.s.agentDirectRooms[roomId] = agentId;
        }
        return jsonReply(200, Json { { "room", Json { { "room_id", json::toStd(roomId) }, { "title", json::toStd(agent->displayName) },
                                               { "room_type", "direct" }, { "scene", "chat" }, { "phase", "active" } } },
            { "agent_membership_epoch", 1 } });
    });

    // External people: one customer of a customer enterprise may be looked up by mobile and added;
    // the room is then bound to that enterprise until its binding is cleared.
    im("POST", u"/external-person.lookup"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const bool known = textOf(*c.body, "mobile") == QLatin1StringView(kCustomerMobile);
        const QString bound = c.s.boundEnterprises.contains(r->roomId) ? c.s.boundEnterprises[r->roomId] : QString();
        const bool member = c.s.externalMembers[r->roomId].contains(QString::fromLatin1(kCustomerPrincipal));
        // A number that fits nobody is no error but a 200 with its own state. For the known
        // customer the answer tells whether they are in the room and which enterprise it is bound
        // to.
        if (!known)
            return jsonReply(200, Json { { "state", "not_eligible" }, { "subject", nullptr }, { "enterprises", Json::array() } });
        return jsonReply(200, Json { { "state", "eligible" }, { "subject", kCustomerPrincipal },
            { "enterprises", Json::array({ Json { { "sn", kCustomerEnterprise }, { "name", "锦绣服饰" }, { "role", "boss" } } }) },
            { "history_sharing_allowed", true }, { "target_ref", "xref-8801-1" }, { "display_name", "周建华" },
            { "mobile_masked", "139****9000" }, { "already_member", member },
            { "bound_enterprise_sn", bound.isEmpty() ? Json(nullptr) : json::fromQString(bound) },
            { "bound_enterprise_name", bound.isEmpty() ? Json(nullptr) : Json("锦绣服饰") },
            { "selected_enterprise_sn", kCustomerEnterprise } });
    });
    im("POST", u"/member.external.add"_s, "room_id", [governed, answered, recordEvent](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "external", false);
        if (g.refused)
            return *g.refused;
        // The reference comes from the lookup's answer. The mobile is not accepted here, so a
        // client has to look the person up first.
        if (textOf(*c.body, "target_ref") != u"xref-8801-1"_s)
            return imError(404, "EXTERNAL_TARGET_NOT_FOUND", "no such external person");
        const QString principal = QString::fromLatin1(kCustomerPrincipal);
        QStringList& members = c.s.externalMembers[r->roomId];
        Json out { { "schema_version", 1 }, { "client_request_id", (*c.body)["client_request_id"] },
            { "operation", "member.external.add" }, { "request_status", "finalized" } };
        // Being a member already is a finished command with one failed target, not an error
        // status, and it is recorded for its request id like a success.
        if (members.contains(principal)) {
            out["summary"] = Json { { "requested", 1 }, { "succeeded", 0 }, { "failed", 1 } };
            out["succeeded"] = Json::array();
            out["failed"] = Json::array(
                { Json { { "principal", kCustomerPrincipal }, { "code", "already_member" }, { "message", "" } } });
            return answered(c, g, std::move(out));
        }
        members.append(principal);
        // Binding and membership are set together, and clearing the binding undoes both.
        c.s.boundEnterprises[r->roomId] = QString::fromLatin1(kCustomerEnterprise);
        out["summary"] = Json { { "requested", 1 }, { "succeeded", 1 }, { "failed", 0 } };
        out["succeeded"] = Json::array({ Json { { "principal", kCustomerPrincipal }, { "display_name_snapshot", "周建华" },
            { "membership_epoch", 1 }, { "join_seq", r->lastSeq() + 1 } } });
        out["failed"] = Json::array();
        out["management_event_id"] = json::toStd(recordEvent(c, *r, "member_added", { principal }).first);
        return answered(c, g, std::move(out));
    });
    im("POST", u"/room.enterprise.clear"_s, "room_id", [governed, answered](ImCall& c, StandInRoom* r) {
        Governance g = governed(c, r, "clear", true);
        if (g.refused)
            return *g.refused;
        const auto bound = c.s.boundEnterprises.find(r->roomId);
        // The caller has to name the enterprise it believes the room is bound to. A room without a
        // binding is refused in the same way as one bound to another.
        if (bound == c.s.boundEnterprises.end() || bound->second != textOf(*c.body, "external_enterprise_sn"))
            return imError(409, "ENTERPRISE_BINDING_CHANGED", "the room is bound to another enterprise");
        c.s.boundEnterprises.erase(bound);
        c.s.externalMembers.erase(r->roomId);
        return answered(c, g, Json { { "schema_version", 1 }, { "cleared", true }, { "external_enterprise_sn", nullptr },
            { "room_id", json::toStd(r->roomId) } });
    });

    // Push installations: the desktop registers none on this build, but the calls are answered.
    im("POST", u"/push.installation.upsert"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const QString instance = c.body ? textOf(*c.body, "app_instance_id") : QString();
        if (instance.isEmpty())
            return imError(400, "BAD_REQUEST", "app_instance_id required");
        // The installation id is used for a new instance only: the first gets 1 and the second 2.
        // A known one keeps its id, while person and lease are replaced below, so signing in as
        // someone else takes the installation over.
        auto [it, added] = c.s.pushInstallations.try_emplace(instance, c.viewer, c.s.pushInstallations.size() + 1,
            textOf(*c.body, "revoke_lease"));
        it->second = { c.viewer, std::get<1>(it->second), textOf(*c.body, "revoke_lease") };
        return jsonReply(200, Json { { "installation_id", std::get<1>(it->second) }, { "provider_ready", true },
            { "binding_id", json::toStd(u"pb-%1"_s.arg(std::get<1>(it->second))) } });
    });
    im("POST", u"/push.installation.revoke"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const QString instance = c.body ? textOf(*c.body, "app_instance_id") : QString();
        const auto it = c.s.pushInstallations.find(instance);
        // An installation of another person is left alone and reported as not revoked, still with
        // a 200.
        const bool mine = it != c.s.pushInstallations.end() && std::get<0>(it->second) == c.viewer;
        if (mine)
            c.s.pushInstallations.erase(it);
        return jsonReply(200, Json { { "revoked", mine } });
    });
    // With the lease an installation of an earlier sign-in is revoked without a token.
    m_http->respond("POST", u"/im/push.installation.revoke.lease"_s, answer([s](const FakeHttpRecord& request) {
        const auto body = jsonBody(request);
        std::lock_guard lock(s->mutex);
        const QString instance = body ? textOf(*body, "app_instance_id") : QString();
        const QString lease = body ? textOf(*body, "revoke_lease") : QString();
        if (instance.isEmpty() || lease.isEmpty())
            return imError(400, "BAD_REQUEST", "app_instance_id and revoke_lease required");
        // The lease takes the place of the token here, so the route is installed without the
        // common IM part. Whose installation it is does not matter as long as the lease is the one
        // stored last.
        const auto it = s->pushInstallations.find(instance);
        const bool revoked = it != s->pushInstallations.end() && std::get<2>(it->second) == lease;
        if (revoked)
            s->pushInstallations.erase(it);
        return jsonReply(200, Json { { "revoked", revoked } });
    }));

    // These install their routes through `m_answer`, so they have to come after it was set.
    installDocumentRoutes();
    installUpdateRoutes();
    installVideoSignRoute();

    im("POST", u"/ws.ticket"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const QString ticket = randomToken("wt-");
        // Membership of the room was checked by the common part, so onSocketOpened() trusts the
        // room and person stored here and asks just for an unused ticket.
        c.s.tickets[ticket] = { r->roomId, c.viewer };
        return jsonReply(200, Json { { "ticket", json::toStd(ticket) }, { "expires_in_seconds", 60 } });
    });
}

void StandInServer::installDocumentRoutes()
{
    State* s = m_state.get();
    const QString base = origin();
    // The upload: the file part of the multipart body becomes a document.
    m_http->respond("POST", u"/doc/v3/upload.do"_s, m_answer([s](const FakeHttpRecord& request) {
        // Plain form fields have no file name and are passed over, as are empty files. The first
        // real file becomes the document; with none the call answers 200 with an error code in the
        // body.
        for (const FakeHttpRecord::Part& part : request.parts) {
            if (part.fileName.isEmpty() || part.data.isEmpty())
                continue;
            std::lock_guard lock(s->mutex);
            const QString id = u"doc-%1"_s.arg(++s->nextDocument);
            s->documents[id] = part.data;
            return jsonReply(200, Json { { "code", 0 }, { "data", Json { { "id", json::toStd(id) } } } });
        }
        return jsonReply(200, Json { { "code", 40001 }, { "msg", "no file" } });
    }));
    m_http->respond("GET", u"/doc/v3/urls.do"_s, m_answer([s, base](const FakeHttpRecord& request) {
        const QString id = queryValue(request, u"id"_s).value_or(QString());
        std::lock_guard lock(s->mutex);
        if (!s->documents.contains(id))
            return jsonReply(200, Json { { "code", 40401 }, { "msg", "no such document" } });
        // Served on the host that was asked: the client takes files from its document hosts only.
        const QByteArray host = request.header("Host");
        // Without a Host header the address falls back to the one computed when the routes were
        // installed.
        const QString origin = host.isEmpty() ? base : u"https://"_s + QString::fromLatin1(host);
        const QString url = origin + u"/doc/file?id="_s + id;
        return jsonReply(200, Json { { "code", 0 }, { "data", Json { { "org", Json::array({ json::toStd(url) }) } } } });
    }));
    m_http->respond("GET", u"/doc/file"_s, m_answer([s](const FakeHttpRecord& request) {
        const QString id = queryValue(request, u"id"_s).value_or(QString());
        std::lock_guard lock(s->mutex);
        const auto it = s->documents.find(id);
        if (it == s->documents.end())
            return FakeHttpReply::text(404, "no such document");
        // Counted after the lookup, so requests for unknown documents do not show up in the
        // numbers a test reads.
        ++s->documentDownloads[id];
        const auto mime = s->documentMimes.find(id);
        // Uploads and pictures given by a test have no type recorded and are served as PNG. The
        // sample documents carry their own.
        return FakeHttpReply::text(200, it->second, mime == s->documentMimes.end() ? "image/png" : mime->second);
    }));
}

void StandInServer::installVideoSignRoute()
{
    // The video signature: a key's HMAC (20 bytes) and the signed parameters, valid for a day.
    m_http->respond("GET", u"/api.do"_s, m_answer([](const FakeHttpRecord& request) {
        if (queryValue(request, u"apiKey"_s) != u"obn-txCloudSign-getSign"_s)
            return jsonReply(200, Json { { "code", 40400 }, { "msg", "unknown api" } });
        // Taken from the system clock, because the handler runs on an HTTP thread and the ambient
        // clock belongs to the server's own. The expiry is 86400 seconds later, which is one day.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QByteArray params = "secretId=AKIDstandin&currentTimeStamp=" + QByteArray::number(now)
            + "&expireTime=" + QByteArray::number(now + 86400) + "&random=" + QByteArray::number(now % 100000);
        // The raw 20 bytes of the HMAC stand directly before the parameters, and the whole is
        // encoded as Base64 once. A reader decodes it and splits after byte 20.
        const QByteArray mac = QMessageAuthenticationCode::hash(params, "stand-in-key", QCryptographicHash::Sha1);
        return jsonReply(200, Json { { "code", 0 }, { "data", Json { { "sign", (mac + params).toBase64().toStdString() } } } });
    }));
}

void StandInServer::addSamples(const QString& documentBase)
{
    std::lock_guard lock(m_state->mutex);
    // The message counter is passed by reference, so the sample messages go on from the fixture's
    // highest id and later ones go on from the samples.
    StandInSamples samples = StandInSamples::make(m_state->fixture, documentBase, m_state->nextMsgId);
    for (const StandInDocument& d : std::as_const(samples.documents)) {
        m_state->documents[d.docId] = d.bytes;
        m_state->documentMimes[d.docId] = d.mime;
    }
    m_state->bundles = samples.bundles;
    m_state->stickerEntries.push_back(samples.stickerEntry);
    const StandInPerson& me = m_state->fixture.me;
    // Revision 1 belongs to the announcement that is set here, so the first change by a client
    // must expect 1.
    m_state->announcements[samples.room.roomId] = { 1,
        Json { { "content", "订货会定在下周三上午九点，请各组周二前交齐样衣清单。" },
            { "publisher_principal", json::toStd(me.principal()) }, { "publisher_display", json::toStd(me.name) },
            { "published_at", "2026-12-16T08:00:00.000Z" } } };
    // The person's own groups: the order room under "订货会".
    m_state->conversationGroups[me.staffId] = Json { { "revision", 1 },
        { "groups", Json::array({ Json { { "id", "cg-order" }, { "name", "订货会" }, { "order", 0 } } }) },
        { "assignments", Json { { json::toStd(samples.room.roomId), Json::array({ "cg-order" }) } } } };
    // Moved into the state last, since the room's id is still read above.
    m_state->fixture.rooms.append(std::move(samples.room));
}

QByteArray StandInServer::installerBytes()
{
    // An installer's shape: the executable's mark, then a body of its own.
    QByteArray bytes("MZ");
    // Fills up to exactly 65536 bytes with the letters a to z over and over. The content is the
    // same on each call, so a test can compare the download with it.
    for (int i = 0; bytes.size() < 64 * 1024; ++i)
        bytes.append(char('a' + i % 26));
    return bytes;
}

void StandInServer::installUpdateRoutes()
{
    const QString base = origin();
    const QByteArray installer = installerBytes();
    // The feed's checksum and the bytes served come from the same array captured below. Changing
    // one without the other would make the client's check of the download fail.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    m_http->respond("GET", u"/crm/pelican/windows/latest.json"_s, m_answer([base, sha256](const FakeHttpRecord& request) {
        // The installer lies on the host that was asked, as the feed does.
        const QByteArray host = request.header("Host");
        const QString origin = host.isEmpty() ? base : u"https://"_s + QString::fromLatin1(host);
        return jsonReply(200, Json { { "version", kUpdateVersion }, { "buildNumber", kUpdateBuild },
            { "changelog", "订货会看板更快打开；语音消息可转文字。" }, { "forceUpdate", false },
            { "windows", Json { { "url", json::toStd(origin + u"/crm/pelican/windows/pelican-setup-60.exe"_s) },
                             { "sha256", json::toStd(sha256) } } } });
    }));
    m_http->respond("GET", u"/crm/pelican/windows/pelican-setup-60.exe"_s,
        m_answer([s = m_state.get(), installer](const FakeHttpRecord&) {
            {
                // The inner scope frees the lock before the reply with its 64 KB is built; the
                // counter is all that needs it.
                std::lock_guard lock(s->mutex);
                ++s->installerDownloads;
            }
            return FakeHttpReply::text(200, installer, "application/octet-stream");
        }));
}

QString StandInServer::servePicture(const QByteArray& bytes, const QString& base)
{
    std::lock_guard lock(m_state->mutex);
    // Shares the counter with the uploads, so the ids cannot collide. `base` must end in a slash,
    // as the file's name is appended to it directly.
    const QString id = u"doc-%1"_s.arg(++m_state->nextDocument);
    m_state->documents[id] = bytes;
    return base + u"file?id="_s + id;
}

QByteArray StandInServer::document(const QString& docId) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->documents.find(docId);
    // An unknown id and an empty document look alike to the caller.
    return it == m_state->documents.end() ? QByteArray() : it->second;
}

int StandInServer::installerDownloads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->installerDownloads;
}

int StandInServer::documentDownloads(const QString& docId) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->documentDownloads.find(docId);
    return it == m_state->documentDownloads.end() ? 0 : it->second;
}

void StandInServer::onSocketOpened(int connection)
{
    // The path decides what the connection is. On "/ws" it waits for a hello that tells which hub
    // it wants, on "/im/ws" its ticket settles room and person at once, and another path is
    // closed.
    const QUrl url = m_ws->requestUrl(connection);
    if (url.path() == u"/ws"_s) {
        m_state->beaconWaitingHello.insert(connection);
        return;
    }
    if (url.path() != u"/im/ws"_s) {
        m_ws->close(4404, u"no such socket"_s, connection);
        return;
    }
    const QUrlQuery query(url);
    // Without "resume_from_seq" the number reads as 0, and the room's whole history is replayed.
    // Resuming from 5 in a room whose last sequence is 8 replays 6, 7 and 8.
    const QString ticket = query.queryItemValue(u"ticket"_s, QUrl::FullyDecoded);
    const qint64 resumeFrom = query.queryItemValue(u"resume_from_seq"_s).toLongLong();
    QStringList replay;
    QString roomId;
    qint64 staffId = 0;
    {
        std::lock_guard lock(m_state->mutex);
        // A ticket opens one connection.
        const auto it = m_state->tickets.find(ticket);
        // A ticket seen before is refused like an unknown one, so a client that reconnects has to
        // fetch a new ticket first.
        if (it == m_state->tickets.end() || it->second.used) {
            m_ws->close(4401, u"invalid ticket"_s, connection);
            return;
        }
        roomId = it->second.roomId;
        staffId = it->second.staffId;
        it->second.used = true;
        const StandInRoom* r = m_state->room(roomId);
        for (const StandInMessage& m : r->messages) {
            if (m.roomSeq > resumeFrom)
                replay.append(m_state->messageFrame(*r, m));
        }
    }
    // Broadcasts run on this same thread, so none can slip in between taking the replay and
    // entering the socket here. A message stored by an HTTP thread meanwhile has its frame queued
    // for later; it may reach the client twice but does not get lost.
    m_state->roomSockets[connection] = { roomId, staffId };
    for (const QString& frame : replay)
        m_ws->sendText(frame, connection);
    Q_EMIT roomSocketOpened(roomId);
}

void StandInServer::onSocketClosed(int connection)
{
    // A connection is in at most one of these maps, and erasing from the others does nothing. The
    // agent hub is told about each closed connection, also those that were not its own.
    m_state->roomSockets.erase(connection);
    m_state->beaconLinks.erase(connection);
    m_state->beaconWaitingHello.erase(connection);
    m_agentHub->onClosed(connection);
}

void StandInServer::onSocketText(int connection, const QString& text)
{
    // Works out which service the connection belongs to, because a fault is set by service. A
    // connection that has not said hello counts as "beacon".
    const bool room = m_state->roomSockets.contains(connection);
    Fault fault = Fault::None;
    {
        std::lock_guard lock(m_state->mutex);
        fault = m_state->faultOf(room ? u"im"_s : m_agentHub->holds(connection) ? u"hub"_s : u"beacon"_s);
    }
    if (fault == Fault::Drop) {
        m_ws->drop(connection);
        return;
    }
    if (fault == Fault::Unauthorized || fault == Fault::ServerError) {
        // 1008 is the WebSocket code for a policy violation and 1011 the one for an internal
        // error. The frame that met the fault is discarded; a client that wants it handled must
        // send it again.
        m_ws->close(fault == Fault::Unauthorized ? 1008 : 1011,
            fault == Fault::Unauthorized ? u"unauthorized"_s : u"internal error"_s, connection);
        return;
    }
    if (const auto room = m_state->roomSockets.find(connection); room != m_state->roomSockets.end()) {
        // A copy: the frame may end the connection and its entry.
        const State::RoomSocket socket = room->second;
        onRoomFrame(connection, socket.roomId, socket.staffId, text);
        return;
    }
    // The agent hub is asked first, since its links share the address with the Beacon hub's.
    // Frames of a connection that nobody knows are ignored.
    if (m_agentHub->holds(connection))
        m_agentHub->onFrame(connection, text);
    else if (m_state->beaconLinks.contains(connection) || m_state->beaconWaitingHello.contains(connection))
        onBeaconFrame(connection, text);
}

void StandInServer::onRoomFrame(int connection, const QString& roomId, qint64 staffId, const QString& text)
{
    // Frames that are not JSON objects, and types other than "ack" and "send", are ignored without
    // closing the socket. An ack is handled before the stall check and so takes effect even while
    // sends are held.
    const auto frame = json::parseJsonText(text);
    if (!frame || !frame->is_object())
        return;
    const QString type = textOf(*frame, "type");
    if (type == u"ack"_s) {
        std::lock_guard lock(m_state->mutex);
        StandInRoom* r = m_state->room(roomId);
        if (staffId != m_state->fixture.me.staffId)
            return;
        const qint64 upTo = json::integerLiteral(json::fieldOrNull(*frame, "up_to_seq")).value_or(0);
        // The mark moves forward only and not past the last message. With 5 read and 9 the last,
        // an ack of 3 leaves 5 and an ack of 20 gives 9.
        r->lastReadSeq = std::clamp(upTo, r->lastReadSeq, r->lastSeq());
        return;
    }
    if (type != u"send"_s)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->holdsFrames(u"im"_s)) {
            // The whole frame is kept and goes through this function again on release. The
            // connection may have closed by then, in which case the send is forgotten, as it would
            // be on a lost line.
            m_state->heldFrames.append([this, connection, roomId, staffId, text] {
                if (m_state->roomSockets.contains(connection))
                    onRoomFrame(connection, roomId, staffId, text);
            });
            return;
        }
    }
    QString fanOut;
    QString brief;
    StandInMessage stored;
    bool dropAfter = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Taken and reset in one step, so the fault hits a single send. Dropping before the store
        // loses the message, and the client has to send it again.
        const SendFault fault = std::exchange(m_state->sendFault, SendFault::None);
        if (fault == SendFault::DropBeforeStore) {
            m_ws->drop(connection);
            return;
        }
        StandInRoom* r = m_state->room(roomId);
        const QString corrId = textOf(*frame, "corr_id");
        const QString me = u"staff:"_s + QString::number(staffId);
        // A send is kept once per correlation id: a client that sends again after a lost
        // connection gets the stored message back.
        for (const StandInMessage& m : r->messages) {
            // A repeated send stores nothing and goes back to this connection alone. Sends without
            // a correlation id cannot be recognised and are stored each time.
            if (!corrId.isEmpty() && m.corrId == corrId && m.senderPrincipal == me) {
                m_ws->sendText(m_state->messageFrame(*r, m), connection);
                return;
            }
        }
        StandInMessage m;
        // Fills in the message by hand instead of through append(), because on this thread the
        // ambient clock can supply the time.
        m.roomSeq = r->lastSeq() + 1;
        m.msgId = ++m_state->nextMsgId;
        m.senderPrincipal = me;
        m.text = textOf(*frame, "text");
        if (const QString type = textOf(*frame, "msg_type"); !type.isEmpty())
            m.msgType = type;
        // When the content is no valid rich body, the result is ignored on purpose: the message
        // then keeps the raw text it arrived with.
        if (m.msgType == u"rich"_s)
            keepRich(m, m.text);
        m.corrId = corrId;
        m.createdAt = formatIsoUtc(clock().nowMicros());
        for (const Json& mention : json::fieldOrNull(*frame, "mentions")) {
            if (mention.is_object())
                m.mentions.append({ textOf(mention, "kind"), textOf(mention, "id"), textOf(mention, "display") });
        }
        r->messages.append(m);
        // A copy for the agents, which are asked after the lock is released and must not hold on
        // to the room's list.
        stored = m;
        // Read marks are kept for the fixture's own person only.
        if (staffId == m_state->fixture.me.staffId)
            r->lastReadSeq = m.roomSeq;
        fanOut = m_state->messageFrame(*r, m);
        brief = m_state->briefFrame(*r);
        dropAfter = fault == SendFault::DropAfterStore;
    }
    // The message is stored but neither broadcast nor shown to the agents. The client gets it back
    // by reconnecting, through the replay or by sending it again with the same correlation id.
    if (dropAfter) {
        m_ws->drop(connection);
        return;
    }
    broadcast(roomId, fanOut);
    broadcast(roomId, brief);
    // Called without the lock, since answering posts messages and post() locks. A set-up command
    // for the hub is taken by the room agents and gets no answer in the room.
    if (!m_roomAgents->onMessage(roomId, stored))
        answerMentions(roomId, stored);
}

qint64 StandInServer::bookMeeting(qint64 staffId, const Json& booking)
{
    std::lock_guard lock(m_state->mutex);
    // Runs the same workbench action a client would call, so a meeting booked by a test passes the
    // same checks. Without an integer id in its reply the result is 0.
    Json& booked = m_state->scribeBooked.try_emplace(staffId, Json::array()).first->second;
    const auto reply = StandInWorkbench::gatewayAction(QString::fromUtf16(StandInWorkbench::kGatewayAction),
        Json { { "operation", "create" }, { "params", booking } }, staffId, booked, m_state->fixture);
    const auto answer = reply ? json::parseJson(reply->body) : std::nullopt;
    const Json& id = answer ? json::fieldOrNull(json::fieldOrNull(*answer, "data"), "id") : Json();
    return id.is_number_integer() ? id.get<qint64>() : 0;
}

void StandInServer::failNextAgentAnswer()
{
    std::lock_guard lock(m_state->mutex);
    m_state->failNextAgentAnswer = true;
}

void StandInServer::answerMentions(const QString& roomId, const StandInMessage& trigger)
{
    // Goes through the mentions one by one and starts a run for each that names an active agent of
    // the room. Mentions of people and of agents elsewhere are passed over.
    const QList<StandInRoomAgent> agents = m_roomAgents->members(roomId);
    for (const StandInMention& mention : trigger.mentions) {
        const bool inRoom = mention.kind == u"agent"_s && std::any_of(agents.begin(), agents.end(), [&](const StandInRoomAgent& a) {
            return a.agentId == mention.id && a.active;
        });
        if (!inRoom)
            continue;
        bool fail = trigger.text.contains(u"失败一次"_s);
        {
            std::lock_guard lock(m_state->mutex);
            // The flag is read first, so it is used up even when the text already asks for a
            // failure. It applies to the first agent started after it was set.
            fail = std::exchange(m_state->failNextAgentAnswer, false) || fail;
        }
        // Made from the room and the message, so message 41 in room "r-1" gives "inv-r-1-41". A
        // retry keeps this id and raises the attempt.
        const QString invocationId = u"inv-%1-%2"_s.arg(roomId).arg(trigger.msgId);
        post(roomId, agentStatusMessage(mention.id, invocationId, 1, trigger, "thinking"), [](const StandInRoom&) { return true; });
        finishAgentAttempt(roomId, mention.id, invocationId, 1, trigger, fail);
    }
}

void StandInServer::finishAgentAttempt(const QString& roomId, const QString& agentId, const QString& invocationId,
    qint64 attempt, const StandInMessage& trigger, bool fail)
{
    // The timer may fire after the server is gone, so the callback holds a guarded pointer and
    // stops when it has become null. The trigger is captured by value, as the caller's message
    // does not live that long.
    const QPointer<StandInServer> self(this);
    clock().startTimer(kAgentAnswerMs, [self, roomId, agentId, invocationId, attempt, trigger, fail] {
        if (!self)
            return;
        const auto anyRoom = [](const StandInRoom&) { return true; };
        if (fail) {
            // Ends the attempt without an answer. The failed status is what the retry function
            // looks for before it starts the next one.
            self->post(roomId, agentStatusMessage(agentId, invocationId, attempt, trigger, "failed"), anyRoom);
            return;
        }
        // Takes the "@name" of each mention out of the question, so "@鹈鹕助手 排一下" is answered with
        // "收到，已处理：排一下".
        QString asked = trigger.text;
        for (const StandInMention& mention : trigger.mentions)
            asked.remove(u"@"_s + mention.display);
        self->postFromAgent(roomId, agentId, Json { { "text", json::toStd(u"收到，已处理：%1"_s.arg(asked.simplified())) } });
        // The answer is posted before the final status, so a client that sees "done" already has
        // the answer in the room.
        self->post(roomId, agentStatusMessage(agentId, invocationId, attempt, trigger, "done"), anyRoom);
    }, false);
}

void StandInServer::broadcastLater(const QString& roomId, const QString& frame)
{
    // The bridge from the HTTP threads to the sockets: the call is queued to the server's own
    // thread with copies of its arguments. It takes no lock and does not wait, so handlers may use
    // it while they hold the state. The frame shows the room as it was when the frame was built.
    QMetaObject::invokeMethod(this, [this, roomId, frame] { broadcast(roomId, frame); }, Qt::QueuedConnection);
}

void StandInServer::broadcast(const QString& roomId, const QString& frame)
{
    // Must run on the server's own thread, as it reads the socket map without a lock. The sender's
    // connection gets the frame like the others.
    for (const auto& [connection, socket] : m_state->roomSockets) {
        if (socket.roomId == roomId)
            m_ws->sendText(frame, connection);
    }
}

void StandInServer::postFromPeer(const QString& roomId, qint64 staffId, const QString& text, const QString& msgType)
{
    StandInMessage m;
    m.senderPrincipal = u"staff:"_s + QString::number(staffId);
    m.text = text;
    m.msgType = msgType;
    // A person outside the room posts nothing, and the caller is not told.
    post(roomId, std::move(m), [staffId](const StandInRoom& r) { return r.members.contains(staffId); });
}

void StandInServer::postSampleChatter()
{
    qint64 staffId = 0;
    int n = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->fixture.others.isEmpty())
            return;
        // Lines and speakers go round separately. With two other people the sixth call, n = 5,
        // starts the five lines again but falls to the second speaker. The lock ends before the
        // post, which takes it anew.
        n = m_state->chatter++;
        staffId = m_state->fixture.others[n % m_state->fixture.others.size()].staffId;
    }
    postFromPeer(QString::fromLatin1(StandInSamples::kRoomId), staffId, StandInSamples::chatterLine(n));
}

qint64 StandInServer::postBundleFromPeer(const QString& roomId, qint64 staffId, const QString& title,
    const QByteArray& previewJson, const QByteArray& detailJson)
{
    StandInMessage m;
    m.senderPrincipal = u"staff:"_s + QString::number(staffId);
    m.text = title;
    m.msgType = u"forward_bundle"_s;
    // The preview is pasted in as raw JSON and has to be valid. messageJson() ignores extra fields
    // it cannot parse, so a bad preview would silently be absent from the frame.
    m.extraJson = "{\"bundle_preview\":" + previewJson + "}";
    const qint64 id = post(roomId, std::move(m), [staffId](const StandInRoom& r) { return r.members.contains(staffId); });
    if (id) {
        // The id exists only once the message is posted, so the detail follows under a second
        // lock. A refused post gives 0 and stores no detail.
        std::lock_guard lock(m_state->mutex);
        m_state->bundles.insert(id, detailJson);
    }
    return id;
}

void StandInServer::postFromAgent(const QString& roomId, const QString& agentId, const Json& envelope)
{
    // Any agent of the room may post, active or not, whereas answerMentions() wants an active one.
    // An unknown agent or room posts nothing.
    const QList<StandInRoomAgent> agents = m_roomAgents->members(roomId);
    if (std::none_of(agents.begin(), agents.end(), [&](const StandInRoomAgent& a) { return a.agentId == agentId; }))
        return;
    StandInMessage m;
    m.senderPrincipal = u"agent:"_s + agentId;
    m.text = QString::fromUtf8(json::writeCompact(envelope));
    m.msgType = u"agent"_s;
    post(roomId, std::move(m), [](const StandInRoom&) { return true; });
}

// The common way for the server's own thread to put a message into a room. It sets sequence, id
// and time, builds the frames under the lock and broadcasts after releasing it. `mayPost` is
// called with the lock held and must not lock. Returns the message id, or 0 when the room is
// unknown or `mayPost` refuses.
qint64 StandInServer::post(const QString& roomId, StandInMessage m, const std::function<bool(const StandInRoom&)>& mayPost)
{
    QString frame;
    QString brief;
    qint64 id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        StandInRoom* r = m_state->room(roomId);
        if (!r || !mayPost(*r))
            return 0;
        m.roomSeq = r->lastSeq() + 1;
        m.msgId = ++m_state->nextMsgId;
        m.createdAt = formatIsoUtc(clock().nowMicros());
        r->messages.append(m);
        id = m.msgId;
        frame = m_state->messageFrame(*r, m);
        brief = m_state->briefFrame(*r);
    }
    broadcast(roomId, frame);
    broadcast(roomId, brief);
    return id;
}

void StandInServer::reactFromPeer(const QString& roomId, qint64 staffId, qint64 msgId, const QString& emoji)
{
    QString frame;
    {
        std::lock_guard lock(m_state->mutex);
        const StandInRoom* r = m_state->room(roomId);
        // The peer has to be a member and the message has to be in this room. Otherwise nothing
        // changes, and repeating a reaction sends no frame either.
        if (!r || !r->members.contains(staffId) || !m_state->message(*r, msgId))
            return;
        frame = m_state->react(roomId, msgId, staffId, u"emoji"_s, emoji, true);
    }
    if (!frame.isEmpty())
        broadcast(roomId, frame);
}

void StandInServer::failNextSend(SendFault fault)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces a fault that has not struck yet, so two calls before a send count as one.
    m_state->sendFault = fault;
}

void StandInServer::setStalled(bool stalled)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stalled = stalled;
    }
    // Called after the inner scope, because it takes the lock itself. Setting a stall makes it
    // return early, so it can be called for both values.
    releaseHeld();
}

void StandInServer::releaseHeld()
{
    QList<std::function<void()>> held;
    {
        std::lock_guard lock(m_state->mutex);
        // Held work goes on once nothing stalls any more.
        if (m_state->anyStall())
            return;
        // The list is taken out under the lock and run without it, since the frames lock the state
        // again. If a new stall begins meanwhile, a frame puts itself back on the now separate
        // list.
        held = std::exchange(m_state->heldFrames, {});
    }
    // Lets go of as many HTTP answers as are waiting, before the socket frames are run.
    m_http->release(m_http->waiting());
    for (const auto& frame : held)
        frame();
}

QStringList StandInServer::serverNames()
{
    // The names faults are set by. They are the same ones serverOfPath() gives for a request's
    // path.
    return { u"hub"_s, u"identity"_s, u"usercenter"_s, u"im"_s, u"beacon"_s, u"doc"_s, u"vod"_s, u"workbench"_s,
        u"scribe"_s, u"speech"_s, u"sable"_s, u"birch"_s, u"update"_s };
}

QString StandInServer::serverOfPath(const QString& path)
{
    // Maps the beginning of a path to a server; the first match wins. "/api/chat/5" belongs to
    // "sable", while "/api.do" is an entry of its own and does not match the longer "/api/" paths.
    static const std::pair<const char16_t*, const char16_t*> kPrefixes[] = {
        { u"/auth/", u"hub" },
        { u"/control/", u"hub" },
        { u"/vantor/", u"identity" },
        { u"/confc/", u"usercenter" },
        { u"/im/", u"im" },
        { u"/doc/", u"doc" },
        { u"/api.do", u"vod" },
        { u"/wf/", u"workbench" },
        { u"/api/v1/scribe-app/", u"scribe" },
        { u"/api/v1/create-meeting/", u"speech" },
        { u"/api/chat", u"sable" },
        { u"/api/conversations", u"sable" },
        { u"/api/analysis/", u"sable" },
        { u"/api/sse/", u"birch" },
        { u"/api/sim/", u"birch" },
        { u"/crm/pelican/", u"update" },
        { u"/beacon/", u"beacon" },
    };
    for (const auto& [prefix, server] : kPrefixes) {
        if (path.startsWith(QStringView(prefix)))
            return QString::fromUtf16(server);
    }
    return path == u"/ws"_s ? u"beacon"_s : QString();
}

std::optional<StandInServer::Fault> StandInServer::faultNamed(const QString& word)
{
    // "5xx" and "503" mean the same fault. An unknown word gives no value, which the caller can
    // tell from "off", the word for no fault.
    static const std::pair<const char16_t*, Fault> kWords[] = { { u"off", Fault::None }, { u"stall", Fault::Stall },
        { u"drop", Fault::Drop }, { u"401", Fault::Unauthorized }, { u"5xx", Fault::ServerError },
        { u"503", Fault::ServerError } };
    for (const auto& [name, fault] : kWords) {
        if (word == QStringView(name))
            return fault;
    }
    return std::nullopt;
}

void StandInServer::setFault(const QString& server, Fault fault)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Lifting a fault removes its entry, so anyStall() meets only faults in force. The release
        // below then frees held work, unless another stall remains.
        if (fault == Fault::None)
            m_state->faults.erase(server);
        else
            m_state->faults[server] = fault;
    }
    releaseHeld();
}

int StandInServer::stalledAnswers() const { return m_http->waiting(); }

void StandInServer::dropNextAnswer(const QString& path)
{
    std::lock_guard lock(m_state->mutex);
    // The path has to match the request's exactly, without its query. Naming it twice before the
    // request arrives still drops one answer.
    m_state->dropNext.insert(path);
}

QList<StandInMessage> StandInServer::messages(const QString& roomId) const
{
    std::lock_guard lock(m_state->mutex);
    const StandInRoom* r = m_state->room(roomId);
    return r ? r->messages : QList<StandInMessage>();
}

qint64 StandInServer::lastReadSeq(const QString& roomId) const
{
    std::lock_guard lock(m_state->mutex);
    const StandInRoom* r = m_state->room(roomId);
    return r ? r->lastReadSeq : 0;
}

int StandInServer::openRoomSockets(const QString& roomId) const
{
    int n = 0;
    // Counts by adding the comparison as 0 or 1. Like broadcast() it reads the socket map without
    // a lock and belongs on the server's own thread.
    for (const auto& [connection, socket] : m_state->roomSockets)
        n += socket.roomId == roomId;
    return n;
}

qint64 StandInServer::bookTranscribingMeeting(qint64 staffId, const QString& title, const Json& participants)
{
    std::lock_guard lock(m_state->mutex);
    Json& booked = m_state->scribeBooked.try_emplace(staffId, Json::array()).first->second;
    // Ids go up with the number of meetings the person has: with two booked the new one is the
    // constant plus 3.
    const qint64 id = StandInWorkbench::kMeetingId + 1 + qint64(booked.size());
    // Put at the front, ahead of the meetings already in the list.
    booked.insert(booked.begin(), Json { { "id", id }, { "processStatus", 2 }, { "title", json::toStd(title) },
        { "createdDate", "2026-12-16T09:00:00Z" }, { "completedAt", nullptr }, { "audioDuration", 1800 },
        { "read", true }, { "ownerStaffId", staffId }, { "meetingTime", "2026-12-16 14:00:00" },
        { "meetingEndTime", "2026-12-16 14:30:00" }, { "location", "2F 样衣间" },
        { "speakerCount", qint64(participants.size()) }, { "participants", participants },
        // Its transcription never finishes on its own: the road watches it being polled.
        { "polls", std::numeric_limits<qint64>::max() } });
    return id;
}

int StandInServer::assistantTurns() const { return m_state->turns; }

QStringList StandInServer::issuedSecrets() const
{
    // Collects what was handed out so far together with the code and mobiles known from the start.
    // Used tickets and older sessions are included, as their maps keep them. The other two parts
    // are asked with the lock held, so their functions must not lock the state.
    std::lock_guard lock(m_state->mutex);
    QStringList out { QString::fromLatin1(kSignInCode), m_state->fixture.me.mobile };
    for (const StandInPerson& p : m_state->fixture.others)
        out.append(p.mobile);
    for (const auto& [session, staffId] : m_state->sessions)
        out.append(session);
    for (const auto& [token, issued] : m_state->tokens)
        out.append(token);
    for (const auto& [ticket, issued] : m_state->tickets)
        out.append(ticket);
    return out + m_garment->issuedSecrets() + m_agentHub->issuedSecrets();
}

// The Beacon hub: hello with a "beacon-hub" token first, then commands answered by results and
// the chat events of the staff member's subscription.
void StandInServer::onBeaconFrame(int connection, const QString& text)
{
    const auto frame = json::parseJsonText(text);
    // A frame needs an object as payload, even an empty one. Anything else closes the connection
    // with 1002, the WebSocket code for a protocol error.
    if (!frame || !frame->is_object() || !json::fieldOrNull(*frame, "payload").is_object()) {
        m_ws->close(1002, u"bad frame"_s, connection);
        return;
    }
    const QString kind = textOf(*frame, "kind");
    const Json& payload = (*frame)["payload"];
    // The first frame has to be a hello with a valid token. The agent hub may claim it first;
    // otherwise a "beacon-hub" token opens a link here, and whatever else arrives closes the
    // connection.
    if (m_state->beaconWaitingHello.contains(connection)) {
        // The agent-session hub shares the address: its tokens open a link of its own.
        if (kind == u"hello"_s && m_agentHub->openLink(connection, payload)) {
            m_state->beaconWaitingHello.erase(connection);
            return;
        }
        qint64 staffId = 0;
        if (kind == u"hello"_s) {
            std::lock_guard lock(m_state->mutex);
            const auto token = m_state->tokens.find(textOf(payload, "token"));
            if (token != m_state->tokens.end() && token->second.audience == u"beacon-hub"_s)
                staffId = token->second.staffId;
        }
        // Taken off the waiting list before the outcome is known, so a refused connection does not
        // get a second try.
        m_state->beaconWaitingHello.erase(connection);
        if (!staffId) {
            m_ws->close(1008, u"unauthorized"_s, connection);
            return;
        }
        m_state->beaconLinks[connection] = State::BeaconLink { staffId, {}, 0 };
        return;
    }
    // A heartbeat is not answered, and since it returns before the stall check it does not pile up
    // among the held frames.
    if (kind == u"heartbeat"_s)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        // The frame is kept whole and comes through here again on release, provided the link is
        // still open. The hello is handled above this point and is not held.
        if (m_state->holdsFrames(u"beacon"_s)) {
            m_state->heldFrames.append([this, connection, text] {
                if (m_state->beaconLinks.contains(connection))
                    onBeaconFrame(connection, text);
            });
            return;
        }
    }
    const QString corrId = textOf(*frame, "corr_id");
    State::BeaconLink& link = m_state->beaconLinks[connection];
    // Scoped to the person of the link, so a conversation id of somebody else is simply unknown to
    // the commands below.
    std::map<QString, State::Conversation>& conversations = m_state->conversations[link.staffId];
    // Answers a command under its own correlation id and repeats its kind as "op". "error_code" is
    // there for failures only.
    const auto result = [&](bool ok, Json data, const char* errorCode = nullptr) {
        Json out { { "op", json::toStd(kind) }, { "ok", ok }, { "data", std::move(data) } };
        if (errorCode)
            out["error_code"] = errorCode;
        sendBeacon(connection, u"command_result"_s, corrId, json::writeCompact(out));
    };
    if (kind == u"beacon_chat_events_sub"_s) {
        // The subscribe command's correlation id is remembered, because the chat events are sent
        // under it and not under the id of the send that caused them. A later subscription
        // replaces it.
        link.subscription = corrId;
        result(true, Json { { "lease_seconds", json::fieldOrNull(payload, "lease_seconds") } });
    } else if (kind == u"status_request"_s) {
        sendBeacon(connection, u"status_response"_s, corrId,
            json::writeCompact(Json { { "contracts", StandInArtifacts::contracts() } }));
    } else if (kind == u"beacon_chat_send"_s) {
        const QString conversationId = textOf(payload, "conversation_id");
        const QString question = textOf(payload, "text");
        const QString messageId = textOf(payload, "client_message_id");
        if (conversationId.isEmpty() || question.trimmed().isEmpty() || messageId.isEmpty()) {
            result(false, nullptr, "hub_payload_invalid");
            return;
        }
        // The acceptance goes out before the events of the turn, so the client can match the send
        // first and then receive the answer on its subscription.
        result(true, Json { { "accepted", true } });
        const QString turnId = turnIdOf(messageId);
        // The first message with a new id creates the conversation; there is no separate command
        // for that.
        m_state->runTurn(conversations[conversationId], turnId, question);
        // A question about attachments is answered with the hub's spreadsheet and document.
        const bool attach = question.contains(u"附件"_s);
        // Kept on the stored answer as well, so that loading the history later shows the same
        // attachments as the live event.
        conversations[conversationId].rows.last().artifacts = attach;
        // One about the weekly report is answered with a reference to its current version.
        const Json reportRef = !attach && question.contains(u"周报"_s) ? m_reports->answerRef(conversationId) : Json();
        // A question that asks for both gets the attachments, as the report is considered only
        // without them. Null means no reference.
        conversations[conversationId].rows.last().reportRef = reportRef;
        // The turn goes out in parts, each a frame of its own: the answer, the end, the title.
        QStringList events { u"message"_s, u"done"_s };
        if (json::fieldOrNull(payload, "generate_title") == true)
            events.append(u"title"_s);
        for (const QString& event : events) {
            // The form of "message" depends on the answer: a plain string normally, an object with
            // "content" when attachments or a report reference go with it. The "done" event has
            // empty data, and "title" carries the conversation's title.
            Json data = Json::object();
            const QString answer = conversations[conversationId].rows.last().content;
            if (event == u"message"_s && attach)
                data["message"] = Json { { "content", json::toStd(answer) }, { "artifacts", m_artifacts->descriptors() } };
            else if (event == u"message"_s && !reportRef.is_null())
                data["message"] = Json { { "content", json::toStd(answer) }, { "report_ref", reportRef } };
            else if (event == u"message"_s)
                data["message"] = json::toStd(answer);
            if (event == u"title"_s)
                data["title"] = json::toStd(conversations[conversationId].title);
            // Event ids come from one counter for the whole server, while the turn id is the same
            // in the two or three events of a turn.
            Json eventPayload { { "staff_id", json::toStd(QString::number(link.staffId)) },
                { "event_id", json::toStd(u"ev-%1"_s.arg(++m_state->nextEventId)) }, { "event", json::toStd(event) },
                { "conversation_id", json::toStd(conversationId) }, { "turn_id", json::toStd(turnId) },
                { "data", std::move(data) }, { "created_at", json::toStd(formatIsoUtc(clock().nowMicros())) } };
            sendBeacon(connection, u"beacon_chat_event"_s, link.subscription, json::writeCompact(eventPayload));
        }
        // Raised after the last event was sent, so a test that waits for the signal finds the turn
        // stored and its frames on their way.
        ++m_state->turns;
        Q_EMIT assistantTurnFinished();
    } else if (kind == u"beacon_chat_history"_s) {
        // An unknown conversation is no error here and gives an empty list, unlike the archive
        // command, which answers "not_found".
        const auto it = conversations.find(textOf(payload, "conversation_id"));
        Json rows = Json::array();
        if (it != conversations.end()) {
            for (const State::BeaconRow& row : it->second.rows) {
                rows.push_back(Json { { "id", row.id }, { "direction", json::toStd(row.direction) },
                    { "turnId", json::toStd(row.turnId) }, { "status", "sent" }, { "content", json::toStd(row.content) },
                    { "occurredAt", json::toStd(row.occurredAt) } });
                if (row.artifacts)
                    rows.back()["artifacts"] = m_artifacts->descriptors();
                if (!row.reportRef.is_null())
                    rows.back()["report_ref"] = row.reportRef;
            }
        }
        result(true, Json { { "messages", std::move(rows) } });
    } else if (kind == u"beacon_chat_conversation_list"_s) {
        // Lists one side at a time: the archived conversations on request, otherwise the open
        // ones.
        const bool archived = json::fieldOrNull(payload, "archived") == true;
        Json list = Json::array();
        for (const auto& [id, c] : conversations) {
            if (c.archived == archived)
                list.push_back(Json { { "conversationId", json::toStd(id) }, { "title", json::toStd(c.title) },
                    { "createdAt", json::toStd(c.createdAt) }, { "updatedAt", json::toStd(c.updatedAt) },
                    { "messageCount", qint64(c.rows.size()) } });
        }
        result(true, Json { { "conversations", std::move(list) } });
    } else if (kind == u"beacon_chat_conversation_archive_set"_s) {
        const QString id = textOf(payload, "conversation_id");
        const auto it = conversations.find(id);
        if (it == conversations.end()) {
            result(false, nullptr, "not_found");
            return;
        }
        // A call without the field counts as false and brings the conversation back from the
        // archive.
        it->second.archived = json::fieldOrNull(payload, "archived") == true;
        result(true, Json { { "conversation_id", json::toStd(id) }, { "archived", it->second.archived } });
    } else if (kind == u"beacon_artifact_resolve"_s) {
        // The part decides on success and error code itself; its answer is passed on under the
        // command's correlation id like the others.
        StandInArtifacts::Answer answer = m_artifacts->resolve(link.staffId, payload);
        result(answer.ok, std::move(answer.data), answer.errorCode);
    } else if (kind == u"beacon_plugin_query"_s || kind == u"beacon_plugin_command"_s) {
        StandInReports::Answer answer = m_reports->answer(link.staffId, kind, payload);
        result(answer.ok, std::move(answer.data), answer.errorCode);
    } else {
        // An unknown command gets a failure instead of silence, so the client does not wait for an
        // answer that will not come.
        result(false, nullptr, "unsupported");
    }
}

void StandInServer::sendBeacon(int connection, const QString& kind, const QString& corrId, QByteArray payloadJson)
{
    // The connection must have an open link, as the lookup would otherwise create an empty one for
    // staff id 0. The sequence is counted by link and starts at 1.
    State::BeaconLink& link = m_state->beaconLinks[connection];
    Json frame = Json::object();
    frame["kind"] = json::toStd(kind);
    frame["corr_id"] = json::toStd(corrId);
    frame["seq"] = ++link.seq;
    frame["ts"] = nowSeconds();
    frame["routing_key"] = json::toStd(u"compass:staff:"_s + QString::number(link.staffId));
    if (kind == u"beacon_chat_event"_s) {
        frame["node_id"] = "stand-in";
        frame["epoch"] = 1;
    }
    // The payload arrives as text and is parsed back without a check, so callers must pass valid
    // JSON; those here write it with writeCompact().
    frame["payload"] = *json::parseJson(payloadJson);
    m_ws->sendText(QString::fromUtf8(json::writeCompact(frame)), connection);
}

} // namespace pelican::test
