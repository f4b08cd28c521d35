/*
 * Turns each report operation into a JSON exchange with one plugin over a borrowed hub transport,
 * and checks the answer before handing back typed values. Public methods build a payload and go
 * through `call`, or through `command` when a retry has to reuse its request id; both lead to
 * `runCall`, which obtains the transport, sends the frame and settles a Completer. Waiting calls
 * are held in `m_pendingCalls`, so `close` can fail them without waiting for the hub. The spawned
 * coroutines check a life token after suspending, because the gateway may be gone when they
 * resume.
 */
#include "state/report/hub_report_workspace_gateway.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/spawn.h"
#include "net/beacon/beacon_hub_client_exception.h"
#include "protocol/report/report_read_rules.h"
#include "state/report/report_gateway_exception.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr auto kReportPluginId = "crm";

// `bundle` compares against the literal 1 on its own, so accepting another version means changing
// both places.
Json supportedSchemaVersions() { return Json::array({ 1 }); }

Json supportedBlockTypes()
{
    return Json::array({ "section", "grid", "hero", "metric", "ranking", "progress", "chart",
        "table", "narrative", "notice", "source_footer", "comparison" });
}

// A key given twice keeps its last value, since entries are assigned in order.
Json payloadWith(std::initializer_list<std::pair<const char*, Json>> entries)
{
    Json payload = Json::object();
    for (const auto& [key, value] : entries)
        payload[key] = value;
    return payload;
}

// The raw code is "hub_" plus the wire name of the failure. Every failure except Closed is marked
// retryable, and Timeout alone gets its own text.
ReportGatewayException hubFailure(BeaconHubClientFailure failure)
{
    const bool timeout = failure == BeaconHubClientFailure::Timeout;
    return ReportGatewayException(ReportErrorCode::other,
        timeout ? u"请求超时，请重试"_s : reportErrorUiLabel(ReportErrorCode::other),
        u"hub_"_s + wireName(failure), failure != BeaconHubClientFailure::Closed);
}

// Used when the acquire function succeeds but yields a null transport; retryable, since a later
// call starts a new connect.
ReportGatewayException transportUnavailable()
{
    return ReportGatewayException(
        ReportErrorCode::other, u"报表服务暂时不可用"_s, u"transport_unavailable"_s, true);
}

// A missing key or a value that is not a string counts as a mismatch instead of throwing, so
// callers can pass unchecked answers.
bool answerEchoes(const Json& data, const char* key, const std::string& expected)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The service's own refusal inside an accepted command.
ReportGatewayException serviceFailure(const Json& data)
{
    // Both stay unset when "error" is missing or is not an object; the failure is then built from
    // the parsed default and its label.
    std::optional<QString> codeText;
    std::optional<QString> message;
    const auto error = data.find("error");
    if (error != data.end() && error->is_object()) {
        codeText = report_read::optStr(*error, "code");
        message = report_read::optStr(*error, "message");
    }
    const ReportErrorCode code = parseReportErrorCode(codeText);
    // Unavailable backends and unclassified errors may pass by themselves; the other codes are
    // decisions that a plain repeat would not change.
    const bool retryable = code == ReportErrorCode::ledgerUnavailable
        || code == ReportErrorCode::roomUnavailable || code == ReportErrorCode::other;
    // A message of nothing but blanks would show an empty error, so it falls back to the label of
    // the code.
    const QString shown = message && !message->trimmed().isEmpty() ? *message : reportErrorUiLabel(code);
    return ReportGatewayException(code, shown, codeText.value_or(QString()), retryable);
}

// Returns a reference into `result`, which must therefore outlive the caller's loop. All entries
// are checked before the caller parses the first one: a missing "items" is reported as "items", a
// non-object inside it as "items[]".
const Json& listAt(const Json& result, const char* key)
{
    const auto it = result.find(key);
    if (it == result.end() || !it->is_array())
        throw ReportGatewayException::badResponse(QString::fromLatin1(key));
    for (const Json& entry : *it) {
        if (!entry.is_object())
            throw ReportGatewayException::badResponse(QString::fromLatin1(key) + u"[]"_s);
    }
    return *it;
}

