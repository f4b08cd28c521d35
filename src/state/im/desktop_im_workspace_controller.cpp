/*
 * Keeps a room controller for the room selected in the desktop workspace and reports messages as
 * read while the user views them. Public calls change the selection, the active flag and the
 * viewing fence at once, then queue the slow work of creating, attaching, detaching and retiring
 * controllers. Queued steps run one after another, possibly long after their call, so they compare
 * the present state before acting. The read position is captured before a switch changes that
 * state and goes to the store after the old controller is detached. No state is locked, so calls,
 * signals and steps must share one thread.
 */
#include "state/im/desktop_im_workspace_controller.h"

#include "core/deferred.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"

#include <coroutine>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kWorkspaceLogTag = u"desktop.im.workspace"_s;

void logWorkspaceFailure(const QString& operation, const QString& typeName)
{
    Log::w(kWorkspaceLogTag, operation + u" failed type="_s + typeName);
}

/// Inside a catch block: the exception being handled.
void logWorkspaceFailure(const QString& operation)
{
    logWorkspaceFailure(operation, currentExceptionTypeName());
}

/// Resumes from the event loop, so queued work never runs inside the call that queued it.
struct WorkspaceDeferredResume {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        runDeferred([handle] { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

// A free function with a life token, because it may resume after the workspace controller is gone.
// The step captures that controller, so it is not called then, but the queue still has to move on.
Task<> workspaceRunQueued(
    LifeToken life, SharedFuture<> previous, std::function<Task<>()> step, Completer<> done)
{
    co_await WorkspaceDeferredResume {};
    // Waits for the end of the previous step, whatever its outcome.
    co_await previous.settled();
    if (life) {
        try {
            auto running = step();
            co_await std::move(running);
        } catch (...) {
            if (life)
                logWorkspaceFailure(u"operation"_s);
        }
    }
    // Reached after success, after a failure and when the step was skipped. If one path missed it,
    // every later step would wait forever on this one.
    done.complete();
}

// Holds the controller by shared pointer, so it stays alive until the summary is applied, even if
// it is retired meanwhile.
Task<> workspaceApplySummary(
    std::shared_ptr<ImRoomControllerPort> controller, ImRoomSummaryV2 summary)
{
    try {
        auto applying = controller->applyRoomSummary(std::move(summary));
        co_await std::move(applying);
    } catch (...) {
        logWorkspaceFailure(u"operation"_s);
    }
}

// Errors end here because callers cannot pass them on: one is a destructor, and the others are in
// the middle of a queued step.
void workspaceDisposeController(ImRoomControllerPort& controller)
{
    try {
        controller.dispose();
    } catch (...) {
        logWorkspaceFailure(u"dispose-controller"_s);
    }
}

} // namespace

DesktopImWorkspaceController::DesktopImWorkspaceController(ImRoomControllerFactory createController,
    ImStore* store, ViewingFence* viewingFence, QObject* parent)
    : ControllerBase(parent)
    , m_createController(std::move(createController))
    , m_store(store)
    , m_fence(viewingFence)
{
    if (m_store) {
        connect(
            m_store, &ImStore::changed, this, [this] { guarded([this] { onStoreChanged(); }); });
        // A refresh that is already running counts as seen. Otherwise its end would not be
        // recognised as a completed refresh in `onStoreChanged`.
        m_refreshSeen = m_store->loading();
    }
    if (m_fence)
        connect(m_fence, &ViewingFence::changed, this,
            [this] { guarded([this] { onViewingFenceChanged(); }); });
}

DesktopImWorkspaceController::~DesktopImWorkspaceController()
{
    // Destroyed without a finished shutdown: the installed controller is still ours to release.
    if (m_controller) {
        // Disconnected first, so that a change signalled during disposal does not reach this
        // half-destroyed object.
        QObject::disconnect(&m_controller->changes(), nullptr, this, nullptr);
        workspaceDisposeController(*m_controller);
    }
    // A `shutdownStep` that finds the life token ended returns without completing this, so those
    // waiting for `shutdown` are released here.
    if (m_shutdown)
        m_shutdown->complete();
}

std::optional<QString> DesktopImWorkspaceController::selectedRoomId() const
{
    if (!m_selectedRoom)
        return std::nullopt;
    return m_selectedRoom->roomId;
}

bool DesktopImWorkspaceController::belongsToSelected(const ControllerPtr& controller) const
{
    return controller && m_selectedRoom && controller->roomId() == m_selectedRoom->roomId;
}

DesktopImWorkspaceController::ControllerPtr DesktopImWorkspaceController::roomControllerPtr() const
{
    // Between a selection and its queued step, `m_controller` still belongs to the previous room.
    // Callers get null in that time, not a controller for the wrong room.
    return belongsToSelected(m_controller) ? m_controller : nullptr;
}

ImRoomControllerPort* DesktopImWorkspaceController::roomController() const
{
    return roomControllerPtr().get();
}

bool DesktopImWorkspaceController::isViewingController(const ControllerPtr& controller) const
{
    // Without a fence no room counts as viewed, and so nothing is captured or marked as read.
    return m_active && controller && m_fence && m_fence->isViewingRoom(controller->roomId());
}

// Reads the selection, the active flag and the fence, so it must run before a caller changes any
// of them. The position is stored with its controller, because another one may be installed when
// the queued step uses it.
DesktopImWorkspaceController::ReadThrough DesktopImWorkspaceController::captureReadThrough() const
{
    ReadThrough captured;
    captured.controller = roomControllerPtr();
    if (isViewingController(captured.controller))
        captured.seq = captured.controller->displayedReadSeq();
    return captured;
}

// Carries a position over steps that were superseded. Say room A was read up to 40 and the user
// picks B, then C at once: the step for B returns early, and the capture for C is empty because
// A's controller no longer matches the selection. The 40 remembered here still reaches A's
// retirement.
void DesktopImWorkspaceController::rememberRetirementReadBoundary(
    const ControllerPtr& controller, qint64 seq)
{
    if (seq <= 0 || !controller)
        return;
    if (controller != m_retirementController) {
        m_retirementController = controller;
        // Within one controller the position only rises: 40 followed by 35 stays 40, and 52 then
        // replaces it. Another controller starts afresh.
        m_retirementSeq = seq;
    } else if (seq > m_retirementSeq) {
        m_retirementSeq = seq;
    }
}

std::optional<qint64> DesktopImWorkspaceController::consumeRetirementReadBoundary(
    const ControllerPtr& controller, std::optional<qint64> readThrough)
{
    if (controller != m_retirementController)
        return readThrough;
    std::optional<qint64> boundary = readThrough;
    // The higher position wins: a captured 38 with a remembered 40 gives 40, and so does no
    // capture at all. The memory is then cleared, so it is used once.
    if (m_retirementSeq > 0 && (!boundary || *boundary < m_retirementSeq))
        boundary = m_retirementSeq;
    m_retirementController.reset();
    m_retirementSeq = 0;
    return boundary;
}

// For the case where the selection is back on the installed controller before it was retired. The
// controller stays, and its reading is reported by `onControllerChanged` again.
void DesktopImWorkspaceController::discardRetirementReadBoundary(const ControllerPtr& controller)
{
    if (controller && controller == m_retirementController) {
        m_retirementController.reset();
        m_retirementSeq = 0;
    }
}

SharedFuture<> DesktopImWorkspaceController::enqueue(std::function<Task<>()> step)
{
    Completer<> done;
    auto previous = m_queue;
    // Replaced before the task is spawned, so a call made while it starts already lines up behind
    // this step.
    m_queue = done.future();
    spawn(workspaceRunQueued(token(), std::move(previous), std::move(step), done));
    return m_queue;
}

// ---- Public calls ---------------------------------------------------------------------------

Task<> DesktopImWorkspaceController::selectRoom(ImRoomSummary room)
{
    if (m_closed)
        return awaitSettled({});
    // This function is not a coroutine: the error is thrown straight at the caller, and the
    // changes below are made before the task is returned.
    if (unicodeTrim(room.roomId).isEmpty())
        throw ArgumentError(u"room.roomId"_s, u"must not be empty"_s, room.roomId);
    ReadThrough captured;
    // Has to precede the assignment below, after which the old controller no longer matches the
    // selection and nothing would be captured. Choosing the same room again captures nothing,
    // since its controller stays.
    if (selectedRoomId() != room.roomId) {
        captured = captureReadThrough();
        if (captured.seq)
            rememberRetirementReadBoundary(captured.controller, *captured.seq);
    }
    m_selectedRoom = room;
    // While inactive the fence is not told; `setActive(true)` hands it the selected room later.
    if (m_active && m_fence)
        m_fence->setDisplayedRoom(room.roomId);
    notifyChanged();
    return awaitSettled(
        enqueue([this, room = std::move(room), captured] { return selectStep(room, captured); }));
}

Task<> DesktopImWorkspaceController::clearSelection()
{
    if (m_closed)
        return awaitSettled({});
    const ReadThrough captured = captureReadThrough();
    if (captured.seq)
        rememberRetirementReadBoundary(captured.controller, *captured.seq);
    if (m_selectedRoom) {
        m_selectedRoom.reset();
        if (m_fence)
            m_fence->setDisplayedRoom(std::nullopt);
        notifyChanged();
    }
    return awaitSettled(enqueue([this, captured]() -> Task<> {
        // Retires whatever is installed, even if a room was selected since. The step of that
        // selection stands later in the queue and creates a controller of its own.
        if (m_closed || !m_controller)
            return awaitSettled({});
        return retireController(m_controller, captured.seqFor(m_controller));
    }));
}

Task<> DesktopImWorkspaceController::setActive(bool active)
{
    if (m_closed)
        return awaitSettled({});
    if (active == m_active) {
        // Repeating the current value still queues a step. For true it sets the fence again and
        // tries once more to create a controller that is not there, for instance after the factory
        // failed; for false it only waits for the work queued before it.
        return awaitSettled(enqueue([this, active]() -> Task<> {
            if (m_closed || m_active != active || !active)
                return awaitSettled({});
            if (m_fence) {
                m_fence->setImActive(true);
                m_fence->setDisplayedRoom(selectedRoomId());
            }
            return ensureSelectedController();
        }));
    }
    if (active) {
        m_active = true;
        if (m_fence) {
            m_fence->setImActive(true);
            m_fence->setDisplayedRoom(selectedRoomId());
        }
        notifyChanged();
        return awaitSettled(enqueue([this]() -> Task<> {
            if (m_closed || !m_active)
                return awaitSettled({});
            return ensureSelectedController();
        }));
    }
    // Captured before the fence changes: it still shows the room.
    const ReadThrough captured = captureReadThrough();
    if (captured.seq)
        rememberRetirementReadBoundary(captured.controller, *captured.seq);
    m_active = false;
    if (m_fence)
        m_fence->setImActive(false);
    notifyChanged();
    return awaitSettled(enqueue([this, captured]() -> Task<> {
        // Does not ask `m_active`: when the workspace goes off and on quickly, this step detaches
        // and the next one attaches again. The controller stays installed, so no new one is
        // created.
        if (m_closed || !m_controller)
            return awaitSettled({});
        return deactivateController(m_controller, captured.seqFor(m_controller));
    }));
}

Task<> DesktopImWorkspaceController::shutdown()
{
    if (m_shutdown)
        return awaitSettled(m_shutdown->future());
    m_shutdown.emplace();
    // Taken before the lines below clear the active flag and the selection, which it reads.
    const ReadThrough captured = captureReadThrough();
    m_closed = true;
    m_active = false;
    m_selectedRoom.reset();
    if (m_store)
        QObject::disconnect(m_store, nullptr, this, nullptr);
    if (m_fence) {
        QObject::disconnect(m_fence, nullptr, this, nullptr);
        m_fence->setImActive(false);
        m_fence->setDisplayedRoom(std::nullopt);
    }
    notifyChanged();
    // Lines up behind work already queued. Selection steps waiting there see `m_closed` and
    // return, while read marks do not test it and are still sent.
    enqueue([this, captured] { return shutdownStep(captured); });
    return awaitSettled(m_shutdown->future());
}

// The base class is not disposed here but at the end of `shutdownStep`, after the room controller
// has been retired.
void DesktopImWorkspaceController::dispose() { spawn(shutdown()); }

// ---- Queued steps ---------------------------------------------------------------------------

Task<> DesktopImWorkspaceController::selectStep(ImRoomSummary room, ReadThrough captured)
{
    // Taken before the first wait; after each one it tells whether `this` may still be used.
    const auto life = token();
    if (m_closed || selectedRoomId() != room.roomId)
        co_return; // a later selection superseded this one
    if (m_controller && m_controller->roomId() == room.roomId) {
        discardRetirementReadBoundary(m_controller);
        if (m_active) {
            auto attaching = attachController(m_controller);
            co_await std::move(attaching);
        }
        co_return;
    }
    if (m_controller) {
        auto retiring = retireController(m_controller, captured.seqFor(m_controller));
        co_await std::move(retiring);
        if (!life)
            co_return;
    }
    // The selection may have moved while the old controller was retired. The newer selection has
    // its own step in the queue, so this one creates nothing.
    if (!m_closed && selectedRoomId() == room.roomId) {
        auto creating = createControllerForSelected(std::move(room));
        co_await std::move(creating);
    }
}

Task<> DesktopImWorkspaceController::ensureSelectedController()
{
    const auto life = token();
    if (!m_selectedRoom)
        co_return;
    if (belongsToSelected(m_controller)) {
        discardRetirementReadBoundary(m_controller);
        if (m_active) {
            auto attaching = attachController(m_controller);
            co_await std::move(attaching);
        }
        co_return;
    }
    const ImRoomSummary room = *m_selectedRoom;
    if (m_controller) {
        // There is no captured position on this path; `retireController` still uses a remembered
        // one if it belongs to this controller.
        auto retiring = retireController(m_controller, std::nullopt);
        co_await std::move(retiring);
        if (!life)
            co_return;
    }
    if (!m_closed && selectedRoomId() == room.roomId) {
        // Reads the selection again instead of using `room`, since a store change may have
        // replaced the summary during retirement.
        auto creating = createControllerForSelected(*m_selectedRoom);
        co_await std::move(creating);
    }
}

Task<> DesktopImWorkspaceController::createControllerForSelected(ImRoomSummary room)
{
    ControllerPtr created;
    try {
        // An empty factory and one that returns null are handled like one that throws.
        created = m_createController ? m_createController(room) : nullptr;
        if (!created)
            throw StateError(u"controller factory returned no controller"_s);
    } catch (...) {
        logWorkspaceFailure(u"create"_s);
        co_return; // the room stays selected; the pane shows its empty state
    }
    // Such a controller would never match the selection, so it is disposed of before it is
    // installed.
    if (created->roomId() != room.roomId) {
        const StateError mismatch(u"controller factory returned a different room id"_s);
        logWorkspaceFailure(u"create-room-mismatch"_s, mismatch.typeName());
        workspaceDisposeController(*created);
        co_return;
    }
    // The factory is outside code and may have changed the selection or shut the workspace down
    // while it ran.
    if (m_closed || selectedRoomId() != room.roomId) {
        workspaceDisposeController(*created);
        co_return;
    }
    m_controller = created;
    m_readProgressController = created;
    // Progress starts at zero, so the first position viewed in this controller is reported.
    m_readMarkedSeq = 0;
    connect(&created->changes(), &ChangeNotifier::changed, this,
        [this] { guarded([this] { onControllerChanged(); }); });
    // Told before attaching, so listeners can already take the controller from `roomController`
    // while it attaches.
    notifyChanged();
    if (m_active) {
        auto attaching = attachController(created);
        co_await std::move(attaching);
    }
}

Task<> DesktopImWorkspaceController::attachController(ControllerPtr controller)
{
    const auto life = token();
    if (m_closed || !m_active || controller != m_controller || !belongsToSelected(controller))
        co_return;
    if (controller == m_attachedController) {
        // Nothing to attach, but the room may have come into view since, so the read position is
        // looked at again.
        onControllerChanged();
        co_return;
    }
    // Counts as attached from here on, also when attaching fails: detach still runs later.
    m_attachedController = controller;
    try {
        auto attaching = controller->attach();
        co_await std::move(attaching);
    } catch (...) {
        if (!life)
            co_return;
        logWorkspaceFailure(u"attach"_s);
    }
    if (!life)
        co_return;
    // Looks once more after attaching, also when it failed, in case a position is on display that
    // no later signal announces.
    onControllerChanged();
}

Task<> DesktopImWorkspaceController::detachController(ControllerPtr controller)
{
    const auto life = token();
    try {
        auto detaching = controller->detach();
        co_await std::move(detaching);
    } catch (...) {
        if (!life)
            co_return;
        logWorkspaceFailure(u"detach"_s);
    }
    if (!life)
        co_return;
    // A failed detach clears the mark too, so the next activation attaches again. Another
    // controller's mark is left alone.
    if (controller == m_attachedController)
        m_attachedController.reset();
}

Task<> DesktopImWorkspaceController::markRead(QString roomId, qint64 seq)
{
    if (!m_store)
        co_return;
    try {
        auto marking = m_store->markRead(std::move(roomId), seq);
        co_await std::move(marking);
    } catch (...) {
        logWorkspaceFailure(u"mark-read"_s);
    }
}

// The controller is passed by value on purpose: resetting `m_controller` below may drop the other
// reference, and the object is still needed for disposal. It stays installed until it is detached
// and its position is marked, and it is disposed of last.
Task<> DesktopImWorkspaceController::retireController(
    ControllerPtr controller, std::optional<qint64> readThrough)
{
    const auto life = token();
    const auto boundary = consumeRetirementReadBoundary(controller, readThrough);
    auto detaching = detachController(controller);
    co_await std::move(detaching);
    if (!life)
        co_return;
    if (boundary && *boundary > 0) {
        auto marking = markRead(controller->roomId(), *boundary);
        co_await std::move(marking);
        if (!life)
            co_return;
    }
    try {
        QObject::disconnect(&controller->changes(), nullptr, this, nullptr);
    } catch (...) {
        logWorkspaceFailure(u"remove-listener"_s);
    }
    if (controller == m_controller)
        m_controller.reset();
    if (controller == m_readProgressController) {
        m_readProgressController.reset();
        m_readMarkedSeq = 0;
    }
    workspaceDisposeController(*controller);
}

Task<> DesktopImWorkspaceController::deactivateController(
    ControllerPtr controller, std::optional<qint64> readThrough)
{
    const auto life = token();
    const auto boundary = consumeRetirementReadBoundary(controller, readThrough);
    auto detaching = detachController(controller);
    co_await std::move(detaching);
    if (!life || !boundary || *boundary <= 0)
        co_return;
    auto marking = markRead(controller->roomId(), *boundary);
    co_await std::move(marking);
    if (!life)
        co_return;
    // Records what was just sent, so reactivation does not repeat it: after 40 was marked here, a
    // displayed 40 sends nothing and 41 sends a request.
    if (controller == m_readProgressController && m_readMarkedSeq < *boundary)
        m_readMarkedSeq = *boundary;
}

Task<> DesktopImWorkspaceController::shutdownStep(ReadThrough captured)
{
    const auto life = token();
    if (m_controller) {
        // An exception must not end the step here, or the lines that finish the shutdown would be
        // skipped.
        try {
            auto retiring = retireController(m_controller, captured.seqFor(m_controller));
            co_await std::move(retiring);
        } catch (...) {
            if (life)
                logWorkspaceFailure(u"operation"_s);
        }
        if (!life)
            co_return;
    }
    // Named with its class because the override in this class would only ask for `shutdown` again.
    ControllerBase::dispose();
    if (m_shutdown)
        m_shutdown->complete();
}

// ---- Reactions --------------------------------------------------------------------------------

void DesktopImWorkspaceController::onControllerChanged()
{
    if (m_closed || !m_active)
        return;
    const ControllerPtr controller = m_controller;
    // Signals can arrive while a controller is being replaced. Only one that is installed,
    // attached and selected may report reading.
    if (!controller || controller != m_attachedController || !belongsToSelected(controller))
        return;
    if (!isViewingController(controller))
        return;
    const qint64 seq = controller->displayedReadSeq();
    if (seq <= 0)
        return;
    if (controller != m_readProgressController) {
        m_readProgressController = controller;
        m_readMarkedSeq = 0;
    }
    if (m_readMarkedSeq >= seq)
        return;
    // Raised before the request is queued, so repeated signals cost nothing: positions 10, 10, 12
    // queue two requests, for 10 and for 12.
    m_readMarkedSeq = seq;
    enqueue([this, roomId = controller->roomId(), seq] { return markRead(roomId, seq); });
}

void DesktopImWorkspaceController::onViewingFenceChanged()
{
    // A room can come into view without any change in its controller, so the position already
    // displayed is checked again.
    if (!m_closed && m_active)
        onControllerChanged();
}

void DesktopImWorkspaceController::onStoreChanged()
{
    if (m_closed || !m_store)
        return;
    if (m_store->loading()) {
        m_refreshSeen = true;
        return;
    }
    if (!m_selectedRoom) {
        m_refreshSeen = false;
        return;
    }
    const QString roomId = m_selectedRoom->roomId;
    const ImRoomSummary* listed = m_store->rowOf(roomId);
    // A refresh counts as completed only if its loading was seen, no error stands and a refresh
    // time exists. A local change alone does not qualify, because it sets no `m_refreshSeen`.
    const bool refreshCompleted
        = m_refreshSeen && !m_store->error() && m_store->lastRefreshAt().has_value();
    if (refreshCompleted)
        m_refreshSeen = false;
    if (listed) {
        if (!(*listed == *m_selectedRoom)) {
            m_selectedRoom = *listed;
            notifyChanged();
        }
        // Passed on even when the listed row equals the selection, because the second summary form
        // is fetched separately. It is spawned outside the queue and so does not wait for a slow
        // step.
        if (const auto controller = roomControllerPtr()) {
            if (auto summary = m_store->summaryV2Of(roomId))
                spawn(workspaceApplySummary(controller, std::move(*summary)));
        }
        return;
    }
    // A disbanded group stays open so its end state stays visible; a list that changed for
    // another reason (a local change, a failed refresh) keeps the selection.
    if (refreshCompleted && !m_selectedRoom->isDisbandedChatRoom())
        spawn(clearSelection());
}

} // namespace pelican
