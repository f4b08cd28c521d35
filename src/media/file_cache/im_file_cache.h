#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class ImFileCacheTransport;
class RequestScope;

/// The files of IM messages one principal has opened, under "<documents>/principal_cache/<dir>/
/// im_files": one download per file, checked against the message that asks for it on every use,
/// shared among callers that want the same file at once, within 14 days and 64 MiB. Answers a
/// local path or none and never throws to its callers (failures are logged under "im-file").
/// Each running download holds a transfer lease. UI thread only.
class ImFileCache {
public:
    /// Bytes received so far and the declared length (-1 when unknown), after each chunk.
    using ProgressFn = std::function<void(qint64 received, qint64 declared)>;

    /// Nothing is created on disk before the first download. Without a transport the HTTP one
    /// is used.
    ImFileCache(QString documentsDir, PrincipalCacheNamespace ns,
        std::shared_ptr<ImFileCacheTransport> transport = {},
        ActivityRegistry* activityRegistry = nullptr);
    ~ImFileCache();
    ImFileCache(const ImFileCache&) = delete;
    ImFileCache& operator=(const ImFileCache&) = delete;

    /// A cache in the application documents directory. Throws `FileSystemError` when that
    /// directory cannot be had.
    static std::unique_ptr<ImFileCache> open(
        PrincipalCacheNamespace ns, ActivityRegistry* activityRegistry = nullptr);

    const PrincipalCacheNamespace& cacheNamespace() const { return m_namespace; }
    /// The folder the files lie in.
    const QString& root() const { return m_root; }
    bool isClosed() const { return m_closed; }

    /// The local payload path of the file, downloaded when it is not cached yet; redirects are
    /// followed for documents only. None on any failure. A caller asking for the file of a
    /// download already running under the same identity shares it (its `onProgress` is not
    /// attached); one asking for another identity under the same key gets none. A finished
    /// file is marked as from the internet (`markReceivedFile`, with `url`) before it is served.
    Task<std::optional<QString>> download(QString url, QString resourceId, qint64 expectedSize,
        QString mime, QString name, bool isVod = false, ProgressFn onProgress = {});
    /// The payload path when the file is cached and consistent with the identity; never
    /// downloads. A stored payload of the wrong length is deleted.
    std::optional<QString> localPathOf(
        const QString& resourceId, qint64 size, bool isVod, const QString& url);
    /// One pass: drops loose files no download is writing, entries older than 14 days, then the
    /// oldest entries until at most 64 MiB remain. Never throws.
    void cleanup();
    /// Closes the cache for good, waits for running downloads and deletes the folder. Every
    /// call answers the first call's clearing.
    Task<> clearAll();

private:
    struct Identity {
        QString resourceId;
        QString url;
        bool isVod = false;
        bool operator==(const Identity&) const = default;
    };
    struct InFlight {
        Identity identity;
        QString payloadPath;
        SharedFuture<std::optional<QString>> result;
        quint64 serial = 0;
    };
    enum class LookupKind { Hit, Conflict, OrphanPayload, MissingOwnedPayload, CorruptOwned, Missing };
    struct Lookup {
        LookupKind kind = LookupKind::Missing;
        QString path;
    };
    struct DownloadJob;

    Task<> runDownload(std::shared_ptr<DownloadJob> job,
        Completer<std::optional<QString>> done);
    Task<std::optional<QString>> downloadOnce(std::shared_ptr<DownloadJob> job);
    Task<> clearing(Completer<> done);
    Lookup lookup(const Identity& identity, const QString& key);
    QString metaPathOf(const QString& key) const;
    QString payloadPathOf(const QString& key, const QString& name, const QString& mime) const;
    QStringList payloadFilesOf(const QString& key) const;
    void deleteResourceFiles(const QString& key) const;

    QString m_documentsDir;
    PrincipalCacheNamespace m_namespace;
    QString m_root;
    std::shared_ptr<ImFileCacheTransport> m_transport;
    QPointer<ActivityRegistry> m_registry;
    std::unique_ptr<RequestScope> m_requests;
    QHash<QString, InFlight> m_inFlight;
    quint64 m_nextSerial = 1;
    bool m_closed = false;
    std::optional<SharedFuture<>> m_clearing;
    LifeGuard m_life;
};

} // namespace pelican
