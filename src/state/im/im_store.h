#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/list_change_set.h"
#include "core/task.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_avatar_tile.h"
#include "protocol/im/im_room_summary.h"
#include "protocol/im/im_system_notice.h"
#include "state/im/conversation_rows.h"
#include "state/im/room_marks.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pelican {

class ImApi;
class ImReadCursorSink;
class ImRoomStateApi;
struct ImMember;
struct ImMessage;
struct ImRoomReadResult;
struct ImRoomSetting;
struct RoomComposerDraft;

/// `Unknown` until the first "/room.list.v2" answer is merged, then `V2` for good.
enum class ImRoomListMode { Unknown, V2 };

/// Whether a message counts for unread counts, mentions, previews and read marking: not a
/// management event or restricted message, and no system message unless it reports a recall.
bool countsAsBusinessUnread(const ImMessage& message);

/// The room list of the signed-in principal as every conversation screen reads it: rows, unread
/// counts, mentions, previews, group avatars, drafts, hidden, muted and pinned rooms. One per IM
/// session; UI thread only.
///
/// Server lists are loaded under list generations: an answer is merged only while no newer
/// refresh was merged and no local change (a read, a live head move, a title, a hide) fenced it,
/// and published only when still current after the membership-epoch writes and the cursor
/// repair. A room whose membership epoch changes, or that leaves the server's list, loses its
/// local state (draft and its files included) and its membership generation rises, so late
/// results of the old membership are dropped. Every operation is a no-op after `dispose()`;
/// running ones publish nothing once they resume.
class ImStore final : public ControllerBase {
    Q_OBJECT
public:
    using DraftPtr = std::shared_ptr<const RoomComposerDraft>;

    /// `rooms` serves the room list, history and member reads; `roomState` the read
    /// acknowledgements and settings; `cursors` holds the durable read state. `principal` is
    /// compared trimmed; empty or none means none is known. `onSessionInvalid` is raised once per
    /// committed refresh when the list, a preview or a member fetch fails with `sessionInvalid`.
    ImStore(std::shared_ptr<ImApi> rooms, std::shared_ptr<ImRoomStateApi> roomState,
        std::shared_ptr<ImReadCursorSink> cursors, std::optional<QString> principal,
        std::function<void()> onSessionInvalid, QObject* parent = nullptr);
    ~ImStore() override;

    // Published state.

    /// One row per listed room not hidden on this device, newest `updated_at` first when the
    /// list was published; local changes replace rows in place.
    const QList<ImRoomSummary>& rooms() const { return m_rooms; }
    /// How `rooms` changed at the last notification (empty when only other state changed).
    const ListChangeSet& roomChanges() const { return m_roomChanges; }
    bool loading() const { return m_loading; }
    /// The failure of the last refresh that failed; cleared when a refresh commits.
    const std::optional<ImApiException>& error() const { return m_error; }
    /// Local time of the last committed refresh.
    const std::optional<QDateTime>& lastRefreshAt() const { return m_lastRefreshAt; }
    ImRoomListMode listMode() const { return m_listMode; }
    /// The list generation of `rooms`; grows whenever a new server list is published.
    qint64 committedListGeneration() const { return m_committedListGeneration; }
    /// The signed-in principal, trimmed; empty when none is known.
    const QString& principal() const { return m_principal; }

    // Operations.

