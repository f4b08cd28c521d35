/*
 * Talks to the Sable user centre. Each method posts a named action through sableAction(), which
 * checks transport, status and envelope and yields the data object. login() and
 * regenerateSession() pass that object to parseSableSession(); login() makes a second post for the
 * account sets when the session's properties list more than one. Answers that break the expected
 * shape end in sableBad().
 */
#include "auth/signin/sable_confc_api.h"

#include "auth/signin/confc_envelope.h"
#include "auth/signin/sable_confc_exception.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "log/log.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr auto kSableProduct = "zenithSable";
constexpr auto kSableSendCaptcha = "obn-confc-obnSmsCaptcha-sendCaptcha";


// Being [[noreturn]], it lets a function end in this call without a return value. The exception
// carries no code, unlike one for a bad status.
[[noreturn]] void sableBad() { throw SableConfcException(SableConfcFailureKind::BadResponse); }

// Derives the kind from fragments of the failure text, and the order decides when several match: a
// text with both "captcha" and "mobile" is Unauthorized, not InvalidInput. The Chinese fragments
// mean "verification code", "not logged in", "frequent" and "parameter". Text without a match
// counts as Unavailable.
SableConfcFailureKind sableKindOfProbe(const QString& probe)
{
    if (probe.contains(u"captcha"_s) || probe.contains(u"验证码"_s) || probe.contains(u"未登录"_s)
        || probe.contains(u"session_expired"_s))
        return SableConfcFailureKind::Unauthorized;
    if (probe.contains(u"频繁"_s) || probe.contains(u"rate"_s))
        return SableConfcFailureKind::RateLimited;
    if (probe.contains(u"参数"_s) || probe.contains(u"mobile"_s))
        return SableConfcFailureKind::InvalidInput;
    return SableConfcFailureKind::Unavailable;
}

Task<Json> sableAction(ConfcCall call, QString action, Json params)
{
    // `action` is not moved, because it is compared again after the wait.
    const auto answer = co_await confcPostOrNone(std::move(call), action, std::move(params));
    if (!answer)
        throw SableConfcException(SableConfcFailureKind::Unavailable);
    const ConfcHttpResponse& response = *answer;
    // Only 429 has a kind of its own; a 401, for example, becomes Unavailable with code 401. The
    // status is kept as the code either way.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw SableConfcException(response.statusCode == 429 ? SableConfcFailureKind::RateLimited
                                                             : SableConfcFailureKind::Unavailable,
            response.statusCode);
    const auto envelope = json::parseJsonText(response.body);
    if (!envelope || !envelope->is_object())
        sableBad();
    // The status was 2xx here, so the kind can come only from the envelope's own text.
    if (!confc_envelope::isSuccess(*envelope))
        throw SableConfcException(sableKindOfProbe(confc_envelope::probeText(*envelope)),
            confc_envelope::code(*envelope));
    const auto data = envelope->find("data");
    if (data != envelope->end() && data->is_object())
        co_return *data;
    // Sending the captcha is the one action that may succeed with missing or null data, and it
    // then yields an empty object. Data of another type, such as a list, fails for it too.
    if (action == QLatin1StringView(kSableSendCaptcha)
        && (data == envelope->end() || data->is_null()))
        co_return Json::object();
    sableBad();
}

// A missing key, a value that is not a string and blank text all give none, so callers need no
// separate blank check. Text comes back trimmed.
std::optional<QString> sableOptionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const QString text = unicodeTrim(json::stringText(*it));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

/// A JSON value that may arrive as JSON text of itself.
std::optional<Json> sableDecodedText(const Json& value)
{
    if (!value.is_string() || isUnicodeBlank(json::stringText(value)))
        return std::nullopt;
    return json::parseJsonText(json::stringText(value));
}

// Counts a list that arrives either directly or as JSON text: both [1,2] and the string "[1,2]"
// give 2. Anything else counts as 0 and is no failure, since the length only decides whether to
// ask for account sets.
qsizetype sableListLength(const Json& extProps, const char* key)
{
    const auto it = extProps.find(key);
    if (it == extProps.end())
        return 0;
    if (it->is_array())
        return qsizetype(it->size());
    const auto decoded = sableDecodedText(*it);
    return decoded && decoded->is_array() ? qsizetype(decoded->size()) : 0;
}

// Keeps the decoded extProps beside the session because login() still reads list lengths from
// them.
struct ParsedSableSession {
    SableBusinessSession session;
    Json extProps;
};

