#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_room_summary.h"
#include "state/im/im_room_controller_port.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// Owns the room open in the desktop messages area: at most one room controller, attached while
/// the area is shown, retired (detached, marked read, disposed) when the room is left or the IM
/// session ends. Keeps the viewing fence told what is on screen and moves the room's read
/// cursor while the user reads. One per IM session.
///
/// Public calls change the selection, the active flag and the fence at once; all controller work
/// runs on one chain in call order, and each step drops what a later call made stale. A failing
/// step is logged (tag "desktop.im.workspace", type only) and the chain goes on. UI thread.
class DesktopImWorkspaceController : public ControllerBase {
    Q_OBJECT
public:
    using ControllerPtr = std::shared_ptr<ImRoomControllerPort>;

    DesktopImWorkspaceController(ImRoomControllerFactory createController, ImStore* store,
        ViewingFence* viewingFence, QObject* parent = nullptr);
    ~DesktopImWorkspaceController() override;

    ImStore* store() const { return m_store; }
    ViewingFence* viewingFence() const { return m_fence; }
    bool isActive() const { return m_active; }
    /// The summary given to `selectRoom`, later the store's newer one for that room.
    const std::optional<ImRoomSummary>& selectedRoom() const { return m_selectedRoom; }
    /// The installed controller when it belongs to the selected room.
    ImRoomControllerPort* roomController() const;

    /// Throws `ArgumentError` ("room.roomId") for a blank id, changing nothing. Completes when
    /// the work queued by this call has run.
    Task<> selectRoom(ImRoomSummary room);
    Task<> clearSelection();
    /// The messages area shown or hidden.
    Task<> setActive(bool active);
    /// Retires the installed controller and closes for good; every call awaits the same end.
    Task<> shutdown();
    /// `shutdown` without waiting.
    void dispose() override;

private:
    struct ReadThrough {
        ControllerPtr controller;
        std::optional<qint64> seq;
        std::optional<qint64> seqFor(const ControllerPtr& c) const
        {
            return c == controller ? seq : std::nullopt;
        }
    };

    std::optional<QString> selectedRoomId() const;
    ControllerPtr roomControllerPtr() const;
    bool belongsToSelected(const ControllerPtr& controller) const;
    bool isViewingController(const ControllerPtr& controller) const;
    ReadThrough captureReadThrough() const;
    void rememberRetirementReadBoundary(const ControllerPtr& controller, qint64 seq);
    std::optional<qint64> consumeRetirementReadBoundary(
        const ControllerPtr& controller, std::optional<qint64> readThrough);
    void discardRetirementReadBoundary(const ControllerPtr& controller);

    SharedFuture<> enqueue(std::function<Task<>()> step);

    Task<> selectStep(ImRoomSummary room, ReadThrough captured);
    Task<> ensureSelectedController();
    Task<> createControllerForSelected(ImRoomSummary room);
    Task<> attachController(ControllerPtr controller);
    Task<> detachController(ControllerPtr controller);
    Task<> markRead(QString roomId, qint64 seq);
    Task<> retireController(ControllerPtr controller, std::optional<qint64> readThrough);
    Task<> deactivateController(ControllerPtr controller, std::optional<qint64> readThrough);
    Task<> shutdownStep(ReadThrough captured);

    void onControllerChanged();
    void onViewingFenceChanged();
    void onStoreChanged();

    ImRoomControllerFactory m_createController;
    QPointer<ImStore> m_store;
    QPointer<ViewingFence> m_fence;
    bool m_active = false;
    bool m_refreshSeen = false;
    bool m_closed = false;
    std::optional<ImRoomSummary> m_selectedRoom;
    ControllerPtr m_controller;
    ControllerPtr m_attachedController;
    ControllerPtr m_readProgressController;
    qint64 m_readMarkedSeq = 0;
    ControllerPtr m_retirementController;
    qint64 m_retirementSeq = 0;
    SharedFuture<> m_queue;
    std::optional<Completer<>> m_shutdown;
};

} // namespace pelican
