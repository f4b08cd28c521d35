/*
 * Answers, in memory, the form posts of a user centre and the HTTP calls of two chat assistants,
 * all from one shared `State`. The constructor registers the handlers, and each works on that
 * state under its mutex. A code login creates a session, a switch ties it to an account set, and
 * only then do the assistant handlers accept it, each for its own product type. Each question
 * taken goes with its answer into a history kept by assistant and account set, which the
 * conversation handlers read back. A new conversation also registers addresses of its own while
 * the server is running.
 */
#include "stand_in/stand_in_garment.h"

#include "core/json_write.h"
#include "stand_in/stand_in_form.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// Login compares the posted `saasId` with this as text, and sessions and account sets carry it as
// a number in the answers.
constexpr qint64 kSaasId = 29;

/// A refusal as the user centre words it: a code, a message id or a message the client reads.
FakeHttpReply refusal(int code, const char* msgId, const QString& msg)
{
    // `msgId` is left out when there is none, rather than sent as null.
    Json out { { "code", code }, { "success", false }, { "data", nullptr }, { "msg", json::toStd(msg) } };
    if (msgId)
        out["msgId"] = msgId;
    // The HTTP status is 200 even for a refusal: only `code` and `success` in the body tell the
    // client that the call failed.
    return FakeHttpReply::json(200, json::writeCompact(out));
}

FakeHttpReply sessionRefused() { return refusal(401, "gateway_sessionid_illegal", u"会话已失效，请重新登录"_s); }

QString text(const Json& object, const char* key)
{
    // A value that is not a string reads as empty. Ids must therefore be posted as strings: a
    // `saasId` sent as the number 29 would not match "29".
    const Json& value = json::fieldOrNull(object, key);
    return value.is_string() ? json::stringText(value) : QString();
}

Json page(Json rows)
{
    // Counted first, because the braces below are evaluated in order and `rows` has been moved
    // from by the time `count` is set. Both counts are the same, as everything fits one page.
    const qint64 n = qint64(rows.size());
    return Json { { "rows", std::move(rows) }, { "count", n }, { "total", n } };
}

} // namespace

StandInGarmentFixture StandInGarmentFixture::standard(QString mobile, QString displayName)
{
    // Account set ids must differ across all enterprises, since `State::tenant` looks them up by
    // id alone and takes the first match.
    StandInGarmentFixture f;
    f.mobile = std::move(mobile);
    f.displayName = std::move(displayName);
    f.guid = 52001;
    StandInGarmentEnterprise sable { u"E2001"_s, u"杭州四季青服饰"_s, u"https://e2001.orbel.example/sable/"_s, true, {},
        { { 71, 2, 31, u"批发一部"_s, u"cid-e2001-71"_s }, { 72, 2, 32, u"批发二部"_s, u"cid-e2001-72"_s } }, {} };
    StandInGarmentEnterprise birch { u"E3001"_s, u"广州十三行女装"_s, u"https://erp.orbel.example:8443/sable/"_s, true, {},
        { { 81, 8, 41, u"十三行门店总部"_s, u"cid-e3001-81"_s } },
        { { 41, 4101, u"天河店"_s, u"华南一部"_s }, { 41, 4102, u"越秀店"_s, u"华南一部"_s },
            { 41, 4101, u"天河店"_s, u"华南一部"_s } } };
    // Its account set 91 is still listed to the person, but a switch into it is refused with 409
    // because the enterprise is not available.
    StandInGarmentEnterprise closed { u"E4001"_s, u"义乌小商品针织"_s, {}, false, u"biz_tenant_url_missing"_s,
        { { 91, 2, 51, u"针织批发"_s, u"cid-e4001-91"_s } }, {} };
    f.enterprises = { sable, birch, closed };
    return f;
}

// Everything the handlers share. The methods below do not lock: the caller holds `mutex`, which is
// not recursive, so taking it again inside one of them would deadlock. The code, the fixture, the
// server pointer and the two functions are set once in the constructor and only read afterwards.
struct StandInGarment::State {
    struct Session {
        /// The account set it was switched into; 0 before.
        qint64 tenantId = 0;
    };

