/*
 * Plays a service with one report, kept in memory as a ledger of sealed versions and the shares
 * made from it. `answer` checks an incoming frame, then under the mutex either repeats the kept
 * answer of a command or lets `run` apply the access rules and carry out the op. Rollback and
 * query add versions through `seal` and leave the older ones as they were, and a share stays with
 * the version it was made from. The private helpers do not lock, so the public methods take the
 * mutex before calling them.
 */
#include "stand_in/stand_in_reports.h"

#include "core/json_read.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// The same in every version; only the summary paragraph follows the figures.
constexpr auto kRisk = "两家供应商交期延后 3 天以上，建议提前锁定春季订单的棉纱用量。";

} // namespace

// The live figures differ from those of the second version below (131, 15, 47 against 128, 12,
// 46), so the first valid query finds a change and seals version 3.
StandInReports::StandInReports(qint64 ownerStaffId, Access access)
    : m_owner(ownerStaffId)
    , m_access(std::move(access))
    , m_live { 131, 15, 47 }
    , m_task(nullptr)
{
    // After the change kind come the time of sealing and then the time of the data: this version
    // was sealed at 16:05 with data as of 16:00.
    m_versions.push_back({ QString::fromLatin1(kFirstVersionId), 1, u"create"_s, u"2026-12-11T16:05:00Z"_s,
        u"2026-12-11T16:00:00Z"_s, u"生成报表"_s, { 114, 5, 41 } });
    m_versions.push_back({ QString::fromLatin1(kStartVersionId), 2, u"refresh"_s, u"2026-12-18T16:05:00Z"_s,
        u"2026-12-18T16:00:00Z"_s, u"按本周数据刷新"_s, { 128, 12, 46 } });
}

// The pointer leads into the ledger, and adding a version may move its entries, so it must not be
// used after a `seal`.
const StandInReports::Version* StandInReports::version(const QString& versionId) const
{
    for (const Version& v : m_versions) {
        if (v.id == versionId)
            return &v;
    }
    return nullptr;
}

Json StandInReports::envelope(const Version& version, const std::optional<QString>& shareId) const
{
    Json blocks = Json::array();
    Json display = Json::object();
    // For the second version this reads 128, 12% and 46%.
    const QString summary = u"本周面料采购 %1 万元，环比上升 %2%，其中针织面料占 %3%。"_s.arg(version.figures.spendWan)
                                .arg(version.figures.growthPercent)
                                .arg(version.figures.knitPercent);
    const std::pair<const char*, std::string> paragraphs[] = {
        { "n-summary", json::toStd(summary) },
        { "n-risk", kRisk },
    };
    // Each id has to stand in both places: the block list gives order and type, the display map
    // gives the text.
    for (const auto& [id, text] : paragraphs) {
        blocks.push_back(Json { { "block_id", id }, { "type", "narrative" } });
        display[id] = Json { { "paragraphs", Json::array({ text }) } };
    }
    Json bundle = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{},"sealed_at":"2026-12-18T16:05:00Z",
        "locale":"zh-CN","timezone":"Asia/Shanghai","truncated":false})");
    bundle["sealed_at"] = json::toStd(version.createdAt);
    bundle["data_as_of"] = json::toStd(version.dataAsOf);
    bundle["report_id"] = kReportId;
    bundle["version_id"] = json::toStd(version.id);
    bundle["version_no"] = version.no;
    bundle["title"] = kTitle;
    bundle["spec"] = Json { { "blocks", std::move(blocks) } };
    bundle["display"] = Json { { "blocks", std::move(display) } };
    // The hash, the size and `bundle_json` all come from this one text, so the bundle must not
    // change after it. The size is in UTF-8 bytes, not characters.
    const std::string text = bundle.dump();
    Json out { { "report_id", kReportId }, { "version_id", json::toStd(version.id) }, { "version_no", version.no },
        { "schema_version", 1 },
        { "sha256",
            QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString() },
        { "size", text.size() }, { "bundle_json", text } };
    // Kept outside the bundle, so a shared version has the same hash as the one its owner reads.
    if (shareId)
        out["share_id"] = json::toStd(*shareId);
    return out;
}

Json StandInReports::shareJson(const QString& shareId, const Share& share) const
{
    // The version is the one that was shared, even when newer ones have been sealed since.
    const Version* shared = version(share.versionId);
    // Without a lookup function, or with an empty title, the room's name goes out as null.
    const QString roomName = m_access.roomTitle ? m_access.roomTitle(share.roomId) : QString();
    return Json { { "share_id", json::toStd(shareId) }, { "room_id", json::toStd(share.roomId) },
        { "room_name", roomName.isEmpty() ? Json(nullptr) : Json(json::toStd(roomName)) },
        { "state", json::toStd(share.state) }, { "shared_version_no", shared ? shared->no : 0 },
        { "shared_version_id", json::toStd(share.versionId) }, { "created_at", json::toStd(share.createdAt) } };
}

