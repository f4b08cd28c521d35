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
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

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

/// What the hub derives a turn id from: the client's message id with ":" made "_", cut to 40.
QString turnIdOf(const QString& clientMessageId)
{
    QString id = clientMessageId;
    id.replace(u':', u'_');
    return u"turn_compass_"_s + id.left(40);
}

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
    const QUrlQuery query(QString::fromLatin1(request.query));
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

std::optional<Json> jsonBody(const FakeHttpRecord& request)
{
    auto body = json::parseJson(request.body);
    if (!body || !body->is_object())
        return std::nullopt;
    return body;
}

QString textOf(const Json& object, const char* key)
{
    const Json& value = json::fieldOrNull(object, key);
    return value.is_string() ? json::stringText(value) : QString();
}

/// The scopes the identity service grants an audience (compass is off for everyone here).
std::optional<QString> scopesOf(const QString& audience)
{
    if (audience == u"room-service"_s)
        return u"im.read im.write agent.discover agent.room.manage"_s;
    if (audience == u"beacon-hub"_s)
        return u"beacon.chat.read beacon.chat.write beacon.chat.events"_s;
    if (audience == u"obn-workflow"_s)
        return u"workflow.use"_s;
    return std::nullopt;
}

Json meJson(const StandInPerson& person)
{
    return Json { { "principal",
                      Json { { "sub", json::toStd(person.principal()) }, { "principal_type", "staff" },
                          { "staff_id", person.staffId }, { "name", json::toStd(person.name) },
                          { "dep_name", json::toStd(person.depName) } } },
        { "roles", Json::array({ "staff" }) }, { "capabilities", Json { { "im", true }, { "compass", false } } } };
}

qint64 nowSeconds() { return clock().nowMicros() / 1000000; }

/// The time the HTTP threads answer with: the ambient clock belongs to the server's own thread.
constexpr auto kServerTime = "2026-12-16T09:00:00Z";

} // namespace

struct StandInServer::State {
    struct Token {
        QString audience;
        qint64 staffId = 0;
    };
    struct Ticket {
        QString roomId;
        qint64 staffId = 0;
        bool used = false;
    };
    struct BeaconRow {
        qint64 id = 0;
        QString direction;
        QString turnId;
        QString content;
        QString occurredAt;
        /// The answer carries the hub's artifacts.
        bool artifacts = false;
    };
    struct Conversation {
        QString title;
        QString createdAt;
        QString updatedAt;
        bool archived = false;
        QList<BeaconRow> rows;
    };
    struct Reaction {
        QString kind;
        QString content;
        qint64 staffId = 0;
    };
    struct BeaconLink {
        qint64 staffId = 0;
        QString subscription;
        qint64 seq = 0;
    };

    mutable std::mutex mutex;
    StandInFixture fixture;
    std::map<QString, qint64> sessions;
    std::map<QString, Token> tokens;
    std::map<QString, Ticket> tickets;
    qint64 nextMsgId = 0;
    /// By room: one revision for all its messages' reactions.
    std::map<QString, qint64> reactionRevisions;
    std::map<std::pair<QString, qint64>, QList<Reaction>> reactions;
    bool stalled = false;
    std::set<QString> dropNext;
    /// The document service's files by document id, and the GETs of each.
    std::map<QString, QByteArray> documents;
    std::map<QString, int> documentDownloads;
    std::map<QString, QByteArray> documentMimes;
    qint64 nextDocument = 0;
    /// By message id: the details of bundles; the sticker favourites' entries.
    QMap<qint64, QByteArray> bundles;
    Json stickerEntries = Json::array();
    /// By staff id: the conversation groups ("/conversation.group.get") and their revision.
    std::map<qint64, Json> conversationGroups;
    /// By room: the announcement's revision and the announcement (null: none).
    std::map<QString, std::pair<qint64, Json>> announcements;
    SendFault sendFault = SendFault::None;
    QList<std::function<void()>> heldFrames;
    std::map<QString, Fault> faults;

