/*
 * Lends one hub client to many borrowers and replaces it when it fails. A borrower's call runs
 * inside fenced, which races it against the borrower's own close, and passes through useForRequest
 * or useForSubscription to clientForUse and transport, which answers the current client or joins
 * the single running load. A failed use reports to failed, which detaches the client and starts
 * its retirement; the next load waits for that. Borrowers hold the connection weakly and it holds
 * them by QPointer, so neither keeps the other alive. m_closed can change during a wait, which is
 * why it is checked again afterwards.
 */
#include "net/beacon/shared_beacon_hub_connection.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/spawn.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

BeaconHubClientException sharedBeaconClosed()
{
    return BeaconHubClientException(BeaconHubClientFailure::Closed);
}

// Moves the operation's result or exception into the completer. The task is spawned with nobody
// awaiting it, so the completer is the only way its failure reaches the caller.
template<typename T>
Task<> sharedBeaconFeed(Task<T> operation, Completer<T> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            outcome.complete();
        } else {
            outcome.complete(co_await std::move(operation));
        }
    } catch (...) {
        outcome.fail(std::current_exception());
    }
}

// Settles only when this client's close and the retirement before it are both over, so waiting for
// the newest retirement covers the whole chain.
Task<> sharedBeaconRetire(SharedFuture<> previous, std::shared_ptr<BeaconHubTransport> client)
{
    try {
        auto closing = client->close();
        co_await std::move(closing);
    } catch (...) {
        // A client that fails to close is gone all the same.
    }
    co_await previous.settled();
}

// A failing client close is swallowed and the other two are only waited for until they settle, so
// their failures do not fail the close. The client is null when none was loaded, and the load is
// none when none was running.
Task<> sharedBeaconCloseAll(std::shared_ptr<BeaconHubTransport> client, SharedFuture<> retirement,
    std::optional<SharedFuture<std::shared_ptr<BeaconHubTransport>>> load)
{
    if (client) {
        try {
            auto closing = client->close();
            co_await std::move(closing);
        } catch (...) {
        }
    }
    co_await retirement.settled();
    if (load)
        co_await load->settled();
}

} // namespace

/// One user's view of the shared connection: requests and the subscription go to the current
/// client; closing it fails its own waits at once and leaves the client alone.
class BorrowedBeaconTransport final : public BeaconHubTransport {
public:
    explicit BorrowedBeaconTransport(std::weak_ptr<SharedBeaconHubConnection> connection)
        : m_connection(std::move(connection))
    {
    }
    ~BorrowedBeaconTransport() override { closeNow(); }

    Task<BeaconHubCommandResult> request(QString kind, Json payload, qint64 timeoutMs) override
    {
        const auto connection = openConnection();
        auto operation = connection->useForRequest(m_closed, std::move(kind), std::move(payload), timeoutMs);
        auto fencing = fenced(std::move(operation));
        co_return co_await std::move(fencing);
    }

    Task<> ensureEventSubscription() override
    {
        const auto connection = openConnection();
        // Set before the use, so that a load started by it already subscribes. It is never
        // cleared, so clients loaded later are subscribed during their load as well.
        connection->m_eventsWanted = true;
        auto operation = connection->useForSubscription(m_closed);
        auto fencing = fenced(std::move(operation));
        co_await std::move(fencing);
    }

    Task<> close() override
    {
        closeNow();
        co_return;
    }

    void closeNow()
    {
        // The flag is set before anything else runs, so a second call, such as the destructor's
        // after an explicit close, does nothing and eventsEnded is emitted at most once.
        if (*m_closed)
            return;
        *m_closed = true;
        if (const auto connection = m_connection.lock())
            connection->forget(this);
        // A failed wait may resume a caller that lets the last owner of this borrower go.
        const QPointer<BorrowedBeaconTransport> self(this);
        // The hooks are moved out first: a resumed caller may change m_closeHooks or destroy this
        // borrower while the loop runs.
        for (auto& [serial, hook] : std::exchange(m_closeHooks, {}))
            hook();
        if (self)
            Q_EMIT eventsEnded();
    }

    bool isClosed() const { return *m_closed; }
    /// Shared with the operations, which look at it right before they call the client.
    const std::shared_ptr<bool>& closedFlag() const { return m_closed; }

private:
    std::shared_ptr<SharedBeaconHubConnection> openConnection() const
    {
        // Holding the strong reference keeps the connection alive while the caller starts its
        // operation. A connection that is gone fails the same way as a closed one.
        auto connection = m_connection.lock();
        if (*m_closed || !connection || connection->isClosed())
            throw sharedBeaconClosed();
        return connection;
    }