    /// Once per store: merges the stored cursors (only raising), marked-unread rooms and
    /// membership epochs.
    Task<> loadCursors();
    /// Loads, merges and publishes "/room.list.v2", then fills missing previews and group
    /// avatars. Never fails: a failure lands in `error`.
    Task<> refresh();
    /// `refresh()` unless the last commit is younger than `maxAgeMs`.
    Task<> refreshIfOlderThan(qint64 maxAgeMs);
    /// Raises the local cursor, clears the mark and the mentions up to `seq`, persists, and
    /// acknowledges `seq` to the server (failures swallowed).
    Task<> markRead(QString roomId, qint64 seq);
    /// The server's answer to a read acknowledgement sent at `requestMentionRevision`; dropped
    /// when `requestMembershipGeneration` is given and the room's membership moved since.
    void applyRoomReadResult(const ImRoomReadResult& result, qint64 requestMentionRevision,
        std::optional<qint64> requestMembershipGeneration = std::nullopt);
    /// A message of an open room's live channel: head, phase, title, preview, mentions.
    void applyLiveMessage(const QString& roomId, const ImMessage& message);
    /// Takes a server-confirmed title (trimmed, 1 to 80 code points) unless one was taken at an
    /// equal or newer sequence.
    bool applyAuthoritativeRoomTitle(const QString& roomId, const QString& title, qint64 seq);
    /// Optimistic hide or unhide, then "/room.setting"; requests of a room run one after
    /// another and only the newest answer applies. Fails with the server's failure after
    /// rolling back, unless a newer request superseded it (then it completes).
    Task<> setRoomHidden(QString roomId, bool hidden);
    Task<> restoreRoomVisibility(QString roomId);
    /// Drops the room from the list on this device until a list started later shows it active.
    void hideRoomLocally(const QString& roomId);
    /// Optimistic mute and/or pin, then "/room.setting". Fails with the server's failure, after
    /// rolling back what no newer request of the same setting changed.
    Task<> setRoomSetting(QString roomId, std::optional<bool> muted, std::optional<bool> pinned);
    /// Gives the room a promotion time above every row's `updated_at` and every earlier one.
    void promoteRoomInRecent(const QString& roomId);
    /// Stores (or, for none or an empty draft, removes) the room's draft while the membership
    /// generation still matches. Notifications of saves are coalesced to one per loop turn.
    bool saveComposerDraft(const QString& roomId, qint64 membershipGeneration, DraftPtr draft);
    /// Deletes the drafts' own files (not those of a running send), forgets drafts and
    /// promotions, and ends every notification.
    void dispose() override;
    /// The drafts, handed over to the next store of the same person (a rebuilt session): this
    /// store forgets them without deleting their files.
    QHash<QString, DraftPtr> takeComposerDrafts();
    /// Drafts a store of the same person handed over, for rooms without one of their own.
    void adoptComposerDrafts(const QHash<QString, DraftPtr>& drafts);

    // Queries.

    /// The room's row in `rooms`, or null; valid until the rows change.
    const ImRoomSummary* rowOf(const QString& roomId) const;
    qint64 unreadOf(const QString& roomId) const;
    qint64 readCursorOf(const QString& roomId) const;
    /// None when the room is out of scope.
    std::optional<qint64> membershipEpochOf(const QString& roomId) const;
    qint64 membershipGenerationOf(const QString& roomId) const;
    qint64 mentionRevisionOf(const QString& roomId) const;
    bool mentionedMeOf(const QString& roomId) const;
    bool mentionedAllOf(const QString& roomId) const;
    std::optional<ImRoomSummaryV2> summaryV2Of(const QString& roomId) const;
    bool isRoomEffectivelyHidden(const QString& roomId) const;
    bool isDisbandedChatRoom(const QString& roomId) const;
    std::optional<QString> previewOf(const QString& roomId) const;
    std::optional<QString> noticeStatusOf(const QString& roomId) const;
    std::optional<ImNoticeTone> noticeToneOf(const QString& roomId) const;
    std::optional<QString> noticeSourceOf(const QString& roomId) const;
    /// The preview sender's member name; "系统通知" for "agent:system"; empty when unknown.
    QString previewSenderOf(const QString& roomId) const;
    QList<ImAvatarTile> avatarTilesOf(const QString& roomId) const;
    std::optional<qint64> recentOpenedAtMicrosOf(const QString& roomId) const;
    /// The stored draft itself (compare by pointer), or null.
    DraftPtr composerDraftOf(const QString& roomId) const;

    /// What a conversation row shows of one room, each as its query above answers it, read with
    /// one look-up per table: a list rebuilt on every change asks this of every room.
    struct RowFacts {
        bool disbanded = false;
        bool hidden = false;
        qint64 unread = 0;
        bool mentionMe = false;
        bool mentionAll = false;
        std::optional<QString> preview;
        /// Only when asked for.
        QString previewSender;
        std::optional<QString> noticeStatus;
        std::optional<ImNoticeTone> noticeTone;
        std::optional<QString> noticeSource;
        QList<ImAvatarTile> avatarTiles;
        std::optional<qint64> recentOpenedAtMicros;
        DraftPtr draft;
    };
    /// Of a disbanded room only `disbanded` is read.
    RowFacts rowFactsOf(const QString& roomId, bool withPreviewSender) const;