    Fault faultOf(const QString& server) const
    {
        const auto it = faults.find(server);
        return it == faults.end() ? Fault::None : it->second;
    }
    /// Whether frames of `server`'s sockets wait: a stall of all or of that one.
    bool holdsFrames(const QString& server) const { return stalled || faultOf(server) == Fault::Stall; }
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
    std::map<int, RoomSocket> roomSockets;
    std::map<int, BeaconLink> beaconLinks;
    std::set<int> beaconWaitingHello;
    /// By staff id, as the hub keeps them: each person lists, reads and archives their own only.
    std::map<qint64, std::map<QString, Conversation>> conversations;
    qint64 nextRowId = 0;
    qint64 nextEventId = 0;
    int turns = 0;

    void runTurn(Conversation& c, const QString& turnId, const QString& question)
    {
        const QString now = formatIsoUtc(clock().nowMicros());
        if (c.createdAt.isEmpty()) {
            c.createdAt = now;
            c.title = question.simplified().left(12);
        }
        c.updatedAt = now;
        c.rows.append({ ++nextRowId, u"inbound"_s, turnId, question, now });
        c.rows.append({ ++nextRowId, u"outbound"_s, turnId, kAnswer, now });
    }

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
        const QByteArray header = request.header("Authorization");
        if (!header.startsWith("Bearer "))
            return 0;
        const auto it = tokens.find(QString::fromLatin1(header.mid(7)));
        return it != tokens.end() && it->second.audience == audience ? it->second.staffId : 0;
    }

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
        if (!m.extraJson.isEmpty() && !m.recalled) {
            if (const auto extra = json::parseJson(m.extraJson); extra && extra->is_object())
                out.update(*extra);
        }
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
        QList<Reaction>& list = reactions[{ roomId, msgId }];
        const auto same = [&](const Reaction& r) { return r.staffId == staffId && r.kind == kind && r.content == content; };
        const bool there = std::any_of(list.begin(), list.end(), same);
        if (there == present)
            return {};
        if (present)
            list.append({ kind, content, staffId });
        else
            list.removeIf(same);
        const qint64 revision = ++reactionRevisions[roomId];
        return QString::fromUtf8(json::writeCompact(Json { { "type", "message-reactions-update" },
            { "room_id", json::toStd(roomId) }, { "revision", revision } }));
    }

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
        Json brief { { "room_id", json::toStd(r.roomId) }, { "last_seq", r.lastSeq() },
            { "unread_message_count", r.unreadFor(fixture.me.principal()) },
            { "preview", r.messages.isEmpty() ? "" : json::toStd(r.messages.last().text) } };
        return QString::fromUtf8(json::writeCompact(Json { { "type", "brief-update" }, { "brief", std::move(brief) } }));
    }

    Json roomJson(const StandInRoom& r, qint64 viewer) const
    {
        Json out = Json::object();
        out["room_id"] = json::toStd(r.roomId);
        out["title"] = json::toStd(r.title);
        out["room_type"] = json::toStd(r.roomType);
        out["scene"] = "chat";
        out["phase"] = "active";
        if (r.roomType == u"direct"_s) {
            for (qint64 member : r.members) {
                if (member != viewer)
                    out["direct_peer_principal"] = json::toStd(u"staff:"_s + QString::number(member));
            }
        } else {
            out["group_role"] = r.members.value(0) == viewer ? "owner" : "member";
        }
        out["last_seq"] = r.lastSeq();
        out["unread_message_count"] = r.unreadFor(u"staff:"_s + QString::number(viewer));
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

StandInServer::StandInServer()
    : StandInServer(Options {})
{
}

StandInServer::StandInServer(Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>())
    , m_http(std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::Http))
    , m_ws(std::make_unique<FakeWsServer>())
{
    m_state->fixture = std::move(options.fixture);
    for (const StandInRoom& r : m_state->fixture.rooms) {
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
    m_front = new StandInFront(certificate.certificatePem, certificate.privateKeyPem, m_http->port(), *m_ws, options.port, this);
    connect(m_ws.get(), &FakeWsServer::connectionOpened, this, &StandInServer::onSocketOpened);
    connect(m_ws.get(), &FakeWsServer::textReceived, this, &StandInServer::onSocketText);
    connect(m_ws.get(), &FakeWsServer::connectionClosed, this, &StandInServer::onSocketClosed);
    installRoutes();
    m_agentHub->setEnabled(options.agentHub);
    if (samples) {
        addSamples(documentBase.isEmpty() ? origin() + u"/doc/"_s : documentBase);
        // The report service's card, as its share leaves it in the room.
        m_reports->shareInto(QString::fromLatin1(StandInSamples::kRoomId));
    }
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

QString StandInServer::assistantAnswer() { return kAnswer; }

FakeHttpServer& StandInServer::http() { return *m_http; }

FakeWsServer& StandInServer::ws() { return *m_ws; }

StandInGarment& StandInServer::garment() { return *m_garment; }

StandInRoomAgents& StandInServer::roomAgents() { return *m_roomAgents; }
StandInReports& StandInServer::reports() { return *m_reports; }
StandInArtifacts& StandInServer::artifacts() { return *m_artifacts; }
StandInWorkbench& StandInServer::workbench() { return *m_workbench; }

StandInAgentHub& StandInServer::agentHub() { return *m_agentHub; }

void StandInServer::installRoutes()
{
    State* s = m_state.get();
    // Every answer passes here: a stall holds it before its head, a server's fault replaces it.
    const auto answer = [s](std::function<FakeHttpReply(const FakeHttpRecord&)> make) {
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
            if (fault == Fault::ServerError)
                return FakeHttpReply::text(503, "<html><head><title>503 Service Temporarily Unavailable</title></head></html>",
                    "text/html");
            FakeHttpReply reply = make(request);
            std::lock_guard lock(s->mutex);
            if (s->dropNext.erase(request.path) > 0 || fault == Fault::Drop)
                reply = FakeHttpReply::broken(reply.body);
            if (s->stalled || fault == Fault::Stall)
                reply.holdBeforeAnswer = true;
            return reply;
        };
    };
    m_answer = answer;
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

    m_http->respond("POST", u"/auth/send-captcha"_s, answer([s](const FakeHttpRecord& request) {
        const auto body = jsonBody(request);
        std::lock_guard lock(s->mutex);
        if (!body || !s->personByMobile(textOf(*body, "mobile")))
            return jsonReply(401, Json::object());
        return jsonReply(200, Json { { "sent", true } });
    }));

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

    m_http->respond("POST", u"/vantor/api.do"_s, answer([s, agents](const FakeHttpRecord& request) {
        const auto [action, params] = readGatewayForm(request);
        if (!params)
            return gatewayReply(40000, nullptr);
        std::lock_guard lock(s->mutex);
        const auto session = s->sessions.find(textOf(*params, "app_session"));
        const StandInPerson* person = session != s->sessions.end() ? s->person(session->second) : nullptr;
        if (!person)
            return gatewayReply(46101, nullptr);
        if (action == u"obn-vantor-auth-me"_s) {
            Json me = meJson(*person);
            agents->addToMe(me, person->staffId);
            return gatewayReply(0, std::move(me));
        }
        if (action == u"obn-vantor-auth-tokenExchange"_s) {
            const QString audience = textOf(*params, "audience");
            const auto scope = agents->scopesOf(audience) ? agents->scopesOf(audience) : scopesOf(audience);
            if (!scope)
                return gatewayReply(40300, nullptr);
            const QString token = randomToken("st-");
            s->tokens[token] = { audience, person->staffId };
            return gatewayReply(0,
                Json { { "access_token", json::toStd(token) }, { "audience", json::toStd(audience) },
                    { "scope", json::toStd(*scope) }, { "expires_in", kTokenSeconds } });
        }
        if (auto reply = StandInDirectory::gatewayAction(action, *params, s->fixture))
            return *reply;
        if (auto reply = StandInWorkbench::gatewayAction(action, *params))
            return *reply;
        return gatewayReply(40400, nullptr);
    }));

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
            } });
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
            [this] { return formatIsoUtc(clock().nowMicros()); } });
    m_artifacts = std::make_unique<StandInArtifacts>(*m_http,
        StandInArtifacts::Access { [answer](FakeHttpServer::Responder make) { return answer(std::move(make)); },
            [s](qint64 staffId, const QString& conversationId) {
                return s->conversations[staffId].contains(conversationId);
            },
            [this] { return origin(); }, [] { return clock().nowMicros() / 1000000; } });

    // The IM calls: a "room-service" bearer token, then the call on the state under its lock,
    // with the room of the request when the viewer is a member of it.
    struct ImCall {
        State& s;
        qint64 viewer;
        const FakeHttpRecord& request;
        std::optional<Json> body;
    };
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
                const QString roomId = request.method == "GET" || !c.body
                    ? queryValue(request, QString::fromLatin1(roomFrom)).value_or(QString())
                    : textOf(*c.body, roomFrom);
                StandInRoom* r = s->room(roomId);
                if (!r || !r->members.contains(c.viewer))
                    return imError(403, "NOT_MEMBER", "not a member");
                return call(c, r);
            }));
    };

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
        for (qsizetype i = std::max<qsizetype>(0, older.size() - limit); i < older.size(); ++i)
            messages.push_back(c.s.messageJson(*r, *older[i]));
        return jsonReply(200, Json { { "messages", std::move(messages) }, { "has_more", older.size() > limit } });
    });

    im("GET", u"/member.list"_s, "room_id", [this](ImCall& c, StandInRoom* r) {
        Json members = Json::array();
        for (qint64 id : r->members) {
            const StandInPerson* p = c.s.person(id);
            members.push_back(Json { { "principal", json::toStd(u"staff:"_s + QString::number(id)) }, { "role", "team" },
                { "status", 0 }, { "membership_epoch", 1 }, { "display_name_snapshot", json::toStd(p ? p->name : QString()) } });
        }
        for (Json& agent : m_roomAgents->memberEntries(r->roomId))
            members.push_back(std::move(agent));
        return jsonReply(200, members);
    });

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
        const qint64 seq = json::integerLiteral(json::fieldOrNull(*c.body, "seq")).value_or(-1);
        if (seq < 0 || seq > r->lastSeq())
            return imError(400, "INVALID_READ_CURSOR", "invalid read cursor");
        r->lastReadSeq = std::max(r->lastReadSeq, seq);
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) }, { "last_read_seq", r->lastReadSeq },
            { "unread_message_count", r->unreadFor(c.s.fixture.me.principal()) } });
    });

    im("POST", u"/message.recall"_s, "room_id", [this](ImCall& c, StandInRoom* r) {
        const qint64 id = json::integerLiteral(json::fieldOrNull(*c.body, "message_id")).value_or(0);
        StandInMessage* target = const_cast<StandInMessage*>(c.s.message(*r, id));
        if (!target)
            return imError(404, "NOT_FOUND", "no such message");
        if (target->senderPrincipal != u"staff:"_s + QString::number(c.viewer))
            return imError(409, "message_not_recallable", "only the sender may recall");
        const bool replayed = target->recalled;
        target->recalled = true;
        broadcastLater(r->roomId, c.s.messageFrame(*r, *target));
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) }, { "message_id", target->msgId },
            { "room_seq", target->roomSeq }, { "recalled", true }, { "replayed", replayed }, { "system_room_seq", 0 },
            { "message", c.s.messageJson(*r, *target) } });
    });

    im("POST", u"/message.reaction.list"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        Json messages = Json::array();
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
        const bool present = json::fieldOrNull(*c.body, "present") != false;
        if (const QString frame = c.s.react(r->roomId, msgId, c.viewer, kind, content, present); !frame.isEmpty())
            broadcastLater(r->roomId, frame);
        Json out = c.s.reactionSnapshot(r->roomId, msgId);
        out["room_id"] = json::toStd(r->roomId);
        return jsonReply(200, out);
    });

    // A person's one-to-one room, made on the first call.
    im("POST", u"/direct.ensure"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const QString target = c.body ? textOf(*c.body, "target") : QString();
        const StandInPerson* peer = c.s.fixture.personByPrincipal(target);
        if (!peer || peer->staffId == c.viewer)
            return imError(400, "INVALID_TARGET", "invalid target");
        for (const StandInRoom& r : c.s.fixture.rooms) {
            if (r.roomType == u"direct"_s && r.members.contains(c.viewer) && r.members.contains(peer->staffId))
                return jsonReply(200, Json { { "room_id", json::toStd(r.roomId) }, { "created", false } });
        }
        StandInRoom r { u"r-direct-%1-%2"_s.arg(c.viewer).arg(peer->staffId), peer->name, u"direct"_s,
            { c.viewer, peer->staffId }, {}, 0, false, false, {} };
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
        const QString roomId = u"r-group-"_s + QString::number(qHash(requestId) % 1000000);
        if (!c.s.room(roomId)) {
            QList<qint64> members { c.viewer };
            QStringList names;
            for (const Json& m : json::fieldOrNull(*c.body, "members")) {
                const StandInPerson* p = m.is_string() ? c.s.fixture.personByPrincipal(json::stringText(m)) : nullptr;
                if (!p)
                    return imError(400, "INVALID_MEMBER", "unknown member");
                if (!members.contains(p->staffId)) {
                    members.append(p->staffId);
                    names.append(p->name);
                }
            }
            if (members.size() < 2)
                return imError(400, "BAD_REQUEST", "members required");
            QString title = textOf(*c.body, "title").trimmed();
            if (title.isEmpty())
                title = names.join(u'、');
            c.s.fixture.rooms.append({ roomId, title, u"group"_s, members, {}, 0, false, false, {} });
        }
        return jsonReply(200, Json { { "room_id", json::toStd(roomId) }, { "phase", "active" },
            { "created_at", kServerTime } });
    });

    im("GET", u"/profile.get"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const StandInPerson* p = c.s.person(c.viewer);
        return jsonReply(200, Json { { "principal", json::toStd(u"staff:"_s + QString::number(c.viewer)) },
            { "avatar_url", nullptr },
            { "signature", json::toStd(p ? p->depName + u" · 面料与订货"_s : QString()) } });
    });

    im("POST", u"/sticker.favorite.list"_s, nullptr,
        [](ImCall& c, StandInRoom*) { return jsonReply(200, Json { { "entries", c.s.stickerEntries } }); });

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
        if (json::fieldOrNull(*c.body, "expected_revision") != groups["revision"])
            return imError(409, "REVISION_CONFLICT", "revision conflict");
        if (const Json& upsert = json::fieldOrNull(*c.body, "upsert"); upsert.is_object()) {
            const QString id = textOf(upsert, "id");
            const QString name = textOf(upsert, "name");
            if (id.isEmpty() || name.trimmed().isEmpty())
                return imError(400, "BAD_REQUEST", "invalid group");
            Json& list = groups["groups"];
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
        groups["revision"] = groups["revision"].get<qint64>() + 1;
        return jsonReply(200, groups);
    });

    im("POST", u"/group.announcement.get"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const bool group = r->roomType == u"group"_s;
        const auto it = c.s.announcements.find(r->roomId);
        const bool owner = group && r->members.value(0) == c.viewer;
        return jsonReply(200, Json { { "room_id", json::toStd(r->roomId) }, { "available", group },
            { "can_manage", owner }, { "revision", it == c.s.announcements.end() ? 0 : it->second.first },
            { "announcement", it == c.s.announcements.end() ? Json(nullptr) : it->second.second } });
    });

    im("GET", u"/message.forward.bundle.detail"_s, nullptr, [](ImCall& c, StandInRoom*) {
        const qint64 id = queryValue(c.request, u"message_id"_s).value_or(QString()).toLongLong();
        for (const StandInRoom& r : c.s.fixture.rooms) {
            if (!c.s.message(r, id))
                continue;
            if (!r.members.contains(c.viewer))
                return imError(403, "NOT_MEMBER", "not a member");
            if (!c.s.bundles.contains(id))
                break;
            return FakeHttpReply::json(200, c.s.bundles.value(id));
        }
        return imError(404, "NOT_FOUND", "no such bundle");
    });

    installDocumentRoutes();
    installUpdateRoutes();

    im("POST", u"/ws.ticket"_s, "room_id", [](ImCall& c, StandInRoom* r) {
        const QString ticket = randomToken("wt-");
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
        ++s->documentDownloads[id];
        const auto mime = s->documentMimes.find(id);
        return FakeHttpReply::text(200, it->second, mime == s->documentMimes.end() ? "image/png" : mime->second);
    }));
}

