#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "core/life_guard.h"
#include "net/beacon/beacon_hub_transport.h"
#include "state/report/report_workspace_gateway.h"

#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pelican {

/// The report operations as calls to the plugin "crm" over a transport borrowed from the
/// shared Beacon hub connection. One connect at a time is shared by all callers; a hub failure
/// drops the transport and the next call borrows a new one. UI thread only.
class HubReportWorkspaceGateway final : public ReportWorkspaceGateway {
public:
    static constexpr qint64 kCallTimeoutMs = 30000;
    static constexpr int kListLimit = 50;

    explicit HubReportWorkspaceGateway(BeaconHubAcquire acquire);
    ~HubReportWorkspaceGateway() override;
    HubReportWorkspaceGateway(const HubReportWorkspaceGateway&) = delete;
    HubReportWorkspaceGateway& operator=(const HubReportWorkspaceGateway&) = delete;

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
    void close() override;
    bool isAvailable() const override;

    enum class Mode { query, command };
    /// One plugin call: the plugin's result object. `close` fails it at once; a payload that
    /// names "staff_id" or "routing_key" fails with `ArgumentError` before anything is sent.
    Task<Json> call(Mode mode, QString op, Json payload, std::optional<QString> requestId);

private:
    Task<> runCall(Completer<Json> done, quint64 callId, Mode mode, QString op, Json payload,
        QString requestId);
    /// `call` with the request id kept per [op, payload] until the outcome is settled; `read`
    /// takes the result object, and its failures leave the outcome unsettled too.
    Task<> command(QString op, Json payload, std::function<void(const Json&)> read);
    Task<std::shared_ptr<BeaconHubTransport>> transportForUse();
    Task<> connect(Completer<std::shared_ptr<BeaconHubTransport>> done, quint64 attempt);
    void dropTransport(const std::shared_ptr<BeaconHubTransport>& transport, bool forceRefresh);
    Task<ReportBundleEnvelope> bundle(QString op, Json payload, bool shared);

    BeaconHubAcquire m_acquire;
    std::shared_ptr<BeaconHubTransport> m_transport;
    std::optional<SharedFuture<std::shared_ptr<BeaconHubTransport>>> m_pendingConnect;
    quint64 m_connectAttempt = 0;
    bool m_refreshOnNextConnect = false;
    bool m_closed = false;
    std::map<quint64, Completer<Json>> m_pendingCalls;
    quint64 m_nextCallId = 0;
    QHash<QString, QString> m_commandIds;
    ReportCapabilities m_capabilities;
    LifeGuard m_life;
};

} // namespace pelican
