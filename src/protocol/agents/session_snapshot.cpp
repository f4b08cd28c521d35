/*
 * Converts session snapshots and their pending requests to and from Json, and decodes question
 * input. SessionSnapshot::fromJson decodes its pending entries at once but keeps "question_input"
 * as raw Json, which QuestionInputPayload::fromJson can decode separately. Required strings throw
 * when absent, whereas required integers read as 0.
 */
#include "protocol/agents/session_snapshot.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

Pending Pending::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "pending");
    Pending p;
    p.id = hubjson::reqString(json, "id");
    p.toolUseId = hubjson::optString(json, "tool_use_id");
    p.sessionId = hubjson::reqString(json, "session_id");
    p.source = hubjson::reqString(json, "source");
    p.cwd = hubjson::reqString(json, "cwd");
    p.toolName = hubjson::reqString(json, "tool_name");
    p.toolInput = hubjson::reqString(json, "tool_input");
    p.createdAt = hubjson::reqInt(json, "created_at");
    p.causeKey = hubjson::optString(json, "cause_key");
    return p;
}

Json Pending::toJson() const
{
    Json out = Json::object();
    out["id"] = json::toStd(id);
    out["session_id"] = json::toStd(sessionId);
    out["source"] = json::toStd(source);
    out["cwd"] = json::toStd(cwd);
    out["tool_name"] = json::toStd(toolName);
    out["tool_input"] = json::toStd(toolInput);
    out["created_at"] = createdAt;
    // Unset optionals are left out rather than written as null; fromJson reads both the same way.
    if (toolUseId)
        out["tool_use_id"] = json::toStd(*toolUseId);
    if (causeKey)
        out["cause_key"] = json::toStd(*causeKey);
    return out;
}

QuestionDTO QuestionDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "question");
    QuestionDTO q;
    q.header = hubjson::optString(json, "header").value_or(QString());
    q.question = hubjson::optString(json, "question").value_or(QString());
    if (const Json* options = hubjson::optArray(json, "options")) {
        for (const auto& o : *options) {
            // Entries that are not objects and empty labels are skipped, so "a", {"label":""} and
            // {"label":"Yes"} leave just "Yes". A label that is present but not a string still
            // throws.
            if (!o.is_object())
                continue;
            const QString label = hubjson::optString(o, "label").value_or(QString());
            if (!label.isEmpty())
                q.options.append(label);
        }
    }
    q.multiSelect = hubjson::flag(json, "multi_select");
    return q;
}

QuestionInputPayload QuestionInputPayload::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "question_input");
    QuestionInputPayload p;
    if (const Json* questions = hubjson::optArray(json, "questions"))
        for (const auto& q : *questions)
            if (q.is_object())
                p.questions.push_back(QuestionDTO::fromJson(q));
    return p;
}

SessionSnapshot SessionSnapshot::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "session");
    SessionSnapshot s;
    s.sessionId = hubjson::reqString(json, "session_id");
    s.cwd = hubjson::reqString(json, "cwd");
    s.source = hubjson::reqString(json, "source");
    s.state = hubjson::reqString(json, "state");
    s.claudePid = hubjson::optInt(json, "claude_pid");
    s.subject = hubjson::optString(json, "subject");
    s.mtime = hubjson::reqInt(json, "mtime");
    s.offset = hubjson::reqInt(json, "offset");
    // Stricter than the question lists: an entry that is not an object throws and fails the whole
    // snapshot, so no pending request is dropped silently.
    if (const Json* pending = hubjson::optArray(json, "pending"))
        for (const auto& p : *pending)
            s.pending.push_back(Pending::fromJson(p));
    // Only its being an object is checked here. Malformed questions inside do not fail the
    // snapshot, and toJson writes back keys that QuestionDTO does not know.
    if (const Json* question = hubjson::optObject(json, "question_input"))
        s.questionInput = hubjson::shareJson(*question);
    s.revision = hubjson::optInt(json, "revision");
    const auto marker = json.find("notification");
    // A null marker is handed over too; tryParse decides whether there is a notification.
    if (marker != json.end())
        s.notification = AgentNotificationMarkerDTO::tryParse(*marker);
    return s;
}

Json SessionSnapshot::toJson() const
{
    Json out = Json::object();
    out["session_id"] = json::toStd(sessionId);
    out["cwd"] = json::toStd(cwd);
    out["source"] = json::toStd(source);
    out["state"] = json::toStd(state);
    out["mtime"] = mtime;
    out["offset"] = offset;
    // Written even when empty, unlike the optional fields below.
    Json list = Json::array();
    for (const auto& p : pending)
        list.push_back(p.toJson());
    out["pending"] = std::move(list);
    if (claudePid)
        out["claude_pid"] = *claudePid;
    if (subject)
        out["subject"] = json::toStd(*subject);
    if (questionInput)
        out["question_input"] = *questionInput;
    if (revision)
        out["revision"] = *revision;
    if (notification)
        out["notification"] = notification->toJson();
    return out;
}

} // namespace pelican