Json StandInReports::historyJson(const Version& v) const
{
    Json out { { "version_id", json::toStd(v.id) }, { "version_no", v.no }, { "change_kind", json::toStd(v.changeKind) },
        { "created_at", json::toStd(v.createdAt) }, { "data_as_of", json::toStd(v.dataAsOf) },
        { "summary", json::toStd(v.summary) }, { "status", "ready" }, { "sealed_at", json::toStd(v.createdAt) },
        { "is_current", v.id == current().id } };
    return out;
}

StandInReports::Version StandInReports::seal(
    const QString& changeKind, const QString& summary, const QString& dataAsOf, const Figures& figures)
{
    // Numbers go on from the current version, so the first one sealed after the two of the
    // constructor is number 3 with the id rv-fabric-3.
    const qint64 no = current().no + 1;
    // The braces build the whole version before the ledger grows, so arguments that refer to an
    // older entry, as those of `rollback` do, are copied in time.
    m_versions.push_back({ u"rv-fabric-%1"_s.arg(no), no, changeKind, m_access.now(), dataAsOf, summary, figures });
    return m_versions.back();
}

Json StandInReports::queryState() const
{
    // The period runs from midnight of the data's day to the data's time: 2026-12-18T16:00:00Z
    // starts at 2026-12-18T00:00:00Z. Taking the first ten characters relies on ISO dates.
    Json out { { "can_query", !m_revoked }, { "report_id", kReportId }, { "current_version_id", json::toStd(current().id) },
        { "query_policy", Json { { "refresh", "manual" }, { "period_mode", "relative" }, { "timezone", "Asia/Shanghai" } } },
        { "query_execution",
            Json { { "query_finished_at", json::toStd(current().createdAt) },
                { "period_start", json::toStd(current().dataAsOf.left(10)) + "T00:00:00Z" },
                { "period_end", json::toStd(current().dataAsOf) } } } };
    // Appears once a query has sealed a version and then stays, showing the latest such task.
    if (!m_task.is_null())
        out["task"] = m_task;
    return out;
}

// A rollback seals the old version's figures as the next version; the old one stays in the ledger.
Json StandInReports::rollback(const Json& payload, QString& error)
{
    const QString target = json::stringOr(payload, "target_version_id");
    const Version* from = target.isEmpty() ? nullptr : version(target);
    if (target.isEmpty())
        error = u"invalid_payload"_s;
    else if (!from)
        error = u"version_not_found"_s;
    else if (from->id == current().id)
        error = u"conflict"_s;
    if (!error.isEmpty())
        return {};
    // Going back to version 1 makes version 3 with the figures 114, 5, 41 and version 1's data
    // time. The live figures stay as they are, so a following query finds a difference and seals
    // again.
    const Version made = seal(u"revert"_s, u"回退到 v%1"_s.arg(from->no), from->dataAsOf, from->figures);
    return historyJson(made);
}

// The query reads the figures as they stand; a version is sealed only when they changed.
Json StandInReports::query(const Json& payload, QString& error)
{
    static const QStringList kTriggers { u"manual"_s, u"open"_s };
    // The client must name the version it is looking at. If another was sealed meanwhile, the
    // query ends as a conflict and changes nothing.
    const QString base = json::stringOr(payload, "base_version_id");
    if (base.isEmpty() || json::stringOr(payload, "request_id").isEmpty() || !kTriggers.contains(json::stringOr(payload, "trigger")))
        error = u"invalid_payload"_s;
    else if (!version(base))
        error = u"version_not_found"_s;
    else if (base != current().id)
        error = u"conflict"_s;
    if (!error.isEmpty())
        return {};
    // Nothing is sealed and no task is made, so `queryState` goes on showing the earlier task.
    if (m_live == current().figures)
        return Json { { "report_id", kReportId }, { "status", "unchanged" } };
    // The work is done before the reply goes out: the reply says "accepted", and the state already
    // shows the task as completed with its version.
    const QString taskId = u"qt-fabric-%1"_s.arg(++m_nextTask);
    const Version made = seal(u"refresh"_s, u"按最新数据刷新"_s, m_access.now(), m_live);
    m_task = Json { { "task_id", json::toStd(taskId) }, { "status", "completed" }, { "execution_status", "succeeded" },
        { "version_id", json::toStd(made.id) } };
    return Json { { "report_id", kReportId }, { "status", "accepted" }, { "task_id", json::toStd(taskId) } };
}

