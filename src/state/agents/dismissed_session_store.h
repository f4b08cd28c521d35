#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"

#include <QMap>
#include <QString>

namespace pelican {

/// The agent sessions one principal dismissed from the lists, in "dismissed.json" of the
/// principal's cache folder: entry key to the session's modification time at dismissal.
/// Writes run to completion on the UI thread before the call returns, so a load never meets a
/// half-written file of its own store. Closed for good by `clear`. Nothing throws.
class DismissedSessionStore {
public:
    using Entries = QMap<QString, qint64>;

    /// Larger files load as empty.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit DismissedSessionStore(PrincipalCacheNamespace ns);

    /// Device id, U+0000, source, U+0000, session id.
    static QString entryKey(const QString& deviceId, const QString& source, const QString& sessionId);
    /// Three non-empty parts separated by U+0000.
    static bool isValidKey(const QString& key);

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    QString filePath() const;
    bool isClosed() const { return m_closed; }

    /// The valid entries of the file; empty when missing, foreign or unreadable, or closed.
    Task<Entries> load();
    /// Writes the valid entries ({"version": 1, "entries"}); nothing after `clear`.
    Task<> save(Entries entries);
    /// Closes the store and deletes the file.
    Task<> clear();

private:
    PrincipalCacheNamespace m_namespace;
    bool m_closed = false;
};

} // namespace pelican
