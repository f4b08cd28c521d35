#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/clock.h"
#include "core/task.h"
#include "protocol/report/report_query_state.h"
#include "state/report/report_workspace_gateway.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// Runs and follows data queries of the report shown in the side canvas. Every step captures
/// the generation before it waits and stops silently when the controller was deactivated,
/// disposed, or the owner no longer shows what was activated. UI thread only.
class ReportQueryController final : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kEarlyPollMs = 2000;
    static constexpr qint64 kLatePollMs = 5000;
    /// Polls 0..5 wait the early interval; the seventh read decides whether the task shows up.
    static constexpr int kEarlyPolls = 6;

    using IsCurrent = std::function<bool()>;
    using Refresh = std::function<Task<>()>;

    explicit ReportQueryController(QObject* parent = nullptr);
    ~ReportQueryController() override;

    /// Binds the report and version on screen, reads the query state, then follows a running
    /// task or queries when the policy asks for it (neither awaited).
    Task<> activate(std::shared_ptr<ReportWorkspaceGateway> gateway, IsCurrent isCurrent,
        Refresh refresh, QString reportId, QString versionId);
    void deactivate();
    /// The query button: follows a running task again instead of starting a second query.
    Task<> query(QString trigger = QStringLiteral("manual"));
    /// The canvas now shows another version of the same report.
    void updateVersion(const QString& versionId);

    QString buttonLabel() const;
    const std::optional<ReportQueryState>& state() const { return m_state; }
    /// The last state that describes the version on screen.
    const std::optional<ReportQueryState>& displayedState() const { return m_displayedState; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& message() const { return m_message; }

    void dispose() override;

private:
    bool isValid(quint64 generation) const;
    void rederiveDisplayed();
    Task<std::optional<ReportQueryState>> readState(quint64 generation);
    Task<> follow(quint64 generation, std::optional<QString> taskId);
    Task<> taskEnded(quint64 generation, ReportQueryState state);
    Task<> progressUnreadable(quint64 generation, std::optional<ReportQueryState> state);
    /// Refreshes the owner first when asked, then ends `busy` if still valid.
    Task<> endBusy(quint64 generation, bool refreshFirst);
    Task<> wait(qint64 ms);
    Task<> askRefresh();

    std::shared_ptr<ReportWorkspaceGateway> m_gateway;
    IsCurrent m_isCurrent;
    Refresh m_refresh;
    QString m_reportId;
    QString m_versionId;
    std::optional<ReportQueryState> m_state;
    std::optional<ReportQueryState> m_displayedState;
    std::optional<ReportQueryRequest> m_pending;
    bool m_following = false;
    std::optional<QString> m_followedTaskId;
    bool m_startedHere = false;
    bool m_busy = false;
    std::optional<QString> m_message;
    quint64 m_generation = 0;
    bool m_disposed = false;
    Timer m_waitTimer;
    std::optional<Completer<>> m_waitDone;
};

} // namespace pelican
