/*
 * Sends identity actions to the gateway and turns the answers into typed results. Requests pass
 * through call(), which adds the session, awaits the bounded send and lets readEnvelope() reduce
 * the response to its data object or throw an IdentityApiException. The operation then parses that
 * data and reports a refused shape as Contract. departmentSearch and selectionResolve ask for the
 * strict envelope reading, the other actions for the loose one. directoryProfile builds on
 * selectionResolve unless the caller's own identity already answers it. What a coroutine needs
 * after a wait is held in its own frame, because the client may be gone by then.
 */
#include "auth/signin/vantor_identity_api.h"

#include "auth/signin/bounded_http_send.h"
#include "auth/signin/gateway_action_request.h"
#include "auth/signin/identity_api_exception.h"
#include "auth/identity/identity_api_url.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "core/utf8.h"
#include "log/log.h"
#include "protocol/directory/directory_text.h"
#include "protocol/im/staff_principal.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using Kind = IdentityApiErrorKind;

// An envelope code, not an HTTP status: it arrives in a successful response and readEnvelope()
// still reports it as Unauthorized.
constexpr qint64 kUnauthorizedCode = 46101;
// Upper bound for unique_total; up to here a double holds each integer exactly.
constexpr qint64 kMaxSafeInteger = 9007199254740991; // 2^53 - 1

// Being noreturn, it lets callers dereference an optional right after a failed check has called
// it, without an else branch.
[[noreturn]] void contract() { throw IdentityApiException(Kind::Contract); }

/// The gateway's bytes as UTF-8, each malformed sequence replaced by U+FFFD.
QByteArray replacingInvalidUtf8(const QByteArray& bytes)
{
    if (isValidUtf8(bytes))
        return bytes;
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        // Length 0 means that no valid sequence starts at this byte. Only that byte is replaced
        // and the scan goes on with the next one, so the bytes 61 FF 62 become 61 EF BF BD 62.
        const int length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(bytes.constData() + i, length);
            i += length;
        }
    }
    return out;
}

// Asked only after isSuccess() has said no. Statuses without a case of their own split at 500: 503
// gives Unavailable, 404 gives Rejected.
Kind kindOfStatus(int status)
{
    switch (status) {
    case 401:
        return Kind::Unauthorized;
    case 403:
        return Kind::Forbidden;
    case 429:
        return Kind::RateLimited;
    default:
        return status >= 500 ? Kind::Unavailable : Kind::Rejected;
    }
}

// A missing key, null and a string pass; a value of another type does not.
bool isNullOrText(const Json& envelope, const char* key)
{
    const auto it = envelope.find(key);
    return it == envelope.end() || it->is_null() || it->is_string();
}

// The extra checks of the directory contract, run before the code is interpreted, so a bad
// envelope is Contract even when its code is 0.
void checkDirectoryEnvelope(const Json& envelope, qint64 code)
{
    if (!directory_text::keysWithin(
            envelope, { "code", "data", "globalId", "msg", "msgId", "reqSn", "success", "time" }))
        contract();
    if (!isNullOrText(envelope, "msg") || !isNullOrText(envelope, "msgId"))
        contract();
    // The flag may be missing, but if present it must be a boolean that agrees with the code: code
    // 0 with success false is refused, and so is a non-zero code with success true.
    if (const auto it = envelope.find("success");
        it != envelope.end() && (!it->is_boolean() || it->get<bool>() != (code == 0)))
        contract();
}

