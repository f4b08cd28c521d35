/*
 * Holds the latest engine snapshot for the views and decides when a ready update may be installed.
 * Snapshots enter through set(), which stores them, notifies, and then tries an idle install;
 * registry changes and a one-minute timer try the same. User requests and idle installs meet in
 * updateNowGuarded(), where m_installing keeps a second confirmed install out. Coroutines that use
 * members after a wait take a LifeToken first and stop once it no longer holds, because the
 * controller can be disposed during the wait.
 */
#include "update/update_controller.h"

#include "activity/activity_registry.h"
#include "core/spawn.h"
#include "native/update_idle_gate.h"
#include "update/idle_update_install_trigger.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kWorkOpenMessage = u"还有文件传输或任务正在进行，请等待完成后再重启更新。"_s;
const QString kDraftsOpenMessage = u"还有未发送或未保存的内容，请先处理草稿，再重启更新。"_s;
const QString kInstallFailedMessage
    = u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s;

std::optional<std::string> stdText(const std::optional<QString>& text)
{
    return text ? std::optional(text->toStdString()) : std::nullopt;
}

UpdateIdleSnapshot idleSnapshotOf(const UpdateSnapshot& snapshot)
{
    UpdateIdleSnapshot idle;
    idle.available = snapshot.availability == UpdateAvailability::Available;
    idle.readyToInstall = snapshot.state == UpdateState::ReadyToInstall;
    idle.forceUpdate = snapshot.forceUpdate;
    idle.availableVersion = stdText(snapshot.availableVersion);
    idle.checkRevision = snapshot.checkRevision;
    return idle;
}

UpdateIdleActivity idleActivityOf(const ActivitySnapshotData& data)
{
    return { data.revision, data.ready, data.transferCount, data.draftCount,
        data.blockingOperationCount };
}

// A time in the future counts as recent too.
bool isRecent(const std::optional<QDateTime>& time, const QDateTime& now, qint64 windowMs)
{
    // With the 30 minute window of 1,800,000 ms, a check 29 minutes ago (1,740,000) is recent and
    // one exactly 30 minutes ago is not; a future time gives a negative distance, and a missing
    // time is not recent.
    return time && time->msecsTo(now) < windowMs;
}

} // namespace

UpdateController::UpdateController(std::unique_ptr<BackgroundUpdateCheckTrigger> trigger,
    UpdateControllerInputs options, QObject* parent)
    : ControllerBase(parent)
    , m_trigger(std::move(trigger))
    , m_idleTrigger(dynamic_cast<IdleUpdateInstallTrigger*>(m_trigger.get()))
    , m_options(options)
    , m_registry(options.installActivities)
{
    m_trigger->setStateChangedHandler([this](const UpdateSnapshot& snapshot) { set(snapshot); });
    if (m_options.autoInstallWhenIdle && m_idleTrigger && m_registry) {
        // Read once here, because changed() only tells of later changes.
        m_activitiesIdle = m_registry->snapshot().isIdle();
        connect(m_registry, &ActivityRegistry::changed, this,
            &UpdateController::onInstallActivitiesChanged);
        m_watchesActivities = true;
        m_idleTimer.startRepeating(kIdleTickMs, [this] { requestIdleInstall(); });
    }
}

UpdateController::~UpdateController()
{
    // Before the engine goes: its last resumptions must find this controller disposed.
    dispose();
}

void UpdateController::dispose()
{
    if (isDisposed())
        return;
    // Marks the controller disposed first, so a snapshot or tick that still arrives returns early.
    ControllerBase::dispose();
    m_idleTimer.cancel();
    if (m_watchesActivities && m_registry)
        disconnect(m_registry, nullptr, this, nullptr);
}

void UpdateController::set(const UpdateSnapshot& snapshot)
{
    if (isDisposed())
        return;
    m_snapshot = snapshot;
    // Leaving ReadyToInstall ends the handover: an accepted install keeps m_installing set until
    // such a snapshot comes, and an old failure text no longer fits the new state.
    if (snapshot.state != UpdateState::ReadyToInstall) {
        m_installing = false;
        m_installMessage.reset();
    }
    notifyChanged();
    requestIdleInstall();
}

void UpdateController::onInstallActivitiesChanged()
{
    if (isDisposed() || !m_registry)
        return;
    m_activitiesIdle = m_registry->snapshot().isIdle();
    requestIdleInstall();
}

void UpdateController::requestIdleInstall() { spawn(installIfIdle()); }

bool UpdateController::stillIdle(const UpdateSnapshot& start, qint64 startActivityRevision) const
{
    UpdateIdleGateInput input;
    input.disposed = isDisposed();
    input.activitiesIdle = m_activitiesIdle;
    input.start = idleSnapshotOf(start);
    input.current = idleSnapshotOf(m_snapshot);
    input.lastFailedInstallVersion = stdText(m_lastFailedInstallVersion);
    input.startActivityRevision = startActivityRevision;
    // m_activitiesIdle dates from the last changed() signal, while this snapshot is read fresh, so
    // the gate sees the revision as it is now.
    input.activity
        = idleActivityOf(m_registry ? m_registry->snapshot() : ActivitySnapshotData::empty());
    return checkUpdateIdle(input) == UpdateIdleVerdict::install;
}