    mutable std::mutex mutex;
    QString code;
    StandInGarmentFixture fixture;
    // Numbers a code was sent to. A login does not remove the number, so one sending allows
    // several logins.
    std::set<QString> codesSent;
    std::map<QString, Session> sessions;
    // Session ids in the order they were handed out; logout erases from `sessions` but leaves this
    // list alone.
    QStringList issued;
    std::map<QString, int> calls;
    // One-shot faults: the request that meets the flag clears it as it fails, so the next one
    // succeeds.
    bool failShops = false;
    bool failSwitch = false;
    QStringList questions;
    /// Birch answers name the message of the question: the next one's number.
    int birchMessages = 0;
    // Not owned. The server has to outlive every question, since new conversations are routed and
    // held answers released through it.
    FakeHttpServer* http = nullptr;
    // The constructor's wrapper, kept so that addresses registered later pass through the same
    // stalls and faults as the first ones.
    std::function<Responder(Responder)> wrap;
    // Weak, because a shared pointer to itself would keep the state alive for good.
    std::weak_ptr<State> self;

    struct Turn {
        QString id;
        QString role;
        QString text;
        qint64 atMillis = 0;
    };
    struct Conversation {
        QString title;
        qint64 createdAt = 0;
        qint64 lastActiveAt = 0;
        QList<Turn> turns;
        bool archived = false;
    };
    /// By assistant ("sable" or "birch") and account set: the person's conversations, which
    /// outlive the sessions as the services' own histories do.
    std::map<std::pair<QString, qint64>, std::map<QString, Conversation>> history;
    // Counts exchanges over all conversations and drives both the turn ids and the made-up clock.
    qint64 turnsKept = 0;
    // The limit holds for each assistant and account set separately. Past it new conversations are
    // not kept, while known ones still grow.
    static constexpr qsizetype kMaxConversations = 100;
    // Questions and answers count separately, so a conversation keeps 100 exchanges.
    static constexpr qsizetype kMaxTurns = 200;

    // A fixed start instead of the real clock, so the kept times are the same in every run.
    static qint64 baseMillis() { return QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch(); }

    /// The account set of a live session switched into one of `productType`; 0 for none.
    qint64 tenantOf(const QString& sessionId, int productType) const
    {
        // A session that has not been switched has account set 0, which no account set of the
        // standard fixture uses, so it also ends as 0 here.
        const Session* session = switchedSession(sessionId, productType);
        return session ? session->tenantId : 0;
    }

    void remember(const QString& kind, qint64 tenantId, const QString& conversationId, const QString& question,
        const QString& answer)
    {
        // An exchange without a usable conversation id is not kept, but the callers still record
        // the question and answer it.
        if (conversationId.isEmpty() || conversationId.size() > 64)
            return;
        auto& list = history[{ kind, tenantId }];
        // Has to be asked before `list[conversationId]` below, which creates the entry and would
        // make every conversation look known.
        const bool fresh = list.find(conversationId) == list.end();
        if (fresh && qsizetype(list.size()) >= kMaxConversations)
            return;
        Conversation& c = list[conversationId];
        // Turns are added in pairs, so the size meets the even limit exactly and never passes it.
        if (c.turns.size() >= kMaxTurns)
            return;
        // The first exchange of all gets ids t-1-q and t-1-a, with the question at the base time
        // plus 1000 ms and the answer at plus 1500. The next question is at plus 2000, so times
        // rise strictly even across conversations.
        const qint64 at = baseMillis() + 1000 * ++turnsKept;
        if (fresh) {
            // The title is the first 12 characters of the first question, with runs of white space
            // collapsed. Later questions do not change it.
            c.title = question.simplified().left(12);
            c.createdAt = at;
            // The address names only the conversation. Its handler finds the account set from the
            // session in the request, not from this call.
            routeConversation(kind, conversationId);
        }
        // The answer comes after its question: at the same time the client orders them by id.
        c.lastActiveAt = at + 500;
        c.turns.append({ u"t-%1-q"_s.arg(turnsKept), u"user"_s, question, at });
        c.turns.append({ u"t-%1-a"_s.arg(turnsKept), u"assistant"_s, answer, at + 500 });
    }

