/*
 * Answers report calls for a session without report support: the capability query succeeds with
 * every flag false, while the other operations defined here raise one shared exception. The bodies
 * are coroutines, so that exception goes into the returned task's promise instead of escaping from
 * the call as an ordinary throw. No state is kept, so calls may come in any order.
 */
#include "state/report/unavailable_report_workspace_gateway.h"

#include "state/report/report_gateway_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

ReportGatewayException gatewayUnavailable()
{
    return ReportGatewayException(
        ReportErrorCode::notCrmPrincipal, u"当前登录态不支持 AI 报表"_s, u"gateway_unavailable"_s, false);
}

} // namespace

// Succeeds rather than throws, so a caller can read the missing features from the flags without
// handling an error.
Task<ReportCapabilities> UnavailableReportWorkspaceGateway::capabilities() { co_return ReportCapabilities {}; }

Task<ReportPage> UnavailableReportWorkspaceGateway::listReports(std::optional<QString>)
{
    throw gatewayUnavailable();
    // Control does not get here, but the co_return must stay: it makes the body a coroutine, and
    // without it the throw would leave the call directly.
    co_return {};
}

Task<ReportDetail> UnavailableReportWorkspaceGateway::getReport(QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<std::vector<ReportHistoryItem>> UnavailableReportWorkspaceGateway::history(QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<ReportBundleEnvelope> UnavailableReportWorkspaceGateway::currentBundle(QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<ReportBundleEnvelope> UnavailableReportWorkspaceGateway::sharedBundle(QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<ReportQueryState> UnavailableReportWorkspaceGateway::queryState(QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<ReportQueryResult> UnavailableReportWorkspaceGateway::queryReport(ReportQueryRequest)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<ReportHistoryItem> UnavailableReportWorkspaceGateway::rollback(QString, QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<ReportShareInfo> UnavailableReportWorkspaceGateway::share(QString, QString)
{
    throw gatewayUnavailable();
    co_return {};
}

Task<> UnavailableReportWorkspaceGateway::revokeReport(QString)
{
    throw gatewayUnavailable();
    co_return;
}

Task<> UnavailableReportWorkspaceGateway::revokeShare(QString)
{
    throw gatewayUnavailable();
    co_return;
}

} // namespace pelican