    /// The operation's outcome, or `Closed` as soon as this borrower closes; the operation runs
    /// on to its own end on the client and its outcome is dropped.
    template<typename T>
    Task<T> fenced(Task<T> operation)
    {
        // Copies of the completer share one outcome: the hook holds one and sharedBeaconFeed
        // another, and whichever settles first decides what the caller sees.
        Completer<T> outcome;
        const quint64 serial = ++m_nextHook;
        // Registered before the operation is spawned, since that may run some way at once and a
        // close during it must already find the hook.
        m_closeHooks.emplace_back(serial, [outcome]() mutable {
            outcome.fail(std::make_exception_ptr(sharedBeaconClosed()));
        });
        spawn(sharedBeaconFeed(std::move(operation), outcome));
        // The borrower may be destroyed during the wait, so after it the members are touched only
        // if this pointer still holds. The result and the serial live in the coroutine itself.
        const QPointer<BorrowedBeaconTransport> self(this);
        const SharedFuture<T> result = outcome.future();
        std::exception_ptr error;
        // A void operation has no value to store, so a bool stands in for it.
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await result;
                value.emplace(true);
            } else {
                value.emplace(co_await result);
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Removes this call's own hook by its serial; other calls may have added or removed hooks
        // meanwhile, so a position would not do. After a close the list is already empty.
        if (self)
            std::erase_if(m_closeHooks, [serial](const auto& hook) { return hook.first == serial; });
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*value);
    }

    std::weak_ptr<SharedBeaconHubConnection> m_connection;
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
    // One entry per operation still being waited for, keyed by the serial from m_nextHook.
    std::vector<std::pair<quint64, std::function<void()>>> m_closeHooks;
    quint64 m_nextHook = 0;
};

SharedBeaconHubConnection::SharedBeaconHubConnection(Loader loader)
    : m_loader(std::move(loader))
    , m_retirement(completedFuture())
{
}

SharedBeaconHubConnection::~SharedBeaconHubConnection()
{
    // Set first, so that callers resumed by the closing borrowers find the connection closed.
    m_closed = true;
    detachClient();
    // The borrowers' weak pointers no longer lock at this point, so closeNow does not call forget;
    // the list is emptied here instead.
    for (const QPointer<BorrowedBeaconTransport>& borrower : std::exchange(m_borrowers, {})) {
        if (borrower)
            borrower->closeNow();
    }
}

int SharedBeaconHubConnection::borrowerCount() const
{
    int count = 0;
    for (const auto& borrower : m_borrowers)
        count += borrower ? 1 : 0;
    return count;
}

BeaconHubAcquire SharedBeaconHubConnection::acquireFunction()
{
    // Captures a weak pointer, so a user that keeps this function does not keep the connection
    // alive.
    return [weak = weak_from_this()](bool forceRefresh) -> Task<std::shared_ptr<BeaconHubTransport>> {
        const auto connection = weak.lock();
        if (!connection)
            throw sharedBeaconClosed();
        return connection->acquire(forceRefresh);
    };
}

Task<std::shared_ptr<BeaconHubTransport>> SharedBeaconHubConnection::acquire(bool forceRefresh)
{
    // Keeps the connection alive across the wait, even if its last outside owner lets go
    // meanwhile.
    const auto keep = shared_from_this();
    auto getting = transport(forceRefresh);
    const std::shared_ptr<BeaconHubTransport> client = co_await std::move(getting);
    // The connection may have closed while the client was loading; a borrower made now would miss
    // the round of closeNow calls in close.
    if (m_closed)
        throw sharedBeaconClosed();
    if (!client)
        co_return std::shared_ptr<BeaconHubTransport> {};
    auto borrower = std::make_shared<BorrowedBeaconTransport>(weak_from_this());
    m_borrowers.emplace_back(borrower.get());
    co_return borrower;
}

