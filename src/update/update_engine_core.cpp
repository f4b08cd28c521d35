/*
 * Runs the update cycle: fetch the feed, compare build numbers, download the installer to a
 * `.part` file, verify its SHA-256 and publish ReadyToInstall. start() has to run first, since it
 * sets m_active, without which checks and installs do nothing. Timers, background checks and
 * updateNow() lead into runCheckCycle(), where m_checking and m_installing keep cycles and
 * installs apart. Listeners learn of the state through publish(), and a forced update is also
 * written to m_store so that the next start resumes it.
 */
#include "update/update_engine_core.h"

#include "core/errors.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/worker_pool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// A feed is a few hundred bytes; a body this large is not one.
constexpr qsizetype kMaxFeedBytes = 1 << 20;
// Answers that are not streamed (errors, redirect hops) are kept in memory: never without bound.
constexpr qint64 kMaxKeptBodyBytes = 1 << 20;

/// The installer's declared or received size is above the limit.
class ArtifactTooLarge : public PelicanError {
public:
    ArtifactTooLarge()
        : PelicanError(u"installer too large"_s)
    {
    }
};

std::optional<qint64> integerOf(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

// Runs on a worker thread: a file above `limit` bytes, or one that cannot be read, has no digest.
std::optional<QByteArray> fileSha256(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        total += read;
        if (total > limit)
            return std::nullopt;
        hash.addData(QByteArrayView(buffer.constData(), read));
    }
    return hash.result().toHex();
}

// Regular files only: directories and links stay where they are.
QFileInfoList regularFiles(const QString& directory)
{
    QFileInfoList files;
    const QDir dir(directory);
    if (directory.isEmpty() || !dir.exists())
        return files;
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (entry.isFile() && !entry.isSymLink())
            files.append(entry);
    }
    return files;
}

} // namespace

UpdateEngineCore::UpdateEngineCore(UpdateEngineSettings settings, Inputs hooks,
    std::shared_ptr<const PackageInfoSource> package, RandomSource random, QObject* parent)
    : ControllerBase(parent)
    , m_settings(std::move(settings))
    , m_hooks(std::move(hooks))
    , m_package(std::move(package))
    , m_random(std::move(random))
    , m_store([] { return PlatformPaths::applicationSupportDir(); })
{
}

UpdateEngineCore::~UpdateEngineCore() { dispose(); }

void UpdateEngineCore::dispose()
{
    if (isDisposed())
        return;
    // Runs before the timers are cancelled and the waiters released, so code resumed by
    // m_cycleDone already finds the engine disposed.
    ControllerBase::dispose();
    m_firstCheckTimer.cancel();
    m_periodicTimer.cancel();
    m_forceRetryTimer.cancel();
    m_handler = {};
    // Lets an update-now that waits for the running cycle leave.
    m_cycleDone.complete();
}

void UpdateEngineCore::setStateChangedHandler(UpdateStateChangedHandler handler)
{
    m_handler = std::move(handler);
}

Task<UpdateSnapshot> UpdateEngineCore::getState() const { co_return m_snapshot; }

Task<> UpdateEngineCore::start()
{
    // m_started stays set even when the package is refused below, so a second start() does
    // nothing; m_active then stays false and no cycle runs.
    if (m_started || isDisposed())
        co_return;
    m_started = true;
    const LifeToken life = token();
    const auto info = m_package ? m_package->read() : std::nullopt;
    if (!info || !m_hooks.packageCheck || !m_hooks.packageCheck(*info))
        co_return;

    const QString build = unicodeTrim(info->buildNumber);
    // Version "2.3.0" with build " 45 " gives m_localBuild 45 and "2.3.0+45". An empty build
    // leaves the plain version and no local build, and checks then end in localVersionUnknown.
    m_localBuild = integerOf(build);
    m_currentVersion = build.isEmpty() ? info->version : info->version + u'+' + build;
    m_active = true;
    // Without a cache directory there is no update directory: never "/update" at the root.
    const QString cache = PlatformPaths::cacheDir();
    m_updateDir = cache.isEmpty() ? QString() : cache + u"/update"_s;
    // Cleaning deletes `.part` files, so the cycles started below wait for it; otherwise a running
    // download could lose its file.
    auto cleaning = cleanupOnStart();
    co_await std::move(cleaning);
    if (!life)
        co_return;

    const ForceUpdateMarker marker = co_await m_store.load();
    if (!life)
        co_return;
    // An unreadable marker counts as forced. A pending marker for build 50 forces local build 45
    // but not 50, which already has the update; with an unknown local build it forces as well.
    const bool forced = marker.kind == ForceUpdateMarkerKind::Unreadable
        || (marker.kind == ForceUpdateMarkerKind::Pending
            && (!m_localBuild || *m_localBuild < marker.buildNumber));
    if (forced) {
        m_forceUpdate = true;
        publish(UpdateState::Checking);
        spawn(runCheckCycle());
    } else {
        publish(UpdateState::Idle);
        m_firstCheckTimer.start(m_settings.firstCheckDelayMs, [this] { spawn(runCheckCycle()); });
    }
    schedulePeriodic();
}

