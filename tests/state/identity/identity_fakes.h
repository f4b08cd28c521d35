#pragma once

#include "auth/identity/birch_business_session.h"
#include "auth/signin/identity_api_exception.h"
#include "auth/identity/sable_business_session.h"
#include "auth/identity/service_token.h"
#include "auth/tokens/service_token_cache.h"
#include "core/completer.h"
#include "state/identity/assistant_binding_coordinator.h"
#include "state/identity/compass_mode_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_shell_bindings.h"
#include "state/identity/im_runtime.h"

#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace pelican::test {

/// One log of every collaborator call, in order, and calls a test holds until it releases them.
class CallLog {
public:
    QStringList calls;

    // Set a hold before the call it should stop, because gated looks for it only when called.
    // Holding a name twice replaces the completer, so release then reaches only the tasks that
    // began waiting after the second hold.
    void hold(const QString& name) { m_holds[name] = std::make_shared<Completer<>>(); }
    bool isHeld(const QString& name) const { return m_holds.count(name) != 0; }
    // Lets every task that waits on the current hold of this name go on. A name that is not held
    // is ignored.
    void release(const QString& name)
    {
        const auto it = m_holds.find(name);
        if (it == m_holds.end())
            return;
        // The copied pointer keeps the completer alive once its map entry is gone. The entry goes
        // first, so code that runs on from complete() finds no hold under this name and can set a
        // new one.
        const auto gate = it->second;
        m_holds.erase(it);
        gate->complete();
    }
    /// Records `entry`; the task waits while a hold of `name` is set.
    Task<> gated(const QString& name, const QString& entry)
    {
        // Logged before the wait, so a held call already appears in the log: an entry means
        // started, not finished.
        calls << entry;
        const auto it = m_holds.find(name);
        if (it == m_holds.end())
            return doneTask();
        return waitFor(it->second->future());
    }
    // Pass an earlier calls.size() to get only what was logged after that point.
    QStringList since(int index) const { return calls.mid(index); }
    // Empties the log only; holds stay set.
    void clear() { calls.clear(); }

private:
    static Task<> doneTask() { co_return; }
    // The future is taken by value, so the coroutine keeps its own copy while release drops the
    // completer from the map.
    static Task<> waitFor(SharedFuture<> gate) { co_await gate; }
    std::map<QString, std::shared_ptr<Completer<>>> m_holds;
};

class FakeShell final : public IdentityShellBindings {
public:
    explicit FakeShell(CallLog& log)
        : m_log(log)
    {
    }
    bool mounted = true;

    bool isShellMounted() const override { return mounted; }
    void refreshShell() override { m_log.calls << u"shell.refresh"_s; }
    void invalidatePushIdentity(quint64 epoch) override
    {
        m_log.calls << u"shell.invalidatePush epoch="_s + QString::number(epoch);
    }
    Task<> queueLargeTextReaderClear() override
    {
        return m_log.gated(u"shell.readerClear"_s, u"shell.readerClear"_s);
    }
    void retirePrincipalServices() override { m_log.calls << u"shell.retirePrincipalServices"_s; }
    void disposeAiDataConsent() override { m_log.calls << u"shell.disposeAiDataConsent"_s; }
    void teardownBeaconController() override { m_log.calls << u"shell.teardownBeacon"_s; }
    Task<> pendingRetirement() override
    {
        return m_log.gated(u"shell.pendingRetirement"_s, u"shell.pendingRetirement"_s);
    }
    void popPrincipalRoutes() override { m_log.calls << u"shell.popRoutes"_s; }
    void clearModeSnapshot() override { m_log.calls << u"shell.clearModeSnapshot"_s; }
    void syncModeSnapshot() override { m_log.calls << u"shell.syncModeSnapshot"_s; }
    Task<> teardownIm(bool purgeCursors) override
    {
        // The hold name leaves out the flag, so one hold stops both kinds of teardown, while the
        // entry still tells purge=1 from purge=0.
        return m_log.gated(u"shell.teardownIm"_s,
            u"shell.teardownIm purge="_s + (purgeCursors ? u"1"_s : u"0"_s));
    }
    void setupIm() override { m_log.calls << u"shell.setupIm"_s; }
    // Not logged, so asking for the controller adds nothing to an expected sequence.
    RoomChatController* currentRoomController() override { return nullptr; }

private:
    CallLog& m_log;
};

class FakeImRuntime final : public ImRuntime {
public:
    explicit FakeImRuntime(CallLog& log)
        : m_log(log)
    {
    }
    // A plan needs both this and resumable, so with the defaults resumablePlan gives nothing until
    // a test sets session to true.
    bool session = false;
    bool resumable = true;
    bool resumeAnswer = true;

    bool hasSession() const override { return session; }
    void retainCursorsOnlyFor(const PrincipalCacheNamespace& ns) override
    {
        m_log.calls << u"im.retainCursors "_s + ns.principal();
    }
    std::optional<ImBootstrapPlan> resumablePlan(const StoredAppSession& s, const ImConfig&,
        const PrincipalCacheNamespace& ns) override
    {
        // Logged before the check, so a request that gets no plan is visible too.
        m_log.calls << u"im.resumablePlan "_s + ns.principal();
        if (!resumable || !session)
            return std::nullopt;
        // The principal in the plan comes from the stored session, whereas the log entry shows the
        // one from the namespace; a test can tell them apart if they differ.
        ImBootstrapPlan plan;
        plan.authMode = ImAuthMode::Bearer;
        plan.principal = s.me.principal.sub;
        return plan;
    }
    bool resume(ImBootstrapPlan, std::shared_ptr<ServiceTokenCache> tokens, RoomChatController*) override
    {
        m_log.calls << u"im.resume tokens="_s + (tokens ? u"1"_s : u"0"_s);
        // Without a token cache the resume fails even when resumeAnswer is true.
        return resumeAnswer && tokens;
    }
    void suspend() override { m_log.calls << u"im.suspend"_s; }

private:
    CallLog& m_log;
};