// Only the version id and number are required; the other fields have fallbacks, such as "revert"
// for a missing change kind.
ReportHistoryItem rollbackResult(const Json& result)
{
    const auto versionId = report_read::optStr(result, "version_id");
    if (!versionId || versionId->isEmpty())
        throw ReportGatewayException::badResponse(u"version_id"_s);
    const auto number = result.find("version_no");
    if (number == result.end() || !number->is_number())
        throw ReportGatewayException::badResponse(u"version_no"_s);
    // The exact integer reading is tried first and truncation second; a number that neither
    // accepts is a bad response, not version 0.
    qint64 versionNo = 0;
    if (auto literal = json::integerLiteral(*number))
        versionNo = *literal;
    else if (auto truncated = json::truncatedInteger(*number))
        versionNo = *truncated;
    else
        throw ReportGatewayException::badResponse(u"version_no"_s);
    ReportHistoryItem item;
    item.versionId = *versionId;
    item.versionNo = versionNo;
    item.changeKind = report_read::optStr(result, "change_kind").value_or(u"revert"_s);
    item.createdAt = report_read::optStr(result, "created_at").value_or(QString());
    item.dataAsOf = report_read::optStr(result, "data_as_of");
    item.summary = report_read::optStr(result, "summary").value_or(QString());
    // Set without asking the answer: the version a rollback yields is taken as the current one.
    item.isCurrent = true;
    return item;
}

// Keeps the transport alive until its own close has finished.
Task<> closeReportTransport(std::shared_ptr<BeaconHubTransport> transport)
{
    co_await transport->close();
}

} // namespace

HubReportWorkspaceGateway::HubReportWorkspaceGateway(BeaconHubAcquire acquire)
    : m_acquire(std::move(acquire))
{
}

// Waiting calls fail with the closed error here instead of hanging once the gateway is gone.
HubReportWorkspaceGateway::~HubReportWorkspaceGateway() { close(); }

// Also decides `isAvailable`: the stored capabilities are replaced on success and reset on any
// failure, so a failed refresh makes the gateway unavailable until a later one succeeds.
Task<ReportCapabilities> HubReportWorkspaceGateway::capabilities()
{
    try {
        auto asking = call(Mode::query, u"report.capabilities"_s,
            payloadWith({ { "supported_schema_versions", supportedSchemaVersions() },
                { "supported_block_types", supportedBlockTypes() } }),
            std::nullopt);
        const Json result = co_await std::move(asking);
        // Filled locally and stored after the loop, so an answer lacking one of the three booleans
        // cannot leave a half-updated set behind.
        ReportCapabilities caps;
        for (const auto& [key, field] : { std::pair { "workspace_read", &caps.workspaceRead },
                 { "create_adjust", &caps.createAdjust }, { "share", &caps.share } }) {
            const auto it = result.find(key);
            if (it == result.end() || !it->is_boolean())
                throw ReportGatewayException::badResponse(QString::fromLatin1(key));
            *field = it->get<bool>();
        }
        m_capabilities = caps;
        co_return caps;
    } catch (...) {
        m_capabilities = {};
        throw;
    }
}

Task<ReportPage> HubReportWorkspaceGateway::listReports(std::optional<QString> cursor)
{
    Json payload = Json::object();
    // An empty cursor is treated like none, and the key is left out of the payload.
    if (cursor && !cursor->isEmpty())
        payload["cursor"] = json::fromQString(*cursor);
    payload["limit"] = kListLimit;
    auto asking = call(Mode::query, u"report.list"_s, std::move(payload), std::nullopt);
    const Json result = co_await std::move(asking);
    ReportPage page;
    for (const Json& entry : listAt(result, "items"))
        page.items.push_back(ReportSummary::fromJson(entry));
    // A missing or null cursor leaves `nextCursor` unset; any other value that is not a string
    // rejects the whole page.
    const auto next = result.find("next_cursor");
    if (next != result.end() && !next->is_null()) {
        if (!next->is_string())
            throw ReportGatewayException::badResponse(u"next_cursor"_s);
        page.nextCursor = json::stringText(*next);
    }
    co_return page;
}

