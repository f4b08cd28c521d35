#pragma once

#include "state/report/report_workspace_gateway.h"

namespace pelican {

/// The gateway of every sign-in whose assistant does not run on the Beacon hub: no
/// capabilities, every operation fails with (notCrmPrincipal, "gateway_unavailable").
class UnavailableReportWorkspaceGateway final : public ReportWorkspaceGateway {
public:
    Task<ReportCapabilities> capabilities() override;
    Task<ReportPage> listReports(std::optional<QString> cursor) override;
    Task<ReportDetail> getReport(QString reportId) override;
    Task<std::vector<ReportHistoryItem>> history(QString reportId) override;
    Task<ReportBundleEnvelope> currentBundle(QString reportId) override;
    Task<ReportBundleEnvelope> sharedBundle(QString shareId) override;
    Task<ReportQueryState> queryState(QString reportId) override;
    Task<ReportQueryResult> queryReport(ReportQueryRequest request) override;
    Task<ReportHistoryItem> rollback(QString reportId, QString targetVersionId) override;
    Task<ReportShareInfo> share(QString reportId, QString roomId) override;
    Task<> revokeReport(QString reportId) override;
    Task<> revokeShare(QString shareId) override;
    /// Nothing to release.
    void close() override { }
    bool isAvailable() const override { return false; }
};

} // namespace pelican
