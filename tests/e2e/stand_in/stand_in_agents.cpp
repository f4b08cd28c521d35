/*
 * Answers the agent-session side of the WebSocket and an HTTP transcription endpoint from canned
 * data. openLink ties a connection to a staff id and sends the first projection; onFrame then
 * checks a command against that id, the device and the session list, and replies through
 * sendEnvelope under the command's own corr_id. A rename or close changes m_sessions and is
 * followed by a fresh snapshot. m_mutex guards the links, the sessions and the projection counter;
 * it is released before a callback of m_access runs and before snapshotFrame, which locks it
 * itself.
 */
#include "stand_in/stand_in_agents.h"

#include "core/clock.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "stand_in/stand_in_form.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

/// The largest page of an older-page request the client may ask for.
constexpr qint64 kMaxTranscriptPageBytes = 524288;

QString hubUserIdOf(qint64 staffId) { return u"u-%1"_s.arg(staffId); }

/// Moves `at` off the middle of a UTF-8 sequence, forward: a chunk's text is whole characters.
qsizetype characterStart(const QByteArray& bytes, qsizetype at)
{
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 isolates. For "核" (E6 A0 B8)
    // an offset of 1 or 2 moves to 3, while 0 stays. An offset equal to the size also stays, so
    // the end of the text is a valid position.
    while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

} // namespace

// The handler registered here captures this, so the hub must outlive the requests that the server
// passes to it. The speech tokens are not stored: the handler rebuilds them from the staff ids and
// m_salt and compares.
StandInAgentHub::StandInAgentHub(FakeHttpServer& http, StandInFixture fixture, bool enabled, StandInAgentHubAccess access)
    : m_fixture(std::move(fixture))
    , m_access(std::move(access))
    , m_enabled(enabled)
    , m_salt(QString::number(QRandomGenerator::system()->generate64(), 36))
{
    m_sessions = {
        { QString::fromLatin1(kRunningSession), u"claude"_s, u"running"_s, u"2027 春夏衬衫 BOM 核对"_s,
            u"/Users/designer/orders/2027SS"_s, 1797400000 },
        { QString::fromLatin1(kIdleSession), u"codex"_s, u"idle"_s, u"面料报价单汇总"_s,
            u"/Users/designer/orders/2027SS"_s, 1797390000 },
    };
    // The speech-to-text service: a multipart upload with the person's speech token.
    http.respond("POST", u"/api/v1/create-meeting/transcribe"_s, m_access.answer([this](const FakeHttpRecord& request) {
        const QString token = QString::fromUtf8(request.header("X-Mock-Token"));
        // With the hub off this stays false, so a token that worked before setEnabled(false) gets
        // the same 401 as an unknown one, and works again once the hub is back on.
        bool known = false;
        if (m_enabled) {
            known = token == asrTokenOf(m_fixture.me.staffId);
            for (const StandInPerson& p : m_fixture.others)
                known = known || token == asrTokenOf(p.staffId);
        }
        if (!known)
            return jsonReply(401, Json { { "detail", "invalid token" } });
        // The recording is the form's "file" part; a form without one, or an empty one, is refused.
        const auto file = std::find_if(request.parts.begin(), request.parts.end(),
            [](const FakeHttpRecord::Part& p) { return p.name == "file"; });
        // The comparison with end() must come before the look at file->data, since there is no
        // part to read when the form has none named "file".
        if (!request.header("Content-Type").startsWith("multipart/form-data") || file == request.parts.end()
            || file->data.isEmpty())
            return jsonReply(400, Json { { "detail", "file required" } });
        return jsonReply(200, Json { { "text", kRecognisedText } });
    }));
}

void StandInAgentHub::setEnabled(bool enabled) { m_enabled = enabled; }

bool StandInAgentHub::enabled() const { return m_enabled; }

// The result depends on the staff id and the salt alone, so addToMe, the transcription handler and
// issuedSecrets agree without shared storage. Staff id 7 with the salt "k3f" gives "asr-7-k3f".
QString StandInAgentHub::asrTokenOf(qint64 staffId) const { return u"asr-%1-%2"_s.arg(staffId).arg(m_salt); }

// Adds to the capabilities and the principal that are already in `me`, but replaces its roles as a
// whole. With the hub off `me` stays untouched.
void StandInAgentHub::addToMe(Json& me, qint64 staffId) const
{
    if (!m_enabled)
        return;
    me["capabilities"]["compass"] = true;
    me["principal"]["compass_user_id"] = json::toStd(hubUserIdOf(staffId));
    me["roles"] = Json::array({ "staff", "team_member" });
    me["asr_token"] = json::toStd(asrTokenOf(staffId));
}

