#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/http_client.h"
#include "core/required.h"
#include "update/announcement.h"
#include "update/background_update_check_trigger.h"
#include "update/force_update_store.h"
#include "update/package_info_source.h"
#include "update/update_engine_settings.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The self-update cycle: reads the feed on a jittered schedule, keeps the forced-update marker,
/// downloads the installer into "update" under the cache directory, verifies its SHA-256 and
/// hands it to its owner's install request. Every outcome, failures included, is a published
/// `UpdateSnapshot`; nothing is thrown to callers and nothing is logged. UI thread only; lives
/// as long as the process (disposing it stops everything, for tests).
class UpdateEngineCore : public ControllerBase {
    Q_OBJECT
public:
    /// Uniform in 0..1; the secure system source unless a test fixes one.
    using RandomSource = std::function<double()>;

    /// What the owner decides.
    struct Inputs {
        /// Whether the installed package is the one this feed is for; without it every
        /// package is refused and the core stays inactive.
        std::function<bool(const PackageInfo&)> packageCheck {};
        /// The installer's file name for a build.
        Required<std::function<QString(qint64 build)>> installerFileName;
        /// The build of an installer file name; none for other names.
        Required<std::function<std::optional<qint64>(const QString& name)>> installerBuildNumber;
        /// Hands the verified installer (full path, "/" separated) to the host; without it
        /// every install fails.
        std::function<Task<InstallOutcome>(QString path)> requestInstall {};
    };

    UpdateEngineCore(UpdateEngineSettings settings, Inputs hooks,
        std::shared_ptr<const PackageInfoSource> package, RandomSource random = {},
        QObject* parent = nullptr);
    ~UpdateEngineCore() override;

    /// Runs once: reads the package, cleans the update directory, loads the marker and arms
    /// the first and the periodic checks. A refused package leaves the core inactive.
    Task<> start();
    /// Whether the start checks passed.
    bool isActive() const { return m_active; }

    void setStateChangedHandler(UpdateStateChangedHandler handler);
    const UpdateSnapshot& snapshot() const { return m_snapshot; }
    Task<UpdateSnapshot> getState() const;

    /// Starts a check cycle without waiting, when idle, latest or failed and nothing runs.
    Task<bool> checkForUpdatesInBackground();
    /// Installs the ready installer, or starts a check cycle; see `UpdateNowResult`.
    Task<UpdateNowResult> updateNow();

    void dispose() override;

private:
    Task<> runCheckCycle();
    Task<> checkCycleSteps();
    Task<> runPeriodicCheck();
    Task<QByteArray> fetchFeedBody();
    Task<> obtainArtifact(Announcement announcement, QString available);
    Task<> downloadTo(QUrl url, QString partPath, QString available);
    Task<bool> sha256Matches(QString path, QString expected);
    Task<InstallOutcome> install();

    void becomeReady(const QString& path, const QString& available);
    Task<> cleanupOnStart();
    void cleanupKeeping(std::optional<qint64> build);
    void schedulePeriodic();
    void scheduleForceRetryIfNeeded();
    double drawRandom();
    void publish(UpdateState state, std::optional<QString> available = std::nullopt,
        std::optional<double> progress = std::nullopt,
        std::optional<QString> failureKind = std::nullopt);

    UpdateEngineSettings m_settings;
    Inputs m_hooks;
    std::shared_ptr<const PackageInfoSource> m_package;
    RandomSource m_random;
    ForceUpdateStore m_store;
    HttpClient m_http;
    UpdateStateChangedHandler m_handler;

    bool m_started = false;
    bool m_active = false;
    bool m_checking = false;
    bool m_installing = false;
    Completer<> m_cycleDone;
    qint64 m_checkRevision = 0;
    int m_forceRetryAttempt = 0;
    std::optional<QDateTime> m_lastSuccessfulCheckAt;
    bool m_forceUpdate = false;
    std::optional<qint64> m_localBuild;
    QString m_currentVersion;
    QString m_updateDir;
    std::optional<QString> m_readyPath;
    // The feed cache lives in memory only.
    std::optional<QByteArray> m_cachedBody;
    std::optional<QByteArray> m_cachedEtag;
    std::optional<QByteArray> m_pendingEtag;
    bool m_fetchFresh = false;
    Timer m_firstCheckTimer;
    Timer m_periodicTimer;
    Timer m_forceRetryTimer;
    UpdateSnapshot m_snapshot;
};

} // namespace pelican
