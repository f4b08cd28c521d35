#pragma once

#include "core/task.h"
#include "protocol/im/im_room_summary.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace pelican {

class DesktopImWorkspaceController;
class ImClient;
class ImRoomControllerPort;
class ImStore;

/// A direct room with an agent, ensured for a member profile card; `open` shows it and answers
/// false once the identity it was made for is no longer current.
struct PreparedAgentDirectChat {
    QString roomId;
    std::function<Task<bool>()> open;
};

/// Where conversation starts show the rooms they made: the home page's room opener. UI thread.
class ImRoomOpening {
public:
    virtual ~ImRoomOpening();

    /// Opens a room the server has just ensured or created in the session of `core` and `store`
    /// (in `workspace` when given); false when the identity moved meanwhile or the room is not
    /// listed.
    virtual Task<bool> openEnsuredImRoom(std::shared_ptr<ImClient> core, QPointer<DesktopImWorkspaceController> workspace,
        quint64 epoch, QString roomId, QPointer<ImStore> store)
        = 0;
    /// Shows the room on a pushed page; nothing without a running IM session.
    virtual void openRoom(ImStore* store, const ImRoomSummary& summary) = 0;
    /// Pops the pushed room page when one is shown.
    virtual Task<> popRoomRoute() = 0;
    virtual bool roomRouteShown() const = 0;
    /// The controller of the pushed room page; none while none is shown.
    virtual ImRoomControllerPort* pushedRoomController() const = 0;
};

} // namespace pelican
