#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "state/agents/transcript_cache_entry.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <list>
#include <memory>
#include <optional>

namespace pelican {

class OfflineCacheStore;

/// The most recent byte window of each agent-session log the user opened, for one principal:
/// a memory tier bounded in window bytes with least-recently-used eviction, optionally backed by
/// the principal's `OfflineCacheStore`. One shared cache per signed-in principal. UI thread only.
class TranscriptCache {
public:
    static constexpr qint64 kDefaultCapacityBytes = 16777216; // 16 MiB

    explicit TranscriptCache(
        PrincipalCacheNamespace ns, qint64 capacityBytes = kDefaultCapacityBytes);
    ~TranscriptCache();
    TranscriptCache(const TranscriptCache&) = delete;
    TranscriptCache& operator=(const TranscriptCache&) = delete;

    /// The shared cache; throws `StateError` when none is bound.
    static std::shared_ptr<TranscriptCache> shared();
    /// The shared cache of `ns`: the bound one when its namespace is equal, else a new empty one
    /// (the old one loses its disk tier and its memory).
    static std::shared_ptr<TranscriptCache> bindShared(
        const PrincipalCacheNamespace& ns, qint64 capacityBytes = kDefaultCapacityBytes);
    static void unbindShared();

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    qint64 capacityBytes() const { return m_capacity; }
    /// Bytes of the windows held in memory.
    qint64 totalBytes() const { return m_totalBytes; }
    int size() const { return int(m_entries.size()); }

    /// Sets the disk tier. Throws `ArgumentError` ("store") for a store of another namespace;
    /// the previous tier then stays.
    void attachDisk(std::shared_ptr<OfflineCacheStore> store);
    void detachDisk();
    const std::shared_ptr<OfflineCacheStore>& disk() const { return m_disk; }

    /// A hit becomes the most recently used.
    std::optional<TranscriptCacheEntry> get(
        const QString& deviceId, const QString& sessionId, const QString& source);
    /// Keeps the window in memory and asks the disk tier to save it (not awaited).
    void put(const QString& deviceId, const QString& sessionId, TranscriptCacheEntry entry,
        const QString& source);
    /// Forgets the window in memory and on disk.
    void remove(const QString& deviceId, const QString& sessionId, const QString& source);
    /// Fills memory from disk when the window is not in memory. A window put meanwhile wins.
    Task<> warm(QString deviceId, QString sessionId, QString source);
    /// Drops from memory every window of a device outside `deviceIds`; disk is not touched.
    void retainProjectedDevices(const QSet<QString>& deviceIds);
    void purgeMemory();

private:
    struct Slot {
        TranscriptCacheEntry entry;
        std::list<QString>::iterator order;
    };

    QString keyOf(const QString& deviceId, const QString& sessionId, const QString& source) const;
    void putMemory(const QString& key, TranscriptCacheEntry entry);
    void removeMemory(const QString& key);

    PrincipalCacheNamespace m_namespace;
    qint64 m_capacity;
    qint64 m_totalBytes = 0;
    QHash<QString, Slot> m_entries;
    std::list<QString> m_order; ///< oldest first
    std::shared_ptr<OfflineCacheStore> m_disk;
    LifeGuard m_life;
};

} // namespace pelican