Task<ReportDetail> HubReportWorkspaceGateway::getReport(QString reportId)
{
    auto asking = call(Mode::query, u"report.get"_s,
        payloadWith({ { "report_id", json::fromQString(reportId) } }), std::nullopt);
    co_return ReportDetail::fromJson(co_await std::move(asking));
}

Task<std::vector<ReportHistoryItem>> HubReportWorkspaceGateway::history(QString reportId)
{
    auto asking = call(Mode::query, u"report.history"_s,
        payloadWith({ { "report_id", json::fromQString(reportId) } }), std::nullopt);
    const Json result = co_await std::move(asking);
    std::vector<ReportHistoryItem> items;
    for (const Json& entry : listAt(result, "versions"))
        items.push_back(ReportHistoryItem::fromJson(entry));
    co_return items;
}

// Common path of own and shared bundles; it checks the envelope, while the content itself is
// parsed later by the caller through `parseBundle`.
Task<ReportBundleEnvelope> HubReportWorkspaceGateway::bundle(QString op, Json payload, bool shared)
{
    auto asking = call(Mode::query, std::move(op), std::move(payload), std::nullopt);
    const ReportBundleEnvelope envelope = ReportBundleEnvelope::fromJson(co_await std::move(asking));
    // Refused before anyone tries to parse the content. An envelope with version 2 ends here as
    // not retryable, since asking again would bring the same version.
    if (envelope.schemaVersion != 1) {
        throw ReportGatewayException(ReportErrorCode::unsupportedSchemaVersion,
            reportErrorUiLabel(ReportErrorCode::unsupportedSchemaVersion),
            u"unsupported_schema_version"_s, false);
    }
    // A shared view is identified by its share, so an envelope without a share id is refused
    // although an own bundle may lack one.
    if (shared && !envelope.shareId)
        throw ReportGatewayException::badResponse(u"share_id"_s);
    co_return envelope;
}

Task<ReportBundleEnvelope> HubReportWorkspaceGateway::currentBundle(QString reportId)
{
    return bundle(u"report.current_bundle"_s,
        payloadWith({ { "report_id", json::fromQString(reportId) },
            { "supported_schema_versions", supportedSchemaVersions() } }),
        false);
}

Task<ReportBundleEnvelope> HubReportWorkspaceGateway::sharedBundle(QString shareId)
{
    return bundle(u"report.shared_bundle"_s,
        payloadWith({ { "share_id", json::fromQString(shareId) },
            { "supported_schema_versions", supportedSchemaVersions() } }),
        true);
}

Task<ReportQueryState> HubReportWorkspaceGateway::queryState(QString reportId)
{
    auto asking = call(Mode::query, u"report.query_state"_s,
        payloadWith({ { "report_id", json::fromQString(reportId) } }), std::nullopt);
    co_return ReportQueryState::fromJson(co_await std::move(asking));
}

// Goes to `call` directly, not through `command`: the request id comes with the request, so
// whether a repeat reuses it is up to the caller.
Task<ReportQueryResult> HubReportWorkspaceGateway::queryReport(ReportQueryRequest request)
{
    auto asking = call(Mode::command, u"report.query"_s, request.toJson(), request.requestId);
    co_return ReportQueryResult::fromJson(co_await std::move(asking));
}

Task<ReportHistoryItem> HubReportWorkspaceGateway::rollback(QString reportId, QString targetVersionId)
{
    ReportHistoryItem item;
    // The reader runs inside `command`, so an unreadable answer counts as an unsettled outcome.
    // Capturing `item` by reference works because this coroutine's frame stays alive while it
    // awaits the command.
    auto asking = command(u"report.rollback"_s,
        payloadWith({ { "report_id", json::fromQString(reportId) },
            { "target_version_id", json::fromQString(targetVersionId) } }),
        [&item](const Json& result) { item = rollbackResult(result); });
    co_await std::move(asking);
    co_return item;
}

