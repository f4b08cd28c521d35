/*
 * Stands in for the assistant back ends in tests, with answers that the test settles by hand.
 * FakeAnsweringService keeps a completer per client message id; respond() waits on it until
 * answer(), fail(), cancelRequest() or close() settles it. The templates each add one optional
 * interface on top of a base class, so a back end with a given set of abilities is made by nesting
 * them, as the aliases at the end do. Calls are recorded in public fields, and the results are set
 * through fields of the same kind.
 */
#pragma once

#include "core/completer.h"
#include "protocol/assistant/assistant_service.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <deque>
#include <exception>
#include <optional>

namespace pelican::test {

/// One answer the test decides when and how it ends.
inline AssistantReply replyFor(const QString& clientMessageId, const QString& text = QStringLiteral("答"))
{
    return AssistantReply(clientMessageId, text, AssistantResultState::Success, 0, { QStringLiteral("L") });
}

/// A back end whose answers stay pending until the test settles them.
class FakeAnsweringService : public CancellableAssistantService {
public:
    Task<AssistantReply> respond(AssistantRequest request) override
    {
        // Recorded before waiting, so a test can read the request while its answer is pending.
        requests.append(request);
        Completer<AssistantReply> answer;
        // The map holds a copy of the completer, and the code relies on both copies settling the
        // same future. A second request with the same id replaces the entry, after which the first
        // one can no longer be settled from here.
        pending.insert(request.clientMessageId, answer);
        co_return co_await answer.future();
    }
    // The id is recorded even if nothing is pending under it. A pending answer ends with the
    // interrupted error, as seen by the code that awaits respond().
    void cancelRequest(QString clientMessageId) override
    {
        cancelled.append(clientMessageId);
        fail(clientMessageId, std::make_exception_ptr(AssistantException::interrupted()));
    }
    Task<> close() override
    {
        ++closeCount;
        // keys() returns a separate list, so fail() may erase entries from the map during the
        // loop.
        for (const QString& id : pending.keys())
            fail(id, std::make_exception_ptr(AssistantException(AssistantErrorKind::Unavailable, false)));
        co_return;
    }

    // Settles a pending answer once; an unknown or already settled id is ignored.
    void answer(const QString& id, AssistantReply reply)
    {
        if (auto it = pending.find(id); it != pending.end()) {
            // Copied out and erased before completing, so code that resumes on completion finds
            // the id gone and may start a new request under it.
            auto done = *it;
            pending.erase(it);
            done.complete(std::move(reply));
        }
    }
    void fail(const QString& id, std::exception_ptr error)
    {
        if (auto it = pending.find(id); it != pending.end()) {
            auto done = *it;
            pending.erase(it);
            done.fail(std::move(error));
        }
    }
    void failWith(const QString& id, AssistantErrorKind kind, bool retriable = false)
    {
        fail(id, std::make_exception_ptr(AssistantException(kind, retriable)));
    }

    QList<AssistantRequest> requests;
    QMap<QString, Completer<AssistantReply>> pending;
    QStringList cancelled;
    int closeCount = 0;
};

/// Adds a remote history: the listing answers `listed` at once, or waits for `listGate`.
template<typename Base>
class FakeRemoteHistory : public Base, public AssistantRemoteHistorySource {
public:
    // Counts the call first, then `listError` wins over `listGate`, and the gate over `listed`.
    // With a gate set, the result is whatever the test completes it with, not `listed`.
    Task<QList<AssistantConversation>> listConversations() override
    {
        ++listCalls;
        if (listError)
            std::rethrow_exception(listError);
        if (listGate)
            co_return co_await listGate->future();
        co_return listed;
    }
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId) override
    {
        // Noted before the gate, so a test can see which conversation is being loaded while the
        // load hangs. Without a gate the conversation has no messages.
        loadedIds.append(conversationId);
        if (messagesGate)
            co_return co_await messagesGate->future();
        co_return QList<AssistantMessage> {};
    }

    QList<AssistantConversation> listed;
    std::exception_ptr listError;
    std::optional<Completer<QList<AssistantConversation>>> listGate;
    std::optional<Completer<QList<AssistantMessage>>> messagesGate;
    int listCalls = 0;
    QStringList loadedIds;
};

/// Adds a reversible archive answering `archiveAnswer` (or echoing the request).
template<typename Base>
class FakeArchiveState : public Base, public AssistantRemoteConversationArchiveStateSource {
public:
    Task<AssistantConversationArchiveState> setConversationArchived(
        QString conversationId, bool archived) override
    {
        ++archiveCalls;
        // A fixed answer is returned whatever id and flag were passed, so a test can play a server
        // that disagrees with the request.
        if (archiveAnswer)
            co_return *archiveAnswer;
        // The echo carries an archive time of 1 when archiving and none when restoring.
        co_return AssistantConversationArchiveState { conversationId, archived,
            archived ? std::optional<qint64>(1) : std::nullopt };
    }
    std::optional<AssistantConversationArchiveState> archiveAnswer;
    int archiveCalls = 0;
};

/// Adds remote rename and one-way archive.
template<typename Base>
class FakeMutation : public Base, public AssistantRemoteConversationMutationSource {
public:
    Task<> renameRemoteConversation(QString conversationId, QString) override
    {
        // Noted before the error is thrown, so failed attempts count too. Renames and archives
        // share this list, which tells their order but not their kind; the new title is not kept.
        mutated.append(conversationId);
        if (mutationError)
            std::rethrow_exception(mutationError);
        co_return;
    }
    Task<> archiveRemoteConversation(QString conversationId) override
    {
        mutated.append(conversationId);
        if (mutationError)
            std::rethrow_exception(mutationError);
        co_return;
    }
    QStringList mutated;
    std::exception_ptr mutationError;
};

/// Adds a title feed.
template<typename Base>
class FakeTitles : public Base, public AssistantTitleUpdateSource {
public:
    // The feed belongs to this object, so the pointer is valid only as long as the service lives.
    AssistantTitleFeed* titleUpdates() override { return &feed; }
    AssistantTitleFeed feed;
};

using FakeBeaconService = FakeTitles<FakeArchiveState<FakeRemoteHistory<FakeAnsweringService>>>;
using FakeBirchService = FakeMutation<FakeRemoteHistory<FakeAnsweringService>>;
using FakeSableService = FakeAnsweringService;

} // namespace pelican::test
