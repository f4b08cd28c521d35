/*
 * Holds the devices and sessions reported for one bound namespace, with local title overrides and
 * dismissal marks laid over them when read. A snapshot goes straight into the live list, or,
 * between projection_begin and projection_end, into staged copies that replace the live state in
 * one step. Local writes need a lease, which stops being accepted once the store is cleared or
 * moves to another namespace. Readers that return devices or sessions hand out copies, so
 * overrides leave the stored snapshots unchanged. While a projection is open, control, observation
 * and revision queries answer no or none.
 */
#include "state/agents/truth_store.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log.h"
#include "protocol/agents/hub_envelope.h"
#include "state/agents/dismissed_session_store.h"

#include <algorithm>

namespace pelican {

namespace {

// Keeps neighbouring key parts from running together, so "a" with "bc" and "ab" with "c" give
// different keys.
const QChar kTruthKeySeparator(u'\0');

// Gives none when the payload or the field is missing or the value is no integer; both projection
// envelopes are refused in that case.
std::optional<qint64> truthProjectionId(const Envelope& e)
{
    if (!e.payload)
        return std::nullopt;
    const auto it = e.payload->find("projection_id");
    if (it == e.payload->end())
        return std::nullopt;
    return json::integerLiteral(*it);
}

DeviceState truthDeviceFrom(const QString& deviceId, FullSnapshotPayload p, bool live)
{
    DeviceState d;
    d.deviceId = deviceId;
    d.label = p.device.label;
    d.live = live;
    // A cached device keeps the DeviceState defaults for these fields, because what it could do
    // when it was saved says nothing about now.
    if (live) {
        d.controllable = p.device.controllable;
        d.claudeProviderLaunch = p.device.claudeProviderLaunch;
        d.claudeProviders = p.device.claudeProviders;
        d.sessionFileRead = p.device.sessionFileRead;
    }
    d.usage = std::move(p.usage);
    d.piModels = std::move(p.piModels);
    d.codexModels = std::move(p.codexModels);
    d.grokModels = std::move(p.grokModels);
    d.sessions = std::move(p.sessions);
    d.kind = p.device.kind;
    d.beacon = p.device.beacon;
    return d;
}

} // namespace

QString DeviceState::displayName() const
{
    // A label of nothing but blanks counts as missing, and the id is shown instead.
    return isUnicodeBlank(label) ? deviceId : label;
}

bool isThinking(const SessionSnapshot& session)
{
    return session.state == u"running";
}

TruthStore::TruthStore(QObject* parent)
    : ChangeNotifier(parent)
    , m_storeToken(std::make_shared<const int>(0))
{
}

TruthStore::~TruthStore() = default;

TruthStoreNamespaceLease TruthStore::bindNamespace(const PrincipalCacheNamespace& ns)
{
    if (m_namespace) {
        // Binding the same namespace again keeps the data, and leases already handed out stay
        // valid. A different one throws, so a change of namespace has to be asked for through
        // switchNamespace.
        if (*m_namespace == ns)
            return namespaceLease();
        throw StateError(QStringLiteral("TruthStore already bound to ") + m_namespace->toString()
            + QStringLiteral("; use switchNamespace"));
    }
    // Snapshots can be applied before a namespace is bound; whatever they left is dropped here.
    clearState();
    m_namespace = ns;
    ++m_generation;
    notifyChanged();
    return namespaceLease();
}

TruthStoreNamespaceLease TruthStore::switchNamespace(const PrincipalCacheNamespace& ns)
{
    // Switching to the namespace already bound changes nothing, so its devices and leases survive.
    if (!m_namespace || !(*m_namespace == ns)) {
        clearState();
        m_namespace = ns;
        ++m_generation;
        notifyChanged();
    }
    return namespaceLease();
}

void TruthStore::unbindNamespace()
{
    clearState();
    m_namespace.reset();
    // With no namespace, namespaceLease throws and accepts refuses each lease until the next bind
    // or switch.
    ++m_generation;
    notifyChanged();
}

void TruthStore::clear()
{
    clearState();
    // The namespace stays bound, but leases taken earlier are refused, so callers have to fetch a
    // new one before writing.
    ++m_generation;
    notifyChanged();
}

TruthStoreNamespaceLease TruthStore::namespaceLease() const
{
    if (!m_namespace)
        throw StateError(QStringLiteral("TruthStore must bindNamespace before local writes"));
    return { *m_namespace, m_storeToken, m_generation };
}

bool TruthStore::accepts(const TruthStoreNamespaceLease& lease) const
{
    // A lease taken at generation 3 fails once clear() has moved the store to 4, even though the
    // namespace is still the same. Work begun before a reset therefore cannot write into the state
    // after it.
    return lease.storeToken == m_storeToken && lease.generation == m_generation && m_namespace
        && *m_namespace == lease.principalNamespace;
}

// Leaves the namespace, the generation and the notification to the caller. Dropping the projection
// id also means that a projection_end for an earlier begin is refused.
void TruthStore::clearState()
{
    m_devices.clear();
    m_revisions.clear();
    m_titleOverrides.clear();
    m_projectionId.reset();
    m_stagedDevices.clear();
    m_stagedRevisions.clear();
    m_stagedOverrides.clear();
    m_liveSnapshotSeen = false;
    m_dismissed.clear();
    m_dismissedStore.reset();
}

// The pointer leads into m_devices and holds only until that list changes, so use it at once and
// do not store it.
const DeviceState* TruthStore::findDevice(const QString& deviceId) const
{
    const auto it = std::find_if(m_devices.cbegin(), m_devices.cend(),
        [&](const DeviceState& d) { return d.deviceId == deviceId; });
    return it == m_devices.cend() ? nullptr : &*it;
}

void TruthStore::putDevice(DeviceList& list, DeviceState device)
{
    // Replacing in place keeps the device's position and leaves one entry per id.
    const auto it = std::find_if(list.begin(), list.end(),
        [&](const DeviceState& d) { return d.deviceId == device.deviceId; });
    if (it == list.end())
        list.push_back(std::move(device));
    else
        *it = std::move(device);
}

void TruthStore::removeOverridesOf(QHash<QString, QString>& overrides, const QString& deviceId) const
{
    if (!m_namespace)
        return;
    // The closing separator makes the match exact: the prefix for "d1" does not catch the
    // overrides of "d10".
    const QString prefix =
        m_namespace->directoryName() + kTruthKeySeparator + deviceId + kTruthKeySeparator;
    for (auto it = overrides.begin(); it != overrides.end();) {
        if (it.key().startsWith(prefix))
            it = overrides.erase(it);
        else
            ++it;
    }
}

std::optional<QString> TruthStore::overrideKey(
    const QString& deviceId, const QString& source, const QString& sessionId) const
{
    // Without a namespace there is no key, so no override can be stored or found.
    if (!m_namespace)
        return std::nullopt;
    return m_namespace->directoryName() + kTruthKeySeparator + deviceId + kTruthKeySeparator + source
        + kTruthKeySeparator + sessionId;
}

// Returns true when the envelope was taken. On false it was of another kind or did not pass the
// checks, and the state is unchanged.
bool TruthStore::applyFullSnapshot(const Envelope& envelope)
{
    if (envelope.kind == u"projection_begin") {
        const auto id = truthProjectionId(envelope);
        // A projection covers the whole device set, so its envelopes must not name a device, and
        // its id must be above zero.
        if (!envelope.deviceId.isEmpty() || !id || *id <= 0)
            return false;
        m_liveSnapshotSeen = true;
        // A second begin before the end starts over: devices staged so far are dropped and the
        // copies below are taken again.
        m_projectionId = *id;
        m_stagedDevices.clear();
        // Copied, not emptied, so revision counts go on from the live ones. m_devices stays
        // readable while the new set is gathered.
        m_stagedRevisions = m_revisions;
        m_stagedOverrides = m_titleOverrides;
        notifyChanged();
        return true;
    }
    if (envelope.kind == u"full_snapshot") {
        if (!envelope.payload || envelope.deviceId.isEmpty())
            return false;
        std::optional<FullSnapshotPayload> payload;
        try {
            payload = FullSnapshotPayload::fromJson(*envelope.payload);
        } catch (const std::exception&) {
            return false;
        }
        // The device named inside the payload must be the one on the envelope, or one device's
        // data would be stored under another's id.
        if (payload->device.deviceId != envelope.deviceId)
            return false;
        m_liveSnapshotSeen = true;
        // Read before the payload is moved into the device.
        const auto sessionCount = payload->sessions.size();
        DeviceState device = truthDeviceFrom(envelope.deviceId, std::move(*payload), true);
        if (!m_projectionId) {
            putDevice(m_devices, std::move(device));
            // The first snapshot gives revision 1 and each later one adds 1. A title written
            // against an older revision is then refused by installSessionTitleOverride.
            m_revisions[envelope.deviceId] = m_revisions.value(envelope.deviceId, 0) + 1;
            // The new snapshot brings its own subjects, so the local titles laid over the previous
            // one end here.
            removeOverridesOf(m_titleOverrides, envelope.deviceId);
            Log::d(QStringLiteral("store"),
                QStringLiteral("snapshot dev=%1 sessions=%2").arg(envelope.deviceId).arg(sessionCount));
            notifyChanged();
        } else {
            // No notification, because nothing readers can see has changed yet.
            putDevice(m_stagedDevices, std::move(device));
            m_stagedRevisions[envelope.deviceId] = m_stagedRevisions.value(envelope.deviceId, 0) + 1;
            removeOverridesOf(m_stagedOverrides, envelope.deviceId);
        }
        return true;
    }
    if (envelope.kind == u"projection_end") {
        const auto id = truthProjectionId(envelope);
        // After a begin with id 7, an end with id 6 is refused and the staging goes on.
        if (!envelope.deviceId.isEmpty() || !id || !m_projectionId || *id != *m_projectionId)
            return false;
        for (const auto& known : m_devices) {
            const bool staged = std::any_of(m_stagedDevices.cbegin(), m_stagedDevices.cend(),
                [&](const DeviceState& d) { return d.deviceId == known.deviceId; });
            if (staged)
                continue;
            // A device left out of the projection disappears, but its count still rises. At
            // revision 4 it goes to 5, and to 6 if it returns, so a write that expects 4 cannot
            // succeed against the new entry.
            m_stagedRevisions[known.deviceId] = m_stagedRevisions.value(known.deviceId, 0) + 1;
            removeOverridesOf(m_stagedOverrides, known.deviceId);
        }
        // Devices, revisions and overrides change together, and the projection is closed before
        // the notification, so listeners see one matching set.
        m_devices = std::move(m_stagedDevices);
        m_revisions = std::move(m_stagedRevisions);
        m_titleOverrides = std::move(m_stagedOverrides);
        // A container that was moved from has no specified content, so each is emptied explicitly.
        m_stagedDevices.clear();
        m_stagedRevisions.clear();
        m_stagedOverrides.clear();
        m_projectionId.reset();
        notifyChanged();
        return true;
    }
    return false;
}

void TruthStore::applyCachedSnapshot(const QString& deviceId, const Json& payload, qint64 savedAt)
{
    std::optional<FullSnapshotPayload> decoded;
    try {
        decoded = FullSnapshotPayload::fromJson(payload);
    } catch (const std::exception& e) {
        Log::w(QStringLiteral("store"),
            QStringLiteral("skip corrupt cached snapshot dev=%1: %2")
                .arg(deviceId, exceptionTypeName(e)));
        return;
    }
    // A cached snapshot only fills a gap: a device already held, live or cached, is not replaced.
    // It adds no revision and does not count as a live snapshot, so it does not by itself make the
    // device observable.
    if (deviceId.isEmpty() || decoded->device.deviceId != deviceId || findDevice(deviceId))
        return;
    DeviceState device = truthDeviceFrom(deviceId, std::move(*decoded), false);
    // The saved time also marks the device as cached, and installSessionTitleOverride refuses such
    // devices.
    device.savedAt = savedAt;
    m_devices.push_back(std::move(device));
    notifyChanged();
}

bool TruthStore::attachDismissedSessionStore(std::shared_ptr<DismissedSessionStore> store,
    const QMap<QString, qint64>& entries, const TruthStoreNamespaceLease& lease)
{
    // The store must belong to the lease's namespace, or the marks of one principal would be
    // written to another's store.
    if (!store || !accepts(lease) || !(store->principalNamespace() == lease.principalNamespace))
        return false;
    // Replaces the marks held so far instead of merging, so attach the store before dismissing
    // anything.
    m_dismissed = entries;
    m_dismissedStore = std::move(store);
    notifyChanged();
    return true;
}

bool TruthStore::dismiss(const QString& deviceId, const QString& source, const QString& sessionId,
    qint64 mtime, const TruthStoreNamespaceLease& lease)
{
    if (!accepts(lease))
        return false;
    // Keeps the session's mtime with the mark, so that isDismissed can tell when the session has
    // changed since.
    m_dismissed.insert(DismissedSessionStore::entryKey(deviceId, source, sessionId), mtime);
    notifyChanged();
    // The save runs on its own and is not awaited: true means the mark is set in memory, not that
    // it is stored. Without an attached store it lasts until the state is cleared.
    if (m_dismissedStore && m_namespace && m_dismissedStore->principalNamespace() == *m_namespace)
        spawn(m_dismissedStore->save(m_dismissed));
    return true;
}

bool TruthStore::installSessionTitleOverride(const QString& deviceId, qint64 expectedRevision,
    const TruthStoreNamespaceLease& lease, const QString& sessionId, const QString& source,
    const QString& title)
{
    // Refused during a projection, because projection_end replaces the live overrides and the
    // title would be lost.
    if (!accepts(lease) || m_projectionId)
        return false;
    // The contains test matters when the caller expects -1, which would otherwise equal the
    // default for an unknown device.
    if (m_revisions.value(deviceId, -1) != expectedRevision || !m_revisions.contains(deviceId))
        return false;
    const DeviceState* d = findDevice(deviceId);
    if (!d || !d->live || !d->controllable || d->savedAt)
        return false;
    const bool known = std::any_of(d->sessions.cbegin(), d->sessions.cend(),
        [&](const SessionSnapshot& s) { return s.source == source && s.sessionId == sessionId; });
    if (!known)
        return false;
    // The key has a value here, because accepts() has already shown that a namespace is bound.
    m_titleOverrides.insert(*overrideKey(deviceId, source, sessionId), title);
    notifyChanged();
    return true;
}

SessionSnapshot TruthStore::presentSession(const QString& deviceId, const SessionSnapshot& s) const
{
    const auto key = overrideKey(deviceId, s.source, s.sessionId);
    if (!key)
        return s;
    const auto it = m_titleOverrides.constFind(*key);
    if (it == m_titleOverrides.cend())
        return s;
    // The title is changed on a copy; the stored session keeps the subject that was reported.
    SessionSnapshot shown = s;
    shown.subject = it.value();
    return shown;
}

DeviceState TruthStore::presentDevice(const DeviceState& d) const
{
    DeviceState shown = d;
    for (auto& s : shown.sessions)
        s = presentSession(d.deviceId, s);
    return shown;
}

bool TruthStore::isDismissed(const QString& deviceId, const SessionSnapshot& s) const
{
    if (!m_namespace)
        return false;
    const auto it = m_dismissed.constFind(DismissedSessionStore::entryKey(deviceId, s.source, s.sessionId));
    // A mark made at mtime 100 hides the session up to and including 100. Once it reaches 101 it
    // shows again.
    return it != m_dismissed.cend() && it.value() >= s.mtime;
}

std::vector<DeviceState> TruthStore::devices() const
{
    std::vector<DeviceState> out;
    for (const auto& d : m_devices) {
        if (!d.controllable || d.kind == u"beacon_host")
            continue;
        DeviceState shown = d;
        // Emptied and refilled, so that dismissed sessions drop out and the others carry their
        // title overrides.
        shown.sessions.clear();
        for (const auto& s : d.sessions)
            if (!isDismissed(d.deviceId, s))
                shown.sessions.push_back(presentSession(d.deviceId, s));
        out.push_back(std::move(shown));
    }
    // Ids that begin with "wm-" come first, and each group is in id order: b, wm-2, a, wm-1
    // becomes wm-1, wm-2, a, b.
    std::stable_sort(out.begin(), out.end(), [](const DeviceState& a, const DeviceState& b) {
        const bool aw = a.deviceId.startsWith(u"wm-");
        const bool bw = b.deviceId.startsWith(u"wm-");
        if (aw != bw)
            return aw;
        return a.deviceId < b.deviceId;
    });
    return out;
}

// Unlike devices(), this keeps dismissed sessions, devices that cannot be controlled and beacon
// hosts, all in stored order.
std::vector<DeviceState> TruthStore::observedDevices() const
{
    std::vector<DeviceState> out;
    out.reserve(m_devices.size());
    for (const auto& d : m_devices)
        out.push_back(presentDevice(d));
    return out;
}

std::optional<SessionSnapshot> TruthStore::observedSession(
    const QString& deviceId, const QString& source, const QString& sessionId) const
{
    const DeviceState* d = findDevice(deviceId);
    if (!d)
        return std::nullopt;
    // Dismissed sessions are found too, since dismissal affects only the devices() list.
    for (const auto& s : d->sessions)
        if (s.source == source && s.sessionId == sessionId)
            return presentSession(deviceId, s);
    return std::nullopt;
}

std::optional<SessionSnapshot> TruthStore::session(
    const QString& deviceId, const QString& source, const QString& sessionId) const
{
    // Adds the control check to observedSession, so it gives none while a projection is open.
    if (!canControlDevice(deviceId))
        return std::nullopt;
    return observedSession(deviceId, source, sessionId);
}

bool TruthStore::canControlSession(
    const QString& deviceId, const QString& source, const QString& sessionId) const
{
    return session(deviceId, source, sessionId).has_value();
}

bool TruthStore::canObserveDevice(const QString& deviceId) const
{
    // Needs a live snapshot or a projection begin since the last clear. One from another device is
    // enough, so this does not prove that the given device is live.
    return !m_projectionId && m_liveSnapshotSeen && findDevice(deviceId);
}

bool TruthStore::canControlDevice(const QString& deviceId) const
{
    if (m_projectionId)
        return false;
    const DeviceState* d = findDevice(deviceId);
    return d && d->controllable;
}

std::optional<qint64> TruthStore::snapshotRevision(const QString& deviceId) const
{
    // m_revisions can still hold a count for a device that has gone, so the device itself must be
    // present. None is given during a projection, because the counts are about to be replaced.
    if (m_projectionId || !findDevice(deviceId) || !m_revisions.contains(deviceId))
        return std::nullopt;
    return m_revisions.value(deviceId);
}

QSet<QString> TruthStore::projectedDeviceIds() const
{
    QSet<QString> ids;
    for (const auto& d : m_devices)
        ids.insert(d.deviceId);
    return ids;
}

bool TruthStore::isProjectedDevice(const QString& deviceId) const
{
    return findDevice(deviceId) != nullptr;
}

std::optional<DeviceState> TruthStore::beaconHost() const
{
    const DeviceState* fallback = nullptr;
    for (const auto& d : m_devices) {
        if (d.kind != u"beacon_host" || !d.controllable)
            continue;
        // A live host is returned as soon as it is found. Otherwise the first controllable one
        // that is not live, in stored order, is used.
        if (d.live)
            return presentDevice(d);
        if (!fallback)
            fallback = &d;
    }
    if (fallback)
        return presentDevice(*fallback);
    return std::nullopt;
}

} // namespace pelican
