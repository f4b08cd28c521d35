/*
 * Connects `UpdateEngineCore` to the Windows host: the core runs the cycle, and this code supplies
 * the package test, the installer names and the install request sent over the channel. An
 * automatic install stores its guard in `m_idleGuard` and goes through the core's ordinary
 * `updateNow`, which leads back to `requestInstall`; the stored guard is what marks that request
 * as automatic. `m_deferred` carries back the news that the install was put off, not failed.
 * Coroutines check their life token before touching members after a wait.
 */
#include "update/windows_update_engine.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "core/task_timeout.h"

#include <QCoreApplication>
#include <QDir>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kChannel = u"com.orbel.pelican/update"_s;
const QString kPrefix = u"pelican-setup-"_s;
const QString kSuffix = u".exe"_s;

// Hands the call's answer on, or none when it fails; whichever of it and the time-out comes
// first wins.
Task<> forwardAnswer(Task<CodecValue> call, Completer<std::optional<CodecValue>> answer)
{
    try {
        CodecValue value = co_await std::move(call);
        answer.complete(std::optional<CodecValue>(std::move(value)));
    } catch (...) {
        answer.complete(std::nullopt);
    }
}

} // namespace

WindowsUpdateEngine::WindowsUpdateEngine(ChannelHost* host, Options options)
    : m_channel(kChannel, host)
    , m_exit(std::move(options.exit))
{
    // Copied out because the settings are moved into the core below, while the package check needs
    // the name later.
    const QString expected = options.settings.expectedPackageName;
    UpdateEngineCore::Inputs hooks {
        .packageCheck
        = [expected](const PackageInfo& info) { return info.packageName == expected; },
        .installerFileName = &installerFileNameFor,
        .installerBuildNumber = &installerBuildNumber,
        .requestInstall = [this](QString path) { return requestInstall(std::move(path)); },
    };
    m_core = std::make_unique<UpdateEngineCore>(std::move(options.settings), std::move(hooks),
        std::move(options.package), std::move(options.random));
}

WindowsUpdateEngine::~WindowsUpdateEngine()
{
    m_core->dispose();
    // Must precede the release of the parked install: with a live token, the resumed
    // `installAutomatically` would write to members of an engine being destroyed.
    m_life.kill();
    // A parked install resumes, finds everything gone and leaves.
    m_exited.complete();
}

QString WindowsUpdateEngine::installerFileNameFor(qint64 build)
{
    return kPrefix + QString::number(build) + kSuffix;
}

// For "pelican-setup-57.exe", 14 characters of prefix and 4 of suffix leave "57", giving 57. With
// nothing between them the answer is none.
std::optional<qint64> WindowsUpdateEngine::installerBuildNumber(const QString& name)
{
    if (!name.startsWith(kPrefix) || !name.endsWith(kSuffix))
        return std::nullopt;
    const QStringView digits
        = QStringView(name).mid(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.isEmpty())
        return std::nullopt;
    // The conversion alone would also take a sign or leading spaces, so "+57" is refused here.
    // Leading zeros pass: "057" gives 57.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 build = digits.toLongLong(&ok);
    // Digits alone can still overflow: 9223372036854775808 is one too many for qint64 and gives
    // none.
    return ok ? std::optional(build) : std::nullopt;
}

Task<> WindowsUpdateEngine::start() { return m_core->start(); }

void WindowsUpdateEngine::setStateChangedHandler(UpdateStateChangedHandler handler)
{
    m_core->setStateChangedHandler(std::move(handler));
}

Task<bool> WindowsUpdateEngine::checkForUpdatesInBackground()
{
    return m_core->checkForUpdatesInBackground();
}

Task<UpdateNowResult> WindowsUpdateEngine::updateNow() { return m_core->updateNow(); }

