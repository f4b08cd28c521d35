/*
 * Drives the viewing of one session file from permission check to download, staging and hand-over
 * to a system action. Construction records the store lease and the session's working directory,
 * and canRead compares them with the live state from then on. load moves the phase through Loading
 * to Ready or Failed, and open and save work only from Ready. Any store or hub change that makes
 * canRead false retires the controller, which discards the data, closes the cache and cancels the
 * read. Coroutines recheck a life token and the load generation after waiting, since either may
 * have changed meanwhile.
 */
#include "state/agents/agent_session_file_controller.h"

#include "core/deferred.h"
#include "core/spawn.h"
#include "net/agents/hub_client.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const DeviceState* sessionFileDeviceIn(const std::vector<DeviceState>& devices, const QString& id)
{
    for (const auto& d : devices)
        if (d.deviceId == id)
            return &d;
    return nullptr;
}

bool sessionFileLinkUp(const HubClient* hub)
{
    return hub && hub->isConnected() && hub->isEnabled();
}

} // namespace

AgentSessionFileController::AgentSessionFileController(QString deviceId, HubClient* hub,
    QString path, QString sessionId, QString source, TruthStore* truthStore, FileAction openImFile,
    FileAction shareImFile, QObject* parent)
    : ControllerBase(parent)
    , m_deviceId(std::move(deviceId))
    , m_hub(hub)
    , m_path(std::move(path))
    , m_sessionId(std::move(sessionId))
    , m_source(std::move(source))
    , m_truthStore(truthStore)
    , m_client(hub)
    , m_openImFile(std::move(openImFile))
    , m_shareImFile(std::move(shareImFile))
{
    if (truthStore) {
        if (truthStore->boundNamespace())
            m_lease = truthStore->namespaceLease();
        // If the session is not found, the directory stays unset, canRead is false and the
        // controller retires at the end of construction.
        if (const auto s = truthStore->session(m_deviceId, m_source, m_sessionId))
            m_cwd = s->cwd;
        QObject::connect(truthStore, &ChangeNotifier::changed, this,
            &AgentSessionFileController::onDependencyChanged);
    }
    if (hub) {
        QObject::connect(hub, &HubClient::connectedChanged, this,
            &AgentSessionFileController::onDependencyChanged);
        QObject::connect(hub, &HubClient::enabledChanged, this,
            &AgentSessionFileController::onDependencyChanged);
    }
    if (!canRead())
        retire(false);
}

AgentSessionFileController::~AgentSessionFileController()
{
    // In a destructor this virtual call runs this class's version, which returns at once if
    // disposal has already happened.
    dispose();
}

// A check usable before any controller exists: it looks at the current binding, link, session
// control and device capability, but not at a lease or working directory.
bool AgentSessionFileController::available(const TruthStore* truthStore, const HubClient* hub,
    const QString& deviceId, const QString& source, const QString& sessionId)
{
    if (!truthStore || !truthStore->boundNamespace() || !sessionFileLinkUp(hub)
        || !truthStore->canControlSession(deviceId, source, sessionId))
        return false;
    for (const auto& d : truthStore->devices())
        if (d.deviceId == deviceId && d.live && d.sessionFileRead)
            return true;
    return false;
}

bool AgentSessionFileController::canRead() const
{
    const TruthStore* store = m_truthStore;
    if (isDisposed() || m_retired || !store || !m_lease || !store->accepts(*m_lease)
        || !sessionFileLinkUp(m_hub))
        return false;
    const auto s = store->session(m_deviceId, m_source, m_sessionId);
    // A session that moved from /a to /b fails here even though its id is unchanged, because the
    // file was requested for the first directory.
    if (!s || !m_cwd || *m_cwd != s->cwd)
        return false;
    const auto devices = store->devices();
    const DeviceState* d = sessionFileDeviceIn(devices, m_deviceId);
    return d && d->live && d->controllable && d->sessionFileRead;
}

void AgentSessionFileController::onDependencyChanged()
{
    // Changes that leave the file readable are ignored; this fires for any change in the store or
    // the hub link.
    if (!isDisposed() && !m_retired && !canRead())
        retire(false);
}

QString AgentSessionFileController::messageFor(AgentSessionFileFailure failure)
{
    using F = AgentSessionFileFailure;
    switch (failure) {
    case F::Unsupported: return u"目标电脑尚不支持读取会话文件"_s;
    case F::Denied: return u"此文件不在可读取的会话目录范围内"_s;
    case F::NotFound: return u"会话或文件已不存在"_s;
    case F::TooLarge: return u"文件超过 5 MiB，暂时无法查看"_s;
    case F::Changed: return u"文件正在变化，请稍后重新读取"_s;
    case F::Busy: return u"目标电脑正在读取其它文件，请稍后重试"_s;
    case F::Timeout: return u"读取超时，请确认连接后重试"_s;
    case F::Invalid: return u"文件校验失败，请重新读取"_s;
    case F::Unavailable: break;
    }
    return u"暂时无法读取文件，请稍后重试"_s;
}

