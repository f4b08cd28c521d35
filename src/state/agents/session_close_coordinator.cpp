/*
 * Ends or hides an agent session and decides what a device's reply proves. A SessionCloseRequest
 * first takes the store's coordinator in refusal(), then run() sends the user's answer to hide()
 * or close(). close() marks the session as Closing, awaits the hub, and either drops the mark
 * after a proven result or leaves it as Unknown, which unavailableReason() reads to refuse a
 * repeat. The lease ties these marks to one binding of the store and is checked again after the
 * wait, since the store may be bound elsewhere meanwhile.
 */
#include "state/agents/session_close_coordinator.h"

#include "core/errors.h"
#include "core/json_read.h"
#include "net/agents/hub_client.h"

#include <QPointer>

#include <map>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kCloseDeliveryUnknown = u"session_close_delivery_unknown"_s;
const QString kCloseReadOnly = u"只读设备不可关闭会话"_s;
const QString kCloseDeviceOffline = u"设备离线，暂时无法结束执行"_s;

// Weak association: the store's destruction drops its coordinator, a coordinator never keeps a store.
std::map<const TruthStore*, std::shared_ptr<SessionCloseCoordinator>>& closeCoordinators()
{
    static std::map<const TruthStore*, std::shared_ptr<SessionCloseCoordinator>> instances;
    return instances;
}

// A helper rather than braces: GCC 12 miscompiles braced literals in co_return.
SessionCloseOutcome closeOutcome(bool closed, const QString& message)
{
    SessionCloseOutcome outcome;
    outcome.closed = closed;
    outcome.message = message;
    return outcome;
}

} // namespace

std::shared_ptr<SessionCloseCoordinator> SessionCloseCoordinator::forStore(TruthStore* store)
{
    auto& instances = closeCoordinators();
    const auto it = instances.find(store);
    // Once the store is bound elsewhere it rejects the old lease. The coordinator is then
    // replaced, and the fresh one starts without any remembered closes.
    if (it != instances.end() && store->accepts(it->second->lease()))
        return it->second;
    auto fresh = std::make_shared<SessionCloseCoordinator>(store->namespaceLease());
    // Connected for the first entry only, because a replacement sits under the same key and the
    // one handler covers it. The pointer serves as a key here and is not dereferenced while the
    // store is being destroyed.
    if (it == instances.end())
        QObject::connect(store, &QObject::destroyed, [store] { closeCoordinators().erase(store); });
    instances[store] = fresh;
    return fresh;
}

SessionCloseCoordinator::SessionCloseCoordinator(TruthStoreNamespaceLease lease)
    : m_lease(std::move(lease))
{
}

QString SessionCloseCoordinator::keyOf(const QString& deviceId, const SessionSnapshot& snapshot)
{
    // The separator keeps the parts apart: device "a" with source "bc" and device "ab" with source
    // "c" would otherwise share a key. The claudePid is not part of it, so an Unknown mark also
    // blocks a later run of the same session.
    return deviceId + QChar(0x1F) + snapshot.source + QChar(0x1F) + snapshot.sessionId;
}

std::optional<QString> SessionCloseCoordinator::unavailableReason(const HubClient& hub,
    const QString& deviceId, const SessionSnapshot& snapshot, const TruthStore& store) const
{
    // The first check that fails gives the message, so a rebound store is reported before lost
    // control, and a changed session before a lost connection.
    if (!store.accepts(m_lease))
        return u"身份已切换，请重试"_s;
    if (!hub.isEnabled() || !store.canControlSession(deviceId, snapshot.source, snapshot.sessionId))
        return kCloseReadOnly;
    const auto current = store.session(deviceId, snapshot.source, snapshot.sessionId);
    // The user confirmed the run shown in the snapshot. If the session is gone or carries another
    // claudePid, that confirmation no longer applies.
    if (!current || current->claudePid != snapshot.claudePid)
        return u"会话执行身份已变化，请重新确认"_s;
    if (!hub.isConnected() || !store.canObserveDevice(deviceId))
        return kCloseDeviceOffline;
    bool deviceLive = false;
    for (const auto& device : store.observedDevices())
        if (device.deviceId == deviceId) {
            // A device entry that carries a savedAt does not count as live, even when its live
            // flag is set.
            deviceLive = device.live && !device.savedAt;
            break;
        }
    if (!deviceLive)
        return kCloseDeviceOffline;
    const auto closing = state(deviceId, snapshot);
    if (closing == SessionCloseState::Closing)
        return u"正在结束执行，请等待回执"_s;
    if (closing == SessionCloseState::Unknown)
        return u"上次结束结果未确认，请到目标电脑核对；本次运行不重复发送"_s;
    return std::nullopt;
}