Task<std::shared_ptr<BeaconHubTransport>> SharedBeaconHubConnection::transport(bool forceRefresh)
{
    if (m_closed)
        throw sharedBeaconClosed();
    if (m_client)
        co_return std::shared_ptr<BeaconHubTransport>(m_client); // a copy: co_return moves from what it names
    // Kept until a load takes it.
    m_forceRefresh = m_forceRefresh || forceRefresh;
    // Copied first: a load that ends at once has cleared itself before `spawn` returns.
    SharedFuture<std::shared_ptr<BeaconHubTransport>> loading
        = m_loadInFlight ? *m_loadInFlight : SharedFuture<std::shared_ptr<BeaconHubTransport>>();
    if (!m_loadInFlight) {
        Completer<std::shared_ptr<BeaconHubTransport>> done;
        loading = done.future();
        // Must be stored before the spawn: runLoad clears it when it ends, and storing it
        // afterwards could leave a finished load in place for later callers to join.
        m_loadInFlight = loading;
        spawn(runLoad(done));
    }
    co_return co_await loading;
}

Task<> SharedBeaconHubConnection::runLoad(Completer<std::shared_ptr<BeaconHubTransport>> done)
{
    const auto keep = shared_from_this();
    std::exception_ptr error;
    std::shared_ptr<BeaconHubTransport> client;
    try {
        auto loading = load();
        client = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the waiters resume, so one that tries again after a failure starts a new load
    // instead of joining the failed one.
    m_loadInFlight.reset();
    if (error) {
        done.fail(error);
        co_return;
    }
    const bool loaded = client != nullptr;
    done.complete(std::move(client));
    // After the waiters of this load, which go first.
    if (loaded && !m_closed)
        Q_EMIT clientLoaded();
}

Task<std::shared_ptr<BeaconHubTransport>> SharedBeaconHubConnection::load()
{
    // A new client never opens while the previous one is still closing.
    const SharedFuture<> retiring = m_retirement;
    co_await retiring.settled();
    if (m_closed)
        throw sharedBeaconClosed();
    // Taken only after the retirement has settled, so a caller that joins with forceRefresh during
    // that wait still affects this load. A request that comes after this line stays set for a
    // later load.
    const bool forceRefresh = std::exchange(m_forceRefresh, false);
    auto loading = m_loader(forceRefresh);
    std::shared_ptr<BeaconHubTransport> client = co_await std::move(loading);
    // Closed while the loader ran: close could not see this client, so it is closed here, without
    // waiting for the result.
    if (m_closed) {
        if (client)
            spawn(client->close());
        throw sharedBeaconClosed();
    }
    if (!client)
        co_return std::shared_ptr<BeaconHubTransport> {};
    // Published before the subscription below, so a use that arrives during that wait gets this
    // client directly from transport.
    m_client = client;
    BeaconHubTransport* raw = client.get();
    // Connected before subscribing, so that events arriving during the subscription reach the
    // borrowers. The handler holds a raw pointer because a shared one, stored in the client's own
    // connection, would keep the client alive for good.
    m_forwarding = connect(raw, &BeaconHubTransport::eventReceived, this,
        [this, raw](const BeaconHubEvent& event) {
            if (!m_closed && m_client.get() == raw)
                emitToBorrowers(event);
        });
    if (m_eventsWanted) {
        try {
            auto subscribing = client->ensureEventSubscription();
            co_await std::move(subscribing);
        } catch (const BeaconHubClientException& e) {
            failed(client, e.failure());
            throw;
        }
    }
    if (m_closed)
        throw sharedBeaconClosed();
    co_return client;
}

Task<std::shared_ptr<BeaconHubTransport>> SharedBeaconHubConnection::clientForUse(
    std::shared_ptr<bool> borrowerClosed)
{
    // A use does not ask for a refresh itself; one left in m_forceRefresh by an earlier refusal
    // still applies if this starts a load.
    auto getting = transport(false);
    std::shared_ptr<BeaconHubTransport> client = co_await std::move(getting);
    if (m_closed)
        throw sharedBeaconClosed();
    // Turns the loader's "no client" into a failure, whereas acquire passes it on as none.
    if (!client)
        throw BeaconHubClientException(BeaconHubClientFailure::Unavailable);
    // The borrower may have closed while the client was loading. Its caller already has `Closed`,
    // so the command must not be sent any more.
    if (*borrowerClosed)
        throw sharedBeaconClosed();
    co_return client;
}

Task<BeaconHubCommandResult> SharedBeaconHubConnection::useForRequest(
    std::shared_ptr<bool> borrowerClosed, QString kind, Json payload, qint64 timeoutMs)
{
    const auto keep = shared_from_this();
    auto getting = clientForUse(std::move(borrowerClosed));
    const std::shared_ptr<BeaconHubTransport> client = co_await std::move(getting);
    std::optional<BeaconHubCommandResult> result;
    try {
        auto requesting = client->request(std::move(kind), std::move(payload), timeoutMs);
        result.emplace(co_await std::move(requesting));
    } catch (const BeaconHubClientException& e) {
        failed(client, e.failure());
        throw;
    }
    // An answer that arrives after the connection was closed is dropped in favour of `Closed`.
    if (m_closed)
        throw sharedBeaconClosed();
    // The hub took the connection but refuses its grant: the credential needs renewing.
    if (!result->ok && result->errorCode == u"client_grant_rejected"_s)
        failed(client, BeaconHubClientFailure::AuthRejected);
    co_return std::move(*result);
}

Task<> SharedBeaconHubConnection::useForSubscription(std::shared_ptr<bool> borrowerClosed)
{
    const auto keep = shared_from_this();
    auto getting = clientForUse(std::move(borrowerClosed));
    const std::shared_ptr<BeaconHubTransport> client = co_await std::move(getting);
    try {
        auto subscribing = client->ensureEventSubscription();
        co_await std::move(subscribing);
    } catch (const BeaconHubClientException& e) {
        failed(client, e.failure());
        throw;
    }
    if (m_closed)
        throw sharedBeaconClosed();
}

void SharedBeaconHubConnection::failed(
    const std::shared_ptr<BeaconHubTransport>& client, BeaconHubClientFailure failure)
{
    // Timeout and Unavailable keep the client. The comparison ignores late reports about a client
    // already replaced: if two requests on one client both fail with Closed, the first detaches it
    // and the second stops here, so the borrowers hear one "connection_error".
    if (client != m_client
        || (failure != BeaconHubClientFailure::AuthRejected
            && failure != BeaconHubClientFailure::Closed
            && failure != BeaconHubClientFailure::BadResponse))
        return;
    detachClient();
    m_forceRefresh = failure == BeaconHubClientFailure::AuthRejected;
    // The previous retirement is passed along, so the new one covers it too, and load has only
    // this member to wait for.
    m_retirement = shareTask(sharedBeaconRetire(m_retirement, client));
    // Comes last because a borrower may react with a new request at once; by then the client is
    // detached and the retirement is set, so that request starts a load which waits for the old
    // client.
    emitToBorrowers(BeaconHubEvent { std::nullopt, u"connection_error"_s, std::nullopt,
        std::make_shared<const Json>(Json { { "reason", json::toStd(wireName(failure)) } }) });
}

void SharedBeaconHubConnection::detachClient()
{
    // Only stops the forwarding and gives up this reference. The client's close is not called, so
    // callers that need it keep their own copy first.
    disconnect(m_forwarding);
    m_client.reset();
}

void SharedBeaconHubConnection::emitToBorrowers(const BeaconHubEvent& event)
{
    const auto keep = shared_from_this();
    // A copy, since a receiver may close a borrower, and forget then changes m_borrowers during
    // the loop. The loop checks each borrower again because an earlier receiver may have closed or
    // destroyed it.
    const std::vector<QPointer<BorrowedBeaconTransport>> borrowers = m_borrowers;
    for (const QPointer<BorrowedBeaconTransport>& borrower : borrowers) {
        if (borrower && !borrower->isClosed())
            Q_EMIT borrower->eventReceived(event);
    }
}

void SharedBeaconHubConnection::forget(BorrowedBeaconTransport* borrower)
{
    // Also sweeps out entries whose borrower no longer exists.
    std::erase_if(m_borrowers, [borrower](const QPointer<BorrowedBeaconTransport>& entry) {
        return !entry || entry.data() == borrower;
    });
}

Task<> SharedBeaconHubConnection::close()
{
    if (!m_closeFuture) {
        // Set before the borrowers close: their callers resume inside closeNow and must not be
        // able to start a new load.
        m_closed = true;
        // Iterates over a copy because each closeNow calls forget, which erases from m_borrowers.
        for (const QPointer<BorrowedBeaconTransport>& borrower : std::vector(m_borrowers)) {
            if (borrower)
                borrower->closeNow();
        }
        // Copied before detachClient clears the member, so that the client can still be closed
        // below.
        const std::shared_ptr<BeaconHubTransport> client = m_client;
        detachClient();
        // A load still running is waited for as well; it finds m_closed set after its wait and
        // ends with `Closed`.
        m_closeFuture = shareTask(sharedBeaconCloseAll(client, m_retirement, m_loadInFlight));
    }
    // A local copy, and no member is used after the wait, so the connection may be destroyed while
    // a caller is still waiting here.
    const SharedFuture<> closing = *m_closeFuture;
    co_await closing.settled();
}

} // namespace pelican
