/*
 * Runs a report query from request to refreshed display. `activate` binds the report and reads its
 * state, then starts `follow` for a running task or `query` if the policy asks for it. `query`
 * sends one request and either settles on the answer or hands over to `follow`, which polls
 * through `readState` until the task ends and the owner is refreshed if the version moved. These
 * steps share the generation number, which `deactivate` raises to make suspended steps stale. Code
 * resumed from a wait checks the life token before it touches members, because the controller may
 * be gone by then.
 */
#include "state/report/report_query_controller.h"

#include "core/spawn.h"
#include "state/report/report_gateway_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString& queryRunningText()
{
    static const QString text = u"正在查询，当前仍显示上次结果。"_s;
    return text;
}

const QString& queryUnfinishedText()
{
    static const QString text = u"查询未完成，当前为上次结果。"_s;
    return text;
}

} // namespace

ReportQueryController::ReportQueryController(QObject* parent)
    : ControllerBase(parent)
{
}

ReportQueryController::~ReportQueryController() { dispose(); }

// `m_isCurrent` is tested before the call because `deactivate` empties it, and calling an empty
// `std::function` throws.
bool ReportQueryController::isValid(quint64 generation) const
{
    return !m_disposed && m_generation == generation && m_isCurrent && m_isCurrent();
}

void ReportQueryController::rederiveDisplayed()
{
    // When the versions differ, the earlier displayed state stays, so it keeps describing what is
    // on screen while `m_state` already holds newer data.
    if (m_state && m_state->currentVersionId == m_versionId)
        m_displayedState = m_state;
}

Task<> ReportQueryController::activate(std::shared_ptr<ReportWorkspaceGateway> gateway,
    IsCurrent isCurrent, Refresh refresh, QString reportId, QString versionId)
{
    if (m_disposed)
        co_return;
    // Must come before the generation is read: it raises the number, so steps of the previous
    // activation fail `isValid` while this one passes.
    deactivate();
    const quint64 generation = m_generation;
    m_gateway = std::move(gateway);
    m_isCurrent = std::move(isCurrent);
    m_refresh = std::move(refresh);
    m_reportId = std::move(reportId);
    m_versionId = std::move(versionId);
    const auto life = token();
    const auto state = co_await readState(generation);
    if (!life || !state || !isValid(generation))
        co_return;
    if (state->task && state->task->isRunning()) {
        spawn(follow(generation, state->task->taskId));
        co_return;
    }
    if (state->canQuery && state->queryPolicy && state->queryPolicy->queriesOnOpen())
        spawn(query(u"open"_s));
}

void ReportQueryController::deactivate()
{
    if (m_disposed)
        return;
    // Raised before the waiter is completed, so a polling loop that resumes finds itself stale and
    // ends.
    ++m_generation;
    m_waitTimer.cancel();
    // The cancelled timer can no longer complete the wait, so it is completed here; otherwise
    // `follow` would stay suspended. The slot is emptied first, before any resumed code can run.
    if (auto waiting = std::exchange(m_waitDone, std::nullopt))
        waiting->complete();
    m_gateway.reset();
    m_isCurrent = nullptr;
    m_refresh = nullptr;
    m_reportId.clear();
    m_versionId.clear();
    m_state.reset();
    m_displayedState.reset();
    m_pending.reset();
    m_following = false;
    m_followedTaskId.reset();
    m_startedHere = false;
    m_busy = false;
    m_message.reset();
    notifyChanged();
}

void ReportQueryController::dispose()
{
    if (m_disposed)
        return;
    // Has to precede the flag, since `deactivate` returns at once when `m_disposed` is set.
    deactivate();
    m_disposed = true;
    ControllerBase::dispose();
}

void ReportQueryController::updateVersion(const QString& versionId)
{
    if (m_disposed)
        return;
    m_versionId = versionId;
    rederiveDisplayed();
}

QString ReportQueryController::buttonLabel() const
{
    if (m_busy)
        return m_startedHere ? u"正在查询"_s : u"正在更新报表"_s;
    // `m_following` without `m_busy` means polling stopped before the task was seen to end, so a
    // press resumes following.
    if (m_following || (m_state && m_state->task && m_state->task->isRunning()))
        return u"查看进度"_s;
    if (m_pending)
        return u"重试"_s;
    return u"查询"_s;
}