Json StandInReports::answerRef(const QString& conversationId) const
{
    std::lock_guard lock(m_mutex);
    const Version& v = current();
    return Json { { "schema_version", 1 }, { "report_id", kReportId }, { "version_id", json::toStd(v.id) },
        { "version_no", v.no }, { "source_conversation_id", json::toStd(conversationId) }, { "title", kTitle },
        { "status", "ready" }, { "data_as_of", json::toStd(v.dataAsOf) }, { "presentation_hint", "open_sidebar" } };
}

// In ledger order, the oldest first.
QStringList StandInReports::versionIds() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const Version& v : m_versions)
        out.append(v.id);
    return out;
}

// Failures come in two forms. A frame that cannot be dispatched returns false with a code and no
// reply; an op that fails returns true with a reply whose `ok` is false.
StandInReports::Answer StandInReports::answer(qint64 staffId, const QString& kind, const Json& frame)
{
    const QString op = json::stringOr(frame, "op");
    if (json::stringOr(frame, "plugin_id") != u"crm"_s)
        return { false, nullptr, "plugin_unknown" };
    static const QStringList commands { u"report.rollback"_s, u"report.share"_s, u"report.revoke"_s,
        u"report.revoke_share"_s, u"report.query"_s };
    static const QStringList queries { u"report.capabilities"_s, u"report.list"_s, u"report.get"_s,
        u"report.history"_s, u"report.current_bundle"_s, u"report.shared_bundle"_s, u"report.query_state"_s };
    if (!commands.contains(op) && !queries.contains(op))
        return { false, nullptr, "plugin_op_unknown" };
    // Any kind other than the command kind counts as a query, so a command op sent under another
    // kind is refused, and a query op sent as a command too.
    if (commands.contains(op) != (kind == u"beacon_plugin_command"_s))
        return { false, nullptr, "plugin_op_mode_mismatch" };
    const Json payload = frame.is_object() && frame.contains("payload") ? frame["payload"] : Json();
    if (!payload.is_object())
        return { false, nullptr, "hub_payload_invalid" };
    QString error;
    Json result;
    {
        std::lock_guard lock(m_mutex);
        // Counts repeats as well, but not the frames refused above.
        ++m_calls[op];
        // A command repeated with its request id is the same command: its first answer again.
        const QString requestId = json::stringOr(frame, "request_id");
        // Staff member and op are part of the key, so the same request id from someone else is a
        // new command. The payload is not: a repeat with another payload still gets the first
        // answer.
        const QString key = op + u' ' + QString::number(staffId) + u' ' + requestId;
        const bool command = commands.contains(op) && !requestId.isEmpty();
        if (const auto it = m_answered.find(key); command && it != m_answered.end()) {
            result = it->second.first;
            error = it->second.second;
        } else {
            result = run(staffId, op, payload, error);
            // Failures are kept too, so a repeated command fails the same way even if it could
            // succeed by now. Queries are run anew each time.
            if (command)
                m_answered[key] = { result, error };
        }
    }
    Json reply { { "plugin_id", "crm" }, { "op", json::toStd(op) }, { "request_id", frame["request_id"] },
        { "ok", error.isEmpty() } };
    if (error.isEmpty())
        reply["result"] = std::move(result);
    else
        reply["error"] = Json { { "code", json::toStd(error) }, { "message", "" } };
    return { true, std::move(reply) };
}

