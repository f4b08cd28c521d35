#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/list_change_set.h"
#include "core/required.h"
#include "core/task.h"
#include "media/files/sent_image_store.h"
#include "net/agents/hub_client.h"
#include "protocol/agents/mobile_transcript.h"
#include "protocol/agents/session_snapshot.h"
#include "protocol/agents/transcript_message.h"
#include "state/agents/agent_attachment.h"
#include "state/agents/truth_store.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <variant>
#include <vector>

namespace pelican {

class AgentSessionFileController;
class SessionCloseRequest;
class SessionRenameRequest;
class TranscriptCache;
class TranscriptController;

/// What the session page is opened with; none of it is owned by the page.
struct SessionDetailInputs {
    Required<HubClient*> hub;
    Required<TruthStore*> truthStore;
    DeviceState device {};
    SessionSnapshot session {};
    Required<std::shared_ptr<TranscriptCache>> transcriptCache;
    Required<SentImageStore*> sentImageStore;
};

/// The newest end of the transcript list.
struct TranscriptFooterItem {
    TranscriptStatus status = TranscriptStatus::Loading;
    std::optional<QString> error;
    bool thinking = false;
    bool offline = false;
    bool operator==(const TranscriptFooterItem&) const = default;
};
/// The oldest end of the list, present while older transcript can be loaded.
struct TranscriptLoadOlderItem {
    bool loading = false;
    std::optional<QString> error;
    bool operator==(const TranscriptLoadOlderItem&) const = default;
};
/// An image reply that the transcript does not show yet.
struct TranscriptEchoItem {
    SentImageRecord record;
    QList<QByteArray> images; ///< the bytes of its files that the page holds, in order
    bool operator==(const TranscriptEchoItem&) const = default;
};
struct TranscriptMessageItem {
    TranscriptMessage message;
    bool operator==(const TranscriptMessageItem&) const = default;
};
struct TranscriptToolItem {
    MobileToolActivity activity;
    bool running = false;
    bool operator==(const TranscriptToolItem&) const = default;
};

/// One position of the reversed transcript list: 0 is the footer at the bottom.
struct TranscriptListItem {
    QString key;
    std::variant<TranscriptFooterItem, TranscriptEchoItem, TranscriptMessageItem,
        TranscriptToolItem, TranscriptLoadOlderItem>
        content;
    bool operator==(const TranscriptListItem&) const = default;
};

/// A reply whose Codex submission the hub queued, shown until the transcript takes it.
struct LocalCodexQueuedReply {
    QString queuedSubmissionId;
    QString text;
    QString matchText;
    int userMessageCount = 0;
};

/// CR, LF and TAB as spaces, then trimmed.
QString foldQueuedReplyText(const QString& text);

/// The state and rules of the page of one agent session, without widgets: which view is shown,
/// the transcript list in its reversed order with stable keys, older loads, recovery after
/// reconnects, replies with their receipts, echoes and queued Codex replies, and the session
/// file page's controller. The page renders it; the composer, approval cards and header drive
/// it through the public operations. UI thread only.
class SessionDetailController : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kReceiptTimeoutMs = 10000;
    static constexpr qint64 kTranscriptSyncTimeoutMs = 10000;
    static constexpr qint64 kExpectReplyTimeoutMs = 180000;
    static constexpr qint64 kCatchUpTickMs = 1000;
    static constexpr qreal kOlderLoadDistance = 300;
    static constexpr qreal kBackToBottomOffset = 600;

    /// A command answer handed to a waiter: ok, and an error text.
    using CommandAnswer = std::pair<bool, std::optional<QString>>;
    /// Makes the controller of a session file the page opens (the system file actions differ
    /// per platform); the default makes one without file actions.
    using FileControllerFactory = std::function<std::unique_ptr<AgentSessionFileController>(
        const QString& path, const SessionDetailInputs& inputs)>;

    /// Throws `StateError` when the transcript cache and the sent-image store belong to
    /// different namespaces.
    explicit SessionDetailController(SessionDetailInputs inputs, bool compactTranscript = false,
        QObject* parent = nullptr);
    ~SessionDetailController() override;

