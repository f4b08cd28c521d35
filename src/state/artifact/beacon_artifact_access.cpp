/*
 * Resolves artifacts through a strict access that exists only once a contract revision has been
 * negotiated over the transport. Resolves, contract queries and link-up notices funnel into one
 * shared negotiation, so concurrent callers wait on the same future. Success keeps the strict
 * access for later calls and announces the change; failure records its time, which paces
 * background retries but does not hold back a resolve. Closing bars new negotiations.
 */
#include "state/artifact/beacon_artifact_access.h"

#include "core/spawn.h"
#include "protocol/artifact/artifact_failure.h"
#include "state/artifact/beacon_artifact_authority_transport.h"
#include "state/artifact/strict_provider_artifact_access.h"

#include <QMetaObject>

namespace pelican {

namespace {

ArtifactAccessException failure(ArtifactTransportErrorKind kind, bool retriable)
{
    return ArtifactAccessException(kind, retriable);
}

} // namespace

BeaconArtifactAccess::BeaconArtifactAccess(std::shared_ptr<BeaconArtifactAuthorityTransport> transport)
    : m_transport(std::move(transport))
{
    // Without a revision nothing offers a preview or a download, so nothing would ever resolve:
    // negotiate as soon as the access exists.
    QMetaObject::invokeMethod(this, [this] { negotiateSoon(); }, Qt::QueuedConnection);
}

BeaconArtifactAccess::~BeaconArtifactAccess() = default;

Task<ResolveResultV1> BeaconArtifactAccess::resolve(ArtifactResolveRequestV1 request)
{
    // Taken before the first suspension, since this object may be gone when the negotiation ends.
    const auto life = m_life.token();
    const auto strict = co_await strictAccess();
    if (!life)
        throw failure(ArtifactTransportErrorKind::Unavailable, false);
    auto resolving = strict->resolve(std::move(request));
    co_return co_await std::move(resolving);
}

ArtifactContractSnapshot BeaconArtifactAccess::contract()
{
    if (m_strict)
        return m_strict->contract();
    negotiateSoon();
    return ArtifactContractSnapshot::empty();
}

Task<BeaconArtifactAccess::StrictPtr> BeaconArtifactAccess::strictAccess()
{
    if (m_closed)
        throw failure(ArtifactTransportErrorKind::Unavailable, false);
    if (m_strict)
        co_return StrictPtr(m_strict);
    const auto pending = negotiation();
    co_return co_await pending;
}

SharedFuture<BeaconArtifactAccess::StrictPtr> BeaconArtifactAccess::negotiation()
{
    if (m_pending)
        return *m_pending;
    m_retryTimer.cancel();
    Completer<StrictPtr> done;
    // Kept here: a negotiation that ends at once is forgotten before `spawn` returns.
    const auto future = done.future();
    // Set before `spawn`, because a negotiation that ends at once resets it; setting it afterwards
    // would leave a finished future in place.
    m_pending = future;
    spawn(negotiate(done, ++m_attempt));
    return future;
}

Task<> BeaconArtifactAccess::negotiate(Completer<StrictPtr> done, quint64 attempt)
{
    const auto life = m_life.token();
    // The local copy keeps the transport alive across the await even if this object is destroyed.
    const auto transport = m_transport;
    std::exception_ptr error;
    std::optional<qint64> revision;
    try {
        revision = co_await transport->negotiateArtifactContract();
    } catch (...) {
        error = std::current_exception();
    }
    if (!life) {
        done.fail(std::make_exception_ptr(failure(ArtifactTransportErrorKind::Unavailable, false)));
        co_return;
    }
    // Only the newest attempt may clear the shared future.
    if (m_attempt == attempt)
        m_pending.reset();
    if (!error && !revision)
        error = std::make_exception_ptr(failure(ArtifactTransportErrorKind::UpgradeRequired, false));
    // `close()` may have run during the await; a revision that arrives after it is dropped.
    if (!error && m_closed)
        error = std::make_exception_ptr(failure(ArtifactTransportErrorKind::Unavailable, false));
    if (error) {
        m_lastFailureMicros = clock().nowMicros();
        done.fail(error);
        co_return;
    }
    // Stored before the waiters and `contractChanged` listeners run, so a call to `contract()`
    // from them gets the negotiated snapshot.
    m_strict = std::make_shared<StrictProviderArtifactAccess>(
        ArtifactContractSnapshot::negotiated(*revision), transport);
    m_lastFailureMicros.reset();
    done.complete(m_strict);
    Q_EMIT contractChanged();
}

void BeaconArtifactAccess::negotiateSoon()
{
    if (m_closed || m_strict || m_pending)
        return;
    if (m_lastFailureMicros) {
        // For a failure at 2000000 and a clock now at 5500000 microseconds, this gives 3500 ms,
        // and the timer gets the pause less 3500.
        const qint64 waitedMs = (clock().nowMicros() - *m_lastFailureMicros) / 1000;
        if (waitedMs < kRenegotiateAfterFailureMs) {
            // Someone wants a contract: try once more when the pause is over.
            if (!m_retryTimer.isActive())
                m_retryTimer.start(kRenegotiateAfterFailureMs - waitedMs, [this] { negotiateSoon(); });
            return;
        }
    }
    negotiation();
}

void BeaconArtifactAccess::linkUp()
{
    // The first negotiation runs when the access is made, often before the link is there.
    if (m_closed || m_strict || m_pending || !m_lastFailureMicros)
        return;
    // Forgetting the failure ends the pause early, as a new link is a fresh reason to try.
    m_lastFailureMicros.reset();
    negotiation();
}

Task<> BeaconArtifactAccess::close()
{
    if (m_closed)
        co_return;
    // Set before the await, so a second call returns at once and a running negotiation sees it on
    // resuming.
    m_closed = true;
    m_retryTimer.cancel();
    const auto transport = m_transport;
    co_await transport->close();
}

} // namespace pelican
