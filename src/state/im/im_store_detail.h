#pragma once

#include "protocol/im/im_room_summary.h"

#include <QList>
#include <QString>

namespace pelican::im_store_detail {

/// The log tag of the room list store.
inline QString logTag() { return QStringLiteral("ImStore"); }
/// Stable newest-first order by `updated_at` in epoch seconds.
void sortNewestFirst(QList<ImRoomSummary>& rows);

} // namespace pelican::im_store_detail
