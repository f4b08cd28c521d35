/*
 * Builds, attaches, reloads and tears down the state of one room, and publishes its timeline.
 * publish() is the path from held messages and echoes to the screens: it rebuilds the projection,
 * works out the list steps from the old rows to the new ones, then notifies. attach() brings up
 * summary, history, live channel and roster in that order, and detach() gives the channel back
 * while the loaded state stays. Each wait may outlive the controller or a change of attachment, so
 * the flows test their life token and flags before going on. After dispose() these entry points
 * return early.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log.h"
#include "net/im/im_room_channel.h"
#include "state/room/group_announcement_controller.h"
#include "state/room/room_reactions_controller.h"
#include "state/shell/transient_notice.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// `from` must not exceed the number of keys; the caller passes the common head, which is at most
// the shorter list. At the full length the result is empty.
QStringList roomKeysFrom(const RoomRowKeys& keys, qsizetype from)
{
    QStringList out;
    out.reserve(qsizetype(keys.size()) - from);
    for (auto it = keys.begin() + from; it != keys.end(); ++it)
        out.append(*it);
    return out;
}

/// The steps from one published timeline to the next. Cached rows keep their object while
/// unchanged, so a kept row that changed is a new object. Timelines mostly change at their end:
/// the common head is compared by position and only the rest is diffed by key.
ListChangeSet roomRowChanges(const RoomRowKeys& beforeKeys, const RoomChatRows& beforeRows,
    const RoomRowKeys& afterKeys, const RoomChatRows& afterRows, qsizetype kept)
{
    const qsizetype beforeCount = qsizetype(beforeKeys.size());
    const qsizetype afterCount = qsizetype(afterKeys.size());
    const qsizetype common = std::min(beforeCount, afterCount);
    // The first `kept` rows are the very same: nothing to compare there.
    kept = std::clamp<qsizetype>(kept, 0, common);
    // With keys a, b, c before, a, b, d, c after and `kept` 1, position 1 matches and position 2
    // does not, so head ends at 2. Only c against d, c goes to the keyed diff.
    qsizetype head = kept;
    while (head < common && beforeKeys[std::size_t(head)] == afterKeys[std::size_t(head)])
        ++head;
    ListChangeSet set;
    for (qsizetype i = kept; i < head; ++i) {
        // Compares the row pointers, not their contents. Positions in the head are equal in both
        // lists, so an update here needs no shifting.
        if (beforeRows[std::size_t(i)] != afterRows[std::size_t(i)])
            set.update(int(i), 1);
    }
    QHash<QString, const RoomChatRow*> oldRows;
    for (qsizetype i = head; i < beforeCount; ++i)
        oldRows.insert(beforeKeys[std::size_t(i)], beforeRows[std::size_t(i)].get());
    QHash<QString, const RoomChatRow*> newRows;
    for (qsizetype i = head; i < afterCount; ++i)
        newRows.insert(afterKeys[std::size_t(i)], afterRows[std::size_t(i)].get());
    const auto tail = ListChangeSet::diff(roomKeysFrom(beforeKeys, head), roomKeysFrom(afterKeys, head),
        [&](const QString& key) { return oldRows.value(key) != newRows.value(key); });
    // The tail diff counts from 0 at the head: with head 2, its step at 0 belongs at row 2 of the
    // full list. A move needs the shift on both its source and its target.
    const int offset = int(head);
    for (const auto& step : tail.steps()) {
        switch (step.kind) {
        case ListChangeSet::Kind::Insert:
            set.insert(step.first + offset, step.count);
            break;
        case ListChangeSet::Kind::Remove:
            set.remove(step.first + offset, step.count);
            break;
        case ListChangeSet::Kind::Move:
            set.move(step.first + offset, step.count, step.to + offset);
            break;
        case ListChangeSet::Kind::Update:
            set.update(step.first + offset, step.count);
            break;
        }
    }
    return set;
}

} // namespace

RoomChatController::RoomChatController(RoomChatSetup setup, QObject* parent)
    : ControllerBase(parent)
    , m_setup(std::move(setup))
    , m_roomId(m_setup.roomId)
    , m_myPrincipal(m_setup.myPrincipal)
    , m_pendingSummary(m_setup.summary)
    , m_initialLastSeq(m_setup.initialLastSeq)
    , m_rows(std::make_shared<const RoomChatRows>())
    , m_invocationPollTimer(std::make_unique<Timer>())
{
    // A handed title that is blank after trimming gives way to the summary's. The seq is chosen
    // separately below: a handed 0 falls back to the summary's last seq, while 1 or more is kept.
    const QString handedTitle = unicodeTrim(m_setup.title);
    if (!handedTitle.isEmpty())
        m_title = handedTitle;
    else if (m_setup.summary)
        m_title = unicodeTrim(m_setup.summary->title);
    if (m_setup.titleSeq >= 1)
        m_titleSeq = m_setup.titleSeq;
    else if (m_setup.summary)
        m_titleSeq = m_setup.summary->lastSeq;
    if (m_setup.summary) {
        m_directPeerPrincipal = m_setup.summary->directPeerPrincipal;
        m_directPeerSignature = m_setup.summary->directPeerSignature;
        m_membershipEpoch = m_setup.summary->membershipEpoch;
    }
    m_reactions = new RoomReactionsController(m_setup.reactionApi, m_roomId, this);
    // dispose() sets `m_disposed` before it disposes the reactions, so a change they raise while
    // shutting down is not passed on.
    connect(m_reactions, &ChangeNotifier::changed, this, [this] {
        if (!m_disposed)
            notifyChanged();
    });
}

RoomChatController::~RoomChatController()
{
    dispose();
}

qint64 RoomChatController::maxSeq() const
{
    return m_messages.empty() ? 0 : m_messages.rbegin()->first;
}

std::pair<qint64, qint64> RoomChatController::readSnapshot() const
{
    return m_setup.readSnapshot ? m_setup.readSnapshot() : std::pair<qint64, qint64> { 0, 0 };
}

void RoomChatController::markRead(qint64 seq)
{
    if (!m_disposed && m_setup.markRead)
        guarded([&] { m_setup.markRead(seq); });
}

bool RoomChatController::flushReadMarks()
{
    if (m_disposed || !m_setup.flushReadMarks)
        return false;
    // The result true says that the callback exists and was called, not that the marks arrived.
    guarded([this] { m_setup.flushReadMarks(); });
    return true;
}

// With nothing stored since the last projection, the final input is one above the highest seq:
// with 40 held it is 41, so no held message counts as new.
RoomProjectionInputs RoomChatController::projectionInputs() const
{
    return RoomProjectionInputs { m_messages, m_recalls, m_recalledByMe, m_ownSeqs, m_reEditDraftIds, m_memberList,
        m_membersRevision, m_myPrincipal, m_echoes, m_terminal, m_locallyDeletedIds,
        m_storedSinceProjection.value_or(maxSeq() + 1) };
}

void RoomChatController::publish()
{
    if (m_disposed)
        return;
    // Copied because the rebuild below replaces the projection's keys, and the diff needs both
    // lists.
    const RoomRowKeys before = m_projection.keys();
    // Holds the old rows while they are compared: no new row can take one of their addresses.
    const auto previous = m_rows;
    m_projection.rebuild(projectionInputs());
    // Cleared only after the rebuild has read it; clearing it earlier would present newly stored
    // messages as unchanged.
    m_storedSinceProjection.reset();
    m_rows = m_projection.rows();
    m_rowChanges = roomRowChanges(before, *previous, m_projection.keys(), *m_rows, m_projection.keptPrefix());
    syncReactionMessages();
    notifyChanged();
}

Task<> RoomChatController::attach()
{
    if (m_disposed || m_attached)
        co_return;
    const auto life = token();
    // Set before the first wait, so a second attach() during this one returns at once.
    m_attached = true;
    // The exchange lets this run once per controller; a later detach and attach does not restore
    // the same sends again.
    if (!std::exchange(m_failedSendsRestored, true))
        spawn(restoreFailedSends());
    // Taken out of the member, so attaching again does not apply an old summary over newer state.
    auto summary = std::exchange(m_pendingSummary, std::nullopt);
    if (summary) {
        auto applying = applyRoomSummary(std::move(*summary));
        co_await std::move(applying);
        // `life` is tested first: if the controller is gone, reading any member would be invalid.
        if (!life || m_disposed || !m_attached)
            co_return;
        // A room that has ended still gets its history loaded, but no live channel, announcement
        // or roster refresh.
        if (m_fatalKind) {
            if (!m_historyLoaded && !m_loading) {
                auto load = loadInitial();
                co_await std::move(load);
            }
            co_return;
        }
    }
    if (!m_historyLoaded) {
        auto load = loadInitial();
        co_await std::move(load);
        if (!life || m_disposed || !m_attached)
            co_return;
    }
    openLiveChannel();
    refreshAnnouncement();
    auto roster = refreshRoster();
    co_await std::move(roster);
    if (life && !m_disposed && m_attached)
        spawn(refreshAgentState());
}

Task<> RoomChatController::detach()
{
    if (m_disposed || !m_attached)
        co_return;
    const auto life = token();
    // Cleared before the wait below, so that an attach() during the closing can set it again and
    // be noticed afterwards.
    m_attached = false;
    m_reactions->reset();
    stopInvocationPolling();
    // The forced acknowledgement comes while the channel is still held, ahead of closeChannel().
    maybeAck(true);
    if (m_setup.flushReadMarks)
        guarded([this] { m_setup.flushReadMarks(); });
    clearReEditDrafts();
    auto closing = closeChannel();
    co_await std::move(closing);
    // An attach while the old channel closed owns `connected` now: its channel may be up already.
    if (life && !m_disposed && !m_attached) {
        m_connected = false;
        notifyChanged();
    }
}

Task<> RoomChatController::reload()
{
    if (m_disposed || m_loading || m_fatalKind)
        co_return;
    const auto life = token();
    m_historyLoaded = false;
    auto load = loadInitial();
    co_await std::move(load);
    if (!life || m_disposed)
        co_return;
    // Without a governance client, a roster already held is kept and not read again.
    if (m_memberList.empty() || m_setup.governanceClient) {
        auto roster = refreshRoster();
        co_await std::move(roster);
        if (!life || m_disposed)
            co_return;
    }
    // The load may have ended the room or the view may have detached meanwhile, so both are
    // checked again; an existing channel is left in place.
    if (m_attached && !m_channel && !m_fatalKind)
        openLiveChannel();
    refreshAnnouncement();
    if (m_attached)
        spawn(refreshAgentState());
}

void RoomChatController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that anything called back from the steps below finds the controller disposed,
    // and a second call, such as the destructor's, does nothing.
    m_disposed = true;
    if (m_announcement)
        m_announcement->dispose();
    m_reactions->dispose();
    stopInvocationPolling();
    if (m_managementNotice) {
        // Disconnected before it is disposed, so its last change cannot call back into this
        // controller.
        disconnect(m_managementNotice, nullptr, this, nullptr);
        m_managementNotice->dispose();
    }
    m_retryCommand = nullptr;
    for (auto& echo : m_echoes)
        releaseEcho(echo);
    m_activeUploads.clear();
    m_reEditDraftIds.clear();
    m_recallsInFlight.clear();
    // The channel closes on its own; nothing waits for it.
    if (auto channel = std::exchange(m_channel, nullptr)) {
        // Callbacks still carrying the old generation no longer match the current one.
        ++m_channelGeneration;
        disconnect(m_revisionConnection);
        disconnect(m_connectionConnection);
        // The task owns the channel and its own copy of the room id, so it can finish after this
        // controller is destroyed.
        spawn(closeRoomChannel(std::move(channel), m_roomId));
    }
    ControllerBase::dispose();
}

} // namespace pelican