// Starts only from Idle or Failed, so a failed load can be retried. Loading and Ready return
// without effect, and a retired controller is stopped by canRead.
Task<> AgentSessionFileController::load()
{
    if (!canRead() || m_phase == AgentSessionFilePhase::Loading
        || m_phase == AgentSessionFilePhase::Ready)
        co_return;
    // retire and dispose also raise this number. If a load starts as 1 and the controller retires,
    // the number becomes 2 and the resumed load sees that it is no longer current.
    const quint64 generation = ++m_loadGeneration;
    const auto life = token();
    m_phase = AgentSessionFilePhase::Loading;
    m_message.reset();
    notifyChanged();
    const auto current = [this, generation] { return m_loadGeneration == generation && canRead(); };

    AgentSessionFileResponse response;
    // A named request: a braced temporary inside a co_await is copied without its copy
    // constructor by this compiler, and its strings are then freed twice.
    AgentSessionFileRequest request { m_source, m_path };
    try {
        response = co_await m_client.read(m_deviceId, request, m_sessionId);
    } catch (...) {
        // The token must be tested before any member is touched, as the controller may have been
        // destroyed during the wait.
        if (!life)
            co_return;
        if (current()) {
            m_phase = AgentSessionFilePhase::Failed;
            m_message = messageFor(AgentSessionFileFailure::Unavailable);
            notifyChanged();
        } else {
            retire(false);
        }
        co_return;
    }
    if (!life)
        co_return;
    if (!current()) {
        // Does nothing if the controller has already retired, which is the case when retiring is
        // what ended the read.
        retire(false);
        co_return;
    }
    if (response.failure) {
        m_phase = AgentSessionFilePhase::Failed;
        m_message = messageFor(*response.failure);
        notifyChanged();
        co_return;
    }
    std::optional<QString> staged;
    try {
        // The same currency check goes to the cache, so a load that is overtaken does not leave a
        // staged file behind.
        staged = co_await m_cache.write(*response.data, current);
    } catch (...) {
        staged.reset();
    }
    if (!life)
        co_return;
    if (!current()) {
        // Closing the cache deletes whatever the write staged before the controller retires.
        co_await m_cache.close();
        retire(false);
        co_return;
    }
    if (!staged) {
        m_phase = AgentSessionFilePhase::Failed;
        m_message = u"无法保存临时文件，请稍后重试"_s;
    } else {
        m_data = std::move(response.data);
        m_file = std::move(staged);
        m_phase = AgentSessionFilePhase::Ready;
    }
    notifyChanged();
}

Task<> AgentSessionFileController::open()
{
    co_await runAction(m_openImFile, true);
}

Task<> AgentSessionFileController::save()
{
    co_await runAction(m_shareImFile, false);
}

// Shared path for open and save. Only one action runs at a time; a call made during another, or
// outside Ready, returns silently.
Task<> AgentSessionFileController::runAction(FileAction action, bool requireOpenable)
{
    if (!canRead() || m_phase != AgentSessionFilePhase::Ready || m_actionRunning || !action)
        co_return;
    if (requireOpenable && (!m_data || !m_data->canOpenExternally()))
        co_return;
    // The staged file lives in a temporary folder and can vanish outside this class. The phase
    // stays Ready and only the message changes.
    if (!m_file || !QFileInfo::exists(*m_file)) {
        m_message = u"临时文件已不可用，请返回会话后重新读取"_s;
        notifyChanged();
        co_return;
    }
    const auto life = token();
    m_actionRunning = true;
    bool done = false;
    bool threw = false;
    // Copies are taken because retiring during the action resets the members they come from.
    const QString path = *m_file;
    const QString contentType = m_data ? m_data->contentType : QString();
    try {
        done = co_await action(path, contentType);
    } catch (...) {
        threw = true;
    }
    if (!life)
        co_return;
    m_actionRunning = false;
    // Retiring has already set its own message, which an action failure must not overwrite.
    if (!canRead())
        co_return;
    if (!done || threw) {
        m_message = u"无法打开系统文件操作，请重试"_s;
        notifyChanged();
    }
}

void AgentSessionFileController::retire(bool deferNotify)
{
    if (m_retired || isDisposed())
        return;
    // Set first, because cancelling below can resume load, which calls retire again and must find
    // it already done.
    m_retired = true;
    ++m_loadGeneration;
    m_phase = AgentSessionFilePhase::Retired;
    m_data.reset();
    m_file.reset();
    m_message = u"会话连接或权限已变化，请返回会话后重新打开"_s;
    spawn(m_cache.close());
    // A read in flight ends now; its late answer would only be dropped.
    m_client.cancel();
    if (!deferNotify) {
        notifyChanged();
        return;
    }
    // The guarded pointer covers a controller deleted before the deferred call runs.
    runDeferred([self = QPointer<AgentSessionFileController>(this)] {
        if (self && !self->isDisposed())
            self->notifyChanged();
    });
}

void AgentSessionFileController::invalidate()
{
    retire(true);
}

void AgentSessionFileController::dispose()
{
    if (isDisposed())
        return;
    // Makes a load in flight stale, so its currency check fails from here on.
    ++m_loadGeneration;
    if (m_truthStore)
        QObject::disconnect(m_truthStore, nullptr, this, nullptr);
    if (m_hub)
        QObject::disconnect(m_hub, nullptr, this, nullptr);
    m_data.reset();
    m_file.reset();
    spawn(m_cache.close());
    ControllerBase::dispose();
    // After the guard died, so the ended read returns without touching this controller.
    m_client.cancel();
}

} // namespace pelican