std::optional<SessionCloseState> SessionCloseCoordinator::state(
    const QString& deviceId, const SessionSnapshot& snapshot) const
{
    const auto it = m_states.constFind(keyOf(deviceId, snapshot));
    if (it == m_states.constEnd())
        return std::nullopt;
    return *it;
}

QString SessionCloseCoordinator::failureMessage(
    const std::optional<QString>& errorCode, const std::optional<QString>& error)
{
    static const QHash<QString, QString> byCode {
        { u"native_session_close_disabled"_s, u"该原生终端暂不支持远程结束，请到目标电脑操作"_s },
        { u"desktop_owner_not_found"_s, u"未找到该 Codex 会话的窗口，请到目标电脑核对"_s },
        { u"desktop_ipc_unavailable"_s, u"目标电脑的 Codex 控制连接不可用，请稍后重试"_s },
        { u"desktop_turn_identity_unknown"_s, u"无法确认该 Codex 当前任务，未执行结束操作"_s },
        { u"desktop_queue_unavailable"_s, u"无法确认该 Codex 的待执行消息，未执行结束操作"_s },
        { u"desktop_queue_unsupported"_s, u"无法确认该 Codex 的待执行消息，未执行结束操作"_s },
    };
    if (errorCode) {
        const auto it = byCode.constFind(*errorCode);
        if (it != byCode.constEnd())
            return *it;
    }
    // A code outside the table falls back to the device's own text: the error "busy" gives
    // "结束失败：busy". An empty or absent error gets the fixed wording.
    return u"结束失败："_s + (error && !error->isEmpty() ? *error : u"目标电脑未确认"_s);
}

Task<SessionCloseOutcome> SessionCloseCoordinator::close(
    HubClient* hub, QString deviceId, SessionSnapshot snapshot, TruthStore* store)
{
    // forStore() may replace this coordinator in the map during the wait. The extra reference
    // keeps m_lease and m_states alive for the code after it.
    const auto self = shared_from_this();
    if (const auto reason = unavailableReason(*hub, deviceId, snapshot, *store))
        co_return closeOutcome(false, *reason);
    const QString key = keyOf(deviceId, snapshot);
    // Nothing suspends between the check above and this mark, so on the UI thread a second close()
    // of the same session finds Closing and is refused.
    m_states[key] = SessionCloseState::Closing;

    // Hub and store can be destroyed during the wait, so the code after it goes through these
    // guarded pointers instead of the raw parameters.
    QPointer<HubClient> link(hub);
    QPointer<TruthStore> truth(store);
    std::optional<Envelope> answer;
    try {
        // Built outside the awaited expression: its literals would have to live in the frame.
        Json payload = Json::object();
        payload["source"] = json::toStd(snapshot.source);
        auto sending = hub->sendCommandForResult(u"session_close"_s, std::move(payload), deviceId, snapshot.sessionId);
        answer = co_await std::move(sending);
    } catch (...) {
        answer.reset(); // a failure to send or wait is no answer
    }
    if (!truth || !truth->accepts(m_lease))
        co_return closeOutcome(false, u"身份已切换，已忽略原会话回执"_s);

    // A reply is proof only if its kind, device, session and op match and it carries a boolean
    // "ok". Everything else, including no reply, ends as Unknown rather than as a failure, because
    // the command may still have run.
    const bool counts = answer && answer->kind == u"command_result"_s && answer->deviceId == deviceId
        && answer->sessionId == snapshot.sessionId && answer->payloadString("op") == u"session_close"_s
        && answer->payloadBool("ok").has_value();
    const auto errorCode = counts ? answer->payloadString("error_code") : std::nullopt;
    const auto error = counts ? answer->payloadString("error") : std::nullopt;
    // The marker can arrive as the error code or inside the error text; either one makes the
    // result unproven, whatever "ok" says.
    const bool deliveryUnknown
        = errorCode == kCloseDeliveryUnknown || (error && error->contains(kCloseDeliveryUnknown));
    if (!counts || deliveryUnknown) {
        m_states[key] = SessionCloseState::Unknown;
        co_return closeOutcome(false, u"结束结果未确认，会话已保留。请到目标电脑核对，本次运行不重复发送"_s);
    }
    // From here the device has given a definite yes or no, so the mark goes and a refused close
    // can be tried again.
    m_states.remove(key);
    if (!*answer->payloadBool("ok"))
        co_return closeOutcome(false, failureMessage(errorCode, error));
    if (!link || !link->isEnabled() || !truth->canControlDevice(deviceId))
        co_return closeOutcome(false, u"会话权限已变更，已忽略列表操作"_s);
    const auto current = truth->session(deviceId, snapshot.source, snapshot.sessionId);
    if (!current)
        co_return closeOutcome(true, u"已结束执行"_s);
    // A missing claudePid counts as the same run. A newer mtime matters only outside "idle": with
    // a snapshot mtime of 100 and a current one of 120, a "running" session stays in the list and
    // an "idle" one is dismissed.
    const bool samePid = !current->claudePid || current->claudePid == snapshot.claudePid;
    if (!samePid || (current->state != u"idle"_s && current->mtime > snapshot.mtime))
        co_return closeOutcome(false, u"结束操作已确认，会话有新活动，已保留列表项"_s);
    if (truth->dismiss(deviceId, current->source, current->sessionId, current->mtime, m_lease))
        co_return closeOutcome(true, u"已结束执行"_s);
    co_return closeOutcome(false, u"身份已切换，请重试"_s);
}

