#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"

#include <QMap>
#include <QString>

namespace pelican {

/// The directories one principal hid, with when each was hidden, in "hidden_directories.json"
/// of the principal's cache folder. Only read and deleted here; closed for good by `clear`.
/// Nothing throws: anything unreadable loads as empty.
class DirectoryHistoryStore {
public:
    using HiddenAt = QMap<QString, qint64>;

    /// Larger files are not ours to parse.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    explicit DirectoryHistoryStore(PrincipalCacheNamespace ns);

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    QString filePath() const;
    bool isClosed() const { return m_closed; }

    /// "hidden_at" entries with a number (fraction dropped); empty once closed.
    Task<HiddenAt> load();
    /// Closes the store and deletes the file once; a second call does nothing more.
    Task<> clear();

private:
    PrincipalCacheNamespace m_namespace;
    bool m_closed = false;
};

} // namespace pelican