Task<std::optional<ReportQueryState>> ReportQueryController::readState(quint64 generation)
{
    const auto life = token();
    // The local copy keeps the gateway alive during the wait, even if `deactivate` resets the
    // member.
    auto gateway = m_gateway;
    if (!gateway)
        co_return std::nullopt;
    bool invalidates = false;
    std::optional<ReportQueryState> state;
    try {
        auto reading = gateway->queryState(m_reportId);
        state = co_await std::move(reading);
    } catch (const ReportGatewayException& e) {
        invalidates = e.invalidatesCache();
    } catch (const std::exception&) {
        // A malformed state changes nothing.
    }
    if (!life || !isValid(generation))
        co_return std::nullopt;
    if (!state) {
        // Only a refusal that invalidates clears `m_state`; after other failures the last state
        // stays. `progressUnreadable` relies on this difference.
        if (invalidates) {
            m_state.reset();
            m_message.reset();
            notifyChanged();
        }
        co_return std::nullopt;
    }
    // A state of another report counts as malformed.
    if (state->reportId != m_reportId)
        co_return std::nullopt;
    m_state = state;
    rederiveDisplayed();
    notifyChanged();
    co_return state;
}

Task<> ReportQueryController::query(QString trigger)
{
    const quint64 generation = m_generation;
    if (!isValid(generation) || !m_state || !m_state->canQuery || m_busy || m_versionId.isEmpty())
        co_return;
    if (m_following || (m_state->task && m_state->task->isRunning())) {
        // A local: GCC 12 destroys a conditional's temporary inside a co_await expression twice.
        std::optional<QString> taskId
            = m_following ? m_followedTaskId : std::optional(m_state->task->taskId);
        co_await follow(generation, std::move(taskId));
        co_return;
    }
    const auto life = token();
    // A pending request is sent again unchanged, with its old id and trigger; the new `trigger` is
    // then ignored.
    const ReportQueryRequest request = m_pending
        ? *m_pending
        : ReportQueryRequest { m_reportId, m_versionId, newReportRequestId(), std::move(trigger) };
    m_pending = request;
    m_startedHere = true;
    m_busy = true;
    m_message = queryRunningText();
    notifyChanged();

    auto gateway = m_gateway;
    std::optional<ReportQueryResult> result;
    std::optional<ReportGatewayException> refusal;
    try {
        auto sending = gateway->queryReport(request);
        result = co_await std::move(sending);
    } catch (const ReportGatewayException& e) {
        // Copied out because `co_await` is not allowed inside a catch handler, and the handling
        // below waits for a refresh.
        refusal = e;
    } catch (const std::exception&) {
    }
    if (!life || !isValid(generation))
        co_return;
    // An answer for another report is treated like no answer, so the request stays pending.
    if (result && result->reportId != m_reportId)
        result.reset();

    if (refusal) {
        m_busy = false;
        m_message = queryUnfinishedText();
        // Settled means a repeat of this request is pointless. A conflict drops it even if marked
        // retryable, while a non-retryable `other` keeps it, so the button offers a retry with the
        // same id.
        const bool settled = refusal->invalidatesCache() || refusal->code() == ReportErrorCode::conflict
            || (!refusal->retryable() && refusal->code() != ReportErrorCode::other);
        if (settled)
            m_pending.reset();
        if (refusal->invalidatesCache()) {
            m_state.reset();
            co_await askRefresh();
            if (!life)
                co_return;
        }
        if (isValid(generation))
            notifyChanged();
        co_return;
    }
    if (!result) {
        // The outcome is unknown: the same request id goes out on the next press.
        m_busy = false;
        m_message = u"查询状态尚未确认，可重试获取结果。当前为上次结果。"_s;
        notifyChanged();
        co_return;
    }

    m_pending.reset();
    const QString& status = result->status;
    if (status == u"unchanged") {
        m_message.reset();
        const auto state = co_await readState(generation);
        if (!life)
            co_return;
        // Unchanged data can still belong to a newer version than the one on screen; in that case
        // the owner is refreshed before `busy` ends.
        co_await endBusy(generation,
            isValid(generation) && state && state->currentVersionId != m_versionId);
    } else if (status == u"failed" || status == u"cancelled" || status == u"denied") {
        m_busy = false;
        m_message = queryUnfinishedText();
        notifyChanged();
    } else {
        // Any status not named above counts as a task in progress.
        co_await follow(generation, result->taskId);
    }
}

