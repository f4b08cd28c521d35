#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <QHash>
#include <QList>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace pelican {

/// The signed-in principal's cache of display names (principal → name), in memory and in
/// "im_directory.json" of its cache folder ({"names": {...}}, oldest first). The order is the
/// order of last remembrance and at most `kMaxNames` stay; a change rewrites the whole file
/// atomically, writes running one after another. Advisory: nothing fails towards the caller.
/// Closed for good by `clear`. UI thread.
class ImDirectoryStore {
public:
    using Entries = QList<std::pair<QString, QString>>;

    static constexpr int kMaxNames = 1000;
    /// Larger files are not read.
    static constexpr qint64 kMaxFileBytes = 4LL * 1024 * 1024;

    explicit ImDirectoryStore(PrincipalCacheNamespace ns);
    ImDirectoryStore(const ImDirectoryStore&) = delete;
    ImDirectoryStore& operator=(const ImDirectoryStore&) = delete;

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;
    bool isClosed() const { return *m_closedFlag; }

    /// Reads the file into memory once per call, keeping what is there; names as stored.
    Task<> load();
    /// Remembers trimmed names in the given order, each becoming the newest; blank names and
    /// empty principals are skipped. Completes when the resulting write (if any) has finished.
    Task<> remember(Entries entries);
    /// The remembered name, or none.
    std::optional<QString> nameOf(const QString& principal) const;
    /// Every name, oldest first.
    Entries names() const;
    /// Closes the store, forgets every name and deletes the file after queued writes.
    Task<> clear();

private:
    void put(const QString& principal, const QString& name);

    PrincipalCacheNamespace m_namespace;
    std::list<std::pair<QString, QString>> m_order;
    QHash<QString, std::list<std::pair<QString, QString>>::iterator> m_index;
    SerialQueue m_writes;
    SharedFuture<> m_cleared;
    /// Shared with queued writes, which skip once the store is cleared.
    std::shared_ptr<bool> m_closedFlag = std::make_shared<bool>(false);
};

} // namespace pelican