// Reached only with a code that is neither 0 nor kUnauthorizedCode. A code without a directory
// mapping is a Contract failure, not a Rejected one.
[[noreturn]] void throwDirectoryFailure(const Json& envelope, qint64 code)
{
    const auto directoryCode = directoryActionErrorCodeFrom(code);
    if (!directoryCode)
        contract();
    const auto data = envelope.find("data");
    const bool hasData = data != envelope.end() && !data->is_null();
    // Codes other than SelectionTooLarge carry no details, so their data may only be missing, null
    // or an empty object.
    if (*directoryCode != DirectoryActionErrorCode::SelectionTooLarge) {
        if (hasData && !(data->is_object() && data->empty()))
            contract();
        throw IdentityApiException(Kind::Rejected, std::nullopt, code, directoryCode);
    }
    // SelectionTooLarge must state how many people were selected; the total, from 1 to
    // kMaxSafeInteger, travels in the exception.
    if (!hasData || !data->is_object() || !directory_text::keysExactly(*data, { "unique_total" }))
        contract();
    const auto total = json::integerLiteral(data->at("unique_total"));
    if (!total || *total < 1 || *total > kMaxSafeInteger)
        contract();
    throw IdentityApiException(Kind::Rejected, std::nullopt, code, directoryCode, *total);
}

/// The `data` of a successful envelope; every other answer as its `IdentityApiException`.
Json readEnvelope(const HttpResponse& response, bool directoryContract)
{
    // The HTTP status decides first and the body is not parsed, so a 503 with an HTML page is
    // Unavailable rather than Contract.
    if (!response.isSuccess())
        throw IdentityApiException(kindOfStatus(response.status), response.status);
    try {
        auto envelope = json::parseJson(replacingInvalidUtf8(response.body));
        if (!envelope || !envelope->is_object())
            contract();
        // A missing code is read as null, which lets one check cover both missing and non-integer
        // codes.
        const auto code = json::integerLiteral(envelope->value("code", Json()));
        if (!code)
            contract();
        if (directoryContract)
            checkDirectoryEnvelope(*envelope, *code);
        if (*code == 0) {
            // Success needs an object here: code 0 with data null is a Contract failure.
            const auto data = envelope->find("data");
            if (data == envelope->end() || !data->is_object())
                contract();
            return *data;
        }
        // Tested before the directory mapping, so an expired session is reported alike for both
        // kinds of envelope. The status stays empty because HTTP itself succeeded.
        if (*code == kUnauthorizedCode)
            throw IdentityApiException(Kind::Unauthorized, std::nullopt, *code);
        if (directoryContract)
            throwDirectoryFailure(*envelope, *code);
        throw IdentityApiException(Kind::Rejected, std::nullopt, *code);
    } catch (const IdentityApiException&) {
        // Must come before the catch-all below, which would turn Unauthorized and Rejected into
        // Contract.
        throw;
    } catch (...) {
        contract();
    }
}

bool hasWhiteSpace(const QString& text)
{
    // Going through UCS-4 joins surrogate pairs, so the test sees whole code points.
    for (char32_t c : text.toUcs4()) {
        if (isUnicodeWhiteSpace(c))
            return true;
    }
    return false;
}