// Builds the session from an answer's data object. Required fields that are missing or malformed
// raise BadResponse; only the display name and the tenant number may be absent.
ParsedSableSession parseSableSession(const Json& data)
{
    const auto sessionId = sableOptionalText(data, "sessionId");
    if (!sessionId)
        sableBad();
    QString userId;
    const auto userIt = data.find("userId");
    if (userIt == data.end())
        sableBad();
    // A numeric id is turned into its digits, so 42 becomes "42"; otherwise text that is not blank
    // is taken, trimmed.
    if (const auto number = confc_envelope::positiveWhole(*userIt, false))
        userId = QString::number(*number);
    else if (const auto text = sableOptionalText(data, "userId"))
        userId = *text;
    else
        sableBad();
    // A missing or null name gets the default name. A name that is present but blank or not a
    // string becomes empty here and fails the check below.
    const bool named = data.contains("userName") && !data["userName"].is_null();
    const QString displayName
        = named ? sableOptionalText(data, "userName").value_or(QString()) : u"黑貂用户"_s;
    if (displayName.isEmpty())
        sableBad();

    // extProps may be an object or a string holding the JSON text of one; both forms end up as the
    // same object.
    Json extProps;
    const auto extIt = data.find("extProps");
    if (extIt != data.end() && extIt->is_object())
        extProps = *extIt;
    else if (const auto decoded = extIt != data.end() ? sableDecodedText(*extIt) : std::nullopt;
             decoded && decoded->is_object())
        extProps = *decoded;
    else
        sableBad();

    const auto unitIt = extProps.find("bizUnitId");
    const auto bizUnitId
        = unitIt != extProps.end() ? confc_envelope::positiveWhole(*unitIt, true) : std::nullopt;
    if (!bizUnitId)
        sableBad();
    // Missing or null leaves the number empty, while a present value that is blank or not a string
    // is a bad answer.
    std::optional<QString> bizTenantSn;
    if (extProps.contains("bizTenantSn") && !extProps["bizTenantSn"].is_null()) {
        bizTenantSn = sableOptionalText(extProps, "bizTenantSn");
        if (!bizTenantSn)
            sableBad();
    }
    const auto urlsIt = extProps.find("sableUrls");
    if (urlsIt == extProps.end() || !urlsIt->is_array())
        sableBad();
    QStringList kept;
    for (const Json& entry : *urlsIt) {
        if (!entry.is_string())
            sableBad();
        const QString text = json::stringText(entry);
        // The length is measured on the trimmed text but the untrimmed text is kept: 15 characters
        // are dropped, 16 stay. A short entry is merely skipped, whereas an entry that is not a
        // string fails the whole answer.
        if (unicodeTrim(text).size() > 15)
            kept.append(text);
    }
    if (kept.isEmpty())
        sableBad();
    // Defaults to the first kept address and moves to the first one with https, in any letter
    // case. For entries starting http:, HTTPS: and https: the second is selected.
    QString selected = kept.first();
    for (const QString& url : kept) {
        if (unicodeTrim(url).startsWith(u"https:"_s, Qt::CaseInsensitive)) {
            selected = url;
            break;
        }
    }
    // FormatError and ArgumentError raised while the session is made become BadResponse, so
    // callers that handle only SableConfcException still catch them.
    try {
        return { SableBusinessSession::make(
                     *sessionId, userId, displayName, *bizUnitId, bizTenantSn, kept, selected),
            extProps };
    } catch (const FormatError&) {
        sableBad();
    } catch (const ArgumentError&) {
        sableBad();
    }
}

// Reads the account sets in the order of the rows. One malformed row fails the whole answer, while
// an empty list is returned as such and left to login() to judge.
QList<SableAccessibleTenant> parseSableTenants(const Json& data)
{
    const auto rows = data.find("rows");
    if (rows == data.end() || !rows->is_array())
        sableBad();
    QList<SableAccessibleTenant> tenants;
    for (const Json& row : *rows) {
        if (!row.is_object())
            sableBad();
        const auto unitIt = row.find("bizUnitId");
        const auto bizUnitId
            = unitIt != row.end() ? confc_envelope::positiveWhole(*unitIt, true) : std::nullopt;
        if (!bizUnitId)
            sableBad();
        const bool seen = std::any_of(tenants.cbegin(), tenants.cend(),
            [&](const SableAccessibleTenant& t) { return t.bizUnitId == *bizUnitId; });
        // The first row of an id wins: ids 5, 7, 5 give two account sets, with the label and row
        // of the first 5.
        if (seen)
            continue;
        // The keys are tried in order and blank names passed over; a row with id 7 and no usable
        // name is labelled "账套 7" (account set 7).
        QString label = u"账套 "_s + QString::number(*bizUnitId);
        for (const char* key : { "bizUnitName", "tenantName", "companyName", "erpName", "name" }) {
            if (const auto text = sableOptionalText(row, key)) {
                label = *text;
                break;
            }
        }
        // The row is handed over whole because regenerateSession() sends the tenant's raw JSON
        // back to the user centre.
        tenants.append(SableAccessibleTenant::make(*bizUnitId, label, row));
    }
    return tenants;
}

} // namespace