// Builds the snapshot anew: a version, progress or failure kind that the caller leaves out is
// gone, not carried over. m_snapshot is stored before the handler runs, so a handler that calls
// back sees the new state.
void UpdateEngineCore::publish(UpdateState state, std::optional<QString> available,
    std::optional<double> progress, std::optional<QString> failureKind)
{
    if (isDisposed())
        return;
    UpdateSnapshot snapshot;
    snapshot.availability = UpdateAvailability::Available;
    snapshot.state = state;
    snapshot.currentVersion = m_currentVersion;
    snapshot.availableVersion = std::move(available);
    snapshot.progress = progress;
    snapshot.lastSuccessfulCheckAt = m_lastSuccessfulCheckAt;
    snapshot.checkRevision = m_checkRevision;
    snapshot.failureKind = std::move(failureKind);
    snapshot.forceUpdate = m_forceUpdate;
    m_snapshot = snapshot;
    // A copy: the handler may replace itself.
    if (const auto handler = m_handler)
        handler(snapshot);
}

double UpdateEngineCore::drawRandom()
{
    // std::clamp would let NaN through to std::llround in the callers, so NaN becomes 0.
    const double r = m_random ? m_random() : QRandomGenerator::system()->generateDouble();
    return std::isnan(r) ? 0.0 : std::clamp(r, 0.0, 1.0);
}

void UpdateEngineCore::schedulePeriodic()
{
    if (!m_active || isDisposed())
        return;
    const double jitter = m_settings.intervalJitter;
    // The draw spreads the delay around the interval: with a jitter of 0.1, draws of 0, 0.5 and 1
    // give factors 0.9, 1.0 and 1.1, so 60 minutes become 54, 60 or 66. std::max keeps the delay
    // at 1 ms or more.
    const double factor = 1.0 - jitter + 2.0 * jitter * drawRandom();
    const qint64 delay
        = std::max<qint64>(1, std::llround(double(m_settings.checkIntervalMs) * factor));
    m_periodicTimer.start(delay, [this] { spawn(runPeriodicCheck()); });
}

Task<> UpdateEngineCore::runPeriodicCheck()
{
    const LifeToken life = token();
    co_await runCheckCycle();
    if (!life)
        co_return;
    schedulePeriodic();
}

void UpdateEngineCore::scheduleForceRetryIfNeeded()
{
    // Only a forced update whose cycle ended in CheckFailed is retried early; another outcome,
    // VerifyFailed included, sets the count back, so the next failure starts at the base delay
    // again.
    m_forceRetryTimer.cancel();
    if (!m_active || isDisposed() || !m_forceUpdate
        || m_snapshot.state != UpdateState::CheckFailed) {
        m_forceRetryAttempt = 0;
        return;
    }
    ++m_forceRetryAttempt;
    // With a base of 1,000 ms and a maximum of 60,000 ms, attempts 1, 2 and 3 wait 1,000, 2,000
    // and 4,000 ms, and attempt 7 is cut from 64,000 to 60,000. The random factor of 0.8 to 1.2
    // comes after the cut, so that last wait lies between 48,000 and 72,000 ms.
    const int doublings = std::min(m_forceRetryAttempt - 1, 30);
    const double base = std::min(double(m_settings.forcedRetryBaseMs) * std::ldexp(1.0, doublings),
        double(m_settings.forcedRetryMaxMs));
    const qint64 delay = std::max<qint64>(1, std::llround(base * (0.8 + 0.4 * drawRandom())));
    m_forceRetryTimer.start(delay, [this] {
        if (m_active)
            spawn(runCheckCycle());
    });
}