Task<ReportShareInfo> HubReportWorkspaceGateway::share(QString reportId, QString roomId)
{
    ReportShareInfo info;
    // Same pattern as `rollback`: the result is parsed inside `command`, before the request id is
    // given up.
    auto asking = command(u"report.share"_s,
        payloadWith({ { "report_id", json::fromQString(reportId) },
            { "room_id", json::fromQString(roomId) } }),
        [&info](const Json& result) { info = ReportShareInfo::fromJson(result); });
    co_await std::move(asking);
    co_return info;
}

Task<> HubReportWorkspaceGateway::revokeReport(QString reportId)
{
    // Taken as a std::string because the comparison in `answerEchoes` needs one, and captured by
    // value so the reader owns its copy.
    const std::string sent = json::toStd(reportId);
    auto asking = command(u"report.revoke"_s, payloadWith({ { "report_id", json::fromQString(reportId) } }),
        [sent](const Json& result) {
            // Success has to be stated for this very report: a "revoked" that names another report
            // id is rejected just like a wrong lifecycle.
            if (!answerEchoes(result, "lifecycle", "revoked") || !answerEchoes(result, "report_id", sent))
                throw ReportGatewayException::badResponse(u"lifecycle"_s);
        });
    co_await std::move(asking);
}

Task<> HubReportWorkspaceGateway::revokeShare(QString shareId)
{
    auto asking = command(u"report.revoke_share"_s,
        payloadWith({ { "share_id", json::fromQString(shareId) } }), [](const Json& result) {
            if (!answerEchoes(result, "state", "revoked"))
                throw ReportGatewayException::badResponse(u"state"_s);
        });
    co_await std::move(asking);
}

// Can be called repeatedly; the destructor calls it again after an explicit close.
void HubReportWorkspaceGateway::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_commandIds.clear();
    // The map is emptied before any completer fails, because failing one can wake code that comes
    // back to this gateway. A `runCall` still under way fails its completer a second time later,
    // so this relies on a repeated settle being harmless.
    auto pending = std::move(m_pendingCalls);
    m_pendingCalls.clear();
    for (auto& [id, done] : pending)
        done.fail(std::make_exception_ptr(ReportGatewayException::closed()));
    // Moving leaves the member null, so a late `dropTransport` no longer matches it and does not
    // close the transport twice.
    if (auto transport = std::move(m_transport))
        spawn(closeReportTransport(transport));
}

// False until `capabilities` has succeeded with workspace_read true, so that call has to come
// before users that test availability.
bool HubReportWorkspaceGateway::isAvailable() const { return !m_closed && m_capabilities.workspaceRead; }

Task<> HubReportWorkspaceGateway::command(
    QString op, Json payload, std::function<void(const Json&)> read)
{
    if (m_closed)
        throw ReportGatewayException::closed();
    // The text of op and payload identifies a command. Rolling back "r1" to "v3" gives
    // ["report.rollback",{"report_id":"r1","target_version_id":"v3"}], and repeating it after a
    // timeout finds the same request id. It must be built before both values are moved into
    // `call`.
    const QString key = QString::fromUtf8(json::writeCompact(Json::array({ json::toStd(op), payload })));
    QString requestId = m_commandIds.value(key);
    if (requestId.isEmpty()) {
        requestId = newReportRequestId();
        m_commandIds.insert(key, requestId);
    }
    const auto life = m_life.token();
    // Compares the id before removing it. Two identical commands may share id A; once the first
    // has settled, a new one stores id B, and the second must not delete B when it finishes.
    const auto forget = [&] {
        if (life && m_commandIds.value(key) == requestId)
            m_commandIds.remove(key);
    };
    try {
        auto asking = call(Mode::command, std::move(op), std::move(payload), requestId);
        const Json result = co_await std::move(asking);
        // Read before forgetting: if the reader throws, the id stays and a repeat is sent under
        // the same one.
        read(result);
        forget();
    } catch (const ReportGatewayException& e) {
        // A settled refusal; the next identical command is a new one.
        if (e.invalidatesCache() || e.code() == ReportErrorCode::notOwner
            || e.code() == ReportErrorCode::conflict)
            forget();
        throw;
    }
}