    /// The conversations of `kind` in the account set, the last active first.
    QList<std::pair<QString, const Conversation*>> conversationsOf(const QString& kind, qint64 tenantId) const
    {
        // The pointers lead into `history`, so they are good only while the caller keeps the
        // mutex. Looking up with `find` keeps a mere reading from creating an empty entry.
        QList<std::pair<QString, const Conversation*>> out;
        if (const auto it = history.find({ kind, tenantId }); it != history.end()) {
            for (const auto& [id, c] : it->second) {
                if (!c.archived)
                    out.append({ id, &c });
            }
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second->lastActiveAt > b.second->lastActiveAt; });
        return out;
    }

    /// One conversation's own addresses: the Sable messages, the Birch rename and archive.
    void routeConversation(const QString& kind, const QString& conversationId)
    {
        // These handlers hold the state weakly and answer 410 once it is gone. They are registered
        // from inside a running question handler with the mutex held, so the server must accept a
        // new route while it serves a request.
        const std::weak_ptr<State> weak = self;
        if (kind == u"sable"_s) {
            http->respond("GET", u"/api/conversations/"_s + conversationId + u"/messages"_s,
                wrap([weak, conversationId](const FakeHttpRecord& request) {
                    const auto state = weak.lock();
                    if (!state)
                        return jsonReply(410, Json::object());
                    // Declared after `state`, so the mutex is unlocked before the pointer, perhaps
                    // the last owner, lets the state go.
                    std::lock_guard lock(state->mutex);
                    const QUrlQuery query(QString::fromUtf8(request.query));
                    const qint64 tenantId = state->tenantOf(query.queryItemValue(u"sable_session_id"_s, QUrl::FullyDecoded), 2);
                    if (!tenantId)
                        return jsonReply(401, Json { { "error", "session expired" } });
                    Json messages = Json::array();
                    // Only the session's own account set is searched. An id it does not have gives
                    // an empty list with status 200, not an error.
                    for (const auto& [id, c] : state->conversationsOf(u"sable"_s, tenantId)) {
                        if (id != conversationId)
                            continue;
                        for (const Turn& t : c->turns)
                            messages.push_back(Json { { "id", json::toStd(t.id) }, { "role", json::toStd(t.role) },
                                { "content", json::toStd(t.text) }, { "created_at", t.atMillis } });
                    }
                    return jsonReply(200, Json { { "messages", std::move(messages) } });
                }));
            return;
        }
        // One address takes both changes: a post may carry a new title, the archive flag or both.
        http->respond("POST", u"/api/sse/conversations/"_s + conversationId, wrap([weak, conversationId](const FakeHttpRecord& request) {
            const auto state = weak.lock();
            if (!state)
                return jsonReply(410, Json::object());
            std::lock_guard lock(state->mutex);
            const std::optional<Json> body = json::parseJsonText(QString::fromUtf8(request.body));
            // A body that is not a JSON object is answered like a dead session. Past the check
            // below, `body` is therefore known to hold an object.
            const qint64 tenantId = body && body->is_object() ? state->tenantOf(text(*body, "sessionId"), 8) : 0;
            if (!tenantId)
                return jsonReply(401, Json { { "code", 401 }, { "msg", "session expired" } });
            auto& list = state->history[{ u"birch"_s, tenantId }];
            // Searches the stored map rather than `conversationsOf`, so an archived conversation
            // is still found and can be renamed.
            const auto it = list.find(conversationId);
            if (it == list.end())
                return gatewayReply(404, nullptr, "会话不存在");
            // A blank title leaves the old one in place; a longer one is cut to 40 characters.
            if (const QString title = text(*body, "title").trimmed(); !title.isEmpty())
                it->second.title = title.left(40);
            // Only the JSON value true archives. False or the text "true" changes nothing, so
            // nothing here brings a conversation back.
            if (json::fieldOrNull(*body, "archived") == Json(true))
                it->second.archived = true;
            return gatewayReply(0, Json { { "id", json::toStd(conversationId) } });
        }));
    }

    /// The question templates of a Sable account set: three first, the rest behind "more".
    static Json sableTemplates(qint64 tenantId)
    {
        // Every id other than 71 gets the second name, so a further Sable account set needs its
        // own case here.
        const QString unit = tenantId == 71 ? u"批发一部"_s : u"批发二部"_s;
        Json out = Json::array();
        const std::pair<const char16_t*, const char16_t*> rows[] = { { u"销售日报", u"今天%1的销售额是多少？" },
            { u"客户排行", u"本月%1销售额前十的客户有哪些？" }, { u"库存预警", u"%1有哪些款式库存低于 50 件？" },
            { u"欠款汇总", u"%1本月未回款的客户和金额" } };
        // Numbers follow the order of the rows: account set 72 gives ids 72-1 to 72-4, each with
        // one question in which %1 has become the unit's name.
        int n = 0;
        for (const auto& [name, question] : rows)
            out.push_back(Json { { "id", u"%1-%2"_s.arg(tenantId).arg(++n).toStdString() },
                { "name", json::toStd(QString::fromUtf16(name)) },
                { "questions", Json::array({ json::toStd(QString::fromUtf16(question).arg(unit)) }) } });
        return out;
    }

    /// The live session `id` switched into an account set of `productType`, or null.
    const Session* switchedSession(const QString& id, int productType, qint64* bizUnitId = nullptr) const
    {
        // The session counts only for the product it is switched into: one in account set 71 (type
        // 2) is null when asked for type 8. `bizUnitId` is written only on success, and the
        // returned pointer is good until a logout erases the session.
        const auto it = sessions.find(id);
        if (it == sessions.end())
            return nullptr;
        const StandInGarmentTenant* t = tenant(it->second.tenantId);
        if (!t || t->bizProductType != productType)
            return nullptr;
        if (bizUnitId)
            *bizUnitId = t->bizUnitId;
        return &it->second;
    }

    // Body, session, account set and message count are checked in that order, and only a question
    // that passes them all is recorded and remembered.
    FakeHttpReply sableChat(const FakeHttpRecord& request)
    {
        const std::optional<Json> body = json::parseJsonText(QString::fromUtf8(request.body));
        if (!body || !body->is_object())
            return jsonReply(400, Json { { "error", "bad body" } });
        qint64 bizUnitId = 0;
        if (!switchedSession(text(*body, "sable_session_id"), 2, &bizUnitId))
            return jsonReply(401, Json { { "error", "session expired" } });
        // `epid` is the account set's business unit, not its id: a session in account set 72 must
        // send the integer 32. The string "32" is refused.
        const Json& epid = json::fieldOrNull(*body, "epid");
        if (!epid.is_number_integer() || epid.get<qint64>() != bizUnitId)
            return jsonReply(403, Json { { "error", "wrong account set" } });
        // A request that repeats earlier turns along with the new question is refused.
        const Json& messages = json::fieldOrNull(*body, "messages");
        if (!messages.is_array() || messages.size() != 1)
            return jsonReply(400, Json { { "error", "one message" } });
        questions.append(u"sable:"_s + text(messages.at(0), "content"));
        // The answer in two pieces, as the service streams it.
        const QString answer = StandInGarment::sableAnswer();
        remember(u"sable"_s, tenantOf(text(*body, "sable_session_id"), 2), text(*body, "conversation_id"),
            text(messages.at(0), "content"), answer);
        // Each piece is one `data:` line holding a JSON object. Both text pieces travel in the
        // first chunk, and the second chunk carries only the `done` line.
        const auto delta = [](const QString& piece) {
            return "data: " + json::writeCompact(Json { { "type", "text_delta" }, { "content", json::toStd(piece) } })
                + "\n";
        };
        // With an odd length the second piece is one character longer. The fixed answer has no
        // surrogate pairs, so the cut cannot fall inside a character.
        const qsizetype half = answer.size() / 2;
        return FakeHttpReply::sse({ delta(answer.left(half)) + delta(answer.mid(half)), "data: {\"type\":\"done\"}\n" });
    }

    // The client opens this stream before it posts the question, because the answer is built here
    // with the number the next question will get: with none asked yet the token is ctx:bm-1, and
    // the first post returns bm-1.
    FakeHttpReply birchStream(const FakeHttpRecord& request)
    {
        const QUrlQuery query(QString::fromUtf8(request.query));
        if (!switchedSession(query.queryItemValue(u"sessionId"_s, QUrl::FullyDecoded), 8))
            return jsonReply(401, Json { { "code", 401 }, { "msg", "session expired" } });
        // Connected at once; the answer to the next question waits for it to be posted.
        const QByteArray answer = "event: message\ndata: "
            + json::writeCompact(Json { { "contextToken", json::toStd(u"ctx:bm-%1"_s.arg(birchMessages + 1)) },
                  { "text", json::toStd(StandInGarment::birchAnswer()) } })
            + "\n\n";
        // The last chunk is an SSE comment line, which clients skip. As a chunk still to come, it
        // keeps the stream from ending with the answer.
        return FakeHttpReply::sse({ "event: connected\ndata: {}\n\n", answer, ": open\n" }).heldBetweenChunks();
    }

    // Called with `mutex` held, so it must not call any `StandInGarment` method that locks.
    std::function<bool()> birchStalled;

    // The post only returns the message id; the answer's text travels over the stream. A bad body
    // is refused in the same way as a dead session.
    FakeHttpReply birchQuestion(const FakeHttpRecord& request)
    {
        const std::optional<Json> body = json::parseJsonText(QString::fromUtf8(request.body));
        if (!body || !body->is_object() || !switchedSession(text(*body, "sessionId"), 8))
            return jsonReply(401, Json { { "code", 401 }, { "msg", "session expired" } });
        questions.append(u"birch:"_s + text(*body, "text"));
        // Raised before the id is written below, so it matches the token of a stream opened
        // earlier: after two questions the stream carries ctx:bm-3 and this post returns bm-3.
        ++birchMessages;
        remember(u"birch"_s, tenantOf(text(*body, "sessionId"), 8), text(*body, "conversationId"), text(*body, "text"),
            StandInGarment::birchAnswer());
        // The stream sends the answer it holds, unless a stall keeps it.
        if (!birchStalled())
            http->release(1);
        return gatewayReply(0, Json { { "messageId", json::toStd(u"bm-%1"_s.arg(birchMessages)) } });
    }

    // The pointers lead into the fixture, which does not change after construction, so they stay
    // good as long as the state. `of` is left untouched when nothing matches.
    const StandInGarmentTenant* tenant(qint64 id, const StandInGarmentEnterprise** of = nullptr) const
    {
        for (const StandInGarmentEnterprise& e : fixture.enterprises) {
            for (const StandInGarmentTenant& t : e.tenants) {
                if (t.id == id) {
                    if (of)
                        *of = &e;
                    return &t;
                }
            }
        }
        return nullptr;
    }

    // Before a switch the answer has neither `tenantId` nor `extProps`. After one into account set
    // 81 it has both, with business unit 41 and enterprise E3001.
    Json sessionJson(const QString& id, const Session& session) const
    {
        Json out { { "sessionId", json::toStd(id) }, { "guid", fixture.guid }, { "saasId", kSaasId },
            { "mobile", json::toStd(fixture.mobile) }, { "displayName", json::toStd(fixture.displayName) } };
        const StandInGarmentEnterprise* enterprise = nullptr;
        if (const StandInGarmentTenant* t = tenant(session.tenantId, &enterprise)) {
            out["tenantId"] = t->id;
            out["extProps"] = Json { { "_cid", json::toStd(t->cid) }, { "bizUnitId", t->bizUnitId },
                { "bizTenantSn", json::toStd(enterprise->sn) } };
        }
        return out;
    }

    Json enterprisesJson() const
    {
        Json rows = Json::array();
        for (const StandInGarmentEnterprise& e : fixture.enterprises) {
            Json tenants = Json::array();
            for (const StandInGarmentTenant& t : e.tenants)
                tenants.push_back(Json { { "saasId", kSaasId }, { "id", t.id }, { "bizProductType", t.bizProductType },
                    { "bizUnitId", t.bizUnitId }, { "fullName", json::toStd(t.fullName) } });
            // A row carries either the address or the reason it is missing, never both. The
            // account sets are listed in both cases.
            Json row { { "sn", json::toStd(e.sn) }, { "snName", json::toStd(e.snName) },
                { "bizTenantAvailable", e.available }, { "obnTenants", std::move(tenants) } };
            if (e.available)
                row["bizTenantUrl"] = json::toStd(e.bizTenantUrl);
            else
                row["bizTenantUnavailableReason"] = json::toStd(e.unavailableReason);
            rows.push_back(std::move(row));
        }
        return page(std::move(rows));
    }

    // Ids go out as strings here, while `enterprisesJson` sends them as numbers. Repeated shops
    // are not merged: account set 81 gives three rows and a count of 3.
    Json shopsJson(const StandInGarmentEnterprise& e, const StandInGarmentTenant& t) const
    {
        Json rows = Json::array();
        for (const StandInGarmentShop& s : e.shops)
            rows.push_back(Json { { "bizUnitId", json::toStd(QString::number(s.bizUnitId)) },
                { "bizTenantId", json::toStd(QString::number(t.id)) }, { "shopId", json::toStd(QString::number(s.shopId)) },
                { "shopName", json::toStd(s.shopName) }, { "bizUnitShortName", json::toStd(s.bizUnitShortName) } });
        return page(std::move(rows));
    }

    // The first two actions work without a session; everything after the lookup needs a live one.
    // An unknown action without a session therefore gets the session refusal, not the 404.
    FakeHttpReply answer(const QString& action, const Json& params)
    {
        // Counted before any check, so refused and unknown actions count too.
        ++calls[action];
        if (action == u"obn-confc-obnSmsCaptcha-sendCaptcha"_s) {
            if (text(params, "productCode") != u"pelican"_s)
                return refusal(400, "external_app_request_invalid", u"参数错误"_s);
            if (text(params, "mobile") != fixture.mobile)
                return refusal(403, "pelican_no_business_enterprise", u"该手机号未开通业务"_s);
            // Nothing is sent from here: the number is only marked, and the login below requires
            // that mark.
            codesSent.insert(fixture.mobile);
            return gatewayReply(0, nullptr);
        }
        if (action == u"obn-confc-obnUserAuthc-userCaptchaLogin"_s) {
            if (text(params, "saasId") != QString::number(kSaasId) || text(params, "productCode") != u"pelican"_s)
                return refusal(400, "external_app_request_invalid", u"参数错误"_s);
            // In this action the field `code` holds the phone number and `captcha` the SMS code. A
            // wrong code and a number without a sent code get the same refusal.
            const QString mobile = text(params, "code");
            if (!codesSent.contains(mobile) || text(params, "captcha") != code)
                return refusal(1001, nullptr, u"验证码不正确"_s);
            const QString id = u"uc-"_s + QString::number(QRandomGenerator::system()->generate64(), 36);
            sessions[id] = {};
            issued.append(id);
            return gatewayReply(0, sessionJson(id, sessions[id]));
        }
        const auto session = sessions.find(text(params, "sessionId"));
        if (session == sessions.end())
            return sessionRefused();
        if (action == u"obn-confc-obnUserTenant-findAccessibleTenantsBySaas"_s)
            return gatewayReply(0, enterprisesJson());
        if (action == u"obn-confc-obnAuthc-selectTenant"_s) {
            const StandInGarmentEnterprise* enterprise = nullptr;
            // The id is read from text, and text that is not a number becomes 0, which ends as an
            // unknown account set.
            const StandInGarmentTenant* t = tenant(text(params, "tenantId").toLongLong(), &enterprise);
            if (!t)
                return refusal(403, nullptr, u"无权访问该账套"_s);
            if (!enterprise->available)
                return refusal(409, nullptr, u"企业业务地址未配置"_s);
            // Looked at only after the other checks, so a switch refused for its own sake does not
            // use up the fault. The session stays in the account set it had.
            if (std::exchange(failSwitch, false))
                return refusal(500, nullptr, u"系统繁忙"_s);
            // A later switch replaces the account set. Going from 71 to 81 makes the Sable calls
            // of this session answer 401 and opens the Birch ones.
            session->second.tenantId = t->id;
            return gatewayReply(0, sessionJson(session->first, session->second));
        }
        if (action == u"obn-confc-obnSaasStaff-findCurrentUserShops"_s) {
            const StandInGarmentEnterprise* enterprise = nullptr;
            // Shops need a session already switched into an account set of type 8; the request's
            // own parameters do not choose the account set.
            const StandInGarmentTenant* t = tenant(session->second.tenantId, &enterprise);
            if (!t || t->bizProductType != 8)
                return refusal(403, nullptr, u"无权访问门店"_s);
            if (std::exchange(failShops, false))
                return refusal(500, nullptr, u"系统繁忙"_s);
            return gatewayReply(0, shopsJson(*enterprise, *t));
        }
        if (action == u"obn-confc-obnAuthc-logout"_s) {
            // Only the session goes. The conversations stay with the account set and show again
            // after the next login and switch.
            sessions.erase(session);
            return gatewayReply(0, nullptr);
        }
        return refusal(404, nullptr, u"未知接口"_s);
    }
};

