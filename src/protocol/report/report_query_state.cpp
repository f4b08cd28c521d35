/*
 * Reads and writes the records for querying a report again, and derives from their status words
 * whether a task runs or succeeded and whether opening triggers a query. The readers use stricter
 * helpers than the shared `report_read` getters: an optional text of the wrong type is an error
 * here, not an absent value. `ReportQueryState::fromJson` is the top of the path and passes the
 * nested policy and task on to their own readers, whose errors end the whole read.
 */
#include "protocol/report/report_query_state.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/report/report_read_rules.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString queryKeyText(std::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

const Json* queryMember(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    // Folds JSON null into absent, so the helpers built on this need no null case of their own.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString queryRequiredText(const Json& object, std::string_view key)
{
    // Tests for an object itself because it is often the first read on a record. The optional
    // helpers do not, and rely on an earlier required read or on `queryOptionalObject` having
    // settled that.
    const Json* value = object.is_object() ? queryMember(object, key) : nullptr;
    // Only the empty text is refused; a text of blanks passes, since nothing is trimmed.
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        throw FormatError(queryKeyText(key));
    return json::stringText(*value);
}

std::optional<QString> queryOptionalText(const Json& object, std::string_view key)
{
    const Json* value = queryMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        report_read::failInvalid(queryKeyText(key));
    return json::stringText(*value);
}

const Json* queryOptionalObject(const Json& object, std::string_view key)
{
    const Json* value = queryMember(object, key);
    if (value && !value->is_object())
        report_read::failInvalid(queryKeyText(key));
    return value;
}

// The match is exact, letter case included.
bool isOneOf(const QString& text, std::initializer_list<QLatin1StringView> words)
{
    for (const auto word : words) {
        if (text == word)
            return true;
    }
    return false;
}

} // namespace

ReportQueryTask ReportQueryTask::fromJson(const Json& object)
{
    ReportQueryTask task;
    task.taskId = queryRequiredText(object, "task_id");
    task.status = queryRequiredText(object, "status");
    task.executionStatus = queryOptionalText(object, "execution_status");
    task.versionId = queryOptionalText(object, "version_id");
    return task;
}

bool ReportQueryTask::isRunning() const
{
    // A status outside this list and the one in `isSuccessful`, such as "failed", makes both
    // methods answer false.
    return isOneOf(status,
        { "accepted"_L1, "active"_L1, "pending_start"_L1, "start_unconfirmed"_L1, "queued"_L1,
            "running"_L1 });
}

bool ReportQueryTask::isSuccessful() const
{
    // All three conditions must hold. Status "completed" with version "v3" succeeds when
    // `executionStatus` is none, but not when it is "failed", nor when the version is absent or
    // empty.
    return isOneOf(status, { "completed"_L1, "ready"_L1, "empty"_L1 }) && versionId
        && !versionId->isEmpty()
        && !(executionStatus
            && isOneOf(*executionStatus, { "failed"_L1, "cancelled"_L1, "superseded"_L1 }));
}

ReportQueryPolicy ReportQueryPolicy::fromJson(const Json& object)
{
    ReportQueryPolicy policy;
    policy.refreshMode = queryRequiredText(object, "refresh");
    policy.periodMode = queryOptionalText(object, "period_mode");
    // The value is not kept, but a "timezone" that is neither text nor null still fails the read.
    queryOptionalText(object, "timezone");
    return policy;
}

bool ReportQueryPolicy::queriesOnOpen() const
{
    return isOneOf(refreshMode, { "daily_open"_L1, "every_open"_L1 });
}

ReportQueryState ReportQueryState::fromJson(const Json& object)
{
    // A record that is no object also ends in the "can_query" error below, so the reads that
    // follow can count on an object.
    const Json* canQuery = object.is_object() ? queryMember(object, "can_query") : nullptr;
    if (!canQuery || !canQuery->is_boolean())
        throw FormatError(u"can_query"_s);
    ReportQueryState state;
    state.canQuery = canQuery->get<bool>();
    state.reportId = queryRequiredText(object, "report_id");
    state.currentVersionId = queryRequiredText(object, "current_version_id");
    if (const Json* policy = queryOptionalObject(object, "query_policy"))
        state.queryPolicy = ReportQueryPolicy::fromJson(*policy);
    if (const Json* task = queryOptionalObject(object, "task"))
        state.task = ReportQueryTask::fromJson(*task);
    // Without this object the three period and finish fields stay none; with it, each may still be
    // absent on its own.
    if (const Json* execution = queryOptionalObject(object, "query_execution")) {
        state.queryFinishedAt = queryOptionalText(*execution, "query_finished_at");
        state.periodStart = queryOptionalText(*execution, "period_start");
        state.periodEnd = queryOptionalText(*execution, "period_end");
        queryOptionalText(*execution, "anchor");
    }
    return state;
}

Json ReportQueryRequest::toJson() const
{
    // All four keys are written even when a field is empty; nothing is checked here, so the caller
    // must fill them first.
    Json out = Json::object();
    out["report_id"] = json::fromQString(reportId);
    out["base_version_id"] = json::fromQString(baseVersionId);
    out["request_id"] = json::fromQString(requestId);
    out["trigger"] = json::fromQString(trigger);
    return out;
}

ReportQueryResult ReportQueryResult::fromJson(const Json& object)
{
    ReportQueryResult result;
    result.reportId = queryRequiredText(object, "report_id");
    result.status = queryRequiredText(object, "status");
    result.taskId = queryOptionalText(object, "task_id");
    return result;
}

} // namespace pelican