Task<> UpdateEngineCore::runCheckCycle()
{
    // An install also keeps cycles out, because a cycle may delete or replace the installer file
    // that is being handed over.
    if (!m_active || m_checking || m_installing || isDisposed())
        co_return;
    const LifeToken life = token();
    m_checking = true;
    m_cycleDone = Completer<>();
    ++m_checkRevision;
    // Held back until m_checking is cleared and the waiters are released; rethrown at once, it
    // would leave m_checking set and block later cycles.
    std::exception_ptr failure;
    try {
        co_await checkCycleSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return;
    m_checking = false;
    // Armed before the waiters resume: one of them may start the next cycle at once.
    scheduleForceRetryIfNeeded();
    // Completed through a copy, because a resumed waiter may start a cycle that replaces
    // m_cycleDone during the call.
    Completer<> done = m_cycleDone;
    done.complete();
    if (failure)
        std::rethrow_exception(failure);
}

Task<> UpdateEngineCore::checkCycleSteps()
{
    const LifeToken life = token();
    if (!m_localBuild) {
        publish(UpdateState::CheckFailed, std::nullopt, std::nullopt, u"localVersionUnknown"_s);
        co_return;
    }
    publish(UpdateState::Checking);

    std::optional<QByteArray> body;
    try {
        body = co_await fetchFeedBody();
    } catch (...) {
    }
    if (!life || !m_active)
        co_return;
    // Exceptions from fetchFeedBody() end here, so an unexpected status, an oversized body or text
    // that is not UTF-8 also shows as "network".
    if (!body) {
        publish(UpdateState::CheckFailed, std::nullopt, std::nullopt, u"network"_s);
        co_return;
    }
    const auto announcement = Announcement::parse(*body);
    if (!announcement) {
        publish(UpdateState::CheckFailed, std::nullopt, std::nullopt, u"announcementMalformed"_s);
        co_return;
    }
    // Body and ETag are kept only after the parse succeeded, and together; a malformed body kept
    // with its ETag would come back on later 304 answers. A fresh answer without an ETag empties
    // m_cachedEtag, so the next request is unconditional.
    if (m_fetchFresh) {
        m_cachedBody = *body;
        m_cachedEtag = m_pendingEtag;
    }
    m_lastSuccessfulCheckAt = clock().nowLocal();

    // Local build 45 against an announced 45 or 44 needs nothing: the forced flag, the stored
    // marker and the regular files in the update folder go. Only 46 or above goes on to the
    // download.
    if (*m_localBuild >= announcement->buildNumber) {
        m_forceUpdate = false;
        m_readyPath.reset();
        cleanupKeeping(std::nullopt);
        co_await m_store.clear();
        if (!life)
            co_return;
        if (m_active)
            publish(UpdateState::Latest);
        co_return;
    }

    m_forceUpdate = announcement->forceUpdate;
    const QString available
        = announcement->version + u'+' + QString::number(announcement->buildNumber);
    publish(UpdateState::Found, available);
    if (m_forceUpdate) {
        // Stored before the download, so a restart in the middle is still forced. If saving fails
        // the cycle ends in CheckFailed, and with m_forceUpdate set that state is retried.
        const bool saved = co_await m_store.save(announcement->buildNumber);
        if (!life || !m_active)
            co_return;
        if (!saved) {
            publish(UpdateState::CheckFailed, available, std::nullopt,
                u"forceStatePersistenceFailed"_s);
            co_return;
        }
    } else {
        // An update that is no longer forced must not leave an older marker, which start() would
        // obey.
        co_await m_store.clear();
        if (!life)
            co_return;
    }
    if (!m_active)
        co_return;
    // Keeps this build's installer, which obtainArtifact() may reuse, and removes other builds and
    // partial downloads.
    cleanupKeeping(announcement->buildNumber);
    co_await obtainArtifact(*announcement, available);
}

Task<QByteArray> UpdateEngineCore::fetchFeedBody()
{
    const LifeToken life = token();
    m_fetchFresh = false;
    m_pendingEtag.reset();

    QUrl url = m_settings.feedUrl;
    QUrlQuery query(url);
    query.addQueryItem(u"ts"_s, QString::number(clock().nowMillis()));
    url.setQuery(query);
    HttpRequest request = HttpRequest::get(url);
    request.connectTimeoutMs = m_settings.networkTimeoutMs;
    request.idleTimeoutMs = m_settings.networkTimeoutMs;
    request.responseTimeoutMs = 2 * m_settings.networkTimeoutMs;
    request.followRedirects = true;
    request.maxBodyBytes = kMaxKeptBodyBytes;
    if (m_cachedEtag)
        request.setHeader(QByteArrayLiteral("if-none-match"), *m_cachedEtag);

    QByteArray body;
    const HttpResponse response = co_await m_http.stream(
        request,
        [&body](QByteArray chunk) {
            if (body.size() + chunk.size() > kMaxFeedBytes)
                throw FormatError(u"feed body too large"_s);
            body += chunk;
        },
        &requests());
    if (!life)
        throw StateError(u"update engine disposed"_s);
    // The server answers 304 to the ETag sent above; m_fetchFresh stays false, so the caller
    // leaves the cached body and ETag as they are.
    if (response.status == 304) {
        if (!m_cachedBody)
            throw StateError(u"feed returned 304 without cached body"_s);
        // A copy: co_return moves from what it names, which would empty the kept one.
        QByteArray kept = *m_cachedBody;
        co_return kept;
    }
    if (response.status != 200)
        throw StateError(u"feed status "_s + QString::number(response.status));
    if (!isValidUtf8(body))
        throw FormatError(u"feed body is not UTF-8"_s);
    const QByteArray etag = response.header("etag").trimmed();
    if (!etag.isEmpty())
        m_pendingEtag = etag;
    m_fetchFresh = true;
    co_return body;
}

Task<> UpdateEngineCore::obtainArtifact(Announcement announcement, QString available)
{
    const LifeToken life = token();
    const QString name = m_hooks.installerFileName(announcement.buildNumber);
    if (name.isEmpty() || m_updateDir.isEmpty() || !QDir().mkpath(m_updateDir)) {
        publish(UpdateState::CheckFailed, available, std::nullopt, u"storageUnavailable"_s);
        co_return;
    }
    const QString path = m_updateDir + u'/' + name;

    // An installer from an earlier cycle or run is used without a download if its digest still
    // fits; a mismatch, such as a changed file under the same build number, removes it and
    // downloads again.
    if (QFileInfo::exists(path)) {
        const bool matches = co_await sha256Matches(path, announcement.sha256);
        if (!life)
            co_return;
        if (matches) {
            becomeReady(path, available);
            co_return;
        }
        QFile::remove(path);
    }

    // The download stays under a `.part` name until its digest fits, so a broken-off transfer does
    // not take the installer's name, and cleanupOnStart() can tell leftovers by the ending.
    const QString part = path + u".part"_s;
    publish(UpdateState::Downloading, available);
    bool tooLarge = false;
    bool failed = false;
    try {
        co_await downloadTo(QUrl(announcement.url), part, available);
    } catch (const ArtifactTooLarge&) {
        // Kept apart from other failures: VerifyFailed is not retried early for a forced update,
        // while CheckFailed is.
        tooLarge = true;
    } catch (...) {
        failed = true;
    }
    if (!life)
        co_return;
    if (tooLarge || failed) {
        QFile::remove(part);
        if (tooLarge)
            publish(UpdateState::VerifyFailed, available, std::nullopt, u"installerTooLarge"_s);
        else
            publish(UpdateState::CheckFailed, available, std::nullopt, u"downloadFailed"_s);
        co_return;
    }

    const bool matches = co_await sha256Matches(part, announcement.sha256);
    if (!life)
        co_return;
    if (!matches) {
        QFile::remove(part);
        publish(UpdateState::VerifyFailed, available);
        co_return;
    }
    // A rename refuses an existing target on every platform; anything left there is stale.
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        publish(UpdateState::CheckFailed, available, std::nullopt, u"storageUnavailable"_s);
        co_return;
    }
    becomeReady(path, available);
}

