#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/json.h"
#include "core/json_object.h"
#include "core/task.h"
#include "state/agents/transcript_cache_entry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pelican {

/// One device snapshot read back from the offline cache.
struct CachedSnapshot {
    QString deviceId;
    qint64 savedAt = 0; ///< epoch seconds
    Json payload; ///< the full snapshot payload as the hub sent it
};

/// The per-principal disk cache of the agent screens under "offline_cache" of the principal's
/// folder: the last full snapshot of every device and the last transcript window per session.
///
/// Snapshots that arrive inside a hub projection are staged and written when it commits; what
/// does not belong to the committed devices is purged. "projection-state.json" records whether
/// the last projection finished: while it says "in_progress" (or cannot be read) nothing is read
/// or extended until a later projection commits. File work runs on pool threads; every decision
/// runs on the UI thread. No operation throws.
class OfflineCacheStore : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kSnapshotDebounceMs = 5000;
    static constexpr qint64 kMaxAgeSeconds = 1209600; // 14 days
    static constexpr qint64 kMaxTotalBytes = 67108864; // 64 MiB

    /// Writes one whole file; answers false on failure. Tests replace it to break a write.
    using FileWriter = std::function<bool(const QString& path, const QByteArray& bytes)>;

    OfflineCacheStore(PrincipalCacheNamespace ns, QString documentsDir, QObject* parent = nullptr);
    ~OfflineCacheStore() override;

    /// A store under the application documents directory. Touches no file.
    static Task<std::shared_ptr<OfflineCacheStore>> open(PrincipalCacheNamespace ns);

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    /// The store's folder: <documents>/principal_cache/<namespace>/offline_cache.
    const QString& rootPath() const { return m_root; }

    /// Opens projection `id` (at least 1) and writes its "in_progress" marker before answering.
    bool beginProjection(qint64 id);
    /// Staged inside a projection; otherwise written 5 s after the device's last snapshot.
    Task<> saveSnapshot(QString deviceId, Json payload);
    /// True when every projected device's snapshot was written, the rest purged and the state
    /// marked committed.
    Task<bool> commitProjection(qint64 id, QSet<QString> deviceIds);
    Task<QList<CachedSnapshot>> loadSnapshots();

    /// Completes when the write carrying `entry` (or a later one of the same window) is done.
    SharedFuture<> saveTranscript(
        QString deviceId, QString sessionId, TranscriptCacheEntry entry, QString source);
    /// None for a missing, foreign or inconsistent window (whose files are then deleted).
    Task<std::optional<TranscriptCacheEntry>> loadTranscript(
        QString deviceId, QString sessionId, QString source);
    Task<> removeTranscript(QString deviceId, QString sessionId, QString source);

    /// Drops windows and snapshots older than 14 days, then the oldest until 64 MiB remain.
    Task<> cleanup();
    /// Cancels everything and deletes the store's folder.
    Task<> clearAll();

    void dispose() override;

    /// Tests: every file of the store is written through `writer` (empty restores the default).
    static void setFileWriterForTesting(FileWriter writer);

private:
    struct SnapshotFlush {
        quint64 seq = 0;
        SharedFuture<> done;
    };
    struct TranscriptWriter {
        Completer<> done;
        std::optional<TranscriptCacheEntry> waiting;
    };

    void ensureStateLoaded();
    bool isAllowed(const QString& deviceId) const;
    void cancelDebounce(const QString& deviceId);
    void startSnapshotFlush(const QString& deviceId);
    Task<> runSnapshotFlush(QString deviceId, SharedFuture<> chain, SharedFuture<> previous,
        Completer<> done, quint64 seq);
    Task<> writeSnapshot(QString deviceId, Json payload);
    Task<bool> runCommit(qint64 id, QStringList devices, std::map<QString, Json> staged,
        QList<SharedFuture<>> flushes, SharedFuture<> previous, LifeToken life);
    Task<bool> purgeOutside(QSet<QString> devices, LifeToken life);
    Task<> runTranscriptWriter(QString key, QString deviceId, QString sessionId, QString source,
        std::shared_ptr<TranscriptWriter> writer, TranscriptCacheEntry first);
    QString transcriptBasePath(
        const QString& deviceId, const QString& sessionId, const QString& source) const;
    QString snapshotsDir() const;
    QString stateFilePath() const;

    PrincipalCacheNamespace m_namespace;
    QString m_root;
    std::optional<qint64> m_openProjection;
    std::optional<QSet<QString>> m_allowed;
    bool m_stateLoaded = false;
    bool m_distrusted = false;
    std::map<QString, Json> m_staged;
    QList<SharedFuture<>> m_flushesAtBegin;
    SharedFuture<> m_commitChain;
    quint64 m_commitSeq = 0;
    std::map<QString, Json> m_pendingSnapshots;
    std::map<QString, std::unique_ptr<Timer>> m_debounce;
    QHash<QString, SnapshotFlush> m_flushes;
    quint64 m_flushSeq = 0;
    QHash<QString, std::shared_ptr<TranscriptWriter>> m_writers;
};

} // namespace pelican
