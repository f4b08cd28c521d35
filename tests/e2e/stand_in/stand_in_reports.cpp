#include "stand_in/stand_in_reports.h"

#include "core/json_read.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

constexpr auto kVersionId = "rv-fabric-2";
constexpr qint64 kVersionNo = 2;
constexpr auto kDataAsOf = "2026-12-18T16:00:00Z";

QString textAt(const Json& object, const char* key)
{
    const Json* v = object.is_object() && object.contains(key) ? &object[key] : nullptr;
    return v && v->is_string() ? json::toQString(v->get<std::string>()) : QString();
}

Json narrative(const char* text) { return Json { { "paragraphs", Json::array({ text }) } }; }

} // namespace

StandInReports::StandInReports(qint64 ownerStaffId, Access access)
    : m_owner(ownerStaffId)
    , m_access(std::move(access))
{
}

Json StandInReports::envelope(const std::optional<QString>& shareId) const
{
    Json blocks = Json::array();
    Json display = Json::object();
    const std::pair<const char*, const char*> paragraphs[] = {
        { "n-summary", "本周面料采购 128 万元，环比上升 12%，其中针织面料占 46%。" },
        { "n-risk", "两家供应商交期延后 3 天以上，建议提前锁定春季订单的棉纱用量。" },
    };
    for (const auto& [id, text] : paragraphs) {
        blocks.push_back(Json { { "block_id", id }, { "type", "narrative" } });
        display[id] = narrative(text);
    }
    Json bundle = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{},"sealed_at":"2026-12-18T16:05:00Z",
        "locale":"zh-CN","timezone":"Asia/Shanghai","truncated":false})");
    bundle["data_as_of"] = kDataAsOf;
    bundle["report_id"] = kReportId;
    bundle["version_id"] = kVersionId;
    bundle["version_no"] = kVersionNo;
    bundle["title"] = kTitle;
    bundle["spec"] = Json { { "blocks", std::move(blocks) } };
    bundle["display"] = Json { { "blocks", std::move(display) } };
    const std::string text = bundle.dump();
    Json out { { "report_id", kReportId }, { "version_id", kVersionId }, { "version_no", kVersionNo },
        { "schema_version", 1 },
        { "sha256",
            QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString() },
        { "size", text.size() }, { "bundle_json", text } };
    if (shareId)
        out["share_id"] = json::toStd(*shareId);
    return out;
}

Json StandInReports::shareJson(const QString& shareId, const Share& share) const
{
    return Json { { "share_id", json::toStd(shareId) }, { "room_id", json::toStd(share.roomId) },
        { "state", json::toStd(share.state) }, { "shared_version_no", kVersionNo },
        { "shared_version_id", kVersionId }, { "created_at", json::toStd(share.createdAt) } };
}

StandInReports::Answer StandInReports::answer(qint64 staffId, const QString& kind, const Json& frame)
{
    const QString op = textAt(frame, "op");
    if (textAt(frame, "plugin_id") != u"crm"_s)
        return { false, nullptr, "plugin_unknown" };
    static const QStringList commands { u"report.rollback"_s, u"report.share"_s, u"report.revoke"_s,
        u"report.revoke_share"_s, u"report.query"_s };
    static const QStringList queries { u"report.capabilities"_s, u"report.list"_s, u"report.get"_s,
        u"report.history"_s, u"report.current_bundle"_s, u"report.shared_bundle"_s, u"report.query_state"_s };
    if (!commands.contains(op) && !queries.contains(op))
        return { false, nullptr, "plugin_op_unknown" };
    if (commands.contains(op) != (kind == u"beacon_plugin_command"_s))
        return { false, nullptr, "plugin_op_mode_mismatch" };
    const Json payload = frame.is_object() && frame.contains("payload") ? frame["payload"] : Json();
    if (!payload.is_object())
        return { false, nullptr, "hub_payload_invalid" };
    QString error;
    Json result;
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[op];
        result = run(staffId, op, payload, error);
    }
    Json reply { { "plugin_id", "crm" }, { "op", json::toStd(op) }, { "request_id", frame["request_id"] },
        { "ok", error.isEmpty() } };
    if (error.isEmpty())
        reply["result"] = std::move(result);
    else
        reply["error"] = Json { { "code", json::toStd(error) }, { "message", "" } };
    return { true, std::move(reply) };
}

