#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

// Query records: a required text must be a non-empty text (else `FormatError` with the key as
// message); an optional text or object may be absent or null, another type fails with
// "invalid_field:" + key.

/// The latest query task of a report.
struct ReportQueryTask {
    QString taskId;
    QString status;
    std::optional<QString> executionStatus;
    std::optional<QString> versionId;

    static ReportQueryTask fromJson(const Json& object);
    bool isRunning() const;
    /// Ended well and produced a version.
    bool isSuccessful() const;
};

struct ReportQueryPolicy {
    /// "daily_open", "every_open", or anything else for manual queries only.
    QString refreshMode;
    std::optional<QString> periodMode;

    static ReportQueryPolicy fromJson(const Json& object);
    bool queriesOnOpen() const;
};

/// The query state of a report ("report.query_state").
/// {"can_query":true,"report_id":"rp1","current_version_id":"v3","query_policy":{"refresh":"every_open"},
///  "task":{"task_id":"t1","status":"running"},"query_execution":{"query_finished_at":"..."}}
struct ReportQueryState {
    QString reportId;
    QString currentVersionId;
    bool canQuery = false;
    std::optional<ReportQueryPolicy> queryPolicy;
    std::optional<ReportQueryTask> task;
    std::optional<QString> queryFinishedAt;
    std::optional<QString> periodStart;
    std::optional<QString> periodEnd;

    /// Tests "can_query" first.
    static ReportQueryState fromJson(const Json& object);
};

/// The payload of "report.query".
struct ReportQueryRequest {
    QString reportId;
    QString baseVersionId;
    QString requestId;
    /// "manual" or "open".
    QString trigger;

    Json toJson() const;
};

/// The answer of "report.query".
struct ReportQueryResult {
    QString reportId;
    /// "unchanged", "failed", "cancelled", "denied", or the state of a started task.
    QString status;
    std::optional<QString> taskId;

    static ReportQueryResult fromJson(const Json& object);
};

} // namespace pelican
