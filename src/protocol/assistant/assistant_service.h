#pragma once

#include "core/task.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_records.h"
#include "protocol/assistant/assistant_reply.h"
#include "protocol/assistant/assistant_request.h"

#include <QList>
#include <QObject>
#include <QString>

namespace pelican {

/// An assistant back end: asks one question and returns one complete answer. Every failure is
/// an `AssistantException`. Several requests of different conversations may run at once.
/// What more a back end can do is told by the capability interfaces it also implements
/// (found with `dynamic_cast`). UI thread only.
class AssistantService {
public:
    virtual ~AssistantService();

    /// The reply's client message id equals the request's.
    virtual Task<AssistantReply> respond(AssistantRequest request) = 0;
    /// Releases the connections; pending requests fail, nothing is answered afterwards.
    virtual Task<> close() = 0;
};

/// A back end whose pending requests can be cancelled by client message id.
class CancellableAssistantService : public AssistantService {
public:
    /// The pending `respond` of that id fails with (interrupted, retriable); an id that is not
    /// pending does nothing. Returns at once.
    virtual void cancelRequest(QString clientMessageId) = 0;
};

/// The broadcast of titles a back end generated.
class AssistantTitleFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AssistantTitleFeed() override;

Q_SIGNALS:
    void titleUpdated(const pelican::AssistantTitleUpdate& update);
};

/// A back end that generates conversation titles.
class AssistantTitleUpdateSource {
public:
    virtual ~AssistantTitleUpdateSource();
    /// Lives as long as the back end.
    virtual AssistantTitleFeed* titleUpdates() = 0;
};

/// A back end that keeps the conversations on its side.
class AssistantRemoteHistorySource {
public:
    virtual ~AssistantRemoteHistorySource();
    /// Summaries (usually without messages); the list is authoritative.
    virtual Task<QList<AssistantConversation>> listConversations() = 0;
    /// Oldest first.
    virtual Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId) = 0;
};

/// A back end with a reversible archive.
class AssistantRemoteConversationArchiveStateSource {
public:
    virtual ~AssistantRemoteConversationArchiveStateSource();
    /// The state must echo the id and the flag, with an archive time exactly when archived.
    virtual Task<AssistantConversationArchiveState> setConversationArchived(
        QString conversationId, bool archived)
        = 0;
};

/// A back end with remote rename and a one-way archive.
class AssistantRemoteConversationMutationSource {
public:
    virtual ~AssistantRemoteConversationMutationSource();
    virtual Task<> renameRemoteConversation(QString conversationId, QString title) = 0;
    virtual Task<> archiveRemoteConversation(QString conversationId) = 0;
};

} // namespace pelican