Task<> ReportQueryController::follow(quint64 generation, std::optional<QString> taskId)
{
    if (!isValid(generation))
        co_return;
    const auto life = token();
    m_following = true;
    m_followedTaskId = taskId;
    m_busy = true;
    m_message = m_startedHere ? queryRunningText() : u"正在更新报表，当前仍显示上次结果。"_s;
    notifyChanged();
    for (int poll = 0;; ++poll) {
        if (!life || !isValid(generation))
            co_return;
        const auto state = co_await readState(generation);
        if (!life || !isValid(generation))
            co_return;
        if (!state || !state->canQuery) {
            co_await progressUnreadable(generation, state);
            co_return;
        }
        // The new task may not appear in the state at once, and another task found there does not
        // count as its end. Reads 0 to 5 are each followed by 2000 ms, so after at least 12
        // seconds read 6 gives up. `m_following` stays set, and the next press polls again from 0.
        if (taskId && (!state->task || state->task->taskId != *taskId)) {
            if (poll >= kEarlyPolls) {
                m_busy = false;
                m_message = u"查询进度尚未同步，可稍后查看进度。当前为上次结果。"_s;
                notifyChanged();
                co_return;
            }
        } else if (!state->task || !state->task->isRunning()) {
            co_await taskEnded(generation, *state);
            co_return;
        }
        const qint64 delayMs = poll < kEarlyPolls ? kEarlyPollMs : kLatePollMs;
        co_await wait(delayMs);
    }
}

Task<> ReportQueryController::taskEnded(quint64 generation, ReportQueryState state)
{
    m_following = false;
    m_followedTaskId.reset();
    if (!state.task || state.task->isSuccessful())
        m_message.reset();
    else
        m_message = m_startedHere ? u"查询失败，当前为上次结果。"_s : u"报表更新未完成，当前为上次结果。"_s;
    // `busy` lasts through the refresh. If version A is on screen and the state names B, the owner
    // reloads first; if both are A, `busy` ends directly.
    co_await endBusy(generation, state.currentVersionId != m_versionId);
}

Task<> ReportQueryController::endBusy(quint64 generation, bool refreshFirst)
{
    const auto life = token();
    if (refreshFirst) {
        co_await askRefresh();
        if (!life)
            co_return;
    }
    if (isValid(generation)) {
        m_busy = false;
        notifyChanged();
    }
}

Task<> ReportQueryController::progressUnreadable(
    quint64 generation, std::optional<ReportQueryState> state)
{
    const auto life = token();
    m_busy = false;
    // `m_state` is empty here when the read was refused with an invalidating code. That, or a
    // state that forbids queries, sends the owner to refresh; a passing read failure just leaves a
    // message.
    if (!m_state || (state && !state->canQuery)) {
        m_message.reset();
        co_await askRefresh();
        if (!life)
            co_return;
    } else {
        m_message = u"暂时无法读取查询进度，当前为上次结果。"_s;
    }
    if (isValid(generation))
        notifyChanged();
}

Task<> ReportQueryController::wait(qint64 ms)
{
    Completer<> done;
    // Kept in a member so that `deactivate` can end the wait early; otherwise the timer ends it.
    m_waitDone = done;
    m_waitTimer.start(ms, [done]() mutable { done.complete(); });
    co_await done.future();
}

Task<> ReportQueryController::askRefresh()
{
    // A copy: deactivation during the refresh must not destroy the running function.
    auto refresh = m_refresh;
    if (!refresh)
        co_return;
    try {
        co_await refresh();
    } catch (const std::exception&) {
        // The owner shows its own failure; the query state is settled either way.
    }
}

} // namespace pelican