void StandInServer::addSamples(const QString& documentBase)
{
    std::lock_guard lock(m_state->mutex);
    StandInSamples samples = StandInSamples::make(m_state->fixture, documentBase, m_state->nextMsgId);
    for (const StandInDocument& d : std::as_const(samples.documents)) {
        m_state->documents[d.docId] = d.bytes;
        m_state->documentMimes[d.docId] = d.mime;
    }
    m_state->bundles = samples.bundles;
    m_state->stickerEntries.push_back(samples.stickerEntry);
    const StandInPerson& me = m_state->fixture.me;
    m_state->announcements[samples.room.roomId] = { 1,
        Json { { "content", "订货会定在下周三上午九点，请各组周二前交齐样衣清单。" },
            { "publisher_principal", json::toStd(me.principal()) }, { "publisher_display", json::toStd(me.name) },
            { "published_at", "2026-12-16T08:00:00.000Z" } } };
    // The person's own groups: the order room under "订货会".
    m_state->conversationGroups[me.staffId] = Json { { "revision", 1 },
        { "groups", Json::array({ Json { { "id", "cg-order" }, { "name", "订货会" }, { "order", 0 } } }) },
        { "assignments", Json { { json::toStd(samples.room.roomId), Json::array({ "cg-order" }) } } } };
    m_state->fixture.rooms.append(std::move(samples.room));
}

