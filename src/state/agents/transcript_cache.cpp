/*
 * Keeps transcript windows in memory under a byte budget and passes saves, loads and removals to
 * an optional disk store. The hash finds a window by key, while the list holds the same keys in
 * order of use; each slot keeps its list position, so both containers and m_totalBytes have to
 * change together. put() and warm() meet in putMemory(), which evicts from the old end. Binding
 * another namespace empties the previous shared cache first.
 */
#include "state/agents/transcript_cache.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "state/agents/offline_cache_store.h"

namespace pelican {

namespace {

const QChar kTranscriptCacheNamespaceEnd(u'\x1e');
const QChar kTranscriptCacheSeparator(u'\x1f');

std::shared_ptr<TranscriptCache>& transcriptCacheSharedSlot()
{
    static std::shared_ptr<TranscriptCache> shared;
    return shared;
}

// Cuts out the part between the first U+001E and the next U+001F, so it depends on the layout
// keyOf() builds: namespace, U+001E, device, U+001F, source, U+001F, session.
QString transcriptCacheDeviceOf(const QString& key)
{
    const qsizetype start = key.indexOf(kTranscriptCacheNamespaceEnd);
    if (start < 0)
        return {};
    const qsizetype end = key.indexOf(kTranscriptCacheSeparator, start + 1);
    return end < 0 ? key.mid(start + 1) : key.mid(start + 1, end - start - 1);
}

} // namespace

TranscriptCache::TranscriptCache(PrincipalCacheNamespace ns, qint64 capacityBytes)
    : m_namespace(std::move(ns))
    , m_capacity(capacityBytes)
{
}

TranscriptCache::~TranscriptCache() = default;

std::shared_ptr<TranscriptCache> TranscriptCache::shared()
{
    auto cache = transcriptCacheSharedSlot();
    if (!cache)
        throw StateError(
            QStringLiteral("TranscriptCache.shared used before bindShared(namespace)"));
    return cache;
}

std::shared_ptr<TranscriptCache> TranscriptCache::bindShared(
    const PrincipalCacheNamespace& ns, qint64 capacityBytes)
{
    auto& slot = transcriptCacheSharedSlot();
    // An equal namespace keeps the bound cache with its old capacity; capacityBytes is then
    // ignored.
    if (slot && slot->principalNamespace() == ns)
        return slot;
    unbindShared();
    slot = std::make_shared<TranscriptCache>(ns, capacityBytes);
    return slot;
}

// Callers may still hold the old cache through their own pointers, so it is emptied and cut off
// from the disk rather than just released.
void TranscriptCache::unbindShared()
{
    auto old = std::exchange(transcriptCacheSharedSlot(), nullptr);
    if (old) {
        old->detachDisk();
        old->purgeMemory();
    }
}

QString TranscriptCache::keyOf(
    const QString& deviceId, const QString& sessionId, const QString& source) const
{
    return m_namespace.directoryName() + kTranscriptCacheNamespaceEnd + deviceId
        + kTranscriptCacheSeparator + source + kTranscriptCacheSeparator + sessionId;
}

void TranscriptCache::attachDisk(std::shared_ptr<OfflineCacheStore> store)
{
    // A null store passes this check and clears the disk tier.
    if (store && !(store->principalNamespace() == m_namespace))
        throw ArgumentError(QStringLiteral("store"),
            QStringLiteral("disk namespace must match transcript cache namespace ")
                + m_namespace.toString());
    m_disk = std::move(store);
}

void TranscriptCache::detachDisk() { m_disk.reset(); }

std::optional<TranscriptCacheEntry> TranscriptCache::get(
    const QString& deviceId, const QString& sessionId, const QString& source)
{
    const auto it = m_entries.find(keyOf(deviceId, sessionId, source));
    if (it == m_entries.end())
        return std::nullopt;
    // splice() relinks the node without invalidating iterators, so the position kept in the slot
    // stays valid.
    m_order.splice(m_order.end(), m_order, it->order);
    return it->entry;
}

void TranscriptCache::put(const QString& deviceId, const QString& sessionId,
    TranscriptCacheEntry entry, const QString& source)
{
    // The save comes first because the entry is moved into memory below.
    if (m_disk)
        m_disk->saveTranscript(deviceId, sessionId, entry, source);
    putMemory(keyOf(deviceId, sessionId, source), std::move(entry));
}

void TranscriptCache::remove(
    const QString& deviceId, const QString& sessionId, const QString& source)
{
    removeMemory(keyOf(deviceId, sessionId, source));
    if (m_disk)
        spawn(m_disk->removeTranscript(deviceId, sessionId, source));
}

Task<> TranscriptCache::warm(QString deviceId, QString sessionId, QString source)
{
    const QString key = keyOf(deviceId, sessionId, source);
    if (!m_disk || m_entries.contains(key))
        co_return;
    const auto life = m_life.token();
    const auto disk = m_disk;
    // The cache may be destroyed, or its disk tier swapped or detached, during this wait. Hence
    // life is tested before any member is read, and a result from a store that is no longer
    // attached is dropped.
    auto entry = co_await disk->loadTranscript(deviceId, sessionId, source);
    // A window a running controller put meanwhile is newer than the disk copy.
    if (!life || !entry || m_disk != disk || m_entries.contains(key))
        co_return;
    putMemory(key, std::move(*entry));
}

void TranscriptCache::retainProjectedDevices(const QSet<QString>& deviceIds)
{
    for (auto it = m_order.begin(); it != m_order.end();) {
        if (deviceIds.contains(transcriptCacheDeviceOf(*it))) {
            ++it;
            continue;
        }
        const auto slot = m_entries.find(*it);
        m_totalBytes -= slot->entry.bytes.size();
        m_entries.erase(slot);
        it = m_order.erase(it);
    }
}

void TranscriptCache::purgeMemory()
{
    m_entries.clear();
    m_order.clear();
    m_totalBytes = 0;
}

void TranscriptCache::putMemory(const QString& key, TranscriptCacheEntry entry)
{
    // Removing the old window first keeps its bytes from being counted twice. With a capacity of
    // 100 and windows of 60 and 30, adding 40 makes 130, so the oldest (60) goes and 70 remain.
    removeMemory(key);
    m_totalBytes += entry.bytes.size();
    m_order.push_back(key);
    m_entries.insert(key, Slot { std::move(entry), std::prev(m_order.end()) });
    // The newest window stays even when it alone is over the budget.
    while (m_totalBytes > m_capacity && m_order.size() > 1)
        removeMemory(m_order.front());
}

void TranscriptCache::removeMemory(const QString& key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_totalBytes -= it->entry.bytes.size();
    // During eviction key refers to the very list node erased here, so it must not be read after
    // this line; the entry is erased through the iterator instead.
    m_order.erase(it->order);
    m_entries.erase(it);
}

} // namespace pelican
