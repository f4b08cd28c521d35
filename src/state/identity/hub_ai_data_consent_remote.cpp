/*
 * Carries reads and changes of the AI consent as plugin requests over a borrowed hub transport.
 * `call` reuses the held transport or acquires one, sends the request and checks that the answer
 * echoes it. Reads go through `getWithRetry`, which may repeat the call once, while grant and
 * revoke are sent once. The coroutines own the shared `Inner`, so they may outlast the remote
 * object and learn from `closed` that they must fail. Dropping a transport also records whether
 * the next acquisition has to refresh the hub client.
 */
#include "state/identity/hub_ai_data_consent_remote.h"

#include "auth/signin/identity_api_exception.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/beacon/beacon_hub_client_exception.h"

#include <QRandomGenerator>

#include "core/json_object.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kConsentRemoteTag = u"AiConsent"_s;

[[noreturn]] void closedFailure() { throw StateError(u"Consent transport closed"_s); }
[[noreturn]] void invalidAnswer() { throw FormatError(u"Invalid consent response"_s); }

// The parameter keeps the transport alive in the coroutine frame until its close has finished.
Task<> closeTransport(std::shared_ptr<BeaconHubTransport> transport)
{
    co_await transport->close();
}

// A missing field or one that is not a string counts as a mismatch.
bool echoes(const Json& data, const char* key, const QString& expected)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() && json::stringText(*it) == expected;
}

// Keeps what follows the first dot. Without a dot `indexOf` gives -1, so the text is taken from 0,
// whole.
QString identityKindName(IdentityApiErrorKind kind)
{
    const QString full = toString(kind);
    return full.mid(full.indexOf(u'.') + 1);
}

} // namespace

struct HubAiDataConsentRemote::Inner {
    BeaconHubAcquire acquire;
    std::shared_ptr<BeaconHubTransport> transport;
    bool closed = false;
    bool forceRefresh = false;

    void dropTransport(bool refresh)
    {
        forceRefresh = refresh;
        // The member is emptied before the close starts, so a new call cannot pick up a transport
        // that is closing.
        if (auto dropped = std::exchange(transport, nullptr))
            spawn(closeTransport(std::move(dropped)));
    }
};

