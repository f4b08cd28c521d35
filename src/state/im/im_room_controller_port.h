#pragma once

#include "core/task.h"
#include "protocol/im/im_room_summary.h"

#include <QString>

#include <functional>
#include <memory>

namespace pelican {

class ChangeNotifier;

/// What the desktop IM workspace needs of the timeline controller of one room. The room's
/// controller implements it; the workspace owns it from creation to `dispose`.
class ImRoomControllerPort {
public:
    virtual ~ImRoomControllerPort();

    virtual QString roomId() const = 0;
    /// Highest seq the room page reported as displayed (read); 0 until it reports one.
    virtual qint64 displayedReadSeq() const = 0;
    /// Loads, opens the live channel; a no-op when disposed or attached already.
    virtual Task<> attach() = 0;
    /// Flushes read marks, closes the live channel; a no-op unless attached.
    virtual Task<> detach() = 0;
    /// A newer summary of its own room.
    virtual Task<> applyRoomSummary(ImRoomSummaryV2 summary) = 0;
    /// Releases everything it owns; later calls are no-ops.
    virtual void dispose() = 0;
    /// Notifies on every change the room page would redraw for (the displayed-read seq too).
    virtual ChangeNotifier& changes() = 0;
};

/// Makes a controller for a room, not yet attached. May throw.
using ImRoomControllerFactory
    = std::function<std::shared_ptr<ImRoomControllerPort>(const ImRoomSummary& room)>;

} // namespace pelican