// Expects the mutex to be held. When it sets `error`, the caller ignores the returned value.
Json StandInReports::run(qint64 staffId, const QString& op, const Json& payload, QString& error)
{
    const bool owner = staffId == m_owner;
    if (op == u"report.capabilities"_s)
        return Json { { "workspace_read", true }, { "create_adjust", true }, { "share", true } };
    if (op == u"report.shared_bundle"_s) {
        // The one way to a report's content for someone who is not the owner: what counts is being
        // a member of the share's room at the time of reading.
        const auto it = m_shares.find(json::stringOr(payload, "share_id"));
        if (it == m_shares.end())
            error = u"share_not_found"_s;
        else if (it->second.state == u"revoked"_s)
            error = u"share_revoked"_s;
        else if (m_revoked)
            error = u"report_revoked"_s;
        else if (!m_access.isMember(staffId, it->second.roomId))
            error = u"not_member"_s;
        const Version* shared = error.isEmpty() ? version(it->second.versionId) : nullptr;
        return shared ? envelope(*shared, it->first) : Json();
    }
    if (op == u"report.revoke_share"_s) {
        const auto it = m_shares.find(json::stringOr(payload, "share_id"));
        if (it == m_shares.end() || !owner) {
            error = it == m_shares.end() ? u"share_not_found"_s : u"not_owner"_s;
            return {};
        }
        // The entry is kept rather than erased, so a later read can tell a revoked share from an
        // unknown one.
        it->second.state = u"revoked"_s;
        return Json { { "share_id", json::toStd(it->first) }, { "state", "revoked" } };
    }
    if (op == u"report.list"_s) {
        Json items = Json::array();
        // Someone who is not the owner gets an empty list, not an error. `share_count` includes
        // revoked shares.
        if (owner)
            items.push_back(Json { { "report_id", kReportId }, { "title", kTitle },
                { "lifecycle", m_revoked ? "revoked" : "active" }, { "status", "ready" },
                { "current_version_no", current().no }, { "current_version_id", json::toStd(current().id) },
                { "data_as_of", json::toStd(current().dataAsOf) }, { "updated_at", json::toStd(current().createdAt) },
                { "share_count", qint64(m_shares.size()) } });
        return Json { { "items", std::move(items) }, { "next_cursor", nullptr } };
    }
    // Every other op names the one report, which only its owner reaches.
    if (json::stringOr(payload, "report_id") != QLatin1StringView(kReportId))
        error = u"report_not_found"_s;
    else if (!owner)
        error = u"not_owner"_s;
    else if (m_revoked && op != u"report.get"_s && op != u"report.history"_s)
        error = u"report_revoked"_s;
    if (!error.isEmpty())
        return {};
    if (op == u"report.get"_s) {
        Json shares = Json::array();
        for (const auto& [id, share] : m_shares)
            shares.push_back(shareJson(id, share));
        return Json { { "report_id", kReportId }, { "title", kTitle }, { "lifecycle", m_revoked ? "revoked" : "active" },
            { "owner_is_me", true }, { "created_at", json::toStd(m_versions.front().createdAt) },
            { "updated_at", json::toStd(current().createdAt) }, { "history_count", qint64(m_versions.size()) },
            { "current_version",
                Json { { "version_id", json::toStd(current().id) }, { "version_no", current().no }, { "status", "ready" },
                    { "data_as_of", json::toStd(current().dataAsOf) }, { "change_kind", json::toStd(current().changeKind) } } },
            { "shares", std::move(shares) } };
    }
    if (op == u"report.history"_s) {
        Json versions = Json::array();
        // Newest first, the reverse of the ledger.
        for (auto it = m_versions.rbegin(); it != m_versions.rend(); ++it)
            versions.push_back(historyJson(*it));
        return Json { { "versions", std::move(versions) } };
    }
    if (op == u"report.current_bundle"_s)
        return envelope(current(), std::nullopt);
    if (op == u"report.query_state"_s)
        return queryState();
    if (op == u"report.rollback"_s)
        return rollback(payload, error);
    if (op == u"report.query"_s)
        return query(payload, error);
    if (op == u"report.share"_s) {
        const QString shareId = share(json::stringOr(payload, "room_id"), error);
        return error.isEmpty() ? shareJson(shareId, m_shares[shareId]) : Json();
    }
    // Only `report.revoke` gets here: `answer` turns unknown ops away and the others have returned
    // above. A new op added to the lists there needs its own branch before this line, or it would
    // revoke the report.
    m_revoked = true;
    return Json { { "report_id", kReportId }, { "lifecycle", "revoked" } };
}

QString StandInReports::share(const QString& roomId, QString& error)
{
    // Checks the owner's membership of the room. This and the delivery below run with the mutex
    // held, so neither may call back into a public method here.
    if (!m_access.isMember(m_owner, roomId)) {
        error = u"room_unavailable"_s;
        return {};
    }
    // The number is used up even if the delivery fails: after a refused sh-fabric-1 the next share
    // is sh-fabric-2.
    const QString shareId = u"sh-fabric-%1"_s.arg(++m_nextShare);
    const Json ref { { "schema_version", 1 }, { "report_id", kReportId }, { "share_id", json::toStd(shareId) },
        { "title", kTitle }, { "shared_version_id", json::toStd(current().id) }, { "shared_version_no", current().no },
        { "data_as_of", json::toStd(current().dataAsOf) } };
    const Json card { { "text", "分享了报表「面料采购周报」" }, { "report_ref", ref } };
    // The share is recorded only after the room took the card, so a refused delivery leaves no
    // share behind.
    if (!m_access.deliver(roomId, card)) {
        error = u"room_audience_rejected"_s;
        return {};
    }
    m_shares[shareId] = Share { roomId, u"room_accepted"_s, m_access.now(), current().id };
    return shareId;
}

QString StandInReports::shareInto(const QString& roomId)
{
    // Goes straight to `share`, so it is not counted in `calls` and keeps no answer for a repeat.
    std::lock_guard lock(m_mutex);
    QString error;
    const QString id = share(roomId, error);
    return error.isEmpty() ? id : QString();
}

int StandInReports::calls(const QString& op) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

} // namespace pelican::test