    /// The conversation rows last built from this store, kept so that a rebuild builds again
    /// only the rooms written since (`takeRowMarks`). `rowOfRoom` gives each room's place in
    /// `rows` by its place in `rooms()`, -1 for a room without a row.
    struct ConversationRowCache {
        QList<ConversationRow> rows;
        /// The rows of an earlier version, written again once its viewers let go of it;
        /// `spareBehind` are the places where it differs from `rows`.
        QList<ConversationRow> spare;
        std::vector<qsizetype> spareBehind;
        std::vector<qsizetype> rowOfRoom;
        std::shared_ptr<ConversationRowLog> log = std::make_shared<ConversationRowLog>();
    };
    ConversationRowCache& conversationRowCache() const { return m_rowCache; }
    /// Rooms whose rows may have changed since the last call; "all" when the room order changed.
    RoomMarks takeRowMarks() const { return m_rowMarks.take(); }

private:
    struct Preview {
        qint64 syncedSeq = 0;
        qint64 seq = 0;
        QString text;
        std::optional<QString> senderPrincipal;
        std::optional<QString> noticeStatus;
        std::optional<ImNoticeTone> noticeTone;
        std::optional<QString> noticeSource;

        Preview syncedTo(qint64 n) const;
    };
    struct BackfillQueue;
    struct ChainLink {
        quint64 id = 0;
        SharedFuture<> future;
    };

    // Refresh and merge.
    bool isCurrentGeneration(qint64 g) const;
    void fence();
    void finishStale(qint64 g);
    void noteFailure(const ImApiException& e);
    void reportSessionInvalid(const ImApiException& e);
    std::optional<QList<ImRoomSummary>> applyRoomListV2(const std::vector<ImRoomSummaryV2>& list, qint64 g);
    void observeMembershipScope(const ImRoomSummaryV2& summary);
    void clearMembershipScope(const QString& roomId);
    void queueReconcile(const QString& roomId, std::optional<qint64> epoch);
    Task<> awaitMembershipScopeWrites();
    void setRooms(QList<ImRoomSummary> list);
    void replaceRoom(const ImRoomSummary& row);
    QString incomingTitle(const QString& roomId, const QString& title, qint64 seq);
    QMap<QString, qint64> cursorMap() const;
    Task<> saveReadState(std::optional<QSet<QString>> markedUnread);
    /// Saves cursors and marks without awaiting the write.
    void persistReadState();

    // Reads and mentions.
    Task<> pushReadCursor(QString roomId, qint64 seq);
    void advanceMentionRevision(const QString& roomId);
    void clearMentionState(const QString& roomId);
    void applyAuthoritativeMentionState(
        const QString& roomId, std::optional<qint64> allSeq, std::optional<qint64> meSeq);
    bool clearMentionsAtOrBefore(const QString& roomId, qint64 readSeq);
    bool clearMentionsAtExactSeq(const QString& roomId, qint64 seq);
    bool mergeLiveMentionState(const QString& roomId, const ImMessage& message);
    bool isUnreadMentionCandidate(const QString& roomId, const ImMessage& message) const;
    bool messageMentionsMe(const ImMessage& message) const;

    // Live messages and previews.
    ImRoomSummary withHead(const ImRoomSummary& row, const ImMessage& message) const;
    QString recallPreviewText(const ImMessage& message) const;
    Preview previewOfMessage(const ImMessage& message, qint64 syncedSeq) const;
    qint64 unreadIn(const QString& roomId, QHash<QString, ImRoomSummaryV2>::const_iterator summary,
        QHash<QString, Preview>::const_iterator preview) const;
    QString previewSenderIn(const QString& roomId, const Preview& preview) const;
    Task<> backfillPreviews();
    Task<bool> fetchPreview(ImRoomSummary row);
    bool applyFetchedPreview(const ImRoomSummary& row, const ImMessage* newest);

    // Group avatars.
    Task<> backfillAvatarNames();
    Task<bool> fetchAvatarNames(ImRoomSummary row);

