#pragma once

#include "media/files/local_file.h"
#include "protocol/im/im_agent_presentation_status.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_reply_draft.h"
#include "state/room/room_chat_controller_types.h"
#include "state/room/room_chat_row.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class ImFileUploadResult;
class ImUploadCancelToken;
class Timer;

/// A message held by a room timeline, with the revision it was stored under: a message stored
/// again under the same seq gets a new revision, so cached rows know when to rebuild.
struct RoomStoredMessage {
    ImMessage message;
    quint64 revision = 0;
};

/// Held messages by room seq, ascending.
using RoomMessageMap = std::map<qint64, RoomStoredMessage>;

/// One outgoing message awaiting the server's stored copy.
struct RoomPendingEcho {
    /// Sent as "corr_id".
    QString clientMsgId;
    QString text;
    /// When the echo was made; opens the window in which a copy without "corr_id" may claim it.
    qint64 createdAtMicros = 0;
    /// The highest room seq known when the echo was made (held, or the room list's last seq):
    /// only a later message can be its copy when matched by content.
    qint64 heldMaxSeq = 0;
    std::optional<ImReplyDraft> replyTo;
    std::vector<ImMention> mentions;
    /// "text", "rich" or "file".
    QString msgType;
    RoomRowState state = RoomRowState::Pending;
    std::optional<ImMediaPresentationKind> mediaKind;
    std::optional<ImFileSendPhase> phase;
    double progress = 0;
    std::optional<QString> failureText;
    bool permanent = false;
    std::optional<QString> localPreviewPath;
    /// Upload echoes: the local file, the callback after a successful upload, the stored
    /// resource once uploaded, and the token of the running upload.
    std::optional<LocalFile> file;
    std::function<void(const ImFileUploadResult&)> onUploaded;
    std::optional<QString> uploadedResourceId;
    std::shared_ptr<ImUploadCancelToken> cancelToken;
    /// The 120 s echo timer; none until the frame was accepted.
    std::shared_ptr<Timer> timer;
};

/// Everything the timeline is projected from. References, valid during one `rebuild`.
struct RoomProjectionInputs {
    const RoomMessageMap& messages;
    const QHash<qint64, ImRecallInfo>& recalls;
    const QSet<qint64>& recalledByMe;
    const QSet<qint64>& ownSeqs;
    const QSet<qint64>& reEditDraftIds;
    const std::vector<ImMember>& members;
    /// Moves whenever `members` changes.
    quint64 membersRevision = 0;
    const std::optional<QString>& myPrincipal;
    const std::vector<RoomPendingEcho>& echoes;
    const std::optional<RoomTerminalState>& terminal;
    const QSet<qint64>& locallyDeletedIds;
    /// Held messages with a lower seq were neither stored nor removed since the last rebuild;
    /// none when that is not known. Lets a rebuild after new messages read those alone.
    std::optional<qint64> unchangedBelow = std::nullopt;
};

/// One key per timeline row, sharing chunks between versions as `RoomChatRows` does.
using RoomRowKeys = ChunkedList<QString>;

/// Projects a room's held messages, pending echoes and end state into the rows the screens draw,
/// and collects the agent status lines on the way. Every rebuild walks all messages; the row of a
/// message is cached and made again only when the message or one of its inputs changed, so a
/// rebuild equals a fresh projection at a fraction of its cost.
class RoomTimelineProjection {
public:
    RoomTimelineProjection();
    ~RoomTimelineProjection();

    void rebuild(const RoomProjectionInputs& in);
    /// Empties rows, status lines and the cache (a new membership).
    void clear();

    const std::shared_ptr<const RoomChatRows>& rows() const { return m_rows; }
    /// One key per row, in row order: "s" and the seq, "p" and the client id of an echo, "t" for
    /// the end-state row.
    const RoomRowKeys& keys() const { return m_keys; }
    /// Status lines of the messages triggered at `seq`, not dismissed, in first-met order.
    QList<ImAgentPresentationStatus> presentationsFor(qint64 seq) const { return m_presentations.value(seq); }
    /// How many leading rows (and keys) the last rebuild kept as they were: a rebuild that only
    /// read new messages keeps every row of the stored ones.
    qsizetype keptPrefix() const { return m_keptPrefix; }

    /// Sent from this account: by one of its own sends, or under its principal.
    static bool isMine(const ImMessage& message, const RoomProjectionInputs& in);
    /// The row of one stored message, uncached.
    static RoomChatRow rowOfMessage(const ImMessage& message, const RoomProjectionInputs& in);
    static RoomChatRow echoRow(const RoomPendingEcho& echo, const RoomProjectionInputs& in);
    static RoomChatRow terminalFallbackRow(
        const RoomTerminalState& terminal, const std::optional<QString>& myPrincipal);

private:
    struct CacheEntry;
    struct Filed {
        QString invocationId;
        ImAgentPresentationStatus status;
    };
    /// What the rows of the stored messages were made from, to tell whether only new messages
    /// came since.
    struct Seen {
        QHash<qint64, ImRecallInfo> recalls;
        QSet<qint64> recalledByMe;
        QSet<qint64> ownSeqs;
        QSet<qint64> reEditDraftIds;
        QSet<qint64> locallyDeletedIds;
        quint64 membersRevision = 0;
        std::optional<QString> myPrincipal;
        std::optional<RoomTerminalState> terminal;
        /// The highest seq read.
        qint64 lastSeq = 0;
    };
    bool onlyNewMessages(const RoomProjectionInputs& in) const;
    /// Reads the messages from `from` on (all of them: `messages.begin()`) into `rows`.
    void readMessages(const RoomProjectionInputs& in, RoomMessageMap::const_iterator from, RoomChatRows& rows,
        RoomRowKeys& keys, const QString& terminalEventId);
    void finish(const RoomProjectionInputs& in, std::shared_ptr<RoomChatRows> rows, RoomRowKeys keys,
        const QString& terminalEventId);

    std::shared_ptr<const RoomChatRows> m_rows;
    RoomRowKeys m_keys;
    QHash<qint64, QList<ImAgentPresentationStatus>> m_presentations;
    std::unique_ptr<QHash<qint64, CacheEntry>> m_cache;
    /// Cached rows made from the members (command rows).
    int m_memberRows = 0;
    /// Status lines by triggering seq, each invocation kept at its highest attempt.
    std::vector<qint64> m_statusSeqs;
    QHash<qint64, std::vector<Filed>> m_filed;
    bool m_statusesChanged = false;
    /// Rows of stored messages at the head of `m_rows`; whether one of them shows the end event.
    qsizetype m_storedRows = 0;
    bool m_terminalEventShown = false;
    std::optional<Seen> m_seen;
    qsizetype m_keptPrefix = 0;
};

} // namespace pelican