StandInGarment::StandInGarment(
    FakeHttpServer& http, QString signInCode, StandInGarmentFixture fixture, std::function<Responder(Responder)> answer,
    std::function<bool()> birchStalled)
    : m_state(std::make_shared<State>())
{
    m_state->birchStalled = std::move(birchStalled);
    m_state->code = std::move(signInCode);
    m_state->fixture = std::move(fixture);
    // Each route is passed through `answer` once, here, and the responder it returns is what the
    // server runs for every request. The handlers hold the state by shared pointer.
    http.respond("POST", u"/confc/api.do"_s, answer([state = m_state](const FakeHttpRecord& request) {
        const auto [action, params] = readGatewayForm(request);
        if (!params)
            return refusal(400, "external_app_request_invalid", u"参数错误"_s);
        std::lock_guard lock(state->mutex);
        return state->answer(action, *params);
    }));
    // These three are set before the question routes are registered below, because a question may
    // need all of them at once.
    m_state->http = &http;
    m_state->wrap = answer;
    m_state->self = m_state;
    // The person's Sable conversations and question templates.
    http.respond("GET", u"/api/conversations"_s, answer([state = m_state](const FakeHttpRecord& request) {
        std::lock_guard lock(state->mutex);
        const QUrlQuery query(QString::fromUtf8(request.query));
        const qint64 tenantId = state->tenantOf(query.queryItemValue(u"sable_session_id"_s, QUrl::FullyDecoded), 2);
        if (!tenantId)
            return jsonReply(401, Json { { "error", "session expired" } });
        Json list = Json::array();
        for (const auto& [id, c] : state->conversationsOf(u"sable"_s, tenantId))
            list.push_back(Json { { "conversation_id", json::toStd(id) }, { "title", json::toStd(c->title) },
                { "created_at", c->createdAt }, { "updated_at", c->lastActiveAt } });
        return jsonReply(200, Json { { "conversations", std::move(list) } });
    }));
    http.respond("GET", u"/api/analysis/templates"_s, answer([state = m_state](const FakeHttpRecord& request) {
        std::lock_guard lock(state->mutex);
        const QUrlQuery query(QString::fromUtf8(request.query));
        const qint64 tenantId = state->tenantOf(query.queryItemValue(u"sable_session_id"_s, QUrl::FullyDecoded), 2);
        if (!tenantId)
            return jsonReply(401, Json { { "error", "session expired" } });
        return jsonReply(200, Json { { "templates", State::sableTemplates(tenantId) } });
    }));
    // The person's Birch conversations and each one's turns.
    http.respond("GET", u"/api/sse/conversations"_s, answer([state = m_state](const FakeHttpRecord& request) {
        std::lock_guard lock(state->mutex);
        const QUrlQuery query(QString::fromUtf8(request.query));
        const qint64 tenantId = state->tenantOf(query.queryItemValue(u"sessionId"_s, QUrl::FullyDecoded), 8);
        if (!tenantId)
            return jsonReply(401, Json { { "code", 401 }, { "msg", "session expired" } });
        Json list = Json::array();
        // The list holds a question and an answer for each exchange, so four entries are a
        // `turnCount` of 2.
        for (const auto& [id, c] : state->conversationsOf(u"birch"_s, tenantId))
            list.push_back(Json { { "id", json::toStd(id) }, { "title", json::toStd(c->title) },
                { "turnCount", qint64(c->turns.size() / 2) }, { "createdAt", c->createdAt }, { "lastActiveAt", c->lastActiveAt } });
        return gatewayReply(0, Json { { "conversations", std::move(list) } });
    }));
    http.respond("GET", u"/api/sse/history"_s, answer([state = m_state](const FakeHttpRecord& request) {
        std::lock_guard lock(state->mutex);
        const QUrlQuery query(QString::fromUtf8(request.query));
        const qint64 tenantId = state->tenantOf(query.queryItemValue(u"sessionId"_s, QUrl::FullyDecoded), 8);
        if (!tenantId)
            return jsonReply(401, Json { { "code", 401 }, { "msg", "session expired" } });
        const QString wanted = query.queryItemValue(u"conversationId"_s, QUrl::FullyDecoded);
        // A missing or unreadable limit reads as 0 and becomes 1, and 100 becomes 50. It counts
        // entries, not exchanges: with 10 entries and a limit of 3 the loop below starts at 7 and
        // sends the last three, oldest first.
        const qsizetype limit = std::clamp<qsizetype>(query.queryItemValue(u"limit"_s).toInt(), 1, 50);
        Json messages = Json::array();
        for (const auto& [id, c] : state->conversationsOf(u"birch"_s, tenantId)) {
            if (id != wanted)
                continue;
            for (qsizetype i = std::max<qsizetype>(0, c->turns.size() - limit); i < c->turns.size(); ++i) {
                const State::Turn& t = c->turns[i];
                messages.push_back(Json { { "id", json::toStd(t.id) }, { "role", json::toStd(t.role) },
                    { "text", json::toStd(t.text) }, { "createdAt", t.atMillis } });
            }
        }
        return gatewayReply(0, Json { { "messages", std::move(messages) } });
    }));
    http.respond("POST", u"/api/chat"_s, answer([state = m_state](const FakeHttpRecord& request) {
        std::lock_guard lock(state->mutex);
        return state->sableChat(request);
    }));
    http.respond("GET", u"/api/sse/stream"_s, answer([state = m_state](const FakeHttpRecord& request) {
        std::lock_guard lock(state->mutex);
        return state->birchStream(request);
    }));
    http.respond("POST", u"/api/sse/messages"_s, answer([state = m_state](const FakeHttpRecord& request) {
        // Held through the whole question, including the stall check and the release of the held
        // answer.
        std::lock_guard lock(state->mutex);
        return state->birchQuestion(request);
    }));
}

