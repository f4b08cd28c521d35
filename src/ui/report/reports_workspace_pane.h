#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/report/report_detail.h"
#include "protocol/report/report_history_item.h"
#include "protocol/report/report_summary.h"
#include "state/report/report_canvas_state.h"

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace pelican {

class PaintedListView;
class ReportCanvasController;
class ReportWorkspaceGateway;
class StyledButton;

/// The lifecycle is "revoked" or "revoking".
bool reportWorkspaceRevoked(const QString& lifecycle);
/// "reports-workspace-row-" and the report id.
QString reportsWorkspaceRowKey(const QString& reportId);
/// "可查看", "已撤销", "生成中", … by status and lifecycle.
QString reportWorkspaceStatusLabel(const QString& status, const QString& lifecycle);

/// What the shell hands the reports workspace.
struct ReportsWorkspacePaneInputs {
    /// The report list and details; none: the list stays empty.
    std::shared_ptr<ReportWorkspaceGateway> gateway {};
    /// The report shown beside the list; none: no report counts as shown.
    ReportCanvasController* canvas = nullptr;
    bool active = false;
    int headerHeight = 48;
    QColor background;
    QColor dividerColor;
    /// Shown first in the header (the sidebar toggle while the sidebar is collapsed); not owned
    /// until placed.
    QPointer<QWidget> leading;
    /// Absent: "查看" does nothing.
    std::function<void(const ReportSummary&)> onOpenReport {};
    /// Absent: "继续分析" does nothing.
    std::function<void(const ReportSummary&)> onContinueReport {};
    /// Absent: "新建报表" does nothing.
    std::function<void()> onNewReport {};
    bool canCreateAdjust = false;
    /// True when a share was made and delivered. Absent while sharing is not possible.
    std::function<Task<bool>(ReportDetail)> onShareReport {};
    std::optional<QString> shareDisabledReason;
};

/// The archive of the user's AI reports: the paged list, the selected report's detail with
/// its history and shares, and the report actions, one at a time. Follows the side canvas for
/// its "已打开" marks and reloads when the canvas finds a listed report withdrawn.
class ReportsWorkspacePane : public QWidget {
    Q_OBJECT
public:
    explicit ReportsWorkspacePane(ReportsWorkspacePaneInputs params, QWidget* parent = nullptr);
    ~ReportsWorkspacePane() override;

    /// New inputs: a new canvas moves the listener, a new gateway resets the pane, a first
    /// activation loads.
    void setParams(ReportsWorkspacePaneInputs params);

    const std::vector<ReportSummary>& items() const { return m_items; }
    const std::optional<QString>& nextCursor() const { return m_nextCursor; }
    bool loaded() const { return m_loaded; }
    bool loading() const { return m_loading; }
    bool loadingMore() const { return m_loadingMore; }
    const std::optional<QString>& listError() const { return m_listError; }
    const std::optional<QString>& selectedId() const { return m_selectedId; }
    const std::optional<ReportDetail>& detail() const { return m_detail; }
    const std::vector<ReportHistoryItem>& history() const { return m_history; }
    const std::optional<QString>& detailError() const { return m_detailError; }
    const std::optional<QString>& busy() const { return m_busy; }
    QString subtitleText() const;
    PaintedListView* list() const { return m_list; }

    void reload();
    void loadMore();
    void select(const QString& reportId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const ReportSummary* selectedSummary() const;
    void attachCanvas(ReportCanvasController* canvas);
    void rememberCanvasPhase();
    void onCanvasChanged();
    void resetForGateway();
    void refresh();
    void refreshList();
    void rebuildDetail();
    QWidget* buildHeaderCard(const ReportSummary& summary);
    QWidget* buildHistoryCard();
    QWidget* buildSharesCard();
    void paintRow(QPainter& p, const QRectF& box, int row) const;
    void showNotice(QPointer<QWidget> host, const QString& text);

    Task<> runReload();
    Task<> runLoadMore();
    Task<> runLoadDetail(QString reportId);
    /// The detail of `reportId`, then the list, while `gateway` is still the pane's.
    Task<> followUp(QString reportId, std::shared_ptr<ReportWorkspaceGateway> gateway);
    Task<> runShare(ReportDetail detail);
    Task<> runRollback(ReportDetail detail, ReportHistoryItem version);
    Task<> runRevokeShare(ReportDetail detail, ReportShareInfo share);
    Task<> runRevokeReport(ReportDetail detail);

    LifeGuard m_life;
    ReportsWorkspacePaneInputs m_params;
    QMetaObject::Connection m_canvasConnection;

    std::vector<ReportSummary> m_items;
    std::optional<QString> m_nextCursor;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_loadingMore = false;
    std::optional<QString> m_listError;
    /// Whether the gateway was available when the inputs last came.
    bool m_gatewayUp = false;
    std::optional<QString> m_selectedId;
    std::optional<ReportDetail> m_detail;
    std::vector<ReportHistoryItem> m_history;
    bool m_detailLoading = false;
    std::optional<QString> m_detailError;
    std::optional<QString> m_busy;
    /// Every list load takes a number; only the newest one's answer applies.
    quint64 m_listSeq = 0;
    /// The number of the further-page load that `m_loadingMore` stands for.
    quint64 m_moreSeq = 0;
    ReportCanvasPhase m_lastCanvasPhase = ReportCanvasPhase::closed;
    std::optional<QString> m_lastCanvasReportId;

    QWidget* m_header = nullptr;
    QLabel* m_subtitle = nullptr;
    StyledButton* m_refresh = nullptr;
    StyledButton* m_new = nullptr;
    QWidget* m_listArea = nullptr;
    PaintedListView* m_list = nullptr;
    QWidget* m_listState = nullptr;
    QWidget* m_detailPane = nullptr;
    QScrollArea* m_detailScroll = nullptr;
};

} // namespace pelican