Task<> UpdateEngineCore::downloadTo(QUrl url, QString partPath, QString available)
{
    const LifeToken life = token();
    HttpRequest request = HttpRequest::get(std::move(url));
    request.connectTimeoutMs = m_settings.networkTimeoutMs;
    request.idleTimeoutMs = m_settings.networkTimeoutMs;
    request.responseTimeoutMs = 0;
    request.followRedirects = true;
    request.maxBodyBytes = kMaxKeptBodyBytes;
    // The digest is over the file as published: no transfer compression.
    request.setHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));

    const qint64 limit = m_settings.maxInstallerBytes;
    QFile file(partPath);
    qint64 declared = -1;
    qint64 total = 0;
    bool progressShown = false;
    double lastProgress = 0.0;
    const auto onHead = [&](const HttpResponse& head) {
        // A hop the client follows is no answer yet: the installer lies behind it.
        if (isFollowedRedirect(request.followRedirects, head))
            return;
        if (head.status != 200)
            throw StateError(u"artifact status "_s + QString::number(head.status));
        bool ok = false;
        // A missing or unreadable length gives -1: the download goes on without progress, and
        // onChunk alone holds the limit.
        const qint64 length = head.header("content-length").toLongLong(&ok);
        if (ok && length > limit)
            throw ArtifactTooLarge();
        declared = ok ? length : -1;
        // Chunks are large already: straight to the file, no second buffer.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw StateError(u"installer file cannot be opened"_s);
    };
    const auto onChunk = [&](QByteArray chunk) {
        total += chunk.size();
        if (total > limit)
            throw ArtifactTooLarge();
        if (file.write(chunk) != chunk.size())
            throw StateError(u"installer write failed"_s);
        if (declared < 1)
            return;
        const double p = std::clamp(double(total) / double(declared), 0.0, 1.0);
        // Reports the first chunk, then steps of at least one percentage point, and the end. With
        // 200,000,000 bytes declared that is about one snapshot per 2,000,000 bytes instead of one
        // per chunk.
        if (!progressShown || p - lastProgress >= 0.01 || p >= 1.0) {
            progressShown = true;
            lastProgress = p;
            publish(UpdateState::Downloading, available, p);
        }
    };

    HttpResponse response;
    try {
        response = co_await m_http.streamWithHead(request, onHead, onChunk, &requests());
    } catch (...) {
        file.close();
        throw;
    }
    if (!life)
        throw StateError(u"update engine disposed"_s);
    // onHead lets followed redirects pass, so the final status is tested once more.
    if (response.status != 200) {
        file.close();
        throw StateError(u"artifact status "_s + QString::number(response.status));
    }
    // close() ignores a failed flush, so the result of flush() is taken first and the error state
    // is read after closing.
    const bool flushed = file.flush();
    file.close();
    if (!flushed || file.error() != QFileDevice::NoError)
        throw StateError(u"installer write failed"_s);
}