std::optional<QString> StandInAgentHub::scopesOf(const QString& audience) const
{
    if (m_enabled && audience == u"compass-hub"_s)
        return u"compass.observe compass.control"_s;
    // With agents the IM service also lets the person manage who sees them.
    if (m_enabled && audience == u"room-service"_s)
        return u"im.read im.write agent.discover agent.room.manage agent.visibility.manage"_s;
    return std::nullopt;
}

// The result says whether the hello was this hub's to handle, not whether the link opened: a valid
// token with a wrong role or user id closes the connection and still returns true, so the caller
// must not offer it to the other hub.
bool StandInAgentHub::openLink(int connection, const Json& payload)
{
    const qint64 staffId = m_access.tokenOwner(json::stringOr(payload, "token"), u"compass-hub"_s);
    if (!staffId)
        return false;
    if (json::stringOr(payload, "role") != u"client"_s || json::stringOr(payload, "user_id") != hubUserIdOf(staffId)) {
        m_access.close(connection, 1008, u"unauthorized"_s);
        return true;
    }
    qint64 projection = 0;
    {
        // The link is recorded before the first frame goes out. The id is copied to a local
        // because another hello may raise the counter after the lock is gone, and the begin and
        // end frames must carry the same number.
        std::lock_guard lock(m_mutex);
        m_links[connection] = staffId;
        projection = ++m_projection;
    }
    // A projection of every device of the person: begin, one snapshot per device, end.
    sendEnvelope(connection, u"projection_begin"_s, {}, {}, Json { { "projection_id", projection } });
    // A person other than `me` gets the begin and end frames with nothing between them, which is a
    // complete projection of no devices.
    if (staffId == m_fixture.me.staffId) {
        const Json frame = snapshotFrame(staffId);
        m_access.send(connection, QString::fromUtf8(json::writeCompact(frame)));
    }
    sendEnvelope(connection, u"projection_end"_s, {}, {}, Json { { "projection_id", projection } });
    return true;
}

bool StandInAgentHub::holds(int connection) const
{
    std::lock_guard lock(m_mutex);
    return m_links.contains(connection);
}

void StandInAgentHub::onClosed(int connection)
{
    std::lock_guard lock(m_mutex);
    m_links.erase(connection);
}

// Builds the whole state of the one device, so a client can replace its list instead of merging.
// The caller must not hold m_mutex: it is not recursive, and this method locks it to read the
// sessions.
Json StandInAgentHub::snapshotFrame(qint64 staffId) const
{
    Json sessions = Json::array();
    {
        std::lock_guard lock(m_mutex);
        // The offset is the transcript's full length in bytes, the same unit that answerTranscript
        // counts in. Calling transcript() under the lock is fine, as it is static and takes no
        // lock.
        for (const Session& s : m_sessions)
            sessions.push_back(Json { { "session_id", json::toStd(s.sessionId) }, { "cwd", json::toStd(s.cwd) },
                { "source", json::toStd(s.source) }, { "state", json::toStd(s.state) },
                { "subject", json::toStd(s.subject) }, { "mtime", s.mtime },
                { "offset", qint64(transcript(s.sessionId).size()) }, { "pending", Json::array() } });
    }
    const Json device { { "device_id", kDeviceId }, { "label", kDeviceLabel }, { "controllable", true },
        { "session_file_read", true } };
    // The two times differ in unit: ts is in seconds and hub_received_ts in milliseconds, both
    // derived from a clock in microseconds.
    return Json { { "device_id", kDeviceId }, { "kind", "full_snapshot" }, { "seq", 0 },
        { "ts", clock().nowMicros() / 1000000 }, { "payload", Json { { "device", device }, { "sessions", sessions } } },
        { "stamped_meta", Json { { "requester_user_id", json::toStd(hubUserIdOf(staffId)) },
                              { "hub_received_ts", clock().nowMicros() / 1000 }, { "stamp_v", 1 } } } };
}

