/*
 * Gives tests of hub code a way to start work without waiting for it, to decide when and how it
 * ends, and to look at the result afterwards. A request to the scripted transport is answered at
 * once by a callback or parked in a list, and the test later completes or fails the parked entry,
 * which resumes the waiting coroutine. `watch` runs a task beside the test and puts its value or
 * exception into a shared state. The event log hooks onto the transport's signals, so a test must
 * attach it before the events it wants to see.
 */
#pragma once

#include "auth/credentials/beacon_hub_credential.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/completer.h"
#include "core/json_write.h"
#include "core/task.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "net/beacon/beacon_hub_transport.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <type_traits>

namespace pelican::test {

/// The outcome of a task the test does not wait for at once.
template <typename T> struct Outcome {
    // Set last, after `value` or `error`, so whoever sees it true finds the outcome filled in.
    bool done = false;
    std::exception_ptr error;
    // A void task has no value to keep, so it stores `true` here to mark success.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;

    /// The hub failure it ended with, or none.
    std::optional<BeaconHubClientFailure> failure() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const BeaconHubClientException& e) {
            return e.failure();
        } catch (...) {
        }
        // An exception of another type also ends here and looks like no failure; `error` still
        // holds it.
        return std::nullopt;
    }
};

/// Starts watching `task`; the returned state fills in when it ends.
template <typename T> std::shared_ptr<Outcome<T>> watch(Task<T>&& task)
{
    auto state = std::make_shared<Outcome<T>>();
    // The task and the state are parameters, not captures: parameters live in the coroutine frame,
    // while the closure itself is gone at the end of this statement.
    [](Task<T> t, std::shared_ptr<Outcome<T>> s) -> Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    return state;
}

/// Records every event of a transport. The connections end with the log, so a transport that
/// outlives it (one declared before it, ending its events from its destructor) writes nowhere.
struct EventLog {
    QList<BeaconHubEvent> events;
    int ended = 0;
    // The context object of the connections. As the last member it is destroyed first, which cuts
    // them before `events` and `ended` go away.
    QObject lifetime;

    void listen(BeaconHubTransport* transport)
    {
        QObject::connect(transport, &BeaconHubTransport::eventReceived, &lifetime,
            [this](const BeaconHubEvent& e) { events.append(e); });
        QObject::connect(
            transport, &BeaconHubTransport::eventsEnded, &lifetime, [this] { ++ended; });
    }
    QStringList names() const
    {
        QStringList out;
        for (const BeaconHubEvent& e : events)
            out.append(e.event);
        return out;
    }
    // The event at `i` must exist and carry data with a text under "reason"; an event sent without
    // data has a null pointer here.
    QString reason(int i) const
    {
        return json::toQString(events.at(i).data->at("reason").get<std::string>());
    }
};

inline BeaconHubCredential beaconCredential(const QString& hubUrl)
{
    return BeaconHubCredential { hubUrl, QStringLiteral("pelican-staff-42"),
        QStringLiteral("stored-token"), QStringLiteral("inst-1"), QStringLiteral("42") };
}

/// A hub transport the test scripts: requests wait until the test answers them, unless
/// `answer` gives a result at once; `close` may be held open with `closeGate`.
class ScriptedBeaconTransport : public BeaconHubTransport {
public:
    struct Call {
        QString kind;
        Json payload;
        qint64 timeoutMs = 0;
        // Completing or failing this resumes the `request` that waits on its future.
        Completer<BeaconHubCommandResult> done;
    };
    using Answer = std::function<std::optional<BeaconHubCommandResult>(const QString&, const Json&)>;

    // A client that goes away ends its pending commands, so no caller waits for good.
    ~ScriptedBeaconTransport() override
    {
        for (Call& call : calls) {
            if (!call.done.isCompleted())
                call.done.fail(std::make_exception_ptr(BeaconHubClientException(BeaconHubClientFailure::Closed)));
        }
    }