Task<bool> UpdateEngineCore::sha256Matches(QString path, QString expected)
{
    // Up to 512 MiB: hashed on a worker so the window stays responsive.
    const std::optional<QByteArray> digest
        = co_await QtConcurrent::run(workerPool(), &fileSha256, path, m_settings.maxInstallerBytes);
    // toHex() writes lower case, hence the lowered expected value; a file without a digest does
    // not match.
    co_return digest&& QString::fromLatin1(*digest) == expected.toLower();
}

void UpdateEngineCore::becomeReady(const QString& path, const QString& available)
{
    // Set before publishing, because updateNow() needs the path together with the ReadyToInstall
    // state.
    m_readyPath = path;
    publish(UpdateState::ReadyToInstall, available);
}

Task<> UpdateEngineCore::cleanupOnStart()
{
    // Nearly every start has no update folder: asked here, that costs one look where the
    // worker's round trip held up the first screen.
    if (m_updateDir.isEmpty() || !QFileInfo::exists(m_updateDir))
        co_return;
    // On a worker: the folder may hold old installers of some hundred megabytes.
    QFuture<void> cleaning = QtConcurrent::run(workerPool(),
        [dir = m_updateDir, buildOf = m_hooks.installerBuildNumber, local = m_localBuild] {
            // Works on captured copies and not on members, since the engine may be gone before the
            // worker ends.
            for (const QFileInfo& entry : regularFiles(dir)) {
                const QString name = entry.fileName();
                bool keep = false;
                if (!name.endsWith(u".part"_s)) {
                    // With local build 45 the installer of 46 stays and those of 45 and 44 go. A
                    // name without a build number goes too; with an unknown local build,
                    // installers that do have one stay.
                    if (const auto build = buildOf(name))
                        keep = !local || *local < *build;
                }
                if (!keep)
                    QFile::remove(entry.filePath());
            }
        });
    co_await cleaning;
}

