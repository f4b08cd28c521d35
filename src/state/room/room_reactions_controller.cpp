/*
 * Keeps the reactions of a room's shown messages current by fetching queued ids in batches and
 * merging the answers by revision. Ids enter the tracked set through `setMessages` or
 * `addMessages`, wait in `m_pending`, and are drained by a single `fetchLoop`, which `startFetch`
 * spawns when none runs and no retry is waiting. Both the loop's answers and the user's own `set`
 * go through `apply`, which refuses outdated snapshots. Every coroutine remembers `m_epoch` before
 * it waits, so `reset` can void work under way by raising it.
 */
#include "state/room/room_reactions_controller.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "net/im/im_reaction_api.h"

namespace pelican {

RoomReactionsController::RoomReactionsController(
    std::shared_ptr<ImReactionApi> client, QString roomId, QObject* parent)
    : ControllerBase(parent)
    , m_client(std::move(client))
    , m_roomId(std::move(roomId))
    , m_retryTimer(std::make_unique<Timer>())
{
}

// Defined here because the header only forward-declares `Timer`, and destroying the `unique_ptr`
// needs the complete type.
RoomReactionsController::~RoomReactionsController() = default;

// `m_pending` keeps the order and `m_pendingSet` answers membership quickly; both must change
// together or an id is queued twice or not at all.
void RoomReactionsController::appendPending(qint64 id)
{
    if (!m_pendingSet.contains(id)) {
        m_pendingSet.insert(id);
        m_pending.append(id);
    }
}

void RoomReactionsController::addMessages(const std::vector<qint64>& messageIds, std::optional<qint64> unreacted)
{
    if (isDisposed())
        return;
    for (const qint64 id : messageIds) {
        if (!m_tracked.contains(id)) {
            m_tracked.insert(id);
            m_trackedOrder.append(id);
            // With `unreacted` unset this comparison is true for every id, so all new ids are
            // queued.
            if (id != unreacted)
                appendPending(id);
        }
    }
    startFetch();
}

void RoomReactionsController::setMessages(const std::vector<qint64>& messageIds, std::optional<qint64> unreacted)
{
    if (isDisposed())
        return;
    // Most timeline changes only add messages after the tracked ones.
    const auto held = std::size_t(m_trackedOrder.size());
    // With [1, 2] tracked, a call with [1, 2, 3] hands just [3] to `addMessages`; a call with [2,
    // 3] falls through to the full comparison below.
    if (messageIds.size() >= held && std::equal(m_trackedOrder.begin(), m_trackedOrder.end(), messageIds.begin())) {
        addMessages(std::vector<qint64>(messageIds.begin() + qsizetype(held), messageIds.end()), unreacted);
        return;
    }
    QList<qint64> order;
    QSet<qint64> shown;
    order.reserve(qsizetype(messageIds.size()));
    for (const qint64 id : messageIds) {
        if (!shown.contains(id)) {
            shown.insert(id);
            order.append(id);
        }
    }
    // Runs while `m_tracked` still holds the previous ids, since that is how newly shown ones are
    // told apart; swapping the sets first would queue nothing.
    for (const qint64 id : order) {
        if (!m_tracked.contains(id) && id != unreacted)
            appendPending(id);
    }
    m_trackedOrder = std::move(order);
    m_tracked = std::move(shown);
    for (auto it = m_latest.begin(); it != m_latest.end();)
        it = m_tracked.contains(it.key()) ? std::next(it) : m_latest.erase(it);
    // Ids that left the view are not worth asking for. The set is rebuilt from the filtered list
    // to keep the two in step.
    if (!m_pending.isEmpty()) {
        m_pending.removeIf([this](qint64 id) { return !m_tracked.contains(id); });
        m_pendingSet = QSet<qint64>(m_pending.begin(), m_pending.end());
    }
    startFetch();
}

void RoomReactionsController::invalidate(std::optional<qint64> revision)
{
    if (isDisposed())
        return;
    // A revision equal to the held one brings nothing new and is ignored: with 7 held, 7 returns
    // here and 8 refetches. A call without a revision refetches unconditionally.
    if (revision) {
        if (*revision <= m_revision)
            return;
        m_revision = *revision;
    }
    for (const qint64 id : m_trackedOrder)
        appendPending(id);
    startFetch();
}

std::vector<ImReaction> RoomReactionsController::reactionsOf(qint64 messageId) const
{
    const auto it = m_latest.constFind(messageId);
    return it == m_latest.constEnd() ? std::vector<ImReaction> {} : it->reactions;
}

// Safe to call after every queue change. While a loop runs, that loop picks up the new ids itself;
// while the retry timer runs, they wait for it, so new messages do not cut the back-off short.
void RoomReactionsController::startFetch()
{
    if (isDisposed() || m_fetching || m_retryTimer->isActive() || m_pending.isEmpty())
        return;
    spawn(fetchLoop());
}

Task<> RoomReactionsController::fetchLoop()
{
    const auto life = token();
    const quint64 epoch = m_epoch;
    m_fetching = true;
    while (!m_pending.isEmpty()) {
        // For 250 pending ids the loop asks for 100, 100 and then 50.
        const qsizetype n = std::min<qsizetype>(kBatchSize, m_pending.size());
        std::vector<qint64> batch(m_pending.begin(), m_pending.begin() + n);
        // Taken out of the queue before the wait, so an `invalidate` during the request can queue
        // the same ids again and they are fetched once more.
        m_pending.remove(0, n);
        for (const qint64 id : batch)
            m_pendingSet.remove(id);
        std::optional<std::vector<ImReactionSnapshot>> answer;
        try {
            const auto client = m_client;
            auto call = client->listReactions(m_roomId, batch);
            answer = co_await std::move(call);
        } catch (...) {
        }
        // `life` comes first because the controller may be gone after the wait. On an epoch change
        // `m_fetching` is left alone: `reset` has cleared it and a newer loop may own it by now.
        if (!life || isDisposed() || m_epoch != epoch)
            co_return;
        if (!answer) {
            // A failed batch goes back to the end of the queue, without the messages that stopped
            // being tracked meanwhile.
            for (const qint64 id : batch) {
                if (m_tracked.contains(id))
                    appendPending(id);
            }
            const qint64 wait = m_backoffMs;
            // The waits run 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as 32000 is clamped.
            // One successful batch returns to 1000.
            m_backoffMs = std::clamp<qint64>(2 * (m_backoffMs / 1000) * 1000, kInitialBackoffMs, kMaxBackoffMs);
            // Must be cleared before the timer fires, or `startFetch` would return at once and the
            // queue would stall.
            m_fetching = false;
            m_retryTimer->start(wait, [this] { startFetch(); });
            co_return;
        }
        m_backoffMs = kInitialBackoffMs;
        const QSet<qint64> asked(batch.begin(), batch.end());
        for (const auto& snapshot : *answer) {
            if (asked.contains(snapshot.messageId))
                apply(snapshot);
        }
        notifyChanged();
    }
    m_fetching = false;
}

void RoomReactionsController::apply(const ImReactionSnapshot& snapshot)
{
    // A snapshot older than the newest announced revision is stale, because `invalidate` has
    // already queued the message again. An equal revision is accepted.
    if (!m_tracked.contains(snapshot.messageId) || snapshot.revision < m_revision)
        return;
    const auto held = m_latest.constFind(snapshot.messageId);
    if (held == m_latest.constEnd() || snapshot.revision >= held->revision)
        m_latest.insert(snapshot.messageId, snapshot);
}

Task<bool> RoomReactionsController::set(
    qint64 messageId, QString kind, QString content, std::optional<QString> color, bool present)
{
    // One change per message at a time: a second call while the first is waiting gets false and
    // sends nothing.
    if (isDisposed() || !m_tracked.contains(messageId) || m_busy.contains(messageId))
        co_return false;
    const auto life = token();
    const quint64 epoch = m_epoch;
    m_busy.insert(messageId);
    notifyChanged();
    std::optional<ImReactionSnapshot> answer;
    try {
        const auto client = m_client;
        auto call = client->setReaction(m_roomId, messageId, kind, content, color, present, m_membershipEpoch);
        answer = co_await std::move(call);
    } catch (...) {
    }
    if (!life || isDisposed())
        co_return false;
    // After a `reset` the busy mark is not touched, since `m_busy` was emptied and the same id may
    // have been marked again by a later call.
    const bool current = m_epoch == epoch;
    if (!answer || !current || !m_tracked.contains(messageId) || answer->messageId != messageId) {
        if (current) {
            m_busy.remove(messageId);
            notifyChanged();
        }
        co_return false;
    }
    apply(*answer);
    // The answer covers one message, so a revision newer than the held one makes all tracked
    // messages be fetched again.
    invalidate(answer->revision);
    m_busy.remove(messageId);
    notifyChanged();
    co_return true;
}

void RoomReactionsController::reset()
{
    m_retryTimer->cancel();
    m_backoffMs = kInitialBackoffMs;
    m_membershipEpoch.reset();
    // Makes suspended `fetchLoop` and `set` calls drop their answers when they resume; together
    // with clearing `m_fetching` this lets a new loop start at once.
    ++m_epoch;
    m_revision = 0;
    m_fetching = false;
    m_trackedOrder.clear();
    m_tracked.clear();
    m_pending.clear();
    m_pendingSet.clear();
    m_busy.clear();
    m_latest.clear();
}

void RoomReactionsController::dispose()
{
    if (isDisposed())
        return;
    reset();
    ControllerBase::dispose();
}

} // namespace pelican
