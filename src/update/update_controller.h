#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "update/background_update_check_trigger.h"
#include "update/update_store.h"

#include <QDateTime>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class IdleUpdateInstallTrigger;

/// Fixed at construction.
struct UpdateControllerInputs {
    /// An install from `ReadyToInstall` is confirmed by the user and waits for open work.
    bool requiresInstallConfirmation = false;
    /// The open work an install waits for; none: an install waits for nothing and never starts
    /// on its own while idle.
    ActivityRegistry* installActivities = nullptr;
    /// Install a ready update on its own while idle (needs an `IdleUpdateInstallTrigger`
    /// engine and `installActivities`).
    bool autoInstallWhenIdle = false;
    UpdateStore externalStore = UpdateStore::AppStore;
    bool opensExternalStore = false;
};

/// The app-wide holder of the update state: republishes the engine's snapshots, refuses a
/// confirmed install while transfers, drafts or blocking operations are open, and installs a
/// ready update on its own when the machine is idle. Owns its engine. Failures reach the views
/// only as `installMessage` or as states. UI thread only.
class UpdateController : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kIdleTickMs = 60'000;
    static constexpr qint64 kStaleAfterMs = 30 * 60'000;

    UpdateController(std::unique_ptr<BackgroundUpdateCheckTrigger> trigger,
        UpdateControllerInputs options = {}, QObject* parent = nullptr);
    ~UpdateController() override;

    const UpdateSnapshot& snapshot() const { return m_snapshot; }
    /// A confirmed install is being handed over.
    bool installing() const { return m_installing; }
    /// Why the last confirmed install did not start.
    const std::optional<QString>& installMessage() const { return m_installMessage; }
    /// The version whose confirmed install failed last; automatic installs skip it.
    const std::optional<QString>& lastFailedInstallVersion() const
    {
        return m_lastFailedInstallVersion;
    }
    const UpdateControllerInputs& options() const { return m_options; }
    BackgroundUpdateCheckTrigger* trigger() const { return m_trigger.get(); }

    /// The user's request to check, update or install.
    Task<UpdateNowResult> updateNow();
    Task<bool> checkForUpdatesInBackground();
    /// A background check unless the last successful check or the last attempt is less than
    /// 30 minutes old (one in the future counts as recent).
    Task<bool> checkForUpdatesInBackgroundIfStale();

    void dispose() override;

private:
    Task<UpdateNowResult> updateNowGuarded(std::function<bool()> idleGuard);
    Task<> installIfIdle();
    void requestIdleInstall();
    void set(const UpdateSnapshot& snapshot);
    void onInstallActivitiesChanged();
    bool stillIdle(const UpdateSnapshot& start, qint64 startActivityRevision) const;

    std::unique_ptr<BackgroundUpdateCheckTrigger> m_trigger;
    IdleUpdateInstallTrigger* m_idleTrigger = nullptr;
    UpdateControllerInputs m_options;
    QPointer<ActivityRegistry> m_registry;

    UpdateSnapshot m_snapshot;
    bool m_installing = false;
    std::optional<QString> m_installMessage;
    std::optional<QString> m_lastFailedInstallVersion;
    bool m_backgroundCheckRunning = false;
    std::optional<QDateTime> m_lastBackgroundCheckAt;
    bool m_idleInstallRunning = false;
    bool m_activitiesIdle = false;
    bool m_watchesActivities = false;
    Timer m_idleTimer;
};

} // namespace pelican
