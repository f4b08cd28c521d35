/*
 * Sends artifact commands over the Beacon hub and turns the answers into JSON objects or typed
 * exceptions. `resolve` and `negotiateArtifactContract` both go through `command`, which gets its
 * hub from `transportForUse`: the kept one, or the result of a single `connect` attempt that
 * concurrent callers share through one future. The coroutines can outlive the object, so `command`
 * and `connect` take a life token before their first wait and test it before they touch a member
 * again. `close` sets a flag that stops new commands and also makes a running attempt give its hub
 * back.
 */
#include "state/artifact/beacon_artifact_authority_transport.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "protocol/artifact/artifact_failure.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

ArtifactAccessException unavailable(bool retriable)
{
    return ArtifactAccessException(ArtifactTransportErrorKind::Unavailable, retriable);
}

// These kinds may pass on another try; any other kind counts as final.
bool isRetriableKind(ArtifactTransportErrorKind kind)
{
    return kind == ArtifactTransportErrorKind::Unavailable
        || kind == ArtifactTransportErrorKind::Expired
        || kind == ArtifactTransportErrorKind::OriginMissing
        || kind == ArtifactTransportErrorKind::PreviewFailed;
}

// A missing or null list means a hub without the contract and gives none, not an error. The walk
// goes on after a match, so a malformed later entry still fails the answer. Ids "a" (revision 2)
// then "artifact_contract_v1" (revision 1) give 1; the same two entries swapped throw.
std::optional<qint64> contractRevision(const Json& data)
{
    const auto it = data.find("contracts");
    if (it == data.end() || it->is_null())
        return std::nullopt;
    const auto bad = [] { return ArtifactFormatException(u"invalid:contracts"_s); };
    if (!it->is_array() || it->size() > BeaconArtifactAuthorityTransport::kMaxContracts)
        throw bad();
    std::optional<qint64> found;
    std::optional<std::string> previous;
    for (const Json& entry : *it) {
        if (!entry.is_object() || entry.size() != 2 || !entry.contains("id")
            || !entry.contains("revision") || !entry["id"].is_string())
            throw bad();
        const auto revision = json::integerLiteral(entry["revision"]);
        if (!revision || *revision < 1)
            throw bad();
        // The order is strict, so a repeated id fails like a swapped pair and `found` is set once
        // at most.
        const auto& id = entry["id"].get_ref<const std::string&>();
        // Code-unit order of the texts, as the hub sorts them.
        if (previous && !(json::toQString(id) > json::toQString(*previous)))
            throw bad();
        previous = id;
        if (id == BeaconArtifactAuthorityTransport::kContractId)
            found = *revision;
    }
    return found;
}

} // namespace

BeaconArtifactAuthorityTransport::BeaconArtifactAuthorityTransport(BeaconHubAcquire acquire)
    : m_acquire(std::move(acquire))
{
}

BeaconArtifactAuthorityTransport::~BeaconArtifactAuthorityTransport()
{
    // A destructor cannot await, so the close goes to `spawn`. After `close` the pointer is
    // already moved out and nothing happens here.
    if (auto hub = std::move(m_hub))
        spawn(hub->close());
}

Task<Json> BeaconArtifactAuthorityTransport::resolve(Json request)
{
    return command(u"beacon_artifact_resolve"_s, std::move(request));
}

Task<std::optional<qint64>> BeaconArtifactAuthorityTransport::negotiateArtifactContract()
{
    auto asking = command(u"status_request"_s, Json::object());
    const Json data = co_await std::move(asking);
    co_return contractRevision(data);
}

Task<Json> BeaconArtifactAuthorityTransport::command(QString kind, Json payload)
{
    const auto life = m_life.token();
    const auto hub = co_await transportForUse();
    // The object may have gone during the wait. From here on the coroutine uses only locals and
    // its parameters, so no later check is needed.
    if (!life)
        throw unavailable(false);
    auto requesting = hub->request(
        std::move(kind), std::move(payload), BeaconHubTransport::kDefaultRequestTimeoutMs);
    const BeaconHubCommandResult result = co_await std::move(requesting);
    if (!result.ok) {
        const auto errorKind = artifactTransportErrorFromCode(result.errorCode.value_or(QString()));
        throw ArtifactAccessException(errorKind, isRetriableKind(errorKind));
    }
    // A success without a data object is a format failure, not a transport failure.
    if (!result.data || !result.data->is_object())
        throw ArtifactFormatException(u"invalid:command_data"_s);
    co_return *result.data;
}

Task<std::shared_ptr<BeaconHubTransport>> BeaconArtifactAuthorityTransport::transportForUse()
{
    if (m_closed)
        throw unavailable(false);
    // A copy: QCoro moves from an lvalue that is co_returned.
    if (m_hub)
        co_return std::shared_ptr(m_hub);
    // Taken before the attempt starts: it may end (and be forgotten) before it is awaited.
    auto pending = m_pending ? *m_pending : SharedFuture<std::shared_ptr<BeaconHubTransport>>();
    // Only the first caller starts an attempt; later ones await the same future. `m_pending` is
    // set before `spawn` because `connect` may finish at once and reset it; set afterwards, it
    // would keep a finished attempt for good.
    if (!m_pending) {
        Completer<std::shared_ptr<BeaconHubTransport>> done;
        pending = done.future();
        m_pending = pending;
        spawn(connect(done, ++m_attempt));
    }
    co_return co_await pending;
}

Task<> BeaconArtifactAuthorityTransport::connect(
    Completer<std::shared_ptr<BeaconHubTransport>> done, quint64 attempt)
{
    const auto life = m_life.token();
    // The callable is copied so that it outlives the object while the acquire is running.
    auto acquire = m_acquire;
    std::shared_ptr<BeaconHubTransport> hub;
    try {
        auto acquiring = acquire(false);
        hub = co_await std::move(acquiring);
    } catch (...) {
        // `life` is tested first because `m_attempt` is a member. The reset comes before
        // `done.fail`, so a waiter that tries again at once starts a new attempt instead of
        // joining the failed one.
        if (life && m_attempt == attempt)
            m_pending.reset();
        done.fail(std::current_exception());
        co_return;
    }
    if (life && m_attempt == attempt)
        m_pending.reset();
    // `close` does not cancel a running attempt; a hub that arrives afterwards is closed here and
    // not stored.
    if (!life || m_closed) {
        if (hub)
            co_await hub->close();
        done.fail(std::make_exception_ptr(unavailable(false)));
        co_return;
    }
    // No hub without an exception is retriable: `m_pending` is already empty, so the next command
    // connects again.
    if (!hub) {
        done.fail(std::make_exception_ptr(unavailable(true)));
        co_return;
    }
    m_hub = hub;
    done.complete(std::move(hub));
}

Task<> BeaconArtifactAuthorityTransport::close()
{
    if (m_closed)
        co_return;
    // Set before the wait, so a second call returns at once and a running `connect` sees it.
    m_closed = true;
    if (auto hub = std::move(m_hub))
        co_await hub->close();
}

} // namespace pelican
