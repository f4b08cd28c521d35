/*
 * Loads pages, runs actions and searches the directory of the workbench server over one shared
 * path: the public calls build a URL, request() handles the 401 retry, error statuses and JSON
 * decoding, and send() gets a token and does a single HTTP exchange. Page loading adds a template
 * cache on top, in which fetch() fills in a missing root by hash from memory or the store, and
 * loadPage() asks again in full when that fails. Coroutines can outlive the client, so each takes
 * a life token and checks it after an await before touching members again.
 */
#include "net/workbench/sdui_client.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_write.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "core/utf8.h"
#include "log/log.h"
#include "net/workbench/sdui_request_exception.h"
#include "net/workbench/sdui_template_store.h"
#include "protocol/workbench/sdui_values.h"

#include <QStringList>

#include <cctype>
#include <utility>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"sdui"_s;

using QueryPairs = QList<QPair<QString, QString>>;

// A query component: "+" is a blank, "%XX" a byte; none for a broken escape or bytes that are
// not UTF-8.
std::optional<QString> decodeQueryComponent(QStringView text)
{
    // "+" is replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
    // becomes "a b+c". The other order would turn both into blanks.
    QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '+') {
            bytes[i] = ' ';
        } else if (bytes[i] == '%') {
            // Both digits must lie inside the text, so "%4" at the end and "%zz" are refused. The
            // casts are needed because isxdigit is undefined for negative char values.
            const bool escape = i + 2 < bytes.size()
                && std::isxdigit(static_cast<unsigned char>(bytes[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(bytes[i + 2]));
            if (!escape)
                return std::nullopt;
        }
    }
    return decodeUtf8Strict(QByteArray::fromPercentEncoding(bytes));
}

// "a=1&b=2&a=3" -> a=3, b=2 (a later pair wins, in the place of the first); nothing at all
// when any part cannot be decoded.
QueryPairs parseFormQuery(QStringView query)
{
    QueryPairs pairs;
    for (const QStringView element : query.split(u'&')) {
        if (element.isEmpty())
            continue;
        // Parts without a name are skipped and a name without "=" gets an empty value: "a=1&&=x&b"
        // gives a=1 and an empty b.
        const qsizetype eq = element.indexOf(u'=');
        if (eq == 0)
            continue;
        const auto name = decodeQueryComponent(eq < 0 ? element : element.left(eq));
        const auto value = eq < 0 ? std::optional(QString()) : decodeQueryComponent(element.mid(eq + 1));
        if (!name || !value)
            return {};
        bool replaced = false;
        for (auto& pair : pairs) {
            if (pair.first == *name) {
                pair.second = *value;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            pairs.append({ *name, *value });
    }
    return pairs;
}

// Replaces in place, so a page id that brings its own "template=1" ends up with "template=0" and
// not with both.
void setParameter(QueryPairs& pairs, const QString& name, const QString& value)
{
    for (auto& pair : pairs) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    pairs.append({ name, value });
}

// Each segment is encoded on its own, so a "/" inside one becomes "%2F" and does not split it. An
// empty list gives an empty path.
QByteArray encodedSegments(const QStringList& segments)
{
    QByteArray path;
    for (const QString& segment : segments)
        path += '/' + QUrl::toPercentEncoding(segment);
    return path;
}

// Plain range checks keep letters outside ASCII out. "a1" passes; "1a" fails for its first
// character and "a" for its length.
bool isWellFormedAppKey(const QString& key)
{
    if (key.size() < 2 || key.size() > 64)
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        const bool lower = c >= u'a' && c <= u'z';
        const bool ok = lower || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'_'));
        if (!ok)
            return false;
    }
    return true;
}

