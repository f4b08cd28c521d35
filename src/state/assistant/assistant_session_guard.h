#pragma once

#include "protocol/assistant/assistant_service.h"

#include <functional>
#include <memory>

namespace pelican {

/// Tells whether the session a back end was built for is still the current one.
using AssistantSessionTest = std::function<bool()>;
/// Signs the principal out after the back end refused its session (kind unauthenticated or
/// forbidden). Started, never awaited; its failures are ignored.
using AssistantSessionCleanup = std::function<Task<>(AssistantErrorKind)>;

/// What every session guard shares: the wrapped back end and the one clean-up.
class AssistantSessionGuardBase : public CancellableAssistantService {
public:
    struct State {
        std::shared_ptr<AssistantService> inner;
        AssistantSessionTest sessionTest;
        AssistantSessionCleanup cleanup;
        /// A Birch SIM session: unauthenticated becomes (unavailable, retriable), no clean-up.
        bool preserveProviderIdentityOnAuthFailure = false;
        bool cleanupDone = false;
    };

    explicit AssistantSessionGuardBase(std::shared_ptr<State> state);

    Task<AssistantReply> respond(AssistantRequest request) override;
    /// Forwards to a cancellable back end; otherwise nothing.
    void cancelRequest(QString clientMessageId) override;
    Task<> close() override;

    const std::shared_ptr<AssistantService>& inner() const { return m_state->inner; }
    bool preservesProviderIdentity() const { return m_state->preserveProviderIdentityOnAuthFailure; }

protected:
    /// Runs `operation` under the guard: an unauthenticated or forbidden failure starts the
    /// clean-up once while the session is current (or, preserving, is softened), then passes on.
    template<typename T>
    static Task<T> guarded(std::shared_ptr<State> state, Task<T> operation);
    /// Applies the guard to one failure; throws what the caller must see.
    [[noreturn]] static void onFailure(const std::shared_ptr<State>& state, std::exception_ptr error);

    template<typename Capability>
    Capability& innerAs() const
    {
        return dynamic_cast<Capability&>(*m_state->inner);
    }

    std::shared_ptr<State> m_state;
};

template<typename T>
Task<T> AssistantSessionGuardBase::guarded(std::shared_ptr<State> state, Task<T> operation)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return;
        } else {
            co_return co_await std::move(operation);
        }
    } catch (...) {
        error = std::current_exception();
    }
    onFailure(state, error);
}

/// Passes on the remote history under the guard.
template<typename Base>
class GuardedRemoteHistory : public Base, public AssistantRemoteHistorySource {
public:
    using Base::Base;
    Task<QList<AssistantConversation>> listConversations() override
    {
        return Base::guarded(
            this->m_state, this->template innerAs<AssistantRemoteHistorySource>().listConversations());
    }
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId) override
    {
        return Base::guarded(this->m_state,
            this->template innerAs<AssistantRemoteHistorySource>().loadConversationMessages(
                std::move(conversationId)));
    }
};

/// Passes on the reversible archive under the guard.
template<typename Base>
class GuardedArchiveState : public Base, public AssistantRemoteConversationArchiveStateSource {
public:
    using Base::Base;
    Task<AssistantConversationArchiveState> setConversationArchived(
        QString conversationId, bool archived) override
    {
        return Base::guarded(this->m_state,
            this->template innerAs<AssistantRemoteConversationArchiveStateSource>()
                .setConversationArchived(std::move(conversationId), archived));
    }
};

/// Passes on remote rename and archive under the guard.
template<typename Base>
class GuardedMutation : public Base, public AssistantRemoteConversationMutationSource {
public:
    using Base::Base;
    Task<> renameRemoteConversation(QString conversationId, QString title) override
    {
        return Base::guarded(this->m_state,
            this->template innerAs<AssistantRemoteConversationMutationSource>()
                .renameRemoteConversation(std::move(conversationId), std::move(title)));
    }
    Task<> archiveRemoteConversation(QString conversationId) override
    {
        return Base::guarded(this->m_state,
            this->template innerAs<AssistantRemoteConversationMutationSource>()
                .archiveRemoteConversation(std::move(conversationId)));
    }
};

/// Passes on the title feed, unguarded.
template<typename Base>
class GuardedTitles : public Base, public AssistantTitleUpdateSource {
public:
    using Base::Base;
    AssistantTitleFeed* titleUpdates() override
    {
        return this->template innerAs<AssistantTitleUpdateSource>().titleUpdates();
    }
};

// The eight guards, one per combination of capabilities passed on.
class SessionGuardedAssistantService final : public AssistantSessionGuardBase {
    using AssistantSessionGuardBase::AssistantSessionGuardBase;
};
class SessionGuardedTitleService final : public GuardedTitles<AssistantSessionGuardBase> {
    using GuardedTitles::GuardedTitles;
};
class SessionGuardedRemoteHistoryService final
    : public GuardedRemoteHistory<AssistantSessionGuardBase> {
    using GuardedRemoteHistory::GuardedRemoteHistory;
};
class SessionGuardedRemoteHistoryTitleService final
    : public GuardedTitles<GuardedRemoteHistory<AssistantSessionGuardBase>> {
    using GuardedTitles::GuardedTitles;
};
class SessionGuardedRemoteHistoryArchiveStateService final
    : public GuardedArchiveState<GuardedRemoteHistory<AssistantSessionGuardBase>> {
    using GuardedArchiveState::GuardedArchiveState;
};
class SessionGuardedRemoteHistoryArchiveStateTitleService final
    : public GuardedTitles<GuardedArchiveState<GuardedRemoteHistory<AssistantSessionGuardBase>>> {
    using GuardedTitles::GuardedTitles;
};
class SessionGuardedRemoteHistoryMutationService final
    : public GuardedMutation<GuardedRemoteHistory<AssistantSessionGuardBase>> {
    using GuardedMutation::GuardedMutation;
};
class SessionGuardedRemoteHistoryMutationTitleService final
    : public GuardedTitles<GuardedMutation<GuardedRemoteHistory<AssistantSessionGuardBase>>> {
    using GuardedTitles::GuardedTitles;
};

/// Wraps `service` in the guard that passes on exactly its capabilities: mutation before
/// archive state before plain remote history, each with or without titles.
std::shared_ptr<AssistantSessionGuardBase> guardAssistantSession(
    std::shared_ptr<AssistantService> service, AssistantSessionTest sessionTest,
    AssistantSessionCleanup cleanup, bool preserveProviderIdentityOnAuthFailure = false);

} // namespace pelican