class FakeModeController final : public CompassModeController {
public:
    explicit FakeModeController(CallLog& log)
        : m_log(log)
    {
    }
    // Set by the test alone: the suspend calls below are logged but do not clear it.
    bool activeHubClient = false;
    bool resumeHubAnswer = false;

    Task<> suspend() override { return m_log.gated(u"mode.suspend"_s, u"mode.suspend"_s); }
    Task<> purgeAll(PrincipalCacheNamespace ns) override
    {
        return m_log.gated(u"mode.purgeAll"_s, u"mode.purgeAll "_s + ns.principal());
    }
    Task<> applyIdentity(Me me, std::optional<HubConfig> hub, PrincipalCacheNamespace ns) override
    {
        // For principal staff:42 without a hub, the entry is "mode.applyIdentity staff:42 hub=-",
        // then a blank and the principal of the namespace. The hold name has none of these
        // arguments.
        return m_log.gated(u"mode.applyIdentity"_s,
            u"mode.applyIdentity "_s + me.principal.sub + u" hub="_s
                + (hub ? hub->userId : u"-"_s) + u" "_s + ns.principal());
    }
    bool resumeHubAfterIdentityRefresh(
        const Me&, const std::optional<HubConfig>&, const PrincipalCacheNamespace&) override
    {
        m_log.calls << u"mode.resumeHub"_s;
        return resumeHubAnswer;
    }
    void suspendHubForIdentityRefresh() override { m_log.calls << u"mode.suspendHub"_s; }
    bool hasActiveHubClient() const override { return activeHubClient; }

private:
    CallLog& m_log;
};

class FakeAssistantBinding final : public AssistantBindingCoordinator {
public:
    explicit FakeAssistantBinding(CallLog& log)
        : m_log(log)
    {
    }
    // Follows the calls below, and a test may also preset it to start with a bound principal.
    bool bound = false;
    std::optional<AssistantIdentityLossReason> lastReason;

    bool holdsPrincipal() const override { return bound; }
    Task<> confirmedIdentityLost(AssistantIdentityLossReason reason) override
    {
        // State changes before the gate, so while a test holds "assistant.lost", holdsPrincipal
        // already answers false and lastReason is set.
        bound = false;
        lastReason = reason;
        return m_log.gated(u"assistant.lost"_s, u"assistant.lost "_s + toString(reason));
    }
    Task<> switchPrincipalIdentity(AssistantPrincipalIdentity identity, PrincipalCacheNamespace) override
    {
        // As with a loss, the new state shows at once, even while the returned task is still held.
        bound = true;
        return m_log.gated(u"assistant.switch"_s, u"assistant.switch "_s + identity.stableSubject());
    }
    Task<> bindPrincipalOrReconcile(AssistantPrincipalIdentity identity, PrincipalCacheNamespace) override
    {
        bound = true;
        return m_log.gated(u"assistant.bind"_s, u"assistant.bind "_s + identity.stableSubject());
    }

private:
    CallLog& m_log;
};

/// Answers `me` from a script, or keeps the call open until the test answers it.
class FakeIdentityApi final : public IdentityApiAccess {
public:
    using Answer = std::variant<Me, IdentityApiErrorKind>;

    explicit FakeIdentityApi(CallLog& log)
        : m_log(log)
    {
    }
    // Used from the front, one answer for each call of me; once it is empty, further calls wait in
    // open.
    std::deque<Answer> script;
    std::deque<Completer<Me>> open;

    Task<Me> me(StoredAppSession session) override
    {
        m_log.calls << u"api.me "_s + session.me.principal.sub;
        // Relies on copies of a Completer sharing one state: the copy queued in open later settles
        // the future taken from this local one.
        Completer<Me> done;
        if (!script.empty()) {
            // Settled before the future is handed out, so a scripted call has its answer before
            // anyone waits for it.
            settle(done, script.front());
            script.pop_front();
        } else {
            open.push_back(done);
        }
        return waitMe(done.future());
    }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        m_log.calls << u"api.tokenCache"_s;
        // The cache comes with a fetch function that fails with a network error, so no test can
        // get a real token through it.
        return std::make_shared<ServiceTokenCache>([](QString) -> Task<ServiceToken> {
            throw IdentityApiException(IdentityApiErrorKind::Network);
            // Never reached, but the co_return makes the lambda a coroutine. The exception is then
            // delivered through the task; without it, the throw would leave the lambda directly.
            co_return ServiceToken {};
        });
    }
    /// Answers the oldest open call.
    void answer(const Answer& answer)
    {
        // At least one call must be open, since front() on an empty deque is undefined. The entry
        // is removed before it is settled, so a further me call made in response joins a queue
        // without it.
        auto done = open.front();
        open.pop_front();
        settle(done, answer);
    }

private:
    static void settle(Completer<Me>& done, const Answer& answer)
    {
        // A Me completes the call; an error kind reaches the caller as an IdentityApiException.
        if (const auto* me = std::get_if<Me>(&answer))
            done.complete(*me);
        else
            done.fail(std::make_exception_ptr(
                IdentityApiException(std::get<IdentityApiErrorKind>(answer))));
    }
    static Task<Me> waitMe(SharedFuture<Me> future) { co_return co_await future; }
    CallLog& m_log;
};

} // namespace pelican::test