// The failure of an answer of status 400 or above, with the server's error envelope
// {"error": {"code": …, "message": …}} when the body holds one.
SduiRequestException httpFailure(int status, const QByteArray& body)
{
    // These defaults stand unless the envelope has a non-empty replacement, and each is replaced
    // by itself: a 503 that brings only the message "busy" keeps the code "http_503".
    QString code = u"http_"_s + QString::number(status);
    QString message = u"请求失败（"_s + QString::number(status) + u"）"_s;
    if (const auto decoded = sduiDecodeJson(body)) {
        const Json& error = sduiMember(*decoded, "error");
        if (error.is_object()) {
            if (const auto c = sduiStringField(error, "code"); c && !c->isEmpty())
                code = *c;
            if (const auto m = sduiStringField(error, "message"); m && !m->isEmpty())
                message = *m;
        }
    }
    return SduiRequestException(status, code, message);
}

} // namespace

// The HTTP client may be shared with others, but the request scope belongs to this client alone,
// so disposing it aborts only the requests started here.
SduiClient::SduiClient(QString baseUrl, TokenProvider tokenProvider,
    std::shared_ptr<SduiTemplateStore> templateStore, HomeActivities homeActivities,
    std::shared_ptr<HttpClient> http)
    : m_baseUrl(std::move(baseUrl))
    , m_tokenProvider(std::move(tokenProvider))
    , m_templateStore(std::move(templateStore))
    , m_homeActivities(std::move(homeActivities))
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_requests(std::make_unique<RequestScope>())
{
}

SduiClient::~SduiClient()
{
    // The life ends before the abort, so a coroutine resumed by the abort already finds it over
    // and leaves the members alone.
    m_life.kill();
    m_requests->dispose();
}