bool isAsciiAlnum(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

/// `^[A-Za-z0-9][A-Za-z0-9._:-]*$`
bool isScopeToken(const QString& scope)
{
    // The first character must be a letter or digit: "im.read" passes, ".read" and "im read" do
    // not.
    if (scope.isEmpty() || !isAsciiAlnum(scope.front()))
        return false;
    for (QChar c : scope) {
        if (!isAsciiAlnum(c) && c != u'.' && c != u'_' && c != u':' && c != u'-')
            return false;
    }
    return true;
}

void checkTokenArguments(const QString& audience, const QStringList& scopes)
{
    // The trim comparison catches blanks at the ends, hasWhiteSpace() those inside, as in "room
    // service".
    if (audience.isEmpty() || audience != unicodeTrim(audience) || hasWhiteSpace(audience))
        throw ArgumentError(u"audience"_s, u"must be one non-empty token"_s, audience);
    if (scopes.isEmpty())
        throw ArgumentError(u"expectedScopes"_s, u"must not be empty"_s);
    QSet<QString> seen;
    for (const auto& scope : scopes) {
        // Since no accepted scope contains a blank, the list joined by blanks stands for exactly
        // one list, which readToken() relies on.
        if (!isScopeToken(scope) || seen.contains(scope))
            throw ArgumentError(u"expectedScopes"_s,
                u"must contain unique canonical scope tokens"_s, scopes.join(u", "_s));
        seen.insert(scope);
    }
}

ServiceToken readToken(const Json& data, const QString& audience, const QStringList& scopes)
{
    // Gives none for a missing key as well as for a value that is not a string.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const auto it = data.find(key);
        if (it == data.end() || !it->is_string())
            return std::nullopt;
        return json::toQString(it->get_ref<const std::string&>());
    };
    const auto accessToken = text("access_token");
    const auto answeredAudience = text("audience");
    const auto scope = text("scope");
    const auto expiresIn = json::integerLiteral(data.value("expires_in", Json()));
    // An empty optional compares unequal to a value, so a missing audience or scope fails here
    // too. For the scopes im.read and im.write the answer must be "im.read im.write"; the reverse
    // order is refused.
    if (!accessToken || accessToken->isEmpty() || hasWhiteSpace(*accessToken)
        || answeredAudience != audience || !expiresIn || *expiresIn <= 0
        || scope != scopes.join(u' '))
        contract();
    return ServiceToken { *accessToken, audience, *expiresIn, scopes };
}

// The entries of params are written after the session, so params must not have a key
// "app_session": it would replace the session.
Json withSession(const QString& appSession, const Json& params)
{
    Json all = Json::object();
    all["app_session"] = json::fromQString(appSession);
    for (const auto& [key, value] : params.items())
        all[key] = value;
    return all;
}

} // namespace

VantorIdentityApi::VantorIdentityApi(
    QString appSession, QString identityApiUrl, std::shared_ptr<HttpClient> http)
{
    // The redacted form keeps the rejected address, and below the session, out of the error.
    if (!isIdentityApiUrl(identityApiUrl))
        throw ArgumentError::redacted(u"identityApiUrl"_s,
            u"must be an absolute http(s) api.do URL without user info/query/fragment"_s);
    if (appSession.isEmpty() || appSession != unicodeTrim(appSession))
        throw ArgumentError::redacted(u"appSession"_s, u"must be non-empty"_s);
    m_appSession = std::move(appSession);
    m_url = QUrl(identityApiUrl, QUrl::StrictMode);
    // A client passed in may be shared with other users; call() takes its own reference to it for
    // each request.
    m_http = http ? std::move(http) : std::make_shared<HttpClient>();
    m_requests = std::make_unique<RequestScope>();
}

// Defined here because the header only forward-declares RequestScope, and unique_ptr needs the
// complete type to delete it.
VantorIdentityApi::~VantorIdentityApi() = default;

// Nothing below touches the client after its first wait: a call may outlive it.
Task<Json> VantorIdentityApi::call(QString action, Json params, bool directoryContract)
{
    // The session and address are read into the request now, before the first wait.
    HttpRequest request
        = gatewayActionRequest(m_url, action, withSession(m_appSession, params), kTimeoutMs);
    // The local reference keeps the HTTP client alive if this object is destroyed during the send.
    const auto http = m_http;
    HttpResponse response;
    try {
        response
            = co_await sendBounded(http, std::move(request), kMaxAnswerBytes, m_requests.get());
    } catch (const FormatError&) {
        // A FormatError from the send counts as a malformed answer; whatever else it throws is
        // reported as Network.
        Log::w(u"identity"_s, u"call failed action="_s + action + u" kind=contract"_s);
        contract();
    } catch (...) {
        // Logs the exception's type name only, so its message does not reach the log.
        Log::w(u"identity"_s,
            u"call failed action="_s + action + u" kind=network error="_s
                + currentExceptionTypeName());
        throw IdentityApiException(Kind::Network);
    }
    try {
        co_return readEnvelope(response, directoryContract);
    } catch (const IdentityApiException& e) {
        // The status comes from the response because a failure found in the envelope carries none
        // of its own.
        Log::w(u"identity"_s,
            u"call failed action="_s + action + u" kind="_s + toString(e.kind()) + u" status="_s
                + QString::number(response.status));
        throw;
    }
}