// Wraps a payload in the frame that the replies and projection marks share. Projection marks
// concern no single device and carry an empty device_id. An empty session id, corr_id or
// transcript source leaves its field out instead of sending an empty string.
void StandInAgentHub::sendEnvelope(int connection, const QString& kind, const QString& sessionId,
    const QString& corrId, Json payload, const QString& transcriptSource) const
{
    Json frame { { "device_id", json::toStd(kind.startsWith(u"projection_"_s) ? QString() : QString::fromLatin1(kDeviceId)) },
        { "kind", json::toStd(kind) }, { "seq", 0 }, { "ts", clock().nowMicros() / 1000000 },
        { "payload", std::move(payload) } };
    if (!sessionId.isEmpty())
        frame["session_id"] = json::toStd(sessionId);
    if (!corrId.isEmpty())
        frame["corr_id"] = json::toStd(corrId);
    if (!transcriptSource.isEmpty())
        frame["transcript_source"] = json::toStd(transcriptSource);
    m_access.send(connection, QString::fromUtf8(json::writeCompact(frame)));
}

// Text that is not a JSON object closes the connection with 1002, the WebSocket code for a
// protocol error. A payload that is absent or not an object is read as an empty one, so the
// branches below can look up its fields without further checks.
void StandInAgentHub::onFrame(int connection, const QString& text)
{
    const auto frame = json::parseJsonText(text);
    if (!frame || !frame->is_object()) {
        m_access.close(connection, 1002, u"bad frame"_s);
        return;
    }
    const QString kind = json::stringOr(*frame, "kind");
    const QString deviceId = json::stringOr(*frame, "device_id");
    const QString sessionId = json::stringOr(*frame, "session_id");
    const QString corrId = json::stringOr(*frame, "corr_id");
    const Json& payloadField = json::fieldOrNull(*frame, "payload");
    const Json payload = payloadField.is_object() ? payloadField : Json::object();
    qint64 staffId = 0;
    int known = -1;
    {
        std::lock_guard lock(m_mutex);
        staffId = m_links[connection];
        // `known` becomes the index of the named session and stays -1 when there is none, for
        // instance after a session_close.
        for (int i = 0; i < m_sessions.size(); ++i)
            known = m_sessions[i].sessionId == sessionId ? i : known;
    }
    // Sends the command_result that ends a command, with the command's kind as "op". An error code
    // is also used as the readable error text.
    const auto result = [&](bool ok, std::optional<Json> data = std::nullopt, const char* errorCode = nullptr) {
        Json out { { "op", json::toStd(kind) }, { "ok", ok } };
        if (data)
            out["data"] = std::move(*data);
        if (errorCode) {
            out["error_code"] = errorCode;
            out["error"] = errorCode;
        }
        sendEnvelope(connection, u"command_result"_s, sessionId, corrId, std::move(out));
    };
    // Only the person's own device answers; another id is nobody's here.
    if (deviceId != QLatin1String(kDeviceId) || staffId != m_fixture.me.staffId || known < 0) {
        // Without a corr_id the sender could not match a reply to its command, so the refusal is
        // silent. The last branch below keeps the same rule.
        if (!corrId.isEmpty())
            result(false, std::nullopt, "session_not_found");
        return;
    }
    const QString source = json::stringOr(payload, "source");
    if (kind == u"request_transcript"_s) {
        answerTranscript(connection, sessionId, corrId, payload);
    } else if (kind == u"session_file_read"_s) {
        const QString path = json::stringOr(payload, "path");
        // The one file is found by its exact path; which of the sessions was named makes no
        // difference. Its size, hash and base64 text come from the same bytes, so a client can
        // verify what it decoded.
        if (path != QString::fromUtf8(kFilePath)) {
            result(false, std::nullopt, "file_not_found");
            return;
        }
        const QByteArray bytes = fileBytes();
        result(true, Json { { "source", json::toStd(source) }, { "path", json::toStd(path) },
                             { "filename", "交期表.md" }, { "content_type", "text/markdown; charset=utf-8" },
                             { "size", qint64(bytes.size()) },
                             { "sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() },
                             { "data_base64", bytes.toBase64().toStdString() } });
    } else if (kind == u"session_rename"_s) {
        const QString title = json::stringOr(payload, "title").trimmed();
        if (title.isEmpty()) {
            result(false, std::nullopt, "invalid_title");
            return;
        }
        {
            // The block ends before snapshotFrame is called below, because that method takes the
            // same mutex and would deadlock. The result goes out first, then the snapshot with the
            // new title.
            std::lock_guard lock(m_mutex);
            m_sessions[known].subject = title;
        }
        result(true, Json { { "source", json::toStd(source) }, { "title", json::toStd(title) } });
        m_access.send(connection, QString::fromUtf8(json::writeCompact(snapshotFrame(staffId))));
    } else if (kind == u"session_close"_s) {
        {
            std::lock_guard lock(m_mutex);
            m_sessions.removeAt(known);
        }
        result(true);
        m_access.send(connection, QString::fromUtf8(json::writeCompact(snapshotFrame(staffId))));
    } else if (kind == u"reply_inject"_s) {
        // Accepts the reply without any effect on the session list or the transcript, so no
        // snapshot follows.
        result(true, Json { { "disposition", "accepted" } });
    } else if (kind == u"approval_decision"_s || kind == u"choice_answer"_s) {
        result(true);
    } else if (!corrId.isEmpty()) {
        result(false, std::nullopt, "unsupported");
    }
}

// Sends at most one chunk and then a result. tail_bytes wins over from_offset, and max_bytes
// counts only with from_offset. With 500 bytes, a tail of 200 starts at 300 and a tail of 900 at
// 0; an offset of 100 with a maximum of 50 covers 100 to 150 before the ends are aligned.
void StandInAgentHub::answerTranscript(int connection, const QString& sessionId, const QString& corrId, const Json& payload)
{
    const QByteArray all = transcript(sessionId);
    const qint64 size = all.size();
    qint64 from = 0;
    qint64 to = size;
    if (const Json& tail = json::fieldOrNull(payload, "tail_bytes"); tail.is_number_integer()) {
        from = std::max<qint64>(0, size - tail.get<qint64>());
    } else if (const Json& offset = json::fieldOrNull(payload, "from_offset"); offset.is_number_integer()) {
        from = std::clamp<qint64>(offset.get<qint64>(), 0, size);
        if (const Json& max = json::fieldOrNull(payload, "max_bytes"); max.is_number_integer())
            to = std::min(size, from + std::clamp<qint64>(max.get<qint64>(), 0, kMaxTranscriptPageBytes));
    } else {
        sendEnvelope(connection, u"command_result"_s, sessionId, corrId,
            Json { { "op", "request_transcript" }, { "ok", false }, { "error", "tail_bytes or from_offset required" } });
        return;
    }
    // Both ends move forward by the same rule, so a page that starts where the last one ended
    // neither repeats nor loses a byte. A page can therefore run up to three bytes past max_bytes,
    // and a small positive maximum still yields a whole character.
    from = characterStart(all, from);
    to = std::max(from, qint64(characterStart(all, to)));
    QString source;
    {
        std::lock_guard lock(m_mutex);
        for (const Session& s : m_sessions)
            source = s.sessionId == sessionId ? s.source : source;
    }
    // An empty range, such as an offset at the end of the transcript, sends no chunk, but the
    // result still follows so the request is completed.
    if (to > from)
        sendEnvelope(connection, u"transcript_chunk"_s, sessionId, corrId,
            Json { { "offset", from }, { "bytes", all.mid(from, to - from).toStdString() } }, source);
    sendEnvelope(connection, u"command_result"_s, sessionId, corrId, Json { { "op", "request_transcript" }, { "ok", true } });
}

// One JSON record per line, each ended by a newline. The two sessions use different record shapes,
// and an id other than the running session's gets the second text.
QByteArray StandInAgentHub::transcript(const QString& sessionId)
{
    if (sessionId == QLatin1String(kRunningSession))
        return QByteArrayLiteral(
            R"({"type":"user","uuid":"u1","message":{"role":"user","content":"核对 2027 春夏衬衫的 BOM，列出缺料"}})"
            "\n"
            R"({"type":"assistant","uuid":"a1","message":{"role":"assistant","content":[{"type":"text","text":"已读取 BOM：牛津纺面料缺 320 米，贝壳扣缺 1,200 粒。"}]}})"
            "\n"
            R"({"type":"assistant","uuid":"a2","message":{"role":"assistant","content":[{"type":"text","text":"正在比对供应商库存……"}]}})"
            "\n");
    return QByteArrayLiteral(
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"汇总三家面料厂的报价"}]}})"
        "\n"
        R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"报价已汇总到 交期表.md：华纺 18.5 元/米最低。"}]}})"
        "\n");
}

QByteArray StandInAgentHub::fileBytes()
{
    return QByteArrayLiteral("# 2027 春夏交期\n\n| 款号 | 面料 | 交期 |\n|---|---|---|\n| SS27-031 | 牛津纺 | 3 月 12 日 |\n");
}

// Lists the speech tokens of the whole fixture, whether the hub is on or off.
QStringList StandInAgentHub::issuedSecrets() const
{
    QStringList out { asrTokenOf(m_fixture.me.staffId) };
    for (const StandInPerson& p : m_fixture.others)
        out.append(asrTokenOf(p.staffId));
    return out;
}


} // namespace pelican::test