QByteArray StandInServer::installerBytes()
{
    // An installer's shape: the executable's mark, then a body of its own.
    QByteArray bytes("MZ");
    for (int i = 0; bytes.size() < 64 * 1024; ++i)
        bytes.append(char('a' + i % 26));
    return bytes;
}

void StandInServer::installUpdateRoutes()
{
    const QString base = origin();
    const QByteArray installer = installerBytes();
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
    m_http->respond("GET", u"/crm/pelican/windows/pelican-setup-60.exe"_s, m_answer([installer](const FakeHttpRecord&) {
        return FakeHttpReply::text(200, installer, "application/octet-stream");
    }));
}

QString StandInServer::servePicture(const QByteArray& bytes, const QString& base)
{
    std::lock_guard lock(m_state->mutex);
    const QString id = u"doc-%1"_s.arg(++m_state->nextDocument);
    m_state->documents[id] = bytes;
    return base + u"file?id="_s + id;
}

QByteArray StandInServer::document(const QString& docId) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->documents.find(docId);
    return it == m_state->documents.end() ? QByteArray() : it->second;
}

int StandInServer::documentDownloads(const QString& docId) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->documentDownloads.find(docId);
    return it == m_state->documentDownloads.end() ? 0 : it->second;
}

void StandInServer::onSocketOpened(int connection)
{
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
    const QString ticket = query.queryItemValue(u"ticket"_s, QUrl::FullyDecoded);
    const qint64 resumeFrom = query.queryItemValue(u"resume_from_seq"_s).toLongLong();
    QStringList replay;
    QString roomId;
    qint64 staffId = 0;
    {
        std::lock_guard lock(m_state->mutex);
        // A ticket opens one connection.
        const auto it = m_state->tickets.find(ticket);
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
    m_state->roomSockets[connection] = { roomId, staffId };
    for (const QString& frame : replay)
        m_ws->sendText(frame, connection);
    Q_EMIT roomSocketOpened(roomId);
}

void StandInServer::onSocketClosed(int connection)
{
    m_state->roomSockets.erase(connection);
    m_state->beaconLinks.erase(connection);
    m_state->beaconWaitingHello.erase(connection);
    m_agentHub->onClosed(connection);
}

void StandInServer::onSocketText(int connection, const QString& text)
{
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
    if (m_agentHub->holds(connection))
        m_agentHub->onFrame(connection, text);
    else if (m_state->beaconLinks.contains(connection) || m_state->beaconWaitingHello.contains(connection))
        onBeaconFrame(connection, text);
}

void StandInServer::onRoomFrame(int connection, const QString& roomId, qint64 staffId, const QString& text)
{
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
        r->lastReadSeq = std::clamp(upTo, r->lastReadSeq, r->lastSeq());
        return;
    }
    if (type != u"send"_s)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->holdsFrames(u"im"_s)) {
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
            if (!corrId.isEmpty() && m.corrId == corrId && m.senderPrincipal == me) {
                m_ws->sendText(m_state->messageFrame(*r, m), connection);
                return;
            }
        }
        StandInMessage m;
        m.roomSeq = r->lastSeq() + 1;
        m.msgId = ++m_state->nextMsgId;
        m.senderPrincipal = me;
        m.text = textOf(*frame, "text");
        if (const QString type = textOf(*frame, "msg_type"); !type.isEmpty())
            m.msgType = type;
        m.corrId = corrId;
        m.createdAt = formatIsoUtc(clock().nowMicros());
        for (const Json& mention : json::fieldOrNull(*frame, "mentions")) {
            if (mention.is_object())
                m.mentions.append({ textOf(mention, "kind"), textOf(mention, "id"), textOf(mention, "display") });
        }
        r->messages.append(m);
        stored = m;
        // Read marks are kept for the fixture's own person only.
        if (staffId == m_state->fixture.me.staffId)
            r->lastReadSeq = m.roomSeq;
        fanOut = m_state->messageFrame(*r, m);
        brief = m_state->briefFrame(*r);
        dropAfter = fault == SendFault::DropAfterStore;
    }
    if (dropAfter) {
        m_ws->drop(connection);
        return;
    }
    broadcast(roomId, fanOut);
    broadcast(roomId, brief);
    m_roomAgents->onMessage(roomId, stored);
}

