/*
 * Carries update state between the native runner and the application over one method channel.
 * Inbound "onStateChanged" calls become UpdateSnapshot values for the stored handler, and
 * "getActivitySnapshot" is answered from the attached registry at the moment of the call. The
 * channel delivers calls here once installAsHandler() has run; handler and registry may be set
 * before or after that, since both are looked up per call.
 */
#include "update/update_bridge.h"

#include "update/update_snapshot.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The codec sends an integer that fits 32 bits as int32.
CodecValue integerValue(qint64 value)
{
    if (value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max())
        return CodecValue(qint32(value));
    return CodecValue(value);
}

} // namespace

UpdateBridge::UpdateBridge(ChannelHost* host, QObject* parent)
    : QObject(parent)
    , m_channel(u"com.orbel.pelican/update"_s, host)
{
}

UpdateBridge::~UpdateBridge() = default;

void UpdateBridge::installAsHandler()
{
    m_channel.setMethodCallHandler(
        [this](QString method, CodecValue args) { return onPlatformCall(method, args); });
}

void UpdateBridge::attachActivityRegistry(ActivityRegistry* registry)
{
    // Drops the old connection first; attaching the same registry twice would otherwise run the
    // slot twice per change.
    if (m_registry)
        disconnect(m_registry, nullptr, this, nullptr);
    m_registry = registry;
    if (!registry)
        return;
    connect(registry, &ActivityRegistry::changed, this, &UpdateBridge::notifyActivityChanged);
    notifyActivityChanged();
}

void UpdateBridge::notifyActivityChanged() { }

void UpdateBridge::setStateChangedHandler(UpdateStateChangedHandler handler)
{
    m_handler = std::move(handler);
}

Task<bool> UpdateBridge::checkForUpdatesInBackground() { co_return false; }

Task<UpdateNowResult> UpdateBridge::updateNow() { co_return UpdateNowResult::Unavailable; }

Task<CodecValue> UpdateBridge::onPlatformCall(QString method, CodecValue args)
{
    if (method == u"onStateChanged"_s) {
        if (m_handler && args.isMap()) {
            // The handler may call setStateChangedHandler(); the copy keeps the running callable
            // alive while m_handler is replaced.
            const auto handler = m_handler;
            handler(UpdateSnapshot::fromMap(args));
        }
        // The runner gets this same reply when no handler is set or the arguments are not a map.
        co_return CodecValue();
    }
    if (method == u"getActivitySnapshot"_s)
        co_return activitySnapshotMap();
    throw MissingPluginException(u"unknown method "_s + method);
}

CodecValue UpdateBridge::activitySnapshotMap() const
{
    // The QPointer turns null when the registry is destroyed, so the reply then falls back to the
    // empty snapshot.
    const ActivitySnapshotData data
        = m_registry ? m_registry->snapshot() : ActivitySnapshotData::empty();
    CodecList sites;
    for (const QString& site : data.activeSiteIds)
        sites.emplace_back(site);
    return CodecValue(CodecMap {
        { CodecValue(u"revision"_s), integerValue(data.revision) },
        { CodecValue(u"ready"_s), CodecValue(data.ready) },
        { CodecValue(u"transferCount"_s), integerValue(data.transferCount) },
        { CodecValue(u"draftCount"_s), integerValue(data.draftCount) },
        { CodecValue(u"blockingOperationCount"_s), integerValue(data.blockingOperationCount) },
        { CodecValue(u"activeSiteIds"_s), CodecValue(std::move(sites)) },
    });
}

} // namespace pelican
