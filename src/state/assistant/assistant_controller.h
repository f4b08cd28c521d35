#pragma once

#include "activity/activity_registry.h"
#include "auth/identity/business_provider_code.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_request.h"
#include "state/artifact/assistant_artifact_source.h"
#include "state/assistant/assistant_image_draft.h"
#include "state/assistant/assistant_repository.h"
#include "state/assistant/assistant_store_result.h"
#include "state/report/report_canvas_assistant.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImMediaUploadClient;
class ImUploadCancelToken;
struct AssistantTitleUpdate;

/// The day groups of the active history, in display order.
enum class AssistantHistoryGroup { today, recent, earlier };

/// The assistant state of one signed-in principal: conversations and their messages, the
/// current one, running answers and the state of the local history. Every wait captures the
/// generation and principal; the initial load also compares the revision so that local changes
/// made meanwhile survive, and answers carry attempt tokens compared by identity so that late
/// answers of stopped, retried or trimmed questions are dropped. UI thread only.
class AssistantController final : public ControllerBase,
                                  public ReportCanvasAssistant,
                                  public AssistantArtifactSource {
    Q_OBJECT
public:
    /// May the question's data be sent to the back end.
    using ConsentHook = std::function<Task<bool>()>;

    static constexpr int kMaxMessages = 100;
    static constexpr int kMaxActiveConversations = 50;
    static constexpr int kMaxArchivedConversations = 50;
    static constexpr int kMaxArtifacts = 3;

    AssistantController(std::shared_ptr<AssistantRepository> repository, QString principalNamespace,
        BusinessProviderCode providerCode, ActivityRegistry* activityRegistry,
        ConsentHook consentHook = {}, QObject* parent = nullptr);
    ~AssistantController() override;

    const AssistantConversation& currentConversation() const;
    /// The messages of the current conversation (`currentMessages` is the canvas' view of them).
    const QList<AssistantMessage>& currentAssistantMessages() const
    {
        return currentConversation().messages;
    }
    bool currentConversationLoading() const;
    bool showHistorySkeleton() const { return m_historyLoading || currentConversationLoading(); }
    bool historyLoading() const { return m_historyLoading; }
    /// The last history load did not get the list: it failed, or the service's list did not
    /// answer and the cache stood in. An empty history is then no proof of none.
    bool historyListFailed() const { return m_historyListFailed; }
    bool historyRetrying() const { return m_historyRetrying; }
    /// Loads the history again after a failed list; the conversations it names that are not
    /// known are added, the known ones keep their state. Nothing while loading or when the list
    /// did not fail.
    Task<> retryHistory();
    const std::optional<QString>& persistenceNotice() const { return m_persistenceNotice; }
    const std::optional<AssistantStoreFailureKind>& persistenceFailure() const
    {
        return m_persistenceFailure;
    }
    const std::shared_ptr<AssistantRepository>& repository() const { return m_repository; }
    BusinessProviderCode providerCode() const { return m_providerCode; }
    const QString& principalNamespace() const { return m_principalNamespace; }
    bool canPresentManagedArtifacts() const;
    /// Every known conversation, in insertion order.
    const QList<AssistantConversation>& conversations() const { return m_conversations; }
    /// The conversations with messages, newest first, at most 50 active and 50 archived.
    const QList<AssistantConversation>& orderedHistory() const;

    /// Completes when the initial load and the load of the current messages after it ended.
    Task<> initialization() const;

    bool selectConversation(const QString& id);
    void newConversation();

    /// False when refused before the commit; true after the committed attempt has ended.
    Task<bool> send(QString text, std::function<void(const QString&)> onCommitted = {},
        std::optional<QString> scenarioId = std::nullopt);
    Task<bool> retry(QString messageId);
    Task<bool> stopResponse(QString conversationId);
    Task<bool> stopCurrentResponse() { return stopResponse(m_currentConversationId); }
    Task<bool> authorizeTransmission();
    bool canRetry(const QString& messageId) const { return retryTarget(messageId).has_value(); }

    bool sendingDisabled() const;
    bool isSending() const { return isConversationSending(m_currentConversationId); }
    bool isUploadingImages() const { return m_uploadingConversations.contains(m_currentConversationId); }

    /// Stages images of the current conversation (at most 4 a question, by their first bytes).
    AssistantImageStageNotice addImageDrafts(const QList<LocalFile>& candidates);
    /// Stages documents and videos of the current conversation (at most 3 a question).
    AssistantImageStageNotice addFileDrafts(const QList<LocalFile>& candidates);
    /// Removes a draft of the current conversation and cancels its upload.
    void removeImageDraft(const QString& draftId);
    QList<AssistantImageDraft> imageDraftsOf(const QString& conversationId) const
    {
        return m_imageDrafts.value(conversationId);
    }
    QList<AssistantImageDraft> currentImageDrafts() const;
    QList<AssistantImageDraft> currentFileDrafts() const;
    QList<AssistantAttachmentDraft> currentDraftAttachments() const
    {
        return m_attachmentDrafts.value(m_currentConversationId);
    }
    /// Left by a send that failed to upload a draft; the shell reads and clears it.
    const std::optional<AssistantImageSendNotice>& imageSendNotice() const { return m_imageSendNotice; }
    void clearImageSendNotice() { m_imageSendNotice.reset(); }
    /// The uploader of the drafts; built on first use over the document service and cloud video.
    void setMediaUploader(std::shared_ptr<const ImMediaUploadClient> uploader);

    /// All three groups, newest first; archived conversations are left out.
    QMap<AssistantHistoryGroup, QList<AssistantConversation>> groupedHistory() const;
    /// Newest archive time first.
    QList<AssistantConversation> archivedConversations() const;
    /// True when the conversation ends archived (or active); actions of one conversation run in turn.
    Task<bool> archiveConversation(QString conversationId) { return enqueueArchiveAction(conversationId, true); }
    Task<bool> unarchiveConversation(QString conversationId)
    {
        return enqueueArchiveAction(conversationId, false);
    }
    Task<> renameConversation(QString conversationId, QString title);

    /// Fences the state, closes the repository and ends notification; idempotent.
    void dispose() override;
    /// Completes once the repository's close has (at once when not disposed).
    Task<> drain() const;

    // ReportCanvasAssistant
    ChangeNotifier* changes() override { return this; }
    QString currentConversationId() const override { return m_currentConversationId; }
    std::vector<ReportCanvasAssistant::Message> currentMessages() const override;
    bool currentMessagesLoaded() const override { return currentConversation().messagesLoaded; }
    bool isLoadingInitialHistory() const override { return m_historyLoading; }
    bool isConversationSending(const QString& conversationId) const override;

    // AssistantArtifactSource
    BusinessProviderCode businessProvider() const override { return m_providerCode; }
    QString principal() const override { return m_principalNamespace; }
    std::shared_ptr<SessionGuardedArtifactAccess> artifactAccess() const override;

    /// Runs of whitespace become one space; more than 24 code points end in "…" after 23.
    static QString titleForQuestion(const QString& text);
    /// The title of a first question: its text, else "[图片]", "[文件]" or "包含附件的对话".
    static QString titleForFirstMessage(const QString& text, bool images, bool files);
    static QString failureMessageWithReason(AssistantErrorKind kind, const std::optional<QString>& reason);
    /// Sorted, capped by archive bucket; conversations without messages are skipped, the first
    /// of equal ids wins, messages are sorted and cut to the last 100.
    static QList<AssistantConversation> normalizeLoaded(const QList<AssistantConversation>& loaded);

private:
    struct AttemptToken {
        quint64 generation;
        QString principalNamespace;
        QString conversationId;
        QString messageId;
        QString requestId;
    };
    using Attempt = std::shared_ptr<const AttemptToken>;
    struct RetryTarget {
        AssistantConversation conversation;
        int index;
    };

    int indexOf(const QString& id) const;
    const AssistantConversation* find(const QString& id) const;
    void put(AssistantConversation conversation);
    void remove(const QString& id);
    QString mintId(const QString& kind);
    void installFreshDraft(bool bumpRevision);
    void leaveCurrent();
    qint64 nextMessageTime(const AssistantConversation& conversation) const;
    qint64 nextConversationUpdate(const AssistantConversation& conversation) const;
    QList<AssistantConversation> historySnapshot() const { return orderedHistory(); }
    void trimConversationLimit();
    bool loadCommitAllowed(quint64 generation, const QString& principal) const;
    bool attemptIsCurrent(const Attempt& token, bool pendingRequired) const;
    std::optional<RetryTarget> retryTarget(const QString& messageId) const;
    void setPersistenceFailure(AssistantStoreFailureKind kind, bool load);
    void applySaveResult(const AssistantStoreResult& result);
    void notifyIfActive();
    void fenceState();
    void completeAttempt(const Attempt& token, const std::optional<AssistantReply>& reply,
        const std::optional<AssistantFailureMeta>& failure);
    Task<bool> transmissionAllowed();
    QList<ArtifactDescriptorV1> readyArtifacts(const QString& conversationId) const;

    Task<> loadInitialHistory();
    Task<> loadConversationMessagesIfNeeded(QString conversationId);
    Task<> saveAndApply(bool requireCurrentGeneration);
    Task<> runAttempt(Attempt token, AssistantRequest request);

    AssistantImageStageNotice addDrafts(const QList<LocalFile>& candidates, bool files);
    void retireRejectedCandidates(const QList<LocalFile>& candidates, const QList<int>& accepted);
    void retireOwnedPathQuietly(const QString& path, bool owned);
    void releaseConversationImageFiles(const QString& conversationId);
    void clearImageDrafts(const QString& conversationId);
    void dropAttachmentDrafts(const QString& conversationId);
    void syncAttachmentDraftLease();
    const ImMediaUploadClient& mediaUploader();
    Task<bool> uploadImageDrafts(QString conversationId);
    void endUpload(const QString& conversationId, const QStringList& paths);
    Task<std::pair<std::exception_ptr, std::optional<ImFileUploadResult>>> uploadOne(AssistantImageDraft draft);

    void applyTitleUpdate(const AssistantTitleUpdate& update);
    /// After a conversation left the active list: the current one is replaced by a fresh draft.
    void replaceArchivedCurrent(const QString& conversationId);
    Task<bool> enqueueArchiveAction(QString conversationId, bool archived);
    Task<bool> runArchiveAction(QString conversationId, bool archived);

    std::shared_ptr<AssistantRepository> m_repository;
    QPointer<ActivityRegistry> m_activityRegistry;
    BusinessProviderCode m_providerCode;
    QString m_principalNamespace;
    QList<AssistantConversation> m_conversations;
    QHash<QString, Attempt> m_attempts;
    QHash<QString, quint64> m_messageLoads;
    QSet<QString> m_uploadingConversations;
    QHash<QString, QList<AssistantImageDraft>> m_imageDrafts;
    QHash<QString, QList<AssistantAttachmentDraft>> m_attachmentDrafts;
    ActivityLease m_attachmentDraftLease;
    // Shared with running uploads, so that a copy retired while one reads it is deleted when
    // the upload ends, even after the controller is gone.
    struct DraftFiles {
        // Paths an upload reads, counted: two drafts may share one file.
        QHash<QString, int> inFlight;
        QSet<QString> deferred;
        void release(const QStringList& paths);
    };
    std::shared_ptr<DraftFiles> m_draftFiles = std::make_shared<DraftFiles>();
    QHash<QString, std::shared_ptr<ImUploadCancelToken>> m_uploadTokens;
    std::optional<AssistantImageSendNotice> m_imageSendNotice;
    std::shared_ptr<const ImMediaUploadClient> m_mediaUploader;
    quint64 m_draftSequence = 0;
    ConsentHook m_consentHook;
    QString m_currentConversationId;
    SharedFuture<> m_initialization;
    std::optional<SharedFuture<>> m_closed;
    quint64 m_generation = 1;
    quint64 m_revision = 0;
    quint64 m_idCounter = 0;
    quint64 m_loadTicketCounter = 0;
    bool m_historyLoading = true;
    bool m_historyListFailed = false;
    bool m_historyRetrying = false;
    bool m_fenced = false;
    std::optional<AssistantStoreFailureKind> m_persistenceFailure;
    std::optional<QString> m_persistenceNotice;
    // The ordered history is derived from the conversations; rebuilt after each change of them.
    QHash<QString, std::pair<quint64, SharedFuture<>>> m_archiveQueue;
    quint64 m_archiveSerial = 0;
    QMetaObject::Connection m_titleSubscription;
    mutable quint64 m_conversationsVersion = 0;
    mutable std::optional<quint64> m_orderedVersion;
    mutable QList<AssistantConversation> m_ordered;
};

} // namespace pelican
