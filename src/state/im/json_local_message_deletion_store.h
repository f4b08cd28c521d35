#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "state/im/local_message_deletion_store.h"

#include <QString>

#include <memory>

namespace pelican {

/// The local deletions of one room as a sorted JSON array of ids in
/// "local_message_deletions/<key>.json" under the documents directory. The key is the SHA-256
/// (lower-case hex) of the compact JSON [IM base URL, principal, room id], so principals, servers
/// and rooms never share a file. A damaged index is never repaired or overwritten: `load` fails
/// and `deleteMessage` answers false until the file is removed. UI thread; the file is read and
/// replaced on a worker thread, every operation after the one called before it (a load after a
/// delete sees the delete), and no two deletes of the process interleave their read and write.
/// Operations already queued keep the store's state alive when the store itself goes.
class JsonLocalMessageDeletionStore final : public LocalMessageDeletionStore {
public:
    /// Larger files are not read (a damaged index).
    static constexpr qint64 kMaxFileBytes = 8LL * 1024 * 1024;

    /// Computes the key; touches no file.
    JsonLocalMessageDeletionStore(
        const PrincipalCacheNamespace& ns, const QString& roomId, const QString& imBaseUrl);
    ~JsonLocalMessageDeletionStore() override;
    JsonLocalMessageDeletionStore(const JsonLocalMessageDeletionStore&) = delete;
    JsonLocalMessageDeletionStore& operator=(const JsonLocalMessageDeletionStore&) = delete;

    /// Fails with `FormatError` "Invalid local deletion index" for a file that is not a list of
    /// integers above 0, with `StateError` when the file exists but cannot be read.
    Task<QSet<qint64>> load() override;
    Task<bool> deleteMessage(qint64 messageId) override;

    const QString& fileKey() const { return m_fileKey; }
    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;

    struct State;

private:
    QString m_fileKey;
    std::shared_ptr<State> m_state;
};

} // namespace pelican