QUrl SduiClient::pageUri(const QString& pageId, bool templateKnown) const
{
    // The page id's query is split off first, so it plays no part in choosing the route or the
    // path segments. "crm/list?x=1" with a known template gives
    // ".../api/wb/page/crm/list?x=1&template=0".
    const qsizetype mark = pageId.indexOf(u'?');
    const QString pagePath = mark < 0 ? pageId : pageId.left(mark);
    const QString queryText = mark < 0 ? QString() : pageId.mid(mark + 1);
    QueryPairs query = queryText.isEmpty() ? QueryPairs() : parseFormQuery(queryText);
    if (templateKnown)
        setParameter(query, u"template"_s, u"0"_s);

    const QUrl base(m_baseUrl);
    QStringList segments;
    // The base path is decoded here because encodedSegments() encodes again; without this, "%20"
    // in the base would go out as "%2520".
    for (const QString& segment : base.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    segments << u"api"_s << u"wb"_s;
    if (pagePath == u"wb.home"_s) {
        segments << u"apps"_s;
    } else {
        segments << u"page"_s;
        // Dot segments name no page; kept, they would lead the request out of the page space.
        for (const QString& segment : pagePath.split(u'/', Qt::SkipEmptyParts)) {
            if (segment != u"."_s && segment != u".."_s)
                segments << segment;
        }
    }
    QByteArray text = base.scheme().toUtf8() + "://" + base.authority(QUrl::FullyEncoded).toUtf8()
        + encodedSegments(segments);
    if (!query.isEmpty())
        text += '?' + formEncode(query);
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// The path is joined as it stands, so callers must escape whatever is not fit for a URL, as
// searchDirectory() does with the kind.
QUrl SduiClient::apiUri(const QString& path) const
{
    return QUrl(m_baseUrl + (path.startsWith(u'/') ? path : u'/' + path));
}

Task<SduiPagePayload> SduiClient::loadPage(QString pageId, bool reuseTemplate)
{
    const auto life = m_life.token();
    // The hash map lives in memory only, so the first load of a page id after a start asks for the
    // template even when the store holds it.
    const bool templateKnown = reuseTemplate && m_templateHashByPage.contains(pageId);
    SduiPagePayload payload = co_await fetch(pageId, templateKnown);
    if (!life)
        throw SduiRequestException::network();
    // A root may have come with the answer or from the cache. Without one the page is fetched
    // again with the template asked for, and that second answer is returned even if it has no root
    // either.
    if (payload.root)
        co_return payload;
    co_return co_await fetch(pageId, false);
}

Task<SduiPagePayload> SduiClient::fetch(QString pageId, bool templateKnown)
{
    const auto life = m_life.token();
    const Json answer = co_await request("GET", pageUri(pageId, templateKnown), std::nullopt);
    if (!life)
        throw SduiRequestException::network();
    const Json& doc = sduiAsMap(answer);
    SduiPagePayload payload = SduiPagePayload::parse(doc);
    // A template that came with the page is kept for later polls, in memory and on disk.
    const Json& tpl = sduiAsMap(sduiMember(doc, "template"));
    // Memory keeps the parsed tree and the store the raw JSON, so both a hash to file it under and
    // a root that parsed are required.
    if (payload.templateHash && payload.root && tpl.contains("root")) {
        m_templates.insert(*payload.templateHash, payload.root);
        if (m_templateStore) {
            try {
                m_templateStore->write(*payload.templateHash, tpl.at("root"));
            } catch (...) {
                // The cache is an optimisation; a page never fails for it.
            }
        }
    }
    if (!payload.root && payload.templateHash) {
        const QString& known = *payload.templateHash;
        // Memory is asked before the store, and a tree found in the store is put into memory so
        // that later polls need no file. A store entry that cannot be read or parsed counts as a
        // miss, which leads loadPage() to its full fetch.
        SduiNodePtr root = m_templates.value(known);
        if (!root && m_templateStore) {
            try {
                if (const auto stored = m_templateStore->read(known))
                    root = SduiNode::parse(*stored);
            } catch (...) {
                root = nullptr;
            }
            if (root)
                m_templates.insert(known, root);
        }
        if (root)
            payload = payload.withRoot(std::move(root));
    }
    // Remembered only once a root is at hand, so "template=0" is sent just for page ids whose tree
    // has been resolved before.
    if (payload.root && payload.templateHash)
        m_templateHashByPage.insert(pageId, *payload.templateHash);
    co_return payload;
}

Task<Json> SduiClient::invoke(QString method, QString path, Json body)
{
    // Upper-cased before the comparison, so "get" is also sent without a body.
    const QByteArray verb = method.toUpper().toUtf8();
    std::optional<QByteArray> bytes;
    if (verb != "GET" && verb != "HEAD")
        bytes = json::writeCompact(sduiAsMap(body));
    const Json answer = co_await request(verb, apiUri(path), std::move(bytes));
    co_return sduiAsMap(answer);
}

Task<> SduiClient::recordAppVisit(QString appKey)
{
    // The key goes into the path unescaped, which is sound only because this check limits it to
    // a-z, 0-9 and "_".
    if (!isWellFormedAppKey(appKey))
        co_return;
    co_await invoke(u"POST"_s, u"/api/wb/apps/"_s + appKey + u"/visit"_s, Json::object());
}

Task<std::vector<SduiDirectoryEntry>> SduiClient::searchDirectory(QString kind, QString query)
{
    // The kind names one path segment, whatever characters it holds.
    QUrl url = apiUri(u"/api/wf/directory/"_s + QString::fromLatin1(QUrl::toPercentEncoding(kind)));
    url.setQuery(QString::fromLatin1("q=" + formEncode(query)), QUrl::StrictMode);
    const Json answer = co_await request("GET", std::move(url), std::nullopt);
    // The hits may be the answer itself, its "items", or else its "data". The pointer refers into
    // `answer`, which must stay alive until the loop is done.
    const Json* hits = &answer;
    if (answer.is_object()) {
        hits = answer.contains("items") ? &answer.at("items") : &sduiMember(answer, "data");
    }
    std::vector<SduiDirectoryEntry> entries;
    for (const Json& hit : sduiAsList(*hits)) {
        // Hits that do not make an entry are dropped, so the result can be shorter than the
        // server's list.
        if (auto entry = SduiDirectoryEntry::fromJson(hit))
            entries.push_back(std::move(*entry));
    }
    co_return entries;
}

Task<Json> SduiClient::request(QByteArray method, QUrl url, std::optional<QByteArray> body)
{
    const auto life = m_life.token();
    // Method, URL and body are passed as copies, since the same values are needed again if the
    // token is refused.
    HttpResponse response = co_await send(method, url, body, false);
    if (!life)
        throw SduiRequestException::network();
    if (response.status == 401) {
        // Sent once more with a fresh token and no further: a second 401 falls through to the
        // status check below and is thrown as an ordinary HTTP failure.
        response = co_await send(method, url, body, true);
        if (!life)
            throw SduiRequestException::network();
    }
    if (response.status >= 400) {
        const SduiRequestException failure = httpFailure(response.status, response.body);
        Log::w(kTag,
            u"http error status="_s + QString::number(response.status) + u" code="_s
                + failure.code());
        throw failure;
    }
    // The body was checked to be UTF-8 when it arrived.
    if (isUnicodeBlank(QString::fromUtf8(response.body)))
        co_return Json::object();
    auto decoded = sduiDecodeJson(response.body);
    if (!decoded)
        throw SduiRequestException::badResponse(response.status);
    co_return std::move(*decoded);
}

Task<HttpResponse> SduiClient::send(
    QByteArray method, QUrl url, std::optional<QByteArray> body, bool forceRefresh)
{
    const auto life = m_life.token();
    // A copy, so the provider outlives this client if it goes away while asked.
    const TokenProvider provider = m_tokenProvider;
    QString token;
    try {
        if (!provider)
            throw StateError(u"no token provider"_s);
        token = co_await provider(forceRefresh);
    } catch (...) {
        Log::w(kTag, u"token exchange failed kind="_s + currentExceptionTypeName());
        throw SduiRequestException::noToken();
    }
    // Checked outside the try block, because thrown inside it this would be caught and reported as
    // a missing token.
    if (!life)
        throw SduiRequestException::network();

    HttpRequest request(method, url);
    request.setBearer(token.toUtf8());
    request.setHeader("Accept", "application/json");
    if (body) {
        request.body = *body;
        request.setHeader("Content-Type", "application/json");
    }
    request.socketConnectTimeoutMs = kConnectTimeoutMs;
    // The head's wait starts once the request is written, not at the connect; the outer bound
    // only backs it up should the transport never say the request went out.
    request.connectTimeoutMs = kConnectTimeoutMs + kHeadTimeoutMs;
    request.sentHeadTimeoutMs = kHeadTimeoutMs;
    // Once the head is in, the body takes as long as it takes.
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.followRedirects = false;

    auto received = std::make_shared<QByteArray>();
    HttpResponse response;
    try {
        auto exchange = m_http->stream(
            std::move(request),
            [received](QByteArray chunk) {
                // Tested before appending, so 16 MiB exactly is accepted. The RangeError does not
                // reach callers as such, since the handler below reports a network failure.
                if (received->size() + chunk.size() > kMaxBodyBytes)
                    throw RangeError(u"response body too large"_s);
                received->append(chunk);
            },
            m_requests.get());
        response = co_await std::move(exchange);
        // Only a success takes its body from the chunks; otherwise the body already in the
        // response stays, and httpFailure() reads its envelope from that. The UTF-8 check covers
        // both, so an error answer with broken text becomes a network failure and loses its
        // status.
        if (response.isSuccess())
            response.body = std::move(*received);
        if (!isValidUtf8(response.body))
            throw FormatError(u"response body is not UTF-8"_s);
    } catch (...) {
        Log::w(kTag,
            u"request failed method="_s + QString::fromLatin1(method) + u" kind="_s
                + currentExceptionTypeName());
        throw SduiRequestException::network();
    }
    if (!life)
        throw SduiRequestException::network();
    co_return response;
}

} // namespace pelican