void UpdateEngineCore::cleanupKeeping(std::optional<qint64> build)
{
    const QString kept = build ? m_hooks.installerFileName(*build) : QString();
    for (const QFileInfo& entry : regularFiles(m_updateDir)) {
        if (kept.isEmpty() || entry.fileName() != kept)
            QFile::remove(entry.filePath());
    }
}

Task<bool> UpdateEngineCore::checkForUpdatesInBackground()
{
    // ReadyToInstall is not among the settled states, so a background request does not disturb a
    // ready installer. True means that a cycle was started, not that it found something.
    const UpdateState state = m_snapshot.state;
    const bool settled = state == UpdateState::Idle || state == UpdateState::Latest
        || state == UpdateState::CheckFailed || state == UpdateState::VerifyFailed;
    if (!m_active || isDisposed() || m_checking || m_installing || !settled)
        co_return false;
    spawn(runCheckCycle());
    co_return true;
}

Task<UpdateNowResult> UpdateEngineCore::updateNow()
{
    const LifeToken life = token();
    if (!m_active || isDisposed())
        co_return UpdateNowResult::Unavailable;
    if (m_installing)
        co_return UpdateNowResult::AlreadyUpdating;
    const UpdateState state = m_snapshot.state;
    // becomeReady() publishes while its cycle is still finishing, so a request made from that
    // snapshot lands here. It waits for the end and then judges everything anew, because the state
    // may have changed.
    if (m_checking && state == UpdateState::ReadyToInstall) {
        const SharedFuture<> cycle = m_cycleDone.future();
        co_await cycle.settled();
        if (!life)
            co_return UpdateNowResult::Unavailable;
        co_return co_await updateNow();
    }
    if (!m_checking && state == UpdateState::ReadyToInstall && m_readyPath) {
        m_installing = true;
        const InstallOutcome outcome = co_await install();
        if (!life)
            co_return UpdateNowResult::Unavailable;
        m_installing = false;
        switch (outcome) {
        case InstallOutcome::PermissionRequired:
            co_return UpdateNowResult::InstallPermissionRequired;
        case InstallOutcome::Failed:
            co_return UpdateNowResult::InstallFailed;
        // install() has already started a new cycle for this case, so the request counts as
        // accepted.
        case InstallOutcome::InvalidArtifact:
            co_return UpdateNowResult::Accepted;
        }
        co_return UpdateNowResult::InstallFailed;
    }
    if (!m_checking && state != UpdateState::Checking && state != UpdateState::Downloading) {
        spawn(runCheckCycle());
        co_return UpdateNowResult::Accepted;
    }
    co_return UpdateNowResult::AlreadyUpdating;
}

Task<InstallOutcome> UpdateEngineCore::install()
{
    const LifeToken life = token();
    InstallOutcome outcome = InstallOutcome::Failed;
    try {
        if (m_hooks.requestInstall)
            outcome = co_await m_hooks.requestInstall(*m_readyPath);
    } catch (...) {
        outcome = InstallOutcome::Failed;
    }
    if (!life)
        co_return outcome;
    if (outcome == InstallOutcome::InvalidArtifact) {
        // The next cycle verifies the installer in place again, or downloads it afresh.
        m_readyPath.reset();
        // Cleared here and not left to updateNow(), because runCheckCycle() returns at once while
        // it is set.
        m_installing = false;
        spawn(runCheckCycle());
    }
    co_return outcome;
}

} // namespace pelican