// StrictMode leaves the URL invalid when the text is malformed, where Qt's tolerant mode would try
// to correct it.
SableConfcApi::SableConfcApi(QString baseUrl, std::shared_ptr<HttpClient> http)
    : m_url(baseUrl + u"api.do"_s, QUrl::StrictMode)
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_requests(std::make_unique<RequestScope>())
{
}

SableConfcApi::~SableConfcApi() = default;

Task<> SableConfcApi::sendCaptcha(QString mobile)
{
    Json params = Json::object();
    params["mobile"] = json::fromQString(mobile);
    params["productCode"] = kSableProduct;
    // Named: GCC 12 mishandles a braced temporary inside a co_await expression.
    const ConfcCall call { m_http, m_url, m_requests.get() };
    // The resulting object is dropped; a failure shows only as an exception.
    co_await sableAction(call, QString::fromLatin1(kSableSendCaptcha), std::move(params));
}

// Nothing below touches the client after its first wait: a call may outlive it.
Task<SableLoginExchange> SableConfcApi::login(QString mobile, QString captcha)
{
    // One ConfcCall serves both posts: sableAction() takes it by value, so the second post still
    // finds it complete.
    const ConfcCall call { m_http, m_url, m_requests.get() };
    Json params = Json::object();
    params["saasId"] = 15;
    params["code"] = json::fromQString(mobile);
    params["captcha"] = json::fromQString(captcha);
    params["productCode"] = kSableProduct;
    const Json data = co_await sableAction(
        call, u"obn-confc-obnUserAuthc-userCaptchaLogin"_s, std::move(params));
    ParsedSableSession parsed = parseSableSession(data);
    // Either list alone must hold more than one entry; the lengths are not added, so one entry in
    // each does not count as several. In that case no second request is made and the list of
    // account sets stays empty.
    const bool several = sableListLength(parsed.extProps, "allErpItems") > 1
        || sableListLength(parsed.extProps, "demoItemsStr") > 1;
    if (!several)
        co_return SableLoginExchange { std::move(parsed.session), {} };
    Json tenantParams = Json::object();
    tenantParams["sessionId"] = json::fromQString(parsed.session.sessionId);
    tenantParams["appBits"] = 1;
    const Json page = co_await sableAction(
        call, u"obn-confc-obnUserTenant-findAccessibleTenants"_s, std::move(tenantParams));
    auto tenants = parseSableTenants(page);
    // The session announced several account sets, so an empty list contradicts it and is not
    // passed on as "nothing to choose".
    if (tenants.isEmpty())
        sableBad();
    co_return SableLoginExchange { std::move(parsed.session), std::move(tenants) };
}

Task<SableBusinessSession> SableConfcApi::regenerateSession(
    SableBusinessSession session, SableAccessibleTenant tenant)
{
    Json params = Json::object();
    params["sessionId"] = json::fromQString(session.sessionId);
    params["bizUnitId"] = tenant.bizUnitId;
    // extProps goes out as a string that contains the row's compact JSON, not as a nested object.
    const QByteArray raw = json::writeCompact(tenant.raw);
    params["extProps"] = std::string(raw.constData(), size_t(raw.size()));
    const ConfcCall call { m_http, m_url, m_requests.get() };
    const Json data
        = co_await sableAction(call, u"obn-confc-obnAuthc-regenSession"_s, std::move(params));
    ParsedSableSession parsed = parseSableSession(data);
    // The id comes from the answer's own extProps, so a session for set 9 is not handed out when
    // set 7 was chosen.
    if (parsed.session.bizUnitId != tenant.bizUnitId)
        sableBad();
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    co_return std::move(parsed.session);
}

} // namespace pelican
