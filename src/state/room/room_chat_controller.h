#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/list_change_set.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_agent_invocation.h"
#include "protocol/im/im_error_kind.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_external_person.h"
#include "protocol/im/im_governance_results.h"
#include "protocol/im/im_group_management_view.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/im_recall_info.h"
#include "protocol/im/im_reply_draft.h"
#include "protocol/im/im_room_rename_response.h"
#include "protocol/im/im_room_summary.h"
#include "state/im/im_room_controller_port.h"
#include "state/composer/inline_segments.h"
#include "state/room/room_chat_controller_types.h"
#include "state/room/room_chat_row.h"
#include "state/room/room_upload_queue.h"
#include "state/room/room_timeline_projection.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pelican {

class GroupAnnouncementController;
class ImAgentApi;
class ImAgentRoomProfileApi;
class ImApiException;
class ImApi;
class ImGroupAnnouncementApi;
class ImGroupManagementApi;
class ImReactionApi;
class ImRoomChannel;
class ImRoomMembershipApi;
class ImEnterpriseBindingApi;
class ImExternalPersonApi;
class ImFailedSendStore;
class ImMessageRecallApi;
class LocalMessageDeletionStore;
class RoomReactionsController;
class Timer;
class TransientNotice;
struct ImHistoryPage;
struct ImManagementEvent;
struct ImMessage;
struct ImMessageRecallResult;

/// Opens the live channel of a room (the IM client's `openRoom`): room id, resume seq, message
/// and fatal-kind handlers. The channel connects in the background.
using RoomChannelOpener = std::function<std::shared_ptr<ImRoomChannel>(QString roomId, qint64 resumeFromSeq,
    std::function<void(const ImMessage&)> onMessage, std::function<void(ImErrorKind)> onFatal)>;

/// Closes a channel the caller let go of, keeping it alive until closed; a failure is logged.
Task<> closeRoomChannel(std::shared_ptr<ImRoomChannel> channel, QString roomId);

/// What the room controller factory hands a room controller; fixed for its life.
struct RoomChatSetup {
    QString roomId;
    /// The room list row's title and last seq.
    QString title;
    qint64 titleSeq = 0;
    qint64 initialLastSeq = 0;
    /// The store's v2 summary (room-list v2 mode only).
    std::optional<ImRoomSummaryV2> summary;
    std::optional<QString> myPrincipal;
    /// History and members.
    std::shared_ptr<ImApi> api;
    /// Invocation status and retries.
    std::shared_ptr<ImAgentApi> agentApi;
    /// Agent avatars in this room.
    std::shared_ptr<ImAgentRoomProfileApi> agentProfileApi;
    /// The group announcement, made lazily by `groupAnnouncement()`.
    std::shared_ptr<ImGroupAnnouncementApi> announcementApi;
    std::shared_ptr<ImReactionApi> reactionApi;
    /// Only for a group chat in room-list v2 mode.
    std::shared_ptr<ImGroupManagementApi> governanceClient;
    /// Room-list v2 mode only: the authoritative room list, terminal receipts and their
    /// acknowledgement.
    std::shared_ptr<ImRoomMembershipApi> roomStateApi;
    std::shared_ptr<LocalMessageDeletionStore> localDeletions;
    /// The principal's failed sends: kept across restarts and shown again as failed rows.
    std::shared_ptr<ImFailedSendStore> failedSends;
    std::shared_ptr<ImMessageRecallApi> recallApi;
    /// External people and the customer-enterprise binding of a group.
    std::shared_ptr<ImExternalPersonApi> externalPersonApi;
    std::shared_ptr<ImEnterpriseBindingApi> enterpriseApi;
    RoomChannelOpener openRoom;
    std::function<void(QString roomId, QString title, qint64 seq)> applyRoomTitle;
    std::function<void(QString roomId)> hideRoomLocally;
    std::function<void(const ImMessage&)> onLiveMessage;
    /// (read cursor, unread count) from the room list.
    std::function<std::pair<qint64, qint64>()> readSnapshot;
    std::function<void(qint64 seq)> markRead;
    std::function<void(QString roomId, qint64 seq)> enqueueVisibleRead;
    std::function<void()> flushReadMarks;
    std::function<void()> restoreRoomVisibility;
    /// Told every roster the room takes, an emptied one included; none: nobody keeps the names
    /// a roster carried once an ended room drops it.
    std::function<void(const std::vector<ImMember>& members)> onRoster {};
};