Task<Json> HubReportWorkspaceGateway::call(
    Mode mode, QString op, Json payload, std::optional<QString> requestId)
{
    if (m_closed)
        throw ReportGatewayException::closed();
    if (payload.contains("staff_id") || payload.contains("routing_key")) {
        throw ArgumentError(
            u"payload"_s, u"report payloads must not self-assert staff_id or routing_key"_s);
    }
    // Copies of the completer share one outcome: the map's copy lets `close` fail it, the one in
    // `runCall` settles it, and this coroutine waits on the future.
    Completer<Json> done;
    const auto outcome = done.future();
    const quint64 callId = ++m_nextCallId;
    // Registered before `runCall` is spawned, as that may finish at once and erase its entry; in
    // the reverse order the entry would stay behind.
    m_pendingCalls.emplace(callId, done);
    spawn(runCall(done, callId, mode, std::move(op), std::move(payload),
        requestId.value_or(newReportRequestId())));
    co_return co_await outcome;
}

// Runs detached, so nobody would see an exception from it: the outer catch turns each failure into
// a failed `done`. Checks go from the outside in: transport, hub reply, echoed identity, plugin
// verdict, result.
Task<> HubReportWorkspaceGateway::runCall(Completer<Json> done, quint64 callId, Mode mode,
    QString op, Json payload, QString requestId)
{
    const auto life = m_life.token();
    try {
        const auto transport = co_await transportForUse();
        // Connecting may have taken long enough for the gateway to be closed or destroyed. `life`
        // is tested first because reading `m_closed` needs a living object.
        if (!life || m_closed)
            throw ReportGatewayException::closed();
        const std::string opText = json::toStd(op);
        const std::string idText = json::toStd(requestId);
        Json frame = Json::object();
        frame["plugin_id"] = kReportPluginId;
        frame["op"] = opText;
        frame["request_id"] = idText;
        // Commands carry the id inside the payload as well as in the frame; queries have it in the
        // frame alone.
        if (mode == Mode::command)
            payload["request_id"] = idText;
        frame["payload"] = std::move(payload);
        const QString kind
            = mode == Mode::command ? u"beacon_plugin_command"_s : u"beacon_plugin_query"_s;

        BeaconHubCommandResult reply;
        // Kept outside the handler so that the life check below comes before both outcomes, and
        // `dropTransport` is not reached on a destroyed gateway.
        std::optional<BeaconHubClientFailure> failure;
        try {
            auto requesting = transport->request(kind, std::move(frame), kCallTimeoutMs);
            reply = co_await std::move(requesting);
        } catch (const BeaconHubClientException& e) {
            failure = e.failure();
        }
        if (!life || m_closed)
            throw ReportGatewayException::closed();
        // Any client failure, a timeout included, gives up this transport; only a rejected
        // authentication also makes the next connect ask for a forced refresh.
        if (failure) {
            dropTransport(transport, *failure == BeaconHubClientFailure::AuthRejected);
            throw hubFailure(*failure);
        }
        // The hub refused the command itself. The connection still works and is kept, unless the
        // hub rejected the client grant, which needs a refreshed one.
        if (!reply.ok) {
            const QString codeText = reply.errorCode.value_or(QString());
            if (codeText == u"client_grant_rejected")
                dropTransport(transport, true);
            const ReportErrorCode code = parseReportErrorCode(codeText);
            throw ReportGatewayException(code, reportErrorUiLabel(code), codeText, true);
        }
        if (!reply.data || !reply.data->is_object())
            throw ReportGatewayException::badResponse(u"data"_s);
        const Json& data = *reply.data;
        // Plugin, op and request id must all come back unchanged, so an answer belonging to
        // another request is not taken for this one.
        if (!answerEchoes(data, "plugin_id", kReportPluginId) || !answerEchoes(data, "op", opText)
            || !answerEchoes(data, "request_id", idText))
            throw ReportGatewayException::badResponse(u"identity"_s);
        // Distinct from `reply.ok`: that is the hub's verdict on delivery, this the plugin's
        // verdict on the operation.
        const auto ok = data.find("ok");
        if (ok == data.end() || !ok->is_boolean())
            throw ReportGatewayException::badResponse(u"ok"_s);
        if (!ok->get<bool>())
            throw serviceFailure(data);
        const auto result = data.find("result");
        if (result == data.end() || !result->is_object())
            throw ReportGatewayException::badResponse(u"result"_s);
        // Erased before completing, because completing can wake a waiter that destroys the
        // gateway; no member is touched afterwards.
        if (life)
            m_pendingCalls.erase(callId);
        done.complete(*result);
    } catch (...) {
        if (life)
            m_pendingCalls.erase(callId);
        done.fail(std::current_exception());
    }
}