Task<Me> VantorIdentityApi::me()
{
    const Json data = co_await call(u"obn-vantor-auth-me"_s, Json::object(), false);
    // The wait stays outside this try, so the kinds thrown by call() reach the caller unchanged
    // and only parsing failures become Contract.
    try {
        co_return Me::fromJsonStrict(data);
    } catch (...) {
        contract();
    }
}

Task<ServiceToken> VantorIdentityApi::tokenExchange(QString audience, QStringList expectedScopes)
{
    // Both arguments are taken by value, so they are still there after the wait for readToken() to
    // compare with the answer.
    checkTokenArguments(audience, expectedScopes);
    Json params = Json::object();
    params["audience"] = json::fromQString(audience);
    const Json data = co_await call(u"obn-vantor-auth-tokenExchange"_s, std::move(params), false);
    co_return readToken(data, audience, expectedScopes);
}

Task<QList<DirectoryPerson>> VantorIdentityApi::directorySearch(QString query)
{
    Json params = Json::object();
    // A query of blanks alone is sent as an empty string; it is not refused here.
    params["query"] = json::fromQString(unicodeTrim(query));
    const Json data = co_await call(u"obn-vantor-directory-search"_s, std::move(params), false);
    try {
        co_return DirectoryPerson::listFromSearchData(data);
    } catch (...) {
        contract();
    }
}

Task<DirectoryDepartmentPage> VantorIdentityApi::departmentSearch(
    DirectoryDepartmentSearchRequest request)
{
    const Json data
        = co_await call(u"obn-vantor-directory-departmentSearch"_s, request.toJson(), true);
    try {
        co_return DirectoryDepartmentPage::fromJson(data);
    } catch (...) {
        contract();
    }
}

Task<DirectorySelectionSnapshot> VantorIdentityApi::selectionResolve(
    DirectorySelectionRequest request)
{
    const int maxMembers = request.maxMembers;
    const Json data
        = co_await call(u"obn-vantor-directory-selectionResolve"_s, request.toJson(), true);
    try {
        co_return DirectorySelectionSnapshot::fromJson(data, maxMembers);
    } catch (...) {
        contract();
    }
}

Task<std::optional<DirectoryPerson>> VantorIdentityApi::directoryProfile(
    QString principal, std::optional<Me> me)
{
    // Built even when no request follows: it refuses a principal that is not canonical, which the
    // dereference on the next line depends on.
    auto request = DirectorySelectionRequest::make(1, {}, { principal });
    const qint64 staffId = *canonicalStaffId(principal);
    // Subject, principal type and staff id must all match before the signed-in identity may
    // answer; otherwise the directory is asked. The last field is then filled from the compass
    // capability.
    if (me && me->principal.sub == principal && me->principal.principalType == u"staff"_s
        && me->principal.staffId == staffId)
        co_return DirectoryPerson { staffId, me->principal.name, me->principal.depName,
            me->capabilities.compass };

    DirectorySelectionSnapshot snapshot;
    try {
        snapshot = co_await selectionResolve(std::move(request));
    } catch (const IdentityApiException& e) {
        // For a single person an empty selection means that the directory has nobody, which is a
        // result and not a failure.
        if (e.directoryCode() == DirectoryActionErrorCode::EmptySelection)
            co_return std::nullopt;
        throw;
    }
    if (snapshot.members.isEmpty())
        co_return std::nullopt;
    const auto& member = snapshot.members.front();
    // An entry for somebody else must not be returned under the requested principal.
    if (member.principal != principal)
        contract();
    co_return DirectoryPerson { member.staffId, member.name, member.depName, member.isTeamMember };
}

} // namespace pelican