namespace {

using Inner = HubAiDataConsentRemote::Inner;

// Polls until a transport comes, the window ends or the remote is closed. If it isn't closed at
// the start, `acquire` is asked at least once.
Task<std::shared_ptr<BeaconHubTransport>> acquireTransport(std::shared_ptr<Inner> self)
{
    const qint64 deadline = clock().nowMicros() + HubAiDataConsentRemote::kAcquireWindowMicros;
    std::shared_ptr<BeaconHubTransport> obtained;
    while (!self->closed) {
        obtained = co_await self->acquire(self->forceRefresh);
        if (self->closed || obtained)
            break;
        const qint64 remaining = deadline - clock().nowMicros();
        if (remaining < 1)
            break;
        // Rounds up to whole milliseconds: 250 µs left give 1 ms, not a delay of 0, and 3 s left
        // are cut to the poll interval of 100 ms.
        co_await clock().delay(std::min((remaining + 999) / 1000, HubAiDataConsentRemote::kAcquirePollMs));
    }
    if (self->closed) {
        // A transport that arrives after the close has no other holder here, so it is closed at
        // once.
        if (obtained)
            spawn(closeTransport(std::move(obtained)));
        closedFailure();
    }
    if (!obtained)
        throw BeaconHubClientException(BeaconHubClientFailure::Unavailable);
    self->transport = obtained;
    // Cleared after a success only; a failed acquisition leaves the wish for a refresh to the next
    // one.
    self->forceRefresh = false;
    co_return obtained;
}

Task<AiDataConsentSnapshot> call(std::shared_ptr<Inner> self, QString op, std::optional<qint64> expected)
{
    if (self->closed)
        closedFailure();
    const QString opName = u"ai_consent."_s + op;
    const QString kind = op == u"get"_s ? u"beacon_plugin_query"_s : u"beacon_plugin_command"_s;
    const QString requestId = HubAiDataConsentRemote::mintRequestId();
    // The local copy keeps the transport alive during the request and lets the failure paths see
    // whether it is still the held one.
    std::shared_ptr<BeaconHubTransport> transport = self->transport;
    if (!transport) {
        auto acquiring = acquireTransport(self);
        transport = co_await std::move(acquiring);
    }

    Json inner = Json::object();
    inner["disclosure_version"] = kAiDataDisclosureVersion;
    // Without an expected revision the field is left out, not sent as null.
    if (expected)
        inner["expected_revision"] = *expected;
    Json payload = Json::object();
    payload["plugin_id"] = "crm";
    payload["op"] = json::fromQString(opName);
    payload["request_id"] = json::fromQString(requestId);
    payload["payload"] = std::move(inner);

    BeaconHubCommandResult result;
    try {
        result = co_await transport->request(kind, std::move(payload), HubAiDataConsentRemote::kRequestTimeoutMs);
    } catch (const BeaconHubClientException& e) {
        // By now the held transport may have been dropped or replaced; a failure of this one must
        // not drop another.
        if (self->transport == transport)
            self->dropTransport(e.failure() == BeaconHubClientFailure::AuthRejected);
        throw;
    }
    // An answer that arrives after the close is refused, even a good one.
    if (self->closed)
        closedFailure();
    if (!result.ok) {
        // A rejected grant comes inside a delivered answer, yet is treated like an auth failure of
        // the transport: drop it, refresh at the next acquisition, and throw the type that
        // `getWithRetry` repeats.
        if (result.errorCode == u"client_grant_rejected"_s) {
            if (self->transport == transport)
                self->dropTransport(true);
            throw BeaconHubClientException(BeaconHubClientFailure::AuthRejected);
        }
        // Other refusals keep the transport and are not repeated.
        throw StateError(u"Consent request failed"_s);
    }
    if (result.op != kind || !result.data || !result.data->is_object())
        invalidAnswer();
    const Json& data = *result.data;
    const auto okField = data.find("ok");
    const auto resultField = data.find("result");
    if (!echoes(data, "plugin_id", u"crm"_s) || !echoes(data, "op", opName)
        || !echoes(data, "request_id", requestId) || okField == data.end() || !okField->is_boolean()
        || !okField->get<bool>() || resultField == data.end() || !resultField->is_object())
        invalidAnswer();
    co_return AiDataConsentSnapshot::fromJson(*resultField);
}

Task<AiDataConsentSnapshot> getWithRetry(std::shared_ptr<Inner> self)
{
    bool retry = false;
    try {
        auto first = call(self, u"get"_s, std::nullopt);
        co_return co_await std::move(first);
    } catch (const BeaconHubClientException& e) {
        // A bad response is not read again, and after a close there is nothing left to read with.
        if (e.failure() == BeaconHubClientFailure::BadResponse || self->closed)
            throw;
        Log::w(kConsentRemoteTag, u"read_retry failure="_s + wireName(e.failure()));
        retry = true;
    } catch (const IdentityApiException& e) {
        const bool transient = e.kind() == IdentityApiErrorKind::Network || e.kind() == IdentityApiErrorKind::Unavailable;
        if (!transient || self->closed)
            throw;
        Log::w(kConsentRemoteTag, u"ticket_read_retry failure="_s + identityKindName(e.kind()));
        retry = true;
    }
    Q_ASSERT(retry);
    // Runs outside the handlers, where `co_await` is not allowed. A second failure goes to the
    // caller.
    auto again = call(self, u"get"_s, std::nullopt);
    co_return co_await std::move(again);
}

} // namespace

HubAiDataConsentRemote::HubAiDataConsentRemote(BeaconHubAcquire acquire)
    : m_inner(std::make_shared<Inner>())
{
    m_inner->acquire = std::move(acquire);
}

HubAiDataConsentRemote::~HubAiDataConsentRemote() { close(); }

Task<AiDataConsentSnapshot> HubAiDataConsentRemote::aiConsentGet(QString)
{
    // Passes the shared state instead of `this`, so the read can outlive this object.
    return getWithRetry(m_inner);
}

// Not repeated after a failure: a change whose answer was lost may already be in force.
Task<AiDataConsentSnapshot> HubAiDataConsentRemote::aiConsentGrant(std::optional<qint64> expectedRevision)
{
    return call(m_inner, u"grant"_s, expectedRevision);
}

Task<AiDataConsentSnapshot> HubAiDataConsentRemote::aiConsentRevoke(std::optional<qint64> expectedRevision)
{
    return call(m_inner, u"revoke"_s, expectedRevision);
}

void HubAiDataConsentRemote::close()
{
    if (m_inner->closed)
        return;
    // Set before the drop, so an acquisition under way closes what it still obtains.
    m_inner->closed = true;
    m_inner->dropTransport(false);
}

// The random part tells apart requests made in the same microsecond. It is not padded: a draw of
// 255 ends the id in "ff".
QString HubAiDataConsentRemote::mintRequestId()
{
    return u"consent-"_s + QString::number(clock().nowMicros()) + u'-'
        + QString::number(QRandomGenerator::system()->generate(), 16);
}

} // namespace pelican
