#pragma once

#include "core/task.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace pelican {

/// Room id to a room sequence number (a read cursor) or to a membership epoch.
using ImRoomSeqMap = QMap<QString, qint64>;

/// The durable read state the room list store loads once and writes as reads move:
/// `ImReadCursorStore` in production. Every operation runs after the ones called before it and
/// never fails: on any failure it yields its fallback (empty, or nothing).
class ImReadCursorSink {
public:
    virtual ~ImReadCursorSink();

    /// The stored cursors (each above 0).
    virtual Task<ImRoomSeqMap> load() = 0;
    virtual Task<QSet<QString>> loadMarkedUnread() = 0;
    /// The membership epoch each room's read state was collected under (each above 0).
    virtual Task<ImRoomSeqMap> loadMembershipEpochs() = 0;
    /// Replaces the stored cursors by `cursors` (rooms left out lose theirs), and the
    /// marked-unread rooms by `markedUnread` when given. The arguments are copied at call time.
    virtual Task<> save(ImRoomSeqMap cursors, std::optional<QSet<QString>> markedUnread) = 0;
    /// A room whose membership changed (or ended, without an epoch) loses its stored cursor, its
    /// pending read and its marked-unread mark; the given epoch is recorded.
    virtual Task<> reconcileMembershipEpoch(QString roomId, std::optional<qint64> epoch) = 0;
};

} // namespace pelican
