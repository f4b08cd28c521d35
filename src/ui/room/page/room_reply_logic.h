#pragma once

#include "core/task.h"
#include "state/room/room_chat_row.h"

namespace pelican {

class RoomChatController;

/// Index of the first row with `seq`, or -1.
int indexOfSeq(const RoomChatRows& rows, qint64 seq);

/// Loads older pages until `seq` is held: true once held, false when the controller was
/// disposed; after at most `kMaxPages` loads, or at the oldest page, whether it is held then.
/// A load already running (a scroll near the top) is waited for and counted, never skipped.
struct RoomSeqLoader {
    static constexpr int kMaxPages = 10;
};
Task<bool> loadUntilSeq(RoomChatController* controller, qint64 seq);

} // namespace pelican
