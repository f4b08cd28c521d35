#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// Counts of a finalized batch. {"requested":3,"succeeded":2,"failed":1}
struct ImBatchMutationSummary {
    qint64 requested = 0;
    qint64 succeeded = 0;
    qint64 failed = 0;

    static ImBatchMutationSummary fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImBatchMutationSummary&) const = default;
};

/// A member the batch changed.
/// {"principal":"staff:9","display_name_snapshot":"李雷","membership_epoch":3,"join_seq":41,"leave_seq":null}
struct ImBatchMutationSucceededTarget {
    QString principal;
    QString displayNameSnapshot;
    qint64 membershipEpoch = 0;
    std::optional<qint64> joinSeq;
    std::optional<qint64> leaveSeq;

    static ImBatchMutationSucceededTarget fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImBatchMutationSucceededTarget&) const = default;
};

/// A member the batch did not change, with the server's reason.
/// {"principal":"staff:8","expected_membership_epoch":2,"code":"STALE_MEMBERSHIP_EPOCH","message":"…"}
struct ImBatchMutationFailedTarget {
    QString principal;
    std::optional<qint64> expectedMembershipEpoch;
    QString code;
    QString message;

    static ImBatchMutationFailedTarget fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImBatchMutationFailedTarget&) const = default;
};

/// The finalized outcome of a member batch.
/// {"schema_version":1,"client_request_id":"c1","operation":"member_batch_add","request_status":"finalized",
///  "summary":{…},"succeeded":[…],"failed":[…],"management_event_id":"me-1"}
struct ImBatchMutationResult {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    QString operation;
    QString requestStatus;
    ImBatchMutationSummary summary;
    std::vector<ImBatchMutationSucceededTarget> succeeded;
    std::vector<ImBatchMutationFailedTarget> failed;
    std::optional<QString> managementEventId;

    static ImBatchMutationResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImBatchMutationResult&) const = default;
};

/// The body of an answer that is not finalized: "schema_version", "client_request_id",
/// "request_status" and "retry_after_ms" (null when absent).
Json imPendingAnswerJson(
    qint64 schemaVersion, const QString& clientRequestId, const QString& requestStatus, std::optional<qint64> retryAfterMs);

/// Answer of a member batch (staff or external people): still "applying" (ask again with the
/// same client request id after the hint) or "finalized" with the outcome.
/// {"schema_version":1,"client_request_id":"c1","request_status":"applying","retry_after_ms":800}
struct ImBatchMutationResponse {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    /// "" when the answer carried no text there.
    QString requestStatus;
    std::optional<qint64> retryAfterMs;
    /// Only for a finalized answer.
    std::optional<ImBatchMutationResult> result;

    static ImBatchMutationResponse fromJson(const Json& json);
    Json toJson() const;
    bool isApplying() const { return requestStatus == u"applying"; }
    bool isFinalized() const { return requestStatus == u"finalized" && result.has_value(); }
    bool operator==(const ImBatchMutationResponse&) const = default;
};

} // namespace pelican