Json StandInReports::run(qint64 staffId, const QString& op, const Json& payload, QString& error)
{
    const bool owner = staffId == m_owner;
    if (op == u"report.capabilities"_s)
        return Json { { "workspace_read", true }, { "create_adjust", true }, { "share", true } };
    if (op == u"report.shared_bundle"_s) {
        const auto it = m_shares.find(textAt(payload, "share_id"));
        if (it == m_shares.end())
            error = u"share_not_found"_s;
        else if (it->second.state == u"revoked"_s)
            error = u"share_revoked"_s;
        else if (m_revoked)
            error = u"report_revoked"_s;
        else if (!m_access.isMember(staffId, it->second.roomId))
            error = u"not_member"_s;
        return error.isEmpty() ? envelope(it->first) : Json();
    }
    if (op == u"report.revoke_share"_s) {
        const auto it = m_shares.find(textAt(payload, "share_id"));
        if (it == m_shares.end() || !owner) {
            error = it == m_shares.end() ? u"share_not_found"_s : u"not_owner"_s;
            return {};
        }
        it->second.state = u"revoked"_s;
        return Json { { "share_id", json::toStd(it->first) }, { "state", "revoked" } };
    }
    if (op == u"report.list"_s) {
        Json items = Json::array();
        if (owner)
            items.push_back(Json { { "report_id", kReportId }, { "title", kTitle },
                { "lifecycle", m_revoked ? "revoked" : "active" }, { "status", "ready" },
                { "current_version_no", kVersionNo }, { "current_version_id", kVersionId }, { "data_as_of", kDataAsOf },
                { "updated_at", "2026-12-18T16:05:00Z" }, { "share_count", qint64(m_shares.size()) } });
        return Json { { "items", std::move(items) }, { "next_cursor", nullptr } };
    }
    // Every other op names the one report, which only its owner reaches.
    if (textAt(payload, "report_id") != QLatin1StringView(kReportId))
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
            { "owner_is_me", true }, { "created_at", "2026-12-11T16:05:00Z" }, { "updated_at", "2026-12-18T16:05:00Z" },
            { "history_count", 2 }, { "shares", std::move(shares) } };
    }
    if (op == u"report.history"_s)
        return Json { { "versions",
            Json::array({ Json { { "version_id", kVersionId }, { "version_no", kVersionNo }, { "change_kind", "refresh" },
                              { "created_at", "2026-12-18T16:05:00Z" }, { "data_as_of", kDataAsOf },
                              { "summary", "按本周数据刷新" }, { "is_current", true } },
                Json { { "version_id", "rv-fabric-1" }, { "version_no", 1 }, { "change_kind", "create" },
                    { "created_at", "2026-12-11T16:05:00Z" }, { "data_as_of", "2026-12-11T16:00:00Z" },
                    { "summary", "生成报表" }, { "is_current", false } } }) } };
    if (op == u"report.current_bundle"_s)
        return envelope(std::nullopt);
    if (op == u"report.query_state"_s)
        return Json { { "can_query", false }, { "report_id", kReportId }, { "current_version_id", kVersionId } };
    if (op == u"report.share"_s) {
        const QString shareId = share(textAt(payload, "room_id"), error);
        return error.isEmpty() ? shareJson(shareId, m_shares[shareId]) : Json();
    }
    if (op == u"report.revoke"_s) {
        m_revoked = true;
        return Json { { "report_id", kReportId }, { "lifecycle", "revoked" } };
    }
    // Rollback and queries need a ledger this service does not keep.
    error = op == u"report.rollback"_s ? u"version_not_found"_s : u"ledger_unavailable"_s;
    return {};
}

QString StandInReports::share(const QString& roomId, QString& error)
{
    if (!m_access.isMember(m_owner, roomId)) {
        error = u"room_unavailable"_s;
        return {};
    }
    const QString shareId = u"sh-fabric-%1"_s.arg(++m_nextShare);
    const Json ref { { "schema_version", 1 }, { "report_id", kReportId }, { "share_id", json::toStd(shareId) },
        { "title", kTitle }, { "shared_version_id", kVersionId }, { "shared_version_no", kVersionNo },
        { "data_as_of", kDataAsOf } };
    const Json card { { "text", "分享了报表「面料采购周报」" }, { "report_ref", ref } };
    if (!m_access.deliver(roomId, card)) {
        error = u"room_audience_rejected"_s;
        return {};
    }
    m_shares[shareId] = Share { roomId, u"room_accepted"_s, m_access.now() };
    return shareId;
}

QString StandInReports::shareInto(const QString& roomId)
{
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
