#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"
#include "state/im/im_pending_read.h"
#include "state/im/im_read_cursor_sink.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// The durable read state of one principal in "im_read_cursors.json" of its cache folder: the
/// read cursor of each room, the acknowledgements not yet confirmed by the server, the rooms
/// marked unread and the membership epoch each room's read state belongs to.
///
/// Every operation runs after the one called before it, reads included, and yields its fallback
/// (an empty value, none or false) instead of failing. Each write replaces the whole file through
/// a temporary beside it on a worker thread, so the UI thread never waits on the disk; memory takes the
/// new state only after the file was written. `clear` closes the store for good. UI thread.
/// Operations already queued keep the store's state alive when the store itself goes.
class ImReadCursorStore final : public ImReadCursorSink {
public:
    using Cursors = ImRoomSeqMap;
    using PendingReads = QMap<QString, ImPendingRead>;
    using Epochs = ImRoomSeqMap;

    /// Larger files load as an empty state (and are replaced by the next write).
    static constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;

    explicit ImReadCursorStore(PrincipalCacheNamespace ns);
    ~ImReadCursorStore() override;
    ImReadCursorStore(const ImReadCursorStore&) = delete;
    ImReadCursorStore& operator=(const ImReadCursorStore&) = delete;

    const PrincipalCacheNamespace& principalNamespace() const;
    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;
    bool isClosed() const;

    /// Room id to read cursor.
    Task<Cursors> load() override;
    Task<QSet<QString>> loadMarkedUnread() override;
    Task<Epochs> loadMembershipEpochs() override;
    /// The pending reads of `principal`, by room id; empty at once for an empty principal.
    Task<PendingReads> loadPending(QString principal);
    /// Replaces the cursors (rooms left out lose theirs) and, when given, the marked-unread
    /// rooms. The arguments are filtered and copied now, not when the turn comes.
    Task<> save(Cursors cursors, std::optional<QSet<QString>> markedUnread = std::nullopt) override;
    /// Keeps the highest pending sequence per room: the read the store now holds for the room,
    /// or none (invalid read, another membership epoch, failed write).
    Task<std::optional<ImPendingRead>> upsertPendingHighest(ImPendingRead read);
    /// Removes the room's pending read only when it is the same tuple; true when removed and
    /// written.
    Task<bool> removePendingIfMatches(ImPendingRead read);
    /// Drops the room's cursor, pending read and mark when its membership epoch changes; an
    /// epoch below 1 counts as none.
    Task<> reconcileMembershipEpoch(QString roomId, std::optional<qint64> epoch) override;
    /// Closes the store, empties memory and deletes the file and its temporary; a second call
    /// gives the completion of the first.
    Task<> clear();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace pelican
