/*
 * Reports how far rooms were read to the IM server and keeps each report in the store until it was
 * answered. A visible read is written to the store first, then waits for a per-room debounce timer
 * and is sent; reads left over after a send go out again through one shared retry timer. Starting
 * loads the reads kept from before and sends them. Membership epochs are compared again after
 * waits, so a read from a former membership is dropped. Coroutines test their life token before
 * they touch members after a wait, because the coordinator may be gone.
 */
#include "state/im/im_room_read_coordinator.h"

#include "core/shared_task.h"
#include "core/spawn.h"
#include "net/im/im_room_state_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/im/im_read_cursor_store.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

Task<> readCoordinatorDone() { co_return; }

} // namespace

ImRoomReadCoordinator::ImRoomReadCoordinator(std::shared_ptr<ImRoomStateApi> client,
    MembershipEpochOf membershipEpochOf, MentionRevisionOf mentionRevisionOf,
    OnReadResult onReadResult, OnSessionInvalid onSessionInvalid, QString principal,
    std::shared_ptr<ImReadCursorStore> store)
    : m_client(std::move(client))
    , m_membershipEpochOf(std::move(membershipEpochOf))
    , m_mentionRevisionOf(std::move(mentionRevisionOf))
    , m_onReadResult(std::move(onReadResult))
    , m_onSessionInvalid(std::move(onSessionInvalid))
    , m_principal(std::move(principal))
    , m_store(std::move(store))
{
}

ImRoomReadCoordinator::~ImRoomReadCoordinator() { dispose(); }

// The counter keeps ids apart that are made in the same microsecond: at 5000000 the first two
// would be mobile-read-5000000-0 and mobile-read-5000000-1.
QString ImRoomReadCoordinator::nextRequestId()
{
    return u"mobile-read-"_s + QString::number(clock().nowMicros()) + u'-'
        + QString::number(m_requestCounter++);
}

// The first call does the work and later calls wait for the same operation. The future is stored
// before the work is spawned, so a call arriving during the load joins it.
Task<> ImRoomReadCoordinator::start()
{
    if (!m_startOperation) {
        Completer<> done;
        m_startOperation = done.future();
        spawn(loadAndDrain(done));
    }
    return awaitSettled(*m_startOperation);
}

Task<> ImRoomReadCoordinator::loadAndDrain(Completer<> done)
{
    const auto life = m_life.token();
    const auto store = m_store;
    try {
        auto loading = store->loadPending(m_principal);
        auto loaded = co_await std::move(loading);
        if (life && !m_disposed) {
            m_pending.clear();
            for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
                m_pending.insert(it.key(), it.value());
            // Uses drainLoaded and not drain, because drain waits for this start operation, which
            // completes only below.
            auto draining = drainLoaded();
            co_await std::move(draining);
        }
    } catch (...) {
        // Completed on failure too; otherwise everyone waiting for the start would hang.
        done.complete();
        throw;
    }
    done.complete();
}

// Waits for a start already under way, so that the loaded reads are included; without one it sends
// what memory holds.
Task<> ImRoomReadCoordinator::drain()
{
    if (m_disposed)
        co_return;
    const auto life = m_life.token();
    if (m_startOperation) {
        const auto started = *m_startOperation;
        co_await started.settled();
        if (!life || m_disposed)
            co_return;
    }
    auto draining = drainLoaded();
    co_await std::move(draining);
}

Task<> ImRoomReadCoordinator::drainLoaded()
{
    if (m_disposed)
        co_return;
    std::vector<Task<>> sends;
    // A copy of the keys, since sendRoom removes entries from m_pending.
    const auto rooms = m_pending.keys();
    for (const auto& room : rooms)
        sends.push_back(sendRoom(room)); // all rooms at once
    for (auto& send : sends)
        co_await std::move(send);
}

