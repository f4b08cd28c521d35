#pragma once

#include "auth/identity/birch_business_session.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/event_stream_reader.h"
#include "core/json.h"
#include "net/assistant/assistant_cancellation_registry.h"
#include "net/assistant/birch_assistant_transport.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/assistant/assistant_cancellation_signal.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_exception.h"
#include "protocol/assistant/assistant_reply.h"
#include "protocol/assistant/assistant_request.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace pelican {

/// One answer as the stream carried it.
struct BirchWireReply {
    QString text;
    /// Epoch microseconds, UTC.
    qint64 at = 0;
    QList<ArtifactDescriptorV1> artifacts;
};

/// A turn waiting on the stream for the answer of its message id.
struct BirchPendingReply {
    QString conversationId;
    Completer<BirchWireReply> done;
};

/// Everything the Birch assistant keeps; shared by its running work, so a coroutine keeps it
/// alive while it waits. UI thread only.
struct BirchAssistantCore : std::enable_shared_from_this<BirchAssistantCore> {
    BirchAssistantCore(BirchBusinessSession session, std::unique_ptr<BirchAssistantTransport> transport);

    BirchBusinessSession session;
    std::unique_ptr<BirchAssistantTransport> transport;
    bool connected = false;
    /// Never cleared: the service stays unusable until it is replaced.
    bool authenticationFailed = false;
    bool superseded = false;
    bool closed = false;

    QHash<QString, BirchPendingReply> pending;
    std::deque<std::pair<QString, BirchWireReply>> earlyReplies;
    std::deque<std::pair<QString, AssistantException>> earlyErrors;
    std::deque<QString> ignoredIds;
    AssistantCancellationRegistry cancellations;
    SharedFuture<> turnChain;
    bool connectInFlight = false;
    SharedFuture<> connecting;
    std::shared_ptr<AssistantByteStream> stream;
    quint64 streamGeneration = 0;
    std::optional<EventStreamReader> events;
    Completer<> connectedSignal;
    Timer watchdog;
    qint64 lastEventMicros = 0;
    std::optional<QString> currentConversationId;

    // Turns and the stream.
    Task<AssistantReply> respond(AssistantRequest request);
    Task<AssistantReply> runTurn(AssistantRequest request, AssistantCancellationSignal signal);
    Task<QString> postQuestion(Json body, AssistantCancellationSignal signal);
    Task<> ensureConnected();
    Task<> runConnect(Completer<> done);
    Task<> connect();
    void cancelRequest(const QString& clientMessageId);
    void shutdown();

    void onChunk(quint64 generation, const QByteArray& chunk);
    void onStreamEnd(quint64 generation, std::exception_ptr error);
    void dropStream(const AssistantException& failure);
    void handleEvent(const QString& name, const QString& data);
    void handleMessage(const Json& event);
    void handleMessageError(const Json& event);
    void handleStreamClosed();
    void cancelStream();
    void failPending(const AssistantException& failure);
    void rememberIgnoredMessage(const QString& messageId);
    bool takeIgnored(const QString& messageId);
    void checkWatchdog();

    // The JSON calls.
    void checkUsable() const;
    Task<Json> postEnvelope(QString path, Json body, bool messageRequest);
    Task<Json> getEnvelope(QString path, QList<std::pair<QString, QString>> extraQuery);
    void throwForStatus(int status, bool messageRequest);
    Json credentials() const;
    QList<std::pair<QString, QString>> credentialQuery() const;
    QUrl endpoint(const QString& path, const QList<std::pair<QString, QString>>& query = {}) const;

    Task<QList<AssistantConversation>> listConversations();
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId);
    Task<> renameRemoteConversation(QString conversationId, QString title);
    Task<> archiveRemoteConversation(QString conversationId);
};

/// Readers of the Birch wire values; each failure is (badResponse, not retriable).
namespace birch {
AssistantException failure(AssistantErrorKind kind, bool retriable);
/// The trimmed id when it matches "^[A-Za-z0-9_-]{1,32}$".
QString validConversationId(const QString& id);
/// Trimmed non-blank text at `key`.
QString requiredString(const Json& object, std::string_view key);
/// An ISO-8601 text (local without a zone) or epoch milliseconds, as UTC microseconds.
std::optional<qint64> wireDate(const Json& value);
QList<ArtifactDescriptorV1> decodeArtifacts(const Json& value);
AssistantConversation conversationItem(const Json& item);
AssistantMessage historyItem(const Json& item, const QString& conversationId);
} // namespace birch

} // namespace pelican