    /// Starts listening and the boot and echo restore (not awaited).
    void start();
    void dispose() override;
    /// The page shown again with other inputs.
    void updateInputs(SessionDetailInputs inputs);
    /// Mobile platforms fold tool calls into activity rows.
    void setCompactTranscript(bool compact);

    // Predicates, evaluated on demand.
    bool composerIsCurrent() const;
    bool canObserveTranscript() const;
    bool canControlComposer() const;
    SessionSnapshot liveSession() const;
    bool canReadSessionFile() const;
    bool attachEnabled() const;
    int visibleUserMessageCount() const;
    /// Whether the page shows its normal view (else the access-revoked one).
    bool showsNormalView() const;
    bool actionPending() const;
    /// The composer floats over the transcript (else it is docked below it).
    bool composerFloats() const;
    bool thinking() const;

    const SessionDetailInputs& inputs() const { return m_inputs; }
    /// The hub link is up; `hubConnectionChanged` follows it from construction to destruction.
    bool hubConnected() const;
    /// The configuration of the hub the page is opened with (its speech service, for dictation).
    const HubConfig& hubConfig() const { return m_inputs.hub->config(); }
    TranscriptController* transcript() const { return m_transcript.get(); }
    bool isRetired() const { return m_retired; }
    std::optional<qint64> cacheSavedAt() const { return m_cacheSavedAt; }
    bool booted() const { return m_booted; }
    bool needsRecovery() const { return m_needsRecovery; }

    // Transcript list.
    const std::vector<TranscriptListItem>& items() const { return m_items; }
    /// How `items` changed at the last rebuild.
    const ListChangeSet& itemChanges() const { return m_itemChanges; }
    /// The position of a row's key, or -1.
    int positionOfKey(const QString& key) const { return m_positions.value(key, -1); }
    /// The list's older check: loads older transcript when near the oldest end and allowed.
    /// `remainingToOldest` is the scroll extent left towards the oldest end.
    bool runOlderCheck(bool hasPosition, qreal remainingToOldest);
    /// Refreshes the transcript and says "已刷新".
    void refreshTranscript();
    /// The texts of the queued bar: the transcript's queued prompts, then the local ones.
    QStringList queuedTexts() const;
    const QList<SentImageRecord>& echoRecords() const { return m_echoRecords; }
    std::optional<QByteArray> echoImage(const QString& fileName) const;

    // Reply composer.
    const QString& inputText() const { return m_inputText; }
    quint64 inputRevision() const { return m_inputRevision; }
    void setInputText(const QString& text);
    AgentAttachmentDraft& attachments() { return m_attachments; }
    bool sending() const { return m_sending; }
    bool outcomeUnknown() const { return m_outcomeUnknown; }
    /// The user looked at the session after an unproven delivery.
    void clearOutcomeUnknown();
    bool pickingAttachments() const { return m_picking; }
    void setPickingAttachments(bool picking);
    bool expectingReply() const { return m_expectingReply; }
    quint64 composerGeneration() const { return m_composerGeneration; }
    void sendReply();

    /// Waits for the command result of `corrId` handled by the command-result hook; disposal
    /// answers (false, "页面已关闭").
    Task<CommandAnswer> waitForCommand(QString corrId);
    /// Completes a waiter (the command-result hook calls it).
    void answerCommand(const QString& corrId, CommandAnswer answer);
    /// Called with every hub envelope while the page is alive, for the approval and answer
    /// commands the controls send.
    void setCommandResultHook(std::function<void(const Envelope&)> hook) { m_commandHook = std::move(hook); }

    // Session actions of the header.
    /// Sends `text` as a "reply_inject" command to the session (a model switch): the device's
    /// result, none when none came in time.
    Task<std::optional<Envelope>> injectReplyCommand(const QString& text);
    /// A close of the live session on the current hub and store.
    std::unique_ptr<SessionCloseRequest> closeRequest() const;
    /// A rename of the live session on the current hub and store.
    std::shared_ptr<SessionRenameRequest> renameRequest() const;