    Task<BeaconHubCommandResult> request(QString kind, Json payload, qint64 timeoutMs) override
    {
        if (closed)
            throw BeaconHubClientException(BeaconHubClientFailure::Closed);
        // A result given here returns at once and never enters `calls`, so `pendingCalls` does not
        // count it. An empty optional lets the request wait like an unscripted one.
        if (answer) {
            if (std::optional<BeaconHubCommandResult> r = answer(kind, payload))
                co_return *r;
        }
        calls.push_back(Call { kind, payload, timeoutMs, {} });
        // The future is kept in the frame because later requests may grow `calls` and move its
        // entries while this one waits.
        const SharedFuture<BeaconHubCommandResult> result = calls.back().done.future();
        co_return co_await result;
    }
    Task<> ensureEventSubscription() override
    {
        // Counted before the error is thrown, so failed attempts count too.
        ++subscribeCalls;
        if (subscribeError)
            std::rethrow_exception(subscribeError);
        co_return;
    }
    Task<> close() override
    {
        ++closeCount;
        // The pending calls fail and the events end on the first close only, though `closeCount`
        // counts each one. `closed` is set before the loop, so a caller resumed by its failure
        // that asks again is refused instead of adding to the list being walked.
        if (!closed) {
            closed = true;
            for (Call& call : calls)
                call.done.fail(std::make_exception_ptr(
                    BeaconHubClientException(BeaconHubClientFailure::Closed)));
            Q_EMIT eventsEnded();
        }
        // Reached on repeated closes too: each waits until the gate completes, by which time the
        // events have already ended.
        if (closeGate) {
            const SharedFuture<> gate = closeGate->future();
            co_await gate;
        }
    }

    void emitEvent(const QString& event, std::optional<QString> conversationId = std::nullopt,
        std::optional<QString> turnId = std::nullopt, std::optional<Json> data = std::nullopt)
    {
        // Sent even after `close`, which lets a test show that listeners have let go of an old
        // client.
        Q_EMIT eventReceived(BeaconHubEvent { std::move(conversationId), event, std::move(turnId),
            data ? std::make_shared<const Json>(*data) : nullptr });
    }
    /// Answers the oldest unanswered call of `kind`.
    bool reply(const QString& kind, bool ok, std::optional<Json> data = std::nullopt,
        std::optional<QString> errorCode = std::nullopt)
    {
        // Calls are in order of arrival, so the first match is the oldest. The loop is left right
        // after completing it, as the resumed code may add calls. False means that none was
        // waiting.
        for (Call& call : calls) {
            if (call.kind == kind && !call.done.isCompleted()) {
                call.done.complete(BeaconHubCommandResult { kind, ok, errorCode,
                    data ? std::make_shared<const Json>(*data) : nullptr });
                return true;
            }
        }
        return false;
    }
    // Picks its call as `reply` does, but ends it with an exception instead of a result.
    bool failCall(const QString& kind, BeaconHubClientFailure failure)
    {
        for (Call& call : calls) {
            if (call.kind == kind && !call.done.isCompleted()) {
                call.done.fail(std::make_exception_ptr(BeaconHubClientException(failure)));
                return true;
            }
        }
        return false;
    }
    int pendingCalls(const QString& kind) const
    {
        int n = 0;
        for (const Call& call : calls)
            n += call.kind == kind && !call.done.isCompleted() ? 1 : 0;
        return n;
    }

    std::vector<Call> calls;
    Answer answer;
    // Thrown by each subscription attempt for as long as it is set.
    std::exception_ptr subscribeError;
    std::optional<Completer<>> closeGate;
    int subscribeCalls = 0;
    int closeCount = 0;
    bool closed = false;
};

// Builds a result for an `answer` callback; without data the pointer stays null.
inline BeaconHubCommandResult beaconResult(
    const QString& op, bool ok, std::optional<Json> data = std::nullopt,
    std::optional<QString> errorCode = std::nullopt)
{
    return BeaconHubCommandResult { op, ok, std::move(errorCode),
        data ? std::make_shared<const Json>(*std::move(data)) : nullptr };
}

} // namespace pelican::test
