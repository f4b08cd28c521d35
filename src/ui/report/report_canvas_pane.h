#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/report/report_history_item.h"
#include "state/report/report_canvas_controller.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace pelican {

class AssistantButton;
class ReportBundleView;
class StyledButton;

/// The label of a version's change kind ("refresh" → "数据刷新"); unknown kinds as they are.
QString reportChangeKindLabel(const QString& changeKind);
/// "report-canvas-rollback-" and the version id.
QString reportCanvasRollbackKey(const QString& versionId);

/// What the shell hands the canvas pane.
struct ReportCanvasPaneInputs {
    /// Absent: the close button does nothing.
    std::function<void()> onClose {};
    /// Absent while sharing is not possible.
    std::function<void()> onShare {};
    std::optional<QString> shareDisabledReason;
    /// Tells when the report's conversation starts or stops answering (the assistant's
    /// notifier); the canvas controller does not notify for that.
    QPointer<ChangeNotifier> generatingChanges;
};

/// The side column of the report canvas: header with version and actions, the query bar,
/// banners, the report or a state view by phase, and the history overlay with rollback. It
/// renders the controller's state and keeps only the overlay's own.
class ReportCanvasPane : public QWidget {
    Q_OBJECT
public:
    /// Below this body width the report shows compact.
    static constexpr int kCompactBelow = 520;

    ReportCanvasPane(ReportCanvasController* controller, ReportCanvasPaneInputs params, QWidget* parent = nullptr);
    ~ReportCanvasPane() override;

    void setController(ReportCanvasController* controller);
    void setParams(ReportCanvasPaneInputs params);
    ReportCanvasController* controller() const { return m_controller; }

    bool historyOpen() const { return m_historyOpen; }
    bool historyLoading() const { return m_historyLoading; }
    const std::vector<ReportHistoryItem>& history() const { return m_history; }
    const std::optional<QString>& rollingBackVersionId() const { return m_rollingBackVersionId; }
    /// The bundle view on screen, or null.
    ReportBundleView* bundleView() const { return m_bundleView; }

    void toggleHistory();
    void rollback(const ReportHistoryItem& version);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(ReportCanvasController* controller);
    void followGenerating();
    void onControllerChanged();
    void resetOverlay();
    std::optional<QString> sourceReportId() const;
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildQueryBar();
    QWidget* buildBody();
    QWidget* buildHistoryOverlay();
    void placeOverlay();
    QString shownVersionText() const;
    static Task<> loadHistoryFor(ReportCanvasPane* self, LifeToken life, std::optional<QString> reportId);
    static Task<> rollbackTo(ReportCanvasPane* self, LifeToken life, ReportHistoryItem version);

    LifeGuard m_life;
    QPointer<ReportCanvasController> m_controller;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_generatingConnection;
    ReportCanvasPaneInputs m_params;
    bool m_historyOpen = false;
    bool m_historyLoading = false;
    std::optional<QString> m_historyError;
    std::vector<ReportHistoryItem> m_history;
    std::optional<QString> m_rollingBackVersionId;
    std::optional<QString> m_historyReportId;

    QVBoxLayout* m_column;
    QWidget* m_chrome = nullptr;
    QWidget* m_bodyHost;
    QWidget* m_body = nullptr;
    QWidget* m_overlay = nullptr;
    ReportBundleView* m_bundleView = nullptr;
    const void* m_bundleShown = nullptr;
    bool m_bundleCompact = false;
};

} // namespace pelican