void StandInServer::broadcastLater(const QString& roomId, const QString& frame)
{
    QMetaObject::invokeMethod(this, [this, roomId, frame] { broadcast(roomId, frame); }, Qt::QueuedConnection);
}

void StandInServer::broadcast(const QString& roomId, const QString& frame)
{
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
    post(roomId, std::move(m), [staffId](const StandInRoom& r) { return r.members.contains(staffId); });
}

qint64 StandInServer::postBundleFromPeer(const QString& roomId, qint64 staffId, const QString& title,
    const QByteArray& previewJson, const QByteArray& detailJson)
{
    StandInMessage m;
    m.senderPrincipal = u"staff:"_s + QString::number(staffId);
    m.text = title;
    m.msgType = u"forward_bundle"_s;
    m.extraJson = "{\"bundle_preview\":" + previewJson + "}";
    const qint64 id = post(roomId, std::move(m), [staffId](const StandInRoom& r) { return r.members.contains(staffId); });
    if (id) {
        std::lock_guard lock(m_state->mutex);
        m_state->bundles.insert(id, detailJson);
    }
    return id;
}

void StandInServer::postFromAgent(const QString& roomId, const QString& agentId, const Json& envelope)
{
    const QList<StandInRoomAgent> agents = m_roomAgents->members(roomId);
    if (std::none_of(agents.begin(), agents.end(), [&](const StandInRoomAgent& a) { return a.agentId == agentId; }))
        return;
    StandInMessage m;
    m.senderPrincipal = u"agent:"_s + agentId;
    m.text = QString::fromUtf8(json::writeCompact(envelope));
    m.msgType = u"agent"_s;
    post(roomId, std::move(m), [](const StandInRoom&) { return true; });
}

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
    m_state->sendFault = fault;
}

