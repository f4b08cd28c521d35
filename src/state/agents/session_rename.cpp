/*
 * Decides whether an agent session may be renamed, sends the rename to its device and turns each
 * outcome into a kind plus user text. SessionRenameRequest holds the inputs of one rename:
 * refusal() takes the session and the namespace lease, unavailableReason() repeats the checks
 * against the current hub and store, and submit() starts the coroutine. That coroutine checks
 * again, validates, awaits the reply and rechecks before it touches the store. refusal() has to
 * come first, since session() and submit() dereference what it stores.
 */
#include "state/agents/session_rename.h"

#include "core/errors.h"
#include "core/text.h"
#include "net/agents/hub_client.h"
#include "protocol/agents/session_rename_data.h"
#include "state/agents/truth_store.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kRenameStale = u"会话状态已变化，请重新打开后再试"_s;
const QString kRenameOffline = u"当前离线，无法保存；不会排队发送"_s;

std::optional<DeviceState> renameDevice(const TruthStore& store, const QString& deviceId)
{
    for (auto& device : store.observedDevices())
        if (device.deviceId == deviceId)
            return device;
    return std::nullopt;
}

// A helper rather than braces: GCC 12 miscompiles braced literals in co_return.
SessionRenameSubmission renameOutcome(SessionRenameSubmitKind kind, std::optional<QString> message)
{
    SessionRenameSubmission outcome;
    outcome.kind = kind;
    outcome.message = std::move(message);
    return outcome;
}

} // namespace

// The order decides which text the user sees when several reasons hold: a hub that is neither
// enabled nor connected gives the identity text, not the offline one. The lease comes first, so
// the store is asked about the session only under the namespace the rename was opened in.
std::optional<QString> sessionRenameUnavailableReason(const HubClient& hub, const QString& deviceId,
    const TruthStoreNamespaceLease& lease, const QString& sessionId, const QString& source,
    const TruthStore& store)
{
    if (!store.accepts(lease))
        return u"身份已切换，请重新打开后再试"_s;
    if (!sessionTitleSourceRenamable(source))
        return u"当前 Agent 不支持重命名"_s;
    if (!hub.isEnabled())
        return u"身份校验中，请稍后重试"_s;
    if (!hub.isConnected())
        return kRenameOffline;
    if (store.isProjectionOpen())
        return u"会话正在同步，请稍后重试"_s;
    if (!store.observedSession(deviceId, source, sessionId))
        return u"会话已不在当前列表"_s;
    const auto device = renameDevice(store, deviceId);
    // A device with savedAt set counts as offline even when live is true.
    if (!device || !device->live || device->savedAt)
        return u"目标设备离线，无法保存；不会排队发送"_s;
    if (!store.canControlSession(deviceId, source, sessionId))
        return u"当前账号没有控制权限"_s;
    if (!store.snapshotRevision(deviceId))
        return u"会话正在同步，请稍后重试"_s;
    return std::nullopt;
}

// Matches substrings without regard to case and the first match wins, so order matters: "write
// permission denied" gives the permission text because that test precedes "write". Unmatched text
// is shown trimmed behind a prefix; a missing or blank error gives the general text.
QString sessionRenameFailureMessage(const std::optional<QString>& error)
{
    const QString trimmed = error.value_or(QString()).trimmed();
    const QString lower = trimmed.toLower();
    const auto has = [&](const char* word) { return lower.contains(QLatin1String(word)); };
    if (has("offline"))
        return u"目标设备离线，请恢复连接后重试"_s;
    if (has("invalid_title"))
        return u"标题不符合要求，请修改后重试"_s;
    if (has("invalid_source") || has("source_mismatch"))
        return u"当前 Agent 不支持重命名"_s;
    if (has("not found") || has("not_found"))
        return u"会话已不存在，请返回列表刷新"_s;
    if (has("permission") || has("unauthorized") || trimmed.contains(u"只读"_s))
        return u"当前账号没有控制权限"_s;
    if (has("persist") || has("write"))
        return u"标题保存失败，请稍后重试"_s;
    if (!trimmed.isEmpty())
        return u"保存失败："_s + trimmed;
    return u"保存失败，请稍后重试"_s;
}

std::optional<QString> sessionRenameValidationMessage(
    const SessionTitleValidation& validation, const QString& typed)
{
    if (!validation.error)
        return std::nullopt;
    switch (*validation.error) {
    case SessionTitleValidationError::InvalidSource:
        return u"当前 Agent 不支持重命名"_s;
    case SessionTitleValidationError::Unchanged:
        return std::nullopt;
    case SessionTitleValidationError::InvalidTitle:
        break;
    }
    if (sessionTitleHasForbiddenRune(typed))
        return u"标题不能包含换行或控制字符"_s;
    const QString trimmed = trimSessionTitleWhitespace(typed);
    if (trimmed.isEmpty())
        return u"标题不能为空"_s;
    // Counts code points, so an emoji stored as two UTF-16 units counts once. The 50 in the text
    // is literal and has to follow kMaxSessionTitleRunes.
    if (codePointCount(trimmed) > kMaxSessionTitleRunes)
        return u"标题最多 50 个字符"_s;
    return u"标题不能包含换行或控制字符"_s;
}