bool SessionCloseCoordinator::hide(const QString& deviceId, const SessionSnapshot& snapshot, TruthStore& store) const
{
    if (!store.accepts(m_lease))
        return false;
    const auto current = store.session(deviceId, snapshot.source, snapshot.sessionId);
    if (!current)
        return false;
    return store.dismiss(deviceId, current->source, current->sessionId, current->mtime, m_lease);
}

SessionCloseRequest::SessionCloseRequest(HubClient* hub, TruthStore* store, QString deviceId, SessionSnapshot session)
    : m_hub(hub)
    , m_store(store)
    , m_deviceId(std::move(deviceId))
    , m_session(std::move(session))
{
}

SessionCloseRequest::~SessionCloseRequest() = default;

std::optional<QString> SessionCloseRequest::refusal()
{
    if (!m_store->canControlSession(m_deviceId, m_session.source, m_session.sessionId))
        return kCloseReadOnly;
    // The coordinator is taken here because an unbound store makes forStore() throw, and the page
    // needs a notice instead. stopUnavailableReason() dereferences the result, and run() gives up
    // without it.
    try {
        m_coordinator = SessionCloseCoordinator::forStore(m_store);
    } catch (const StateError&) {
        return u"身份校验中，请稍后重试"_s;
    }
    return std::nullopt;
}

std::optional<QString> SessionCloseRequest::stopUnavailableReason() const
{
    return m_coordinator->unavailableReason(*m_hub, m_deviceId, m_session, *m_store);
}

Task<SessionCloseResult> SessionCloseRequest::run(QString answer)
{
    SessionCloseResult result;
    const QPointer<HubClient> link = m_hub;
    const QPointer<TruthStore> truth = m_store;
    if (!link || !truth || !m_coordinator)
        co_return result;
    // Lease and control are checked again because both can change while the sheet is open.
    if (!truth->accepts(m_coordinator->lease())) {
        result.notice = u"身份已切换，请重试"_s;
        co_return result;
    }
    if (!link->isEnabled() || !truth->canControlSession(m_deviceId, m_session.source, m_session.sessionId)) {
        result.notice = kCloseReadOnly;
        co_return result;
    }
    // Any answer other than "hide" goes on to close().
    if (answer == u"hide"_s) {
        result.closed = m_coordinator->hide(m_deviceId, m_session, *truth);
        co_return result;
    }
    auto closing = m_coordinator->close(link, m_deviceId, m_session, truth);
    const SessionCloseOutcome outcome = co_await std::move(closing);
    result.closed = outcome.closed;
    if (!outcome.closed)
        result.notice = outcome.message;
    co_return result;
}

} // namespace pelican