/// The state of one open room: history and paging, the live channel with its acknowledgements,
/// end states, agent invocation status, displayed-read marking, optimistic text sends and the
/// roster, published as `rows()`. Notifies on every change; generation counters void results
/// that arrive after the state they were asked for. Every operation is a no-op after `dispose`.
/// UI thread only.
class RoomChatController final : public ControllerBase, public ImRoomControllerPort {
    Q_OBJECT
public:
    static constexpr qint64 kEchoTimeoutMs = 120000;
    static constexpr qint64 kAckIntervalMs = 2000;
    static constexpr qint64 kHistoryPageSize = 50;
    static constexpr qint64 kInvocationPollMs = 2000;
    static constexpr int kInvocationBatch = 100;

    explicit RoomChatController(RoomChatSetup setup, QObject* parent = nullptr);
    ~RoomChatController() override;

    // Lifecycle.
    Task<> attach() override;
    Task<> detach() override;
    Task<> reload();
    void dispose() override;

    // What the screens read.
    QString roomId() const override { return m_roomId; }
    ChangeNotifier& changes() override { return *this; }
    const std::optional<QString>& myPrincipal() const { return m_myPrincipal; }
    const QString& title() const { return m_title; }
    qint64 titleSeq() const { return m_titleSeq; }
    const std::optional<QString>& directPeerPrincipal() const { return m_directPeerPrincipal; }
    const std::optional<QString>& directPeerSignature() const { return m_directPeerSignature; }
    std::optional<qint64> membershipEpoch() const { return m_membershipEpoch; }
    /// The published timeline; kept unchanged once handed out.
    std::shared_ptr<const RoomChatRows> rows() const { return m_rows; }
    /// How `rows()` changed at the last notification that republished them.
    const ListChangeSet& rowChanges() const { return m_rowChanges; }
    qint64 maxSeq() const;
    const RoomMessageMap& messages() const { return m_messages; }
    bool loading() const { return m_loading; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool reachedOldest() const { return m_reachedOldest; }
    bool historyLoaded() const { return m_historyLoaded; }
    /// The last load of the newest page failed: an empty timeline is then no empty room.
    bool historyFailed() const { return m_historyFailed; }
    const std::optional<QString>& error() const { return m_error; }
    bool connected() const { return m_connected; }
    std::optional<ImErrorKind> fatalKind() const { return m_fatalKind; }
    const std::optional<RoomTerminalState>& terminal() const { return m_terminal; }
    bool isAttached() const { return m_attached; }
    bool isDisposed() const { return m_disposed; }
    qint64 displayedReadSeq() const override { return m_displayedReadSeq; }
    RoomReactionsController& reactions() const { return *m_reactions; }
    const QSet<qint64>& locallyDeletedIds() const { return m_locallyDeletedIds; }
    const std::vector<RoomPendingEcho>& pendingEchoes() const { return m_echoes; }
    /// The room page's unread snapshot on entry, and its mark-read with `maxSeq`.
    std::pair<qint64, qint64> readSnapshot() const;
    void markRead(qint64 seq);
    /// Sends the queued displayed-read marks now (room list v2); false without that callback.
    bool flushReadMarks();

    // History.
    Task<> loadOlder();

    // Summaries and end states.
    Task<> applyRoomSummary(ImRoomSummaryV2 summary) override;
    void applyAuthoritativeRoomDisappearance();
    Task<> loadTerminal(QString terminalEventId);
    Task<> refreshRoomState();

    /// Loads the roster again (merged into a running load); the IM runtime asks after a resume.
    Task<> refreshRoster();

    // Agent invocations.
    Task<> refreshAgentState();
    Task<std::optional<ImAgentInvocationRetryResult>> retryInvocation(ImAgentInvocation invocation);
    bool canRetryInvocation(const ImAgentInvocation& invocation) const;
    QList<ImAgentInvocation> invocationsFor(std::optional<qint64> msgId) const;
    QList<ImAgentPresentationStatus> presentationsFor(std::optional<qint64> seq) const;
    bool invocationLoading() const { return m_invocationLoading; }
    const std::optional<QString>& invocationError() const { return m_invocationError; }

    // Displayed-read marking.
    bool markDisplayedOrdinarySeq(qint64 seq);
    bool markContiguousDisplayedRecallEvents();

    // Sending.
    void send(QString text, std::vector<ImMention> mentions = {}, std::optional<QString> msgType = std::nullopt,
        std::optional<ImReplyDraft> replyTo = std::nullopt);
    void retry(const QString& clientMsgId);

    // Inline and file sends.
    static constexpr int kMaxConcurrentUploads = 2;
    static constexpr qint64 kDocOuterTimeoutMs = 190000;
    static constexpr qint64 kVodOuterTimeoutMs = 490000;
    /// Uploads the images not yet in `uploaded` two at a time (every success is added there, also
    /// when the send fails later), then sends one text, "file" or "rich" message. Never fails.
    Task<ImInlineSendOutcome> sendInlineSegments(QList<InlineSegment> segments,
        std::optional<ImReplyDraft> replyTo, std::shared_ptr<RoomInlineUploads> uploaded);
    /// Queues a file for upload and sending; false when refused (the reason is in `fileNotice`)
    /// or disposed. `onUploaded` is called once the upload succeeded.
    bool sendFile(LocalFile file, std::function<void(const ImFileUploadResult&)> onUploaded = {});
    void cancelFileSend(const QString& clientMsgId);
    /// Fails the uploading echoes whose upload no longer runs.
    void sweepStalledUploads();
    const std::optional<QString>& fileNotice() const { return m_fileNotice; }
    /// How the upload clients are made (tests); used once, at the first upload.
    void setUploadersFactory(RoomUploadersFactory factory) { m_uploadersFactory = std::move(factory); }

private:
    RoomUploaders& uploaders();
    Task<std::optional<QString>> uploadInlineImage(
        LocalFile file, std::shared_ptr<const InlineAttachment::Key> key, std::shared_ptr<RoomInlineUploads> uploaded);
    void enqueueFile(LocalFile file, std::function<void(const ImFileUploadResult&)> onUploaded);
    void pumpUploads();
    Task<> runUpload(QString clientMsgId);
    void onUploadProgress(const QString& clientMsgId, qint64 sent, qint64 total);
    void dispatchFileFrame(RoomPendingEcho& echo);
    void settleFileFailure(const QString& clientMsgId, ImFileSendPhase phase, QString text, bool permanent = false);
    void retryFile(std::size_t index);
    RoomPendingEcho* echoWithId(const QString& clientMsgId);
    /// The unsettled sends kept on disk: a text or rich echo is kept from its send until it
    /// leaves the list (not at dispose, nor when the process ends), and the kept ones come back
    /// as failed echoes at attach.
    void keepEcho(const RoomPendingEcho& echo);
    void forgetFailedEcho(const QString& clientMsgId);
    Task<> restoreFailedSends();
    /// Deletes an app-owned temporary copy (once); other files are never deleted.
    void retireOwnedSource(LocalFile& file);
    /// Stops an echo that leaves for good: its timer, its upload and its app-owned copy.
    void releaseEcho(RoomPendingEcho& echo);

    RoomUploadersFactory m_uploadersFactory;
    std::shared_ptr<RoomUploaders> m_uploaders;
    QSet<QString> m_activeUploads;
    std::optional<QString> m_fileNotice;

public:

    // Roster.
    Task<> refreshMembers();
    std::vector<ImMember> members() const { return m_memberList; }
    std::vector<ImMember> activeMembers() const;
    std::vector<ImMember> rosterMembers() const;
    std::vector<RoomRosterMember> managementRoster() const { return m_roster; }
    std::vector<ImMember> mentionableAgents() const;
    std::vector<ImMember> mentionableMembers() const;
    const std::optional<ImGroupManagementView>& governance() const { return m_governance; }
    bool rosterLoading() const { return m_rosterLoading; }
    bool governanceLoaded() const { return m_governanceLoaded; }
    bool membersLoaded() const { return m_membersLoaded; }
    const std::optional<QString>& governanceError() const { return m_governanceError; }
    const std::optional<QString>& membersError() const { return m_membersError; }
    const std::optional<QString>& agentError() const { return m_agentError; }
    /// The room's announcement, made at the first call and kept for the life of this view; none
    /// once disposed or unusable, or when the signed-in user is not canonical staff.
    GroupAnnouncementController* groupAnnouncement();

    // Recall, re-edit drafts and local deletion.
    bool canRecallRow(const RoomChatRow& row) const;
    bool canRecallOthers() const;
    bool isRecallInFlight(qint64 msgId) const { return m_recallsInFlight.contains(msgId); }
    bool isMessageRecalled(qint64 msgId) const { return m_recalls.contains(msgId); }
    /// True when the message is recalled, now or already. A retriable failure keeps the request
    /// id, so that the next attempt confirms the same recall.
    Task<bool> recallMessage(qint64 msgId);
    const std::optional<QString>& recallError() const { return m_recallError; }
    void clearRecallError();
    std::optional<RoomReEditDraft> reEditDraftOf(qint64 msgId) const;
    void clearReEditDraft(qint64 msgId);
    bool canDeleteLocally(const RoomChatRow& row) const;
    /// Hides the message on this device only, once the store has written it.
    Task<bool> deleteMessageLocally(RoomChatRow row);

    // Group-management commands: one at a time, failures recorded in `managementCommand()`
    // and rethrown; none means the command did not run or its outcome no longer matters.
    static constexpr int kManagementNoticeMs = 1800;
    /// Applying answers of one rename before it is left to the user's retry.
    static constexpr int kMaxApplyingRounds = 10;
    const RoomManagementCommandState& managementCommand() const { return m_managementCommand; }
    bool managementBusy() const { return m_managementBusy; }
    bool hasRetryCommand() const { return bool(m_retryCommand); }
    /// Re-runs the last retryable command with its request id; rethrows its failure.
    Task<> retryManagementCommand();
    std::optional<QString> managementSuccessPrompt() const;
    Task<std::optional<ImRoomRenameResult>> renameGroup(QString title);
    Task<std::optional<ImOwnerTransferResult>> transferOwner(qint64 expectedEpoch, QString target);
    /// `role` is "admin" or "member".
    Task<std::optional<ImMemberRoleSetResult>> setMemberRole(qint64 expectedEpoch, QString role, QString target);
    Task<std::optional<ImBatchMutationResponse>> removeMembers(std::vector<ImBatchRemoveTarget> targets);
    Task<std::optional<ImMemberLeaveResult>> leaveGroup();
    Task<std::optional<ImRoomDisbandResult>> disbandGroup();
    /// Still runs once the room has ended: the end is what it acknowledges.
    Task<std::optional<ImTerminalAckResult>> acknowledgeTerminal();

    // Adding members, external people and the customer enterprise. Missing rights on the
    // external paths fail with `capabilityDenied` and record nothing.
    std::optional<ImBatchAddRequest> prepareAddMembersRequest(const QStringList& principals, bool shareRecentHistory);
    Task<std::optional<ImBatchMutationResponse>> submitAddMembersRequest(ImBatchAddRequest request);
    bool canAddExternalPerson() const;
    Task<ImExternalPerson> lookupExternalPerson(QString mobile, std::optional<QString> enterpriseSn);
    ImExternalAddRequest prepareExternalAdd(const ImExternalPerson& person, bool shareRecentHistory);
    Task<std::optional<ImBatchMutationResponse>> submitExternalAdd(ImExternalAddRequest request);
    bool canClearExternalEnterprise() const;
    Task<std::optional<ImEnterpriseClearResponse>> clearExternalEnterprise();

    // Shared agents in the room: failures land in `agentError()` and are rethrown.
    /// Repeating the add of an agent not yet confirmed reuses its request id.
    Task<std::optional<ImAgentRoomAddResult>> addAgent(
        ImAgent agent, std::optional<QString> clientRequestId = std::nullopt);
    Task<std::optional<ImAgentRoomRemoveResult>> removeAgent(ImMember member);
    bool canRemoveAgents() const;
    /// Uploads `file` as the agent's custom avatar, or returns it to the default without one.
    /// A second change of the same agent while one runs gives none at once.
    Task<std::optional<ImAgentRoomAvatarResult>> setAgentAvatar(
        QString agentId, qint64 expectedVersion, std::optional<LocalFile> file = std::nullopt);

private:
    QString mintRecallRequestId();
    const ImMessage* messageByMsgId(qint64 msgId) const;
    void captureReEditDraft(const ImMessage* message);
    ImRecallInfo recallInfoFromResult(const ImMessageRecallResult& result, const ImMessage* message) const;
    void resetRecallRequests();
    /// The end of a group command the server refused: records the failure, keeps the retry or
    /// first shows the changed rights. False when it ends quietly (an end state came, or the view
    /// went away) instead of the caller rethrowing.
    Task<bool> failManagementCommand(RoomManagementCommandKind kind, QString requestId, QString message,
        ImApiException error, bool refreshRights, std::function<Task<>()> rerun);
    template <typename T>
    Task<std::optional<T>> executeSimpleCommand(std::function<Task<T>()> run, RoomManagementCommandKind kind,
        QString requestId, QString successText, std::function<void(const T&)> onSuccess,
        bool refreshRosterOnSuccess);
    Task<std::optional<ImBatchMutationResponse>> executeBatchCommand(
        std::function<Task<ImBatchMutationResponse>()> run, RoomManagementCommandKind kind, QString label,
        QString requestId);
    Task<ImRoomRenameResult> awaitRoomRename(
        std::shared_ptr<ImGroupManagementApi> client, ImRoomRenameRequest request, quint64 scope);
    void setManagementCommand(RoomManagementCommandState state);
    void endManagementCommand();
    void rejectGovernanceCommand(RoomManagementCommandKind kind);
    /// True when the loaded rights grant `right`; else records `kind` as refused.
    bool governanceAllows(bool ImGroupCapabilities::*right, RoomManagementCommandKind kind);
    void showManagementSuccess(const QString& text);
    void onManagementNoticeChanged();
    QString mintManagementRequestId();
    const RoomRosterMember* governedMember(const QString& principal) const;
    const ImGroupCapabilities* loadedCapabilities() const;
    void resetManagementCommand();
    Task<ImEnterpriseClearResponse> awaitEnterpriseClear(
        std::shared_ptr<ImEnterpriseBindingApi> client, ImEnterpriseClearRequest request, quint64 scope);
    bool isCanonicalStaff() const;
    /// After an agent answer: reads the roster again, or shows and rethrows the failure (after
    /// reading the roster again on a conflict).
    Task<> settleAgentAnswer(std::optional<ImApiException> failure);
    bool agentRemovalStillListed(const ImMember& member, qint64 epoch, const ImAgentRoomRemoveResult& result) const;

    QSet<qint64> m_recallsInFlight;
    QHash<qint64, QString> m_recallRequestIds;
    /// Only those whose id is in `m_reEditDraftIds` are current.
    QHash<qint64, RoomReEditDraft> m_reEditDrafts;
    std::optional<QString> m_recallError;

    RoomManagementCommandState m_managementCommand;
    bool m_managementBusy = false;
    std::function<Task<>()> m_retryCommand;
    TransientNotice* m_managementNotice = nullptr;
    /// Agent id → request id of an add not yet confirmed.
    QHash<QString, QString> m_pendingAgentAdds;
    QSet<QString> m_agentAvatarsInFlight;
    GroupAnnouncementController* m_announcement = nullptr;
    /// Asks the announcement to read again, if it was made.
    void refreshAnnouncement();

private:
    // Timeline.
    void publish();
    RoomProjectionInputs projectionInputs() const;
    void ingest(const ImMessage& message);
    /// Ingests a history page while the membership that asked for it lasts.
    void ingestPage(const ImHistoryPage& page, quint64 generation);
    void applyRecall(const ImRecallInfo& recall, bool byMe = false);
    bool applyAuthoritativeTitle(const QString& title, qint64 seq, bool publishToStore = true);
    qint64 knownAgentProfileVersion(const QString& agentId) const;
    void syncReactionMessages();

    // History.
    Task<> loadInitial();
    SharedFuture<> loadLocalDeletions();
    Task<> runLocalDeletionLoad();

    // Live channel.
    void openLiveChannel();
    Task<> closeChannel();
    void onLiveMessage(const ImMessage& message, quint64 generation);
    void onLiveFatal(ImErrorKind kind, quint64 generation);
    void onConnectedChanged(bool value, quint64 generation);
    void maybeAck(bool force = false);

    // End states.
    void noteFailure(ImErrorKind kind);
    void onFatal(ImErrorKind kind);
    void enterGovernanceTerminal(ImErrorKind kind);
    void enterGovernanceTerminal(RoomTerminalState terminal);
    void resetMembershipScopedState(std::optional<RoomTerminalState> terminal, std::optional<ImErrorKind> kind);
    void applyTerminalEvent(const ImMessage& message, const ImManagementEvent& event);

    // Invocations.
    void scheduleInvocationPolling();
    void stopInvocationPolling(bool invalidateInFlight = true);
    void replaceInvocation(const ImAgentInvocation& invocation);

    // Sending.
    /// `clientMsgId`: the id of an earlier attempt, sent again so that the server, which keeps
    /// one message per client id, answers with its stored copy instead of storing a second.
    void sendInternal(QString text, bool intent, std::optional<ImReplyDraft> replyTo,
        std::vector<ImMention> mentions, std::optional<QString> msgType,
        std::optional<QString> clientMsgId = std::nullopt);
    std::vector<ImMention> authorizedAgentMentions(const std::vector<ImMention>& mentions) const;
    QString mintClientMsgId();
    /// The highest room seq known to exist now: held messages, or the room list's last seq
    /// before they are loaded. A copy of a new send lies above it.
    qint64 echoSeqFloor() const { return std::max(maxSeq(), m_initialLastSeq); }
    void reclaimEchoFor(const ImMessage& message);
    void consumeEcho(std::size_t index, qint64 seq);
    void onEchoTimeout(const QString& clientMsgId);
    void dropEcho(const QString& clientMsgId);
    void notifyOutgoingMessageIntent();
    void clearReEditDrafts() { m_reEditDraftIds.clear(); }

    // Roster.
    Task<> drainRosterRefreshes();
    Task<> performRosterRefresh();
    void invalidateRosterRequests();
    void setMemberList(std::vector<ImMember> members);

    RoomChatSetup m_setup;
    QString m_roomId;
    std::optional<QString> m_myPrincipal;
    QString m_title;
    qint64 m_titleSeq = 0;
    std::optional<QString> m_directPeerPrincipal;
    std::optional<QString> m_directPeerSignature;
    std::optional<qint64> m_membershipEpoch;
    std::optional<ImRoomSummaryV2> m_pendingSummary;
    qint64 m_initialLastSeq = 0;

    RoomMessageMap m_messages;
    quint64 m_messageRevision = 0;
    /// The lowest seq stored since the last projection: the rows below it are kept as they were.
    std::optional<qint64> m_storedSinceProjection;
    /// How many rows went to the reactions controller last time, and how many ids it tracked then.
    std::optional<qsizetype> m_reactionRowsHanded;
    qsizetype m_reactionIdsHanded = 0;
    // The live message being published, when it was created after everything held: it has no
    // reactions yet. Messages replayed after a (re)connection may have, so until the re-fetch
    // of that connection is over, live messages are fetched as any other.
    std::optional<qint64> m_unreactedArrival;
    bool m_reactionsCatchingUp = true;
    RoomTimelineProjection m_projection;
    std::shared_ptr<const RoomChatRows> m_rows;
    ListChangeSet m_rowChanges;
    QHash<qint64, ImRecallInfo> m_recalls;
    QSet<qint64> m_recalledByMe;
    QSet<qint64> m_ownSeqs;
    QSet<qint64> m_locallyDeletedIds;
    std::optional<SharedFuture<>> m_localDeletionLoad;
    std::vector<RoomPendingEcho> m_echoes;
    /// Message ids of recalled messages whose text is kept for re-editing.
    QSet<qint64> m_reEditDraftIds;

    bool m_loading = false;
    bool m_loadingOlder = false;
    bool m_reachedOldest = false;
    bool m_historyLoaded = false;
    bool m_historyFailed = false;
    std::optional<QString> m_error;
    bool m_connected = false;
    std::optional<ImErrorKind> m_fatalKind;
    std::optional<RoomTerminalState> m_terminal;
    bool m_attached = false;
    bool m_disposed = false;
    bool m_failedSendsRestored = false;
    qint64 m_displayedReadSeq = 0;

    std::shared_ptr<ImRoomChannel> m_channel;
    QMetaObject::Connection m_revisionConnection;
    QMetaObject::Connection m_connectionConnection;
    qint64 m_lastAckedSeq = 0;
    std::optional<qint64> m_lastAckAtMicros;

    QHash<qint64, QList<ImAgentInvocation>> m_invocations;
    bool m_invocationLoading = false;
    bool m_invocationRefreshQueued = false;
    std::optional<QString> m_invocationError;
    std::unique_ptr<Timer> m_invocationPollTimer;

    RoomReactionsController* m_reactions = nullptr;

    std::vector<ImMember> m_memberList;
    quint64 m_membersRevision = 0;
    std::vector<RoomRosterMember> m_roster;
    std::optional<ImGroupManagementView> m_governance;
    bool m_rosterLoading = false;
    bool m_governanceLoaded = false;
    bool m_membersLoaded = false;
    std::optional<QString> m_governanceError;
    std::optional<QString> m_membersError;
    std::optional<QString> m_agentError;
    quint64 m_rosterGeneration = 0;
    std::optional<SharedFuture<>> m_rosterRefresh;
    bool m_rosterRefreshPending = false;
    bool m_rosterDraining = false;

    quint64 m_channelGeneration = 0;
    quint64 m_membershipScopeGeneration = 0;
    quint64 m_terminalGeneration = 0;
    quint64 m_invocationGeneration = 0;
};

} // namespace pelican