Task<SessionRenameSubmission> submitAgentSessionRename(HubClient* hub, QString deviceId,
    TruthStoreNamespaceLease lease, QString sessionId, QString source, TruthStore* store, QString title)
{
    using Kind = SessionRenameSubmitKind;
    if (!hub || !store)
        co_return renameOutcome(Kind::Stale, kRenameStale);
    // The kind is read from the wording: both offline texts contain 离线, and a rewording that
    // dropped it would turn the kind into Stale.
    if (const auto reason = sessionRenameUnavailableReason(*hub, deviceId, lease, sessionId, source, *store))
        co_return renameOutcome(reason->contains(u"离线"_s) ? Kind::Offline : Kind::Stale, *reason);
    const auto session = store->observedSession(deviceId, source, sessionId);
    const SessionTitleValidation validation
        = validateSessionTitle(title, session ? sessionDisplayTitle(*session) : QString(), source);
    if (!validation.isValid())
        co_return renameOutcome(Kind::Rejected, u"标题不符合要求，请修改后重试"_s);
    // Taken before sending, to tell after the reply whether the device's snapshot moved in
    // between.
    const auto revision = store->snapshotRevision(deviceId);

    const SessionRenameData sent { source, validation.title };
    // Either object may be destroyed while the coroutine waits. These pointers become null then,
    // so code after the co_await uses them and not hub or store.
    QPointer<HubClient> link(hub);
    QPointer<TruthStore> truth(store);
    auto sending = hub->sendTypedCommandForResult<SessionRenameData>(u"session_rename"_s,
        sent.toJson(), [](const Json& data) { return SessionRenameData::fromJson(data); }, deviceId,
        HubClient::kDefaultCommandTimeoutMs, sessionId,
        [sent](const SessionRenameData& data) { return data == sent; });
    auto result = co_await std::move(sending);
    switch (result.kind) {
    case HubTypedResultKind::Offline:
        co_return renameOutcome(Kind::Offline, kRenameOffline);
    case HubTypedResultKind::Timeout:
        co_return renameOutcome(Kind::Timeout, u"未收到确认，标题可能稍后同步；不会自动重试"_s);
    case HubTypedResultKind::Malformed:
        co_return renameOutcome(Kind::Malformed, u"未收到有效确认，请稍后重试"_s);
    case HubTypedResultKind::Unsupported:
        co_return renameOutcome(Kind::Unsupported, u"当前设备版本不支持重命名，请升级后重试"_s);
    case HubTypedResultKind::Reply:
        break;
    }
    if (!result.ok())
        co_return renameOutcome(Kind::Rejected, sessionRenameFailureMessage(result.error()));
    // The identity or the control right may have changed during the wait, so a rename the device
    // confirmed can still end as Stale here.
    if (!link || !truth || !link->isEnabled() || !truth->accepts(lease)
        || !truth->canControlSession(deviceId, source, sessionId))
        co_return renameOutcome(Kind::Stale, kRenameStale);
    // With revision 7 before and after, the override is installed, and a refusal by the store
    // gives Stale. If the revision is 8 by now, the override is skipped and the result is still
    // Success.
    if (revision && truth->snapshotRevision(deviceId) == revision
        && !truth->installSessionTitleOverride(deviceId, *revision, lease, sessionId, source, result.data->title))
        co_return renameOutcome(Kind::Stale, kRenameStale);
    co_return renameOutcome(Kind::Success, std::nullopt);
}

SessionRenameRequest::SessionRenameRequest(
    HubClient* hub, TruthStore* store, QString deviceId, QString sessionId, QString source, QObject* parent)
    : QObject(parent)
    , m_hub(hub)
    , m_store(store)
    , m_deviceId(std::move(deviceId))
    , m_sessionId(std::move(sessionId))
    , m_source(std::move(source))
{
    connect(hub, &HubClient::connectedChanged, this, &SessionRenameRequest::changed);
    connect(hub, &HubClient::enabledChanged, this, &SessionRenameRequest::changed);
    connect(store, &TruthStore::changed, this, &SessionRenameRequest::changed);
}

SessionRenameRequest::~SessionRenameRequest() = default;

std::optional<QString> SessionRenameRequest::refusal()
{
    m_session = m_store->observedSession(m_deviceId, m_source, m_sessionId);
    if (!m_session)
        return u"会话已不在当前列表"_s;
    try {
        m_lease = m_store->namespaceLease();
    } catch (const StateError&) {
        return u"身份校验中，请稍后重试"_s;
    }
    return std::nullopt;
}

// A hub or store destroyed meanwhile, or a lease never taken, gives the stale text.
std::optional<QString> SessionRenameRequest::unavailableReason() const
{
    if (!m_hub || !m_store || !m_lease)
        return kRenameStale;
    return sessionRenameUnavailableReason(*m_hub, m_deviceId, *m_lease, m_sessionId, m_source, *m_store);
}

// The ids and the lease are passed by value, so the coroutine does not refer to this object while
// it waits.
Task<SessionRenameSubmission> SessionRenameRequest::submit(QString title) const
{
    return submitAgentSessionRename(m_hub, m_deviceId, *m_lease, m_sessionId, m_source, m_store, std::move(title));
}

} // namespace pelican
