#pragma once

#include "core/completer.h"
#include "core/life_guard.h"
#include "core/method_channel.h"
#include "update/background_update_check_trigger.h"
#include "update/idle_update_install_trigger.h"
#include "update/update_engine_core.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ChannelHost;

/// What the Windows engine is made with; the defaults are the production values.
struct WindowsUpdateEngineInputs {
    UpdateEngineSettings settings = UpdateEngineSettings::windows();
    /// The installed package; none: nothing is read and the engine stays inactive.
    std::shared_ptr<const PackageInfoSource> package = std::make_shared<BuildPackageInfoSource>();
    /// The random draw of the check times; empty: the secure system source.
    UpdateEngineCore::RandomSource random {};
    /// Ends the process; called with 0 once the runner accepted the installer. Empty: leave the
    /// event loop with the code (`QCoreApplication::exit`).
    std::function<void(int code)> exit {};
};

/// The update engine of the Windows build: one `UpdateEngineCore` with the Windows settings,
/// the installer naming and the install request, which hands the verified installer to the
/// runner over "com.orbel.pelican/update". Installs no handler on that channel. UI thread only;
/// lives as long as the process.
class WindowsUpdateEngine final : public BackgroundUpdateCheckTrigger,
                                  public IdleUpdateInstallTrigger {
public:
    static constexpr qint64 kCanAutoInstallTimeoutMs = 5000;
    /// The runner's answer to "installUpdate"; past it the install did not start.
    static constexpr qint64 kInstallUpdateTimeoutMs = 60000;

    using Options = WindowsUpdateEngineInputs;

    explicit WindowsUpdateEngine(ChannelHost* host, Options options = {});
    ~WindowsUpdateEngine() override;
    WindowsUpdateEngine(const WindowsUpdateEngine&) = delete;
    WindowsUpdateEngine& operator=(const WindowsUpdateEngine&) = delete;

    /// "pelican-setup-58.exe".
    static QString installerFileNameFor(qint64 build);
    /// The build of a name that is exactly "pelican-setup-", decimal digits and ".exe"
    /// (case-sensitive); none for any other name and for digits that do not fit.
    static std::optional<qint64> installerBuildNumber(const QString& name);

    Task<> start();
    UpdateEngineCore& core() { return *m_core; }

    void setStateChangedHandler(UpdateStateChangedHandler handler) override;
    Task<bool> checkForUpdatesInBackground() override;
    Task<UpdateNowResult> updateNow() override;

    /// True only when the runner answers the boolean true within 5 s.
    Task<bool> canInstallAutomatically() override;
    Task<std::optional<UpdateNowResult>> installAutomatically(
        std::function<bool()> idleGuard) override;

private:
    Task<InstallOutcome> requestInstall(QString path);

    MethodChannel m_channel;
    std::function<void(int code)> m_exit;
    std::unique_ptr<UpdateEngineCore> m_core;
    std::function<bool()> m_idleGuard;
    bool m_deferred = false;
    // An accepted install parks here until the process ends, so nothing after it runs.
    Completer<> m_exited;
    LifeGuard m_life;
};

} // namespace pelican