Task<bool> WindowsUpdateEngine::canInstallAutomatically()
{
    if (!m_core->isActive())
        co_return false;
    const LifeToken life = m_life.token();
    // The timer and the spawned call hold copies that share this answer, so a reply after the
    // time-out does not depend on this coroutine still existing.
    Completer<std::optional<CodecValue>> answer;
    Timer timeout;
    timeout.start(kCanAutoInstallTimeoutMs, [answer]() mutable { answer.complete(std::nullopt); });
    try {
        spawn(forwardAnswer(m_channel.invokeMethod(u"canAutoInstall"_s), answer));
    } catch (...) {
        // The call may throw before anything is spawned; answering at once spares the wait for the
        // time-out.
        answer.complete(std::nullopt);
    }
    const std::optional<CodecValue> value = co_await answer.future();
    if (!life)
        co_return false;
    // Only a boolean true permits the install; a time-out, an error or another kind of value means
    // no.
    co_return value && value->isBool() && value->toBool();
}

Task<std::optional<UpdateNowResult>> WindowsUpdateEngine::installAutomatically(
    std::function<bool()> idleGuard)
{
    // The stored guard doubles as the mark of a running automatic install, so every exit of a live
    // engine has to clear it.
    if (m_idleGuard)
        co_return UpdateNowResult::AlreadyUpdating;
    if (!idleGuard)
        co_return std::nullopt;
    const LifeToken life = m_life.token();
    m_idleGuard = std::move(idleGuard);
    m_deferred = false;
    const UpdateSnapshot snapshot = m_core->snapshot();
    // None tells the caller that nothing was attempted. The guard is asked here and again in
    // `requestInstall`, as work may have begun in between.
    if (!m_core->isActive() || snapshot.state != UpdateState::ReadyToInstall || snapshot.forceUpdate
        || !m_idleGuard()) {
        m_idleGuard = {};
        co_return std::nullopt;
    }
    std::optional<UpdateNowResult> result;
    try {
        result = co_await m_core->updateNow();
    } catch (...) {
        if (life)
            m_idleGuard = {};
        throw;
    }
    if (!life)
        co_return std::nullopt;
    // A deferral travels through the core as `Failed`; the flag turns that result back into none.
    if (m_deferred)
        result.reset();
    m_idleGuard = {};
    co_return result;
}

Task<InstallOutcome> WindowsUpdateEngine::requestInstall(QString path)
{
    const LifeToken life = m_life.token();
    // Remembered before the wait, so the reply is judged by how the request began.
    const bool automatic = bool(m_idleGuard);
    if (automatic && !m_idleGuard()) {
        m_deferred = true;
        co_return InstallOutcome::Failed;
    }
    CodecMap args { { CodecValue(u"path"_s), CodecValue(QDir::toNativeSeparators(path)) } };
    if (automatic)
        args.insert(CodecValue(u"automatic"_s), CodecValue(true));

    CodecValue answer;
    try {
        // A runner that never answers must not hold the install action for ever.
        answer = co_await withTimeout(
            m_channel.invokeMethod(u"installUpdate"_s, CodecValue(std::move(args))),
            kInstallUpdateTimeoutMs);
    } catch (...) {
        co_return InstallOutcome::Failed;
    }
    if (!life)
        co_return InstallOutcome::Failed;
    // An answer that is not text becomes an empty word, matches nothing below and ends as
    // `Failed`.
    const QString word = answer.isString() ? answer.toString() : QString();
    if (word == u"accepted"_s) {
        if (m_exit)
            m_exit(0);
        else
            QCoreApplication::exit(0);
        // `InstallOutcome` has no value for success, so the request stays parked while the
        // application quits; the destructor releases it.
        co_await m_exited.future().settled();
        co_return InstallOutcome::Failed;
    }
    // The host can put off an install too; a manual request reports this as a plain failure.
    if (word == u"deferred"_s) {
        if (automatic)
            m_deferred = true;
        co_return InstallOutcome::Failed;
    }
    if (word == u"invalidPath"_s)
        co_return InstallOutcome::InvalidArtifact;
    co_return InstallOutcome::Failed;
}

} // namespace pelican
