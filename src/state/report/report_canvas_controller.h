#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/report_room_ref_v1.h"
#include "state/report/report_canvas_assistant.h"
#include "state/report/report_canvas_state.h"
#include "state/report/report_query_controller.h"
#include "state/report/report_workspace_gateway.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class ReportGatewayException;

/// The state of the side report canvas: which report is open, whether it loads, shows, failed
/// or was withdrawn, and the verified bundle on display. Opens new assistant reports by itself
/// (only replies it saw pending), restores the newest report of the current conversation, and
/// keeps verified bundles per version, digest, share and generation. UI thread only.
class ReportCanvasController final : public ControllerBase {
    Q_OBJECT
public:
    /// The seen-message set is emptied above this size.
    static constexpr qsizetype kMaxHandledMessages = 512;

    ReportCanvasController(ReportCanvasAssistant* assistant,
        std::shared_ptr<ReportWorkspaceGateway> gateway, QObject* parent = nullptr);
    ~ReportCanvasController() override;

    void bindAssistant(ReportCanvasAssistant* assistant);
    void setAssistantForeground(bool foreground);
    Task<> openReport(QString reportId, std::optional<QString> sourceConversationId,
        std::optional<QString> title);
    Task<> openShared(ReportRoomRefV1 reference);
    /// Fetches the shown source again; what is shown stays until the answer.
    Task<> refresh();
    /// Rolls the open own report back, then reopens it. Fails with `ReportGatewayException`.
    Task<ReportHistoryItem> rollback(QString targetVersionId);
    Task<std::vector<ReportHistoryItem>> loadHistory();
    void close();
    /// Forgets every cache and seen message and closes.
    void invalidate();
    void replaceGateway(std::shared_ptr<ReportWorkspaceGateway> gateway);
    void dispose() override;

    bool isOpen() const { return m_state.phase != ReportCanvasPhase::closed; }
    bool isShowingReport(const QString& reportId) const;
    /// The conversation that owns the shown report is answering.
    bool generating() const;
    bool gatewayAvailable() const;
    ReportSharedStatus sharedStatusOf(const QString& shareId) const;
    /// Moves whenever a share's status changes, so cards drawn from the old one can be redrawn.
    quint64 sharedStatusRevision() const { return m_sharedStatusRevision; }
    const ReportCanvasState& state() const { return m_state; }
    quint64 openCount() const { return m_openCount; }
    ReportQueryController& query() { return *m_query; }

private:
    ReportCanvasAssistant* boundAssistant() const;
    void onAssistantChanged();
    void scanForeground(bool announce);
    void autoOpenIfEligible(const ReportRefV1& reference, const QString& conversationId);
    void restoreBoundReport();
    Task<> open(ReportCanvasSource source);
    Task<> fetch(ReportCanvasSource source, quint64 generation, quint64 openSeq);
    bool fetchCurrent(quint64 generation, quint64 openSeq) const;
    bool openCurrent(quint64 generation, quint64 openSeq) const;
    void applyFailure(const ReportCanvasSource& source, const ReportGatewayException& failure);
    void publish(ReportCanvasState state);
    void setSharedStatus(const QString& shareId, ReportSharedStatus status);
    static Task<> refreshCanvas(ReportCanvasController* self, LifeToken life);

    ReportQueryController* m_query;
    std::shared_ptr<ReportWorkspaceGateway> m_gateway;
    ReportCanvasAssistant* m_assistant = nullptr;
    QPointer<ChangeNotifier> m_assistantNotifier;
    QMetaObject::Connection m_assistantConnection;
    ReportCanvasState m_state;
    quint64 m_openCount = 0;
    quint64 m_generation = 0;
    quint64 m_openSeq = 0;
    bool m_disposed = false;
    bool m_assistantForeground = false;
    bool m_restorePending = false;
    QHash<QString, std::shared_ptr<const ReportBundleV1>> m_bundleCache;
    QHash<QString, ReportSharedStatus> m_sharedStatuses;
    quint64 m_sharedStatusRevision = 0;
    QString m_conversationId;
    QSet<QString> m_pendingMessageIds;
    QSet<QString> m_handledMessageIds;
};

} // namespace pelican