// Completes when the attempt to store the read has ended, not when the server has been told. Rooms
// without a known membership epoch are ignored.
Task<> ImRoomReadCoordinator::enqueueVisible(QString roomId, qint64 seq)
{
    if (m_disposed || m_principal.isEmpty() || roomId.isEmpty() || seq <= 0)
        return readCoordinatorDone();
    const auto epoch = m_membershipEpochOf(roomId);
    if (!epoch)
        return readCoordinatorDone();
    // Registered before the work starts, so that flush can wait for it.
    const quint64 id = ++m_persistIds;
    Completer<> done;
    m_persisting.insert(id, done.future());
    spawn(persistTracked(std::move(roomId), seq, *epoch, id, done));
    return awaitSettled(done.future());
}

Task<> ImRoomReadCoordinator::persistTracked(
    QString roomId, qint64 seq, qint64 epoch, quint64 id, Completer<> done)
{
    const auto life = m_life.token();
    try {
        auto persisting = persistVisible(std::move(roomId), seq, epoch);
        co_await std::move(persisting);
    } catch (...) {
        // The read stays as the store holds it; the next report or start tries again.
    }
    // Removed before the completion: flush loops until this map is empty and must find the entry
    // gone when it wakes.
    if (life)
        m_persisting.remove(id);
    done.complete();
}

Task<> ImRoomReadCoordinator::persistVisible(QString roomId, qint64 seq, qint64 epoch)
{
    const auto life = m_life.token();
    const auto store = m_store;
    auto starting = start();
    co_await std::move(starting);
    // The epoch was taken when the read was reported; if it moved during the start, the read no
    // longer applies.
    if (!life || m_disposed || m_membershipEpochOf(roomId) != epoch)
        co_return;
    // With 40 pending, a report of 38 or 40 adds nothing and ends here.
    if (const auto it = m_pending.constFind(roomId);
        it != m_pending.cend() && it->pendingSeq >= seq)
        co_return;
    ImPendingRead read { m_principal, roomId, seq, nextRequestId(), epoch };
    auto upserting = store->upsertPendingHighest(read);
    const auto stored = co_await std::move(upserting);
    if (!life || m_disposed || !stored || stored->principal != m_principal)
        co_return;
    // Memory takes what the store returned, which can be a higher read than the one just offered.
    if (m_membershipEpochOf(roomId) == epoch) {
        m_pending.insert(roomId, *stored);
        restartDebounce(roomId);
        co_return;
    }
    // The membership changed while the read was written: it belongs to nobody now.
    auto removing = store->removePendingIfMatches(*stored);
    co_await std::move(removing);
    if (life && !m_disposed)
        dropIfSame(*stored);
}

// Replaces the room's earlier timer, so a burst of reports such as 10, 11 and 12 leads to one
// send. That send takes whatever read m_pending holds when it runs.
void ImRoomReadCoordinator::restartDebounce(const QString& roomId)
{
    auto timer = std::make_unique<Timer>();
    timer->start(kDebounceMs, [this, roomId] {
        m_debounce.erase(roomId); // destroys this timer; nothing of it is used afterwards
        spawn(sendRoom(roomId));
    });
    m_debounce[roomId] = std::move(timer);
}

// Leaves a newer read for the room in place.
void ImRoomReadCoordinator::dropIfSame(const ImPendingRead& read)
{
    if (const auto it = m_pending.constFind(read.roomId);
        it != m_pending.cend() && it->sameTuple(read))
        m_pending.remove(read.roomId);
}

