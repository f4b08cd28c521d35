#pragma once

#include "core/task.h"
#include "state/artifact/managed_artifact_cache_key.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace pelican {

/// Verified artifact files on disk, under "managed_artifacts_v1" of the documents directory,
/// partitioned by `ArtifactCacheScope`. Written only through write leases, which a purge of
/// their scope makes stale at once; a scope is purged through a tombstone file so that an
/// interrupted purge is finished by the next `reconcile`. No eviction: files stay until their
/// scope is purged. Hashing and tree walks run on the thread pool; everything else on the UI
/// thread. Held by `std::shared_ptr` (running operations keep it alive).
class ManagedArtifactCache : public std::enable_shared_from_this<ManagedArtifactCache> {
public:
    static constexpr qint64 kMaxEntryBytes = 104857600;

    /// A cache rooted in `documentsDir`; touches no file.
    explicit ManagedArtifactCache(QString documentsDir);
    /// A cache rooted in `PlatformPaths::documentsDir()`.
    static Task<std::shared_ptr<ManagedArtifactCache>> open();

    /// The valid entry of `key` (meta file intact, payload of the stated size and digest), or
    /// none. Never fails and never deletes anything.
    Task<std::optional<ManagedArtifactCacheEntry>> lookup(ManagedArtifactCacheKey key);
    /// A write lease, or none while the scope is being purged or the partial file cannot be
    /// prepared. A kept partial file (range support, at most 100 MiB) is the resume offset.
    /// Throws `StateError` only when the scope directory cannot be created.
    Task<std::optional<ManagedArtifactWriteLease>> beginWrite(
        ManagedArtifactCacheKey key, bool supportsRange);
    /// Turns the lease's partial file into the key's entry (marked as from the internet), or
    /// deletes it and answers none (stale lease, purged scope, bad size, digest other than
    /// `expectedDigest`). Never fails.
    Task<std::optional<ManagedArtifactCacheEntry>> commit(ManagedArtifactWriteLease lease,
        std::optional<QString> expectedDigest, QString contentType, QString name);
    /// Removes a scope's files and makes its leases stale. Throws `StateError` only when the
    /// tombstone cannot be written.
    Task<> purgeManagedCache(ArtifactCacheScope scope);
    /// Finishes interrupted purges and deletes every partial file. Throws `StateError` when a
    /// directory cannot be listed.
    Task<> reconcile();

    QString rootDir() const;
    QString scopeDir(const ArtifactCacheScope& scope) const;
    QString tombstonePath(const ArtifactCacheScope& scope) const;
    /// The payload file of `key` for an entry of `name` and `mediaType`.
    QString payloadPath(const ManagedArtifactCacheKey& key, const QString& name,
        const QString& mediaType) const;
    QString metaPath(const ManagedArtifactCacheKey& key) const;
    /// The scope's generation (0 until it is purged).
    qint64 generationOf(const ArtifactCacheScope& scope) const;
    bool isCurrent(const ManagedArtifactWriteLease& lease) const;

private:
    bool isScopeOpen(const ArtifactCacheScope& scope) const;

    QString m_documentsDir;
    std::map<QString, qint64> m_generations;
};

} // namespace pelican