Task<> UpdateController::installIfIdle()
{
    if (isDisposed() || !m_options.autoInstallWhenIdle || !m_idleTrigger || !m_registry
        || m_idleInstallRunning || m_installing)
        co_return;
    const LifeToken life = token();
    // Copies from before the waits, which stillIdle() later holds against the current snapshot and
    // revision; the guard tests life first, so no member is read once the controller is gone.
    const UpdateSnapshot start = m_snapshot;
    const qint64 startRevision = m_registry->snapshot().revision;
    // Re-checked after every wait, up to the moment the engine calls the runner.
    const std::function<bool()> guard
        = [this, life, start, startRevision] { return life && stillIdle(start, startRevision); };
    if (!guard())
        co_return;
    // Set before the first wait, so a tick, registry change or snapshot that arrives meanwhile
    // does not start a second attempt.
    m_idleInstallRunning = true;

    bool runnerAgrees = false;
    try {
        runnerAgrees = co_await m_idleTrigger->canInstallAutomatically();
    } catch (...) {
    }
    if (!life)
        co_return;
    // The user may have started an install while the runner was asked, hence the second look at
    // m_installing.
    if (runnerAgrees && guard() && !m_installing) {
        try {
            co_await updateNowGuarded(guard);
        } catch (...) {
        }
        if (!life)
            co_return;
    }
    m_idleInstallRunning = false;
}

Task<UpdateNowResult> UpdateController::updateNow() { return updateNowGuarded({}); }

Task<UpdateNowResult> UpdateController::updateNowGuarded(std::function<bool()> idleGuard)
{
    if (isDisposed())
        co_return UpdateNowResult::Unavailable;
    if (m_installing)
        co_return UpdateNowResult::AlreadyUpdating;
    const LifeToken life = token();
    const bool automatic = bool(idleGuard);
    const bool confirmed
        = m_options.requiresInstallConfirmation && m_snapshot.state == UpdateState::ReadyToInstall;
    // Copied before the wait, since m_snapshot may by then describe another version.
    const std::optional<QString> version = m_snapshot.availableVersion;

    // A forced update goes ahead whatever is open.
    if (confirmed && !m_snapshot.forceUpdate && m_registry) {
        const ActivitySnapshotData open = m_registry->snapshot();
        // Drafts decide the text: 2 transfers and 1 draft give the drafts message, 2 transfers and
        // no draft the work message. A registry that is not ready refuses too, even with nothing
        // open.
        if (!open.ready || !open.isIdle()) {
            m_installMessage = open.draftCount == 0 ? kWorkOpenMessage : kDraftsOpenMessage;
            notifyChanged();
            co_return UpdateNowResult::InstallFailed;
        }
    }
    if (confirmed) {
        m_installMessage.reset();
        m_installing = true;
        notifyChanged();
    }

    std::optional<UpdateNowResult> answer;
    try {
        if (automatic && m_idleTrigger) {
            answer = co_await m_idleTrigger->installAutomatically(idleGuard);
            // AlreadyUpdating from an idle attempt is no failed install: the emptied answer leaves
            // m_lastFailedInstallVersion alone and is returned as Unavailable.
            if (answer == UpdateNowResult::AlreadyUpdating)
                answer.reset();
        } else {
            answer = co_await m_trigger->updateNow();
        }
    } catch (...) {
        answer = confirmed ? UpdateNowResult::InstallFailed : UpdateNowResult::Error;
    }
    if (!life)
        co_return answer.value_or(UpdateNowResult::Unavailable);

    // Accepted keeps m_installing set until set() sees another state. After a failure the version
    // is remembered, and stillIdle() passes it to the gate.
    if (confirmed && answer != UpdateNowResult::Accepted) {
        m_installing = false;
        if (answer) {
            m_lastFailedInstallVersion = version;
            m_installMessage = kInstallFailedMessage;
        } else {
            m_installMessage.reset();
        }
        notifyChanged();
    } else if (!confirmed && answer == UpdateNowResult::Error) {
        set(m_snapshot.failureCopy());
    }
    co_return answer.value_or(UpdateNowResult::Unavailable);
}

Task<bool> UpdateController::checkForUpdatesInBackground()
{
    const UpdateState state = m_snapshot.state;
    if (isDisposed() || m_installing || m_backgroundCheckRunning || isBusyUpdateState(state))
        co_return false;
    const LifeToken life = token();
    // Noted before the engine is asked, so a failed attempt also holds back
    // checkForUpdatesInBackgroundIfStale() for 30 minutes.
    m_lastBackgroundCheckAt = clock().nowLocal();
    m_backgroundCheckRunning = true;
    bool started = false;
    try {
        started = co_await m_trigger->checkForUpdatesInBackground();
    } catch (...) {
        started = false;
    }
    if (!life)
        co_return false;
    m_backgroundCheckRunning = false;
    co_return started;
}

Task<bool> UpdateController::checkForUpdatesInBackgroundIfStale()
{
    if (isDisposed())
        co_return false;
    const QDateTime now = clock().nowLocal();
    if (isRecent(m_snapshot.lastSuccessfulCheckAt, now, kStaleAfterMs)
        || isRecent(m_lastBackgroundCheckAt, now, kStaleAfterMs))
        co_return false;
    co_return co_await checkForUpdatesInBackground();
}

} // namespace pelican