    // Session files.
    /// Opens the page of a linked local file: the controller made, or null when the link is
    /// no file, the session's files cannot be read, or a file page is open.
    AgentSessionFileController* openSessionFile(const QString& link);
    AgentSessionFileController* fileController() const { return m_fileController.get(); }
    /// The file page was closed: its controller is disposed.
    void closeSessionFile();

Q_SIGNALS:
    /// A transient notice; `error` ones are red.
    void notice(const QString& text, bool error, int durationMs);
    /// The controller changed the reply input (cleared it).
    void inputReplaced(const QString& text);
    /// The hub link went up or down.
    void hubConnectionChanged(bool connected);

private:
    struct ReplyDraftSnapshot {
        QString text;
        quint64 inputRevision = 0;
        QList<AgentAttachment> attachments;
        quint64 generation = 0;
        int userMessageCount = 0;
    };

    void sendTranscriptEnvelope(const Envelope& envelope);
    void onTranscriptEnvelope(const Envelope& envelope);
    void onReplyResult(const Envelope& envelope);
    void onLiveTruth();
    void onConnectionChanged(bool connected);
    void onTranscriptProgress();
    void recoverAfterConnection();
    Task<> boot();
    Task<> initEcho();
    void retireComposer();
    void rebuild();
    void armExpectingReply();
    void clearExpectingReply();
    void finishReplyAttempt(const QString& corrId, bool success, bool unknown = false);
    void setEchoStatus(const QString& corrId, const QString& status);
    void stageEcho(const QString& corrId, const QString& text, const QList<PendingImage>& images);
    void persistConfirmed(const QStringList& corrIds);
    void consumeLocalCodexQueuedReplies();
    int assistantReplyCount() const;
    void startEchoTimer(const QString& corrId, qint64 ms, std::function<void()> fn);
    void cancelEchoTimer(const QString& corrId);
    QString mintReplyCorr();
    void say(const QString& text, bool error = false, int ms = 4000);
    void detach();
    void linkHub();

    SessionDetailInputs m_inputs;
    bool m_compact = false;
    std::unique_ptr<TranscriptController> m_transcript;
    AgentComposerScope m_scope;
    QString m_deviceId;
    QString m_sessionId;
    QString m_source;
    bool m_retired = false;
    bool m_started = false;
    bool m_booted = false;
    bool m_needsRecovery = false;
    bool m_lastConnected = true;
    std::optional<qint64> m_cacheSavedAt;

    QString m_inputText;
    quint64 m_inputRevision = 0;
    AgentAttachmentDraft m_attachments;
    QSet<QString> m_pendingReplyCorrs;
    std::map<QString, ReplyDraftSnapshot> m_replyDrafts;
    std::vector<LocalCodexQueuedReply> m_localQueued;
    std::optional<QString> m_activeReplyCorr;
    bool m_sending = false;
    bool m_picking = false;
    bool m_outcomeUnknown = false;
    quint64 m_composerGeneration = 0;
    bool m_expectingReply = false;
    int m_assistantCountAtSend = 0;
    Timer m_expectTimeout;
    Timer m_catchUpTicker;
    QList<SentImageRecord> m_echoRecords;
    QHash<QString, QByteArray> m_echoImages;
    std::map<QString, std::unique_ptr<Timer>> m_echoTimers;
    std::map<QString, Completer<CommandAnswer>> m_commandWaiters;
    std::function<void(const Envelope&)> m_commandHook;
    std::mt19937 m_random { std::random_device {}() };

    std::unique_ptr<AgentSessionFileController> m_fileController;
    FileControllerFactory m_fileFactory;

    std::vector<TranscriptListItem> m_items;
    ListChangeSet m_itemChanges;
    QHash<QString, int> m_positions;
    bool m_persistQueued = false;

    std::vector<HubClient::ListenerId> m_envelopeListeners;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_hubLink;
};

} // namespace pelican