// Sends one room's pending read, at most one request per room at a time. A call during a running
// request returns at once; the read it was meant for is picked up by the retry at the end.
Task<> ImRoomReadCoordinator::sendRoom(QString roomId)
{
    if (m_disposed || m_inFlight.contains(roomId))
        co_return;
    m_inFlight.insert(roomId);
    const auto life = m_life.token();
    const auto store = m_store;
    const auto client = m_client;
    const auto found = m_pending.constFind(roomId);
    if (found == m_pending.cend() || found->principal != m_principal) {
        m_inFlight.remove(roomId);
        co_return;
    }
    // A copy, because the entry may be replaced during the waits and the later comparisons need
    // exactly what was sent.
    const ImPendingRead read = *found;
    // Collected under another membership, so it is removed from store and memory without being
    // sent.
    if (m_membershipEpochOf(roomId) != read.membershipEpoch) {
        auto removing = store->removePendingIfMatches(read);
        co_await std::move(removing);
        if (!life)
            co_return;
        dropIfSame(read);
        m_inFlight.remove(roomId);
        co_return;
    }

    bool failed = false;
    bool sessionInvalid = false;
    std::optional<ImRoomReadResult> result;
    // Taken before the request, so the callback gets the revision that held when the read was
    // sent.
    const qint64 revision = m_mentionRevisionOf(roomId);
    try {
        auto posting = client->roomRead(roomId, read.pendingSeq);
        result = co_await std::move(posting);
    } catch (const ImApiException& e) {
        failed = true;
        sessionInvalid = e.kind() == ImErrorKind::SessionInvalid;
    } catch (...) {
        failed = true;
    }
    if (!life)
        co_return;

    // A failed read stays in both store and memory, which is what lets the retry below find it.
    if (failed) {
        if (sessionInvalid && !m_disposed && m_onSessionInvalid)
            m_onSessionInvalid();
    } else if (!m_disposed) {
        const bool sameEpoch = m_membershipEpochOf(roomId) == read.membershipEpoch;
        auto removing = store->removePendingIfMatches(read);
        const bool removed = co_await std::move(removing);
        if (!life)
            co_return;
        // The epoch is compared both before and after the removal was awaited, since it can move
        // during either wait.
        if (!sameEpoch || m_membershipEpochOf(roomId) != read.membershipEpoch) {
            if (!m_disposed)
                dropIfSame(read); // the membership moved: the answer belongs to nobody
        } else if (!m_disposed) {
            const auto held = m_pending.constFind(roomId);
            // The result is reported only when store and memory both still held this read. If 40
            // was sent and 45 stored meanwhile, the removal gives false, 45 is reloaded and the
            // retry sends it.
            if (removed && held != m_pending.cend() && held->sameTuple(read)) {
                m_pending.remove(roomId);
                if (m_onReadResult)
                    m_onReadResult(*result, revision);
            } else {
                // A newer read was stored meanwhile: it is the one to send, not this answer.
                auto reloading = store->loadPending(m_principal);
                const auto reloaded = co_await std::move(reloading);
                if (!life)
                    co_return;
                if (const auto it = reloaded.constFind(roomId); it != reloaded.cend())
                    m_pending.insert(roomId, *it);
                else
                    m_pending.remove(roomId);
            }
        }
    }
    m_inFlight.remove(roomId);
    // Catches both a failed send and a newer read that arrived during this one.
    if (!m_disposed && m_pending.contains(roomId))
        scheduleRetry();
}

// One timer serves all rooms; while it runs, further calls leave its time unchanged.
void ImRoomReadCoordinator::scheduleRetry()
{
    if (m_disposed || m_pending.isEmpty() || m_retry.isActive())
        return;
    m_retry.start(kRetryMs, [this] { spawn(drain()); });
}

Task<> ImRoomReadCoordinator::flush()
{
    if (m_disposed)
        co_return;
    const auto life = m_life.token();
    // Loops because new reads may be reported while the earlier ones are awaited.
    while (!m_persisting.isEmpty()) {
        const auto waiting = m_persisting.values();
        for (const auto& persisting : waiting)
            co_await persisting.settled();
        if (!life || m_disposed)
            co_return;
    }
    // The drain sends these rooms now, so their timers are no longer needed.
    m_debounce.clear();
    auto draining = drain();
    co_await std::move(draining);
}

// Stops the timers but leaves the store alone, so unsent reads remain there for a later start.
void ImRoomReadCoordinator::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_retry.cancel();
    m_debounce.clear();
}

} // namespace pelican