// The same text whatever is asked; `sableChat` both streams it and keeps it in the history.
QString StandInGarment::sableAnswer() { return u"批发二部本月销售额 12.8 万元，环比上升 6%。"_s; }

QString StandInGarment::birchAnswer() { return u"越秀店今日客流 132 人，成交 41 单。"_s; }

QStringList StandInGarment::assistantQuestions() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->questions;
}

// Drops only this object's share of the state: the handlers registered in the constructor have
// their own and go on answering.
StandInGarment::~StandInGarment() = default;

// Needs no lock, since the fixture is not changed after construction.
const StandInGarmentFixture& StandInGarment::fixture() const { return m_state->fixture; }

void StandInGarment::failNextShopList()
{
    std::lock_guard lock(m_state->mutex);
    // Stays set until a shop request that would have succeeded takes it. Calling this twice before
    // then still fails only one.
    m_state->failShops = true;
}

void StandInGarment::failNextTenantSwitch()
{
    std::lock_guard lock(m_state->mutex);
    m_state->failSwitch = true;
}

int StandInGarment::liveSessions() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->sessions.size());
}

int StandInGarment::calls(const QString& action) const
{
    std::lock_guard lock(m_state->mutex);
    // Looked up with `find`, so asking about an action that was never posted gives 0 without
    // adding an entry.
    const auto it = m_state->calls.find(action);
    return it == m_state->calls.end() ? 0 : it->second;
}

QStringList StandInGarment::issuedSecrets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->issued;
}

} // namespace pelican::test