// Yields the held transport, or joins the connect already running, so simultaneous callers cause
// one acquire.
Task<std::shared_ptr<BeaconHubTransport>> HubReportWorkspaceGateway::transportForUse()
{
    if (m_closed)
        throw ReportGatewayException::closed();
    if (m_transport)
        co_return std::shared_ptr(m_transport);
    // Taken before the attempt starts: it may end (and be forgotten) before it is awaited.
    auto pending = m_pendingConnect ? *m_pendingConnect : SharedFuture<std::shared_ptr<BeaconHubTransport>>();
    if (!m_pendingConnect) {
        Completer<std::shared_ptr<BeaconHubTransport>> done;
        pending = done.future();
        // Stored before `connect` is spawned, since a connect that ends at once resets it; stored
        // afterwards, the finished future would linger for later callers.
        m_pendingConnect = pending;
        spawn(connect(done, ++m_connectAttempt));
    }
    co_return co_await pending;
}

Task<> HubReportWorkspaceGateway::connect(
    Completer<std::shared_ptr<BeaconHubTransport>> done, quint64 attempt)
{
    const auto life = m_life.token();
    // Reading the flag clears it, so one rejection forces one refresh and not a refresh on each
    // later connect.
    const bool forceRefresh = std::exchange(m_refreshOnNextConnect, false);
    // A local copy keeps the function object alive while it is awaited, even if the gateway is
    // destroyed meanwhile.
    auto acquire = m_acquire;
    std::shared_ptr<BeaconHubTransport> transport;
    std::exception_ptr acquireError;
    try {
        auto acquiring = acquire(forceRefresh);
        transport = co_await std::move(acquiring);
    } catch (...) {
        acquireError = std::current_exception();
    }
    // Done before `done` settles, so a caller woken by a failure can start a new attempt instead
    // of joining the finished one. The number keeps an old attempt from clearing a newer one.
    if (life && m_connectAttempt == attempt)
        m_pendingConnect.reset();
    if (acquireError) {
        done.fail(acquireError);
        co_return;
    }
    // The transport arrived too late for anyone to use; it is closed here because no member will
    // own it.
    if (!life || m_closed) {
        if (transport)
            spawn(closeReportTransport(transport));
        done.fail(std::make_exception_ptr(ReportGatewayException::closed()));
        co_return;
    }
    if (!transport) {
        done.fail(std::make_exception_ptr(transportUnavailable()));
        co_return;
    }
    // Stored before waiters wake, so a call they make right away finds it.
    m_transport = transport;
    done.complete(std::move(transport));
}

void HubReportWorkspaceGateway::dropTransport(
    const std::shared_ptr<BeaconHubTransport>& transport, bool forceRefresh)
{
    // Several calls may fail on one transport. The first drops it; the others find null or a newer
    // transport here, and leave that one and the refresh flag alone.
    if (!transport || m_transport != transport)
        return;
    m_transport.reset();
    if (forceRefresh)
        m_refreshOnNextConnect = true;
    spawn(closeReportTransport(transport));
}

} // namespace pelican
