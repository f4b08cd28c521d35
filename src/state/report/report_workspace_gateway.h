#pragma once

#include "core/task.h"
#include "protocol/report/report_bundle_envelope.h"
#include "protocol/report/report_detail.h"
#include "protocol/report/report_history_item.h"
#include "protocol/report/report_query_state.h"
#include "protocol/report/report_share_info.h"
#include "protocol/report/report_summary.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

struct ReportCapabilities {
    bool workspaceRead = false;
    bool createAdjust = false;
    bool share = false;
    bool operator==(const ReportCapabilities&) const = default;
};

struct ReportPage {
    std::vector<ReportSummary> items;
    std::optional<QString> nextCursor;
};

/// "req_" and 32 lower-case hex digits from a cryptographically secure source.
QString newReportRequestId();

/// The report operations of one signed-in principal. Every asynchronous operation fails with
/// `ReportGatewayException` (record readers' `FormatError`s pass through). UI thread only.
class ReportWorkspaceGateway {
public:
    virtual ~ReportWorkspaceGateway();

    virtual Task<ReportCapabilities> capabilities() = 0;
    virtual Task<ReportPage> listReports(std::optional<QString> cursor) = 0;
    virtual Task<ReportDetail> getReport(QString reportId) = 0;
    virtual Task<std::vector<ReportHistoryItem>> history(QString reportId) = 0;
    virtual Task<ReportBundleEnvelope> currentBundle(QString reportId) = 0;
    /// The envelope always carries a share id.
    virtual Task<ReportBundleEnvelope> sharedBundle(QString shareId) = 0;
    virtual Task<ReportQueryState> queryState(QString reportId) = 0;
    /// Sent with the request's own id, so a retry of the same request is recognised.
    virtual Task<ReportQueryResult> queryReport(ReportQueryRequest request) = 0;
    /// The new current version.
    virtual Task<ReportHistoryItem> rollback(QString reportId, QString targetVersionId) = 0;
    virtual Task<ReportShareInfo> share(QString reportId, QString roomId) = 0;
    virtual Task<> revokeReport(QString reportId) = 0;
    virtual Task<> revokeShare(QString shareId) = 0;
    /// Fails every pending call at once; idempotent.
    virtual void close() = 0;
    virtual bool isAvailable() const = 0;
};

} // namespace pelican