    /// Up to four workers over one shared candidate list, newest first; one notification when
    /// something changed.
    Task<> runBackfill(std::shared_ptr<BackfillQueue> queue);
    Task<> backfillWorker(std::shared_ptr<BackfillQueue> queue);

    // Settings, titles, drafts.
    bool applyTitle(const QString& roomId, const QString& title, qint64 seq, bool notify);
    Task<> runHiddenRequest(SharedFuture<> previous, QString roomId, bool hidden,
        std::optional<qint64> observed, qint64 revision, bool previousHidden);
    Task<> forgetChainWhenDone(QString roomId, ChainLink link);
    void discardDraftFiles(const RoomComposerDraft& draft) const;

    /// Computes `roomChanges` against the rows last published, then notifies.
    void publish();

    std::shared_ptr<ImApi> m_api;
    std::shared_ptr<ImRoomStateApi> m_roomState;
    std::shared_ptr<ImReadCursorSink> m_cursors;
    QString m_principal;
    std::function<void()> m_onSessionInvalid;

    /// Declared before every table that marks it.
    mutable RoomMarks m_rowMarks;
    mutable ConversationRowCache m_rowCache;
    QList<ImRoomSummary> m_rooms;
    QHash<QString, qsizetype> m_indexById;
    QList<ImRoomSummary> m_publishedRooms;
    ListChangeSet m_roomChanges;
    bool m_loading = false;
    std::optional<ImApiException> m_error;
    std::optional<QDateTime> m_lastRefreshAt;
    ImRoomListMode m_listMode = ImRoomListMode::Unknown;
    qint64 m_committedListGeneration = 0;

    MarkedRoomTable<ImRoomSummaryV2> m_summariesV2 { m_rowMarks };
    QHash<QString, qint64> m_membershipEpochs;
    QHash<QString, qint64> m_membershipGenerations;
    QHash<quint64, SharedFuture<>> m_pendingMembershipWrites;
    quint64 m_lastWriteId = 0;
    QHash<QString, qint64> m_locallyHiddenAtGeneration;
    MarkedRoomTable<bool> m_hiddenOverrides { m_rowMarks };
    QHash<QString, qint64> m_visibilityRevisions;
    QHash<QString, ChainLink> m_hiddenRequestChains;
    quint64 m_lastChainId = 0;
    MarkedRoomSet m_markedUnread { m_rowMarks };
    MarkedRoomTable<qint64> m_readCursors { m_rowMarks };
    MarkedRoomTable<qint64> m_mentionMeUnreadSeqs { m_rowMarks };
    MarkedRoomTable<qint64> m_mentionAllUnreadSeqs { m_rowMarks };
    QHash<QString, std::set<qint64>> m_liveMentionMeSeqs;
    QHash<QString, std::set<qint64>> m_liveMentionAllSeqs;
    QHash<QString, qint64> m_mentionRevisions;
    QHash<QString, qint64> m_titleSeqs;
    QHash<QString, qint64> m_pinnedRevisions;
    QHash<QString, qint64> m_mutedRevisions;
    MarkedRoomTable<Preview> m_previews { m_rowMarks };
    QSet<QString> m_previewsInFlight;
    QSet<QString> m_avatarsInFlight;
    MarkedRoomTable<qint64> m_recentOpenedAtMicros { m_rowMarks };
    MarkedRoomTable<QList<ImAvatarTile>> m_avatarTiles { m_rowMarks };
    MarkedRoomTable<QHash<QString, ImAvatarTile>> m_avatarNames { m_rowMarks };
    MarkedRoomTable<DraftPtr> m_composerDrafts { m_rowMarks };

    qint64 m_listGeneration = 0;
    qint64 m_acceptedListGeneration = 0;
    qint64 m_fencedListGeneration = 0;
    qint64 m_lastRecentOpenedAtMicros = 0;
    /// The newest `updated_at` of `rooms` in epoch seconds; none until needed after rows change.
    std::optional<qint64> m_latestUpdatedAtSeconds;
    bool m_cursorsLoaded = false;
    bool m_sessionInvalidReported = false;
    bool m_draftNotifyScheduled = false;
};

} // namespace pelican