void StandInServer::setStalled(bool stalled)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stalled = stalled;
    }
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
        held = std::exchange(m_state->heldFrames, {});
    }
    m_http->release(m_http->waiting());
    for (const auto& frame : held)
        frame();
}

QStringList StandInServer::serverNames()
{
    return { u"hub"_s, u"identity"_s, u"usercenter"_s, u"im"_s, u"beacon"_s, u"doc"_s, u"vod"_s, u"workbench"_s,
        u"scribe"_s, u"speech"_s, u"sable"_s, u"birch"_s, u"update"_s };
}

QString StandInServer::serverOfPath(const QString& path)
{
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
    for (const auto& [connection, socket] : m_state->roomSockets)
        n += socket.roomId == roomId;
    return n;
}

int StandInServer::assistantTurns() const { return m_state->turns; }

QStringList StandInServer::issuedSecrets() const
{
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
    if (!frame || !frame->is_object() || !json::fieldOrNull(*frame, "payload").is_object()) {
        m_ws->close(1002, u"bad frame"_s, connection);
        return;
    }
    const QString kind = textOf(*frame, "kind");
    const Json& payload = (*frame)["payload"];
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
        m_state->beaconWaitingHello.erase(connection);
        if (!staffId) {
            m_ws->close(1008, u"unauthorized"_s, connection);
            return;
        }
        m_state->beaconLinks[connection] = State::BeaconLink { staffId, {}, 0 };
        return;
    }
    if (kind == u"heartbeat"_s)
        return;
    {
        std::lock_guard lock(m_state->mutex);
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
    std::map<QString, State::Conversation>& conversations = m_state->conversations[link.staffId];
    const auto result = [&](bool ok, Json data, const char* errorCode = nullptr) {
        Json out { { "op", json::toStd(kind) }, { "ok", ok }, { "data", std::move(data) } };
        if (errorCode)
            out["error_code"] = errorCode;
        sendBeacon(connection, u"command_result"_s, corrId, json::writeCompact(out));
    };
    if (kind == u"beacon_chat_events_sub"_s) {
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
        result(true, Json { { "accepted", true } });
        const QString turnId = turnIdOf(messageId);
        m_state->runTurn(conversations[conversationId], turnId, question);
        // A question about attachments is answered with the hub's spreadsheet and document.
        const bool attach = question.contains(u"附件"_s);
        conversations[conversationId].rows.last().artifacts = attach;
        // The turn goes out in parts, each a frame of its own: the answer, the end, the title.
        QStringList events { u"message"_s, u"done"_s };
        if (json::fieldOrNull(payload, "generate_title") == true)
            events.append(u"title"_s);
        for (const QString& event : events) {
            Json data = Json::object();
            if (event == u"message"_s && attach)
                data["message"] = Json { { "content", json::toStd(kAnswer) }, { "artifacts", m_artifacts->descriptors() } };
            else if (event == u"message"_s)
                data["message"] = json::toStd(kAnswer);
            if (event == u"title"_s)
                data["title"] = json::toStd(conversations[conversationId].title);
            Json eventPayload { { "staff_id", json::toStd(QString::number(link.staffId)) },
                { "event_id", json::toStd(u"ev-%1"_s.arg(++m_state->nextEventId)) }, { "event", json::toStd(event) },
                { "conversation_id", json::toStd(conversationId) }, { "turn_id", json::toStd(turnId) },
                { "data", std::move(data) }, { "created_at", json::toStd(formatIsoUtc(clock().nowMicros())) } };
            sendBeacon(connection, u"beacon_chat_event"_s, link.subscription, json::writeCompact(eventPayload));
        }
        ++m_state->turns;
        Q_EMIT assistantTurnFinished();
    } else if (kind == u"beacon_chat_history"_s) {
        const auto it = conversations.find(textOf(payload, "conversation_id"));
        Json rows = Json::array();
        if (it != conversations.end()) {
            for (const State::BeaconRow& row : it->second.rows) {
                rows.push_back(Json { { "id", row.id }, { "direction", json::toStd(row.direction) },
                    { "turnId", json::toStd(row.turnId) }, { "status", "sent" }, { "content", json::toStd(row.content) },
                    { "occurredAt", json::toStd(row.occurredAt) } });
                if (row.artifacts)
                    rows.back()["artifacts"] = m_artifacts->descriptors();
            }
        }
        result(true, Json { { "messages", std::move(rows) } });
    } else if (kind == u"beacon_chat_conversation_list"_s) {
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
        it->second.archived = json::fieldOrNull(payload, "archived") == true;
        result(true, Json { { "conversation_id", json::toStd(id) }, { "archived", it->second.archived } });
    } else if (kind == u"beacon_artifact_resolve"_s) {
        StandInArtifacts::Answer answer = m_artifacts->resolve(link.staffId, payload);
        result(answer.ok, std::move(answer.data), answer.errorCode);
    } else if (kind == u"beacon_plugin_query"_s || kind == u"beacon_plugin_command"_s) {
        StandInReports::Answer answer = m_reports->answer(link.staffId, kind, payload);
        result(answer.ok, std::move(answer.data), answer.errorCode);
    } else {
        result(false, nullptr, "unsupported");
    }
}

void StandInServer::sendBeacon(int connection, const QString& kind, const QString& corrId, QByteArray payloadJson)
{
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
    frame["payload"] = *json::parseJson(payloadJson);
    m_ws->sendText(QString::fromUtf8(json::writeCompact(frame)), connection);
}

} // namespace pelican::test
