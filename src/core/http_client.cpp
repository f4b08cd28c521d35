/*
 * Builds HTTP requests and their bodies, reads headers and sends requests through an engine. The
 * setters change the request in place and return it, so calls chain; those that fill the body set
 * the matching Content-Type as well. The sending methods differ only in the callbacks they pass to
 * one private coroutine, which obtains the engine on first use and keeps it for later exchanges.
 * Header lookups of requests and responses share the same case-insensitive helpers.
 */
#include "core/http_client.h"

#include "core/json_object.h"
#include "core/network_module.h"

#include <QRandomGenerator>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

bool sameName(const QByteArray& a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first match in list order wins. A missing header and one with an empty value both give an
// empty array; `containsHeader` tells them apart.
QByteArray firstHeader(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool containsHeader(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

// Other 3xx codes, such as 304, are not redirects here and count as final answers.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QString httpErrorKindName(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::Timeout:
        return u"timeout"_s;
    case HttpErrorKind::Connect:
        return u"connect"_s;
    case HttpErrorKind::Lost:
        return u"lost"_s;
    case HttpErrorKind::Tls:
        return u"tls"_s;
    case HttpErrorKind::Aborted:
        return u"aborted"_s;
    case HttpErrorKind::Redirect:
        return u"redirect"_s;
    case HttpErrorKind::Protocol:
        return u"protocol"_s;
    case HttpErrorKind::Other:
        break;
    }
    // Reached for `Other` and for a value outside the enum. Without a `default` above, the
    // compiler can warn when a new kind has no name.
    return u"other"_s;
}

HttpException::HttpException(HttpErrorKind kind, QString message)
    : DomainException(std::move(message))
    , m_kind(kind)
{
}

HttpBodyTooLargeException::HttpBodyTooLargeException(QString message)
    : HttpException(HttpErrorKind::Protocol, std::move(message))
{
}

QString HttpException::toString() const
{
    return u"HttpException("_s + httpErrorKindName(m_kind) + u"): "_s + message();
}

bool isAbortedHttp(const std::exception& error)
{
    // The pointer form of the cast gives null for an unrelated exception instead of throwing, and
    // also accepts classes derived from `HttpException`.
    const auto* http = dynamic_cast<const HttpException*>(&error);
    return http && http->kind() == HttpErrorKind::Aborted;
}

HttpRequest::HttpRequest(QByteArray method, QUrl url)
    : method(std::move(method))
    , url(std::move(url))
{
}

HttpRequest& HttpRequest::setHeader(QByteArray name, QByteArray value)
{
    // Must run before `name` is moved from. All lines of that name go, and the new one lands at
    // the end of the list, so replacing a header can change its position.
    removeHeader(name);
    headers.append({ std::move(name), std::move(value) });
    return *this;
}

HttpRequest& HttpRequest::addHeader(QByteArray name, QByteArray value)
{
    headers.append({ std::move(name), std::move(value) });
    return *this;
}

QByteArray HttpRequest::header(QByteArrayView name) const { return firstHeader(headers, name); }

bool HttpRequest::hasHeader(QByteArrayView name) const { return containsHeader(headers, name); }

HttpRequest& HttpRequest::removeHeader(QByteArrayView name)
{
    headers.removeIf([name](const auto& header) { return sameName(header.first, name); });
    return *this;
}

HttpRequest& HttpRequest::setBearer(QByteArrayView token)
{
    return setHeader(QByteArrayLiteral("Authorization"), "Bearer " + token.toByteArray());
}

HttpRequest& HttpRequest::setJsonBody(const Json& json, QByteArray contentType)
{
    try {
        // The strict handler throws on invalid UTF-8 instead of substituting characters. As the
        // dump runs before the assignment, a failure leaves both the old body and the old
        // Content-Type in place.
        body = QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::strict));
    } catch (const Json::type_error&) {
        throw ArgumentError(u"body"_s, u"a JSON string is not valid UTF-8"_s);
    }
    return setHeader(QByteArrayLiteral("Content-Type"), std::move(contentType));
}

HttpRequest& HttpRequest::setFormBody(
    const QList<QPair<QString, QString>>& fields, QByteArray contentType)
{
    body = formEncode(fields);
    return setHeader(QByteArrayLiteral("Content-Type"), std::move(contentType));
}

HttpRequest& HttpRequest::setMultipartBody(const QList<HttpFormPart>& parts)
{
    QByteArray boundary;
    bool clash = true;
    // Draws again while the data of a part contains the boundary, since the receiver would end
    // that part there. The 23 fixed characters and at most 32 hex digits give 55, within the 70
    // that multipart allows.
    while (clash) {
        boundary = "----PelicanFormBoundary"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        clash = false;
        for (const auto& part : parts)
            clash = clash || part.data.contains(boundary);
    }
    body = multipartBody(parts, boundary);
    return setHeader(
        QByteArrayLiteral("Content-Type"), "multipart/form-data; boundary=" + boundary);
}

HttpRequest& HttpRequest::setRange(qint64 start, std::optional<qint64> end)
{
    if (start < 0)
        throw ArgumentError(u"start"_s, u"must not be negative"_s, QString::number(start));
    // An end equal to the start is valid and asks for one byte, as both ends are inclusive: 0 to
    // 99 is 100 bytes.
    if (end && *end < start)
        throw ArgumentError(u"end"_s, u"must not be before start"_s, QString::number(*end));
    range = HttpByteRange { start, end };
    return *this;
}

QByteArray formEncode(const QString& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Worst case: every byte becomes three, so the loop never has to reallocate.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // `char` may be signed; as unsigned, bytes from 0x80 up give valid indexes into `kHex`.
        // "é" is C3 A9 in UTF-8 and comes out as "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
            || b == '-' || b == '.' || b == '_' || b == '~';
        if (keep) {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

QByteArray formEncode(const QList<QPair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [key, value] : fields) {
        // Empty only before the first field: even a field with empty key and value has written
        // "=".
        if (!out.isEmpty())
            out += '&';
        out += formEncode(key) + '=' + formEncode(value);
    }
    return out;
}

QByteArray multipartBody(const QList<HttpFormPart>& parts, const QByteArray& boundary)
{
    // Quotes and line breaks in names would end the header value early.
    const auto quoted = [](QByteArray text) {
        text.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        return '"' + text + '"';
    };
    QByteArray out;
    for (const auto& part : parts) {
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=" + quoted(part.name);
        // Null, not empty, marks a plain field: a file name that is empty but not null still makes
        // a file part, sent with `filename=""`.
        const bool isFile = !part.fileName.isNull();
        if (isFile)
            out += "; filename=" + quoted(part.fileName.toUtf8());
        out += "\r\n";
        QByteArray type = part.contentType;
        if (type.isEmpty() && isFile)
            type = QByteArrayLiteral("application/octet-stream");
        if (!type.isEmpty())
            out += "Content-Type: " + type + "\r\n";
        // The blank line ends the part's headers. The data follows unencoded, and the line break
        // after it belongs to the next delimiter, not to the data.
        out += "\r\n";
        out += part.data;
        out += "\r\n";
    }
    // The two trailing dashes mark the last delimiter. With no parts, this line is the whole body.
    out += "--" + boundary + "--\r\n";
    return out;
}

QByteArray HttpResponse::header(QByteArrayView name) const { return firstHeader(headers, name); }

bool HttpResponse::hasHeader(QByteArrayView name) const { return containsHeader(headers, name); }

bool isFollowedRedirect(bool followRedirects, const HttpResponse& head)
{
    // A redirect status without a Location header has nowhere to go, so it is a final answer.
    return followRedirects && isRedirectStatus(head.status) && head.hasHeader("Location");
}

HttpClient::HttpClient(QNetworkAccessManager* manager)
    : m_shared(manager)
{
}

// Defined here, not in the header, because `unique_ptr` needs the complete `HttpEngine` to delete
// it and the header only declares that class.
HttpClient::~HttpClient() = default;

Task<HttpResponse> HttpClient::send(HttpRequest request, RequestScope* scope)
{
    // Empty callbacks mean the body is collected in the response. The `QPointer` turns null if the
    // scope is destroyed first, so no dangling pointer is carried along.
    return run(std::move(request), {}, {}, QPointer<RequestScope>(scope));
}

Task<HttpResponse> HttpClient::stream(
    HttpRequest request, std::function<void(QByteArray)> onChunk, RequestScope* scope)
{
    // This method is no coroutine itself, so a missing callback throws at the call, not when the
    // task is awaited.
    if (!onChunk)
        throw ArgumentError(u"onChunk"_s, u"must be set"_s);
    return run(std::move(request), {}, std::move(onChunk), QPointer<RequestScope>(scope));
}

Task<HttpResponse> HttpClient::streamWithHead(HttpRequest request,
    std::function<void(const HttpResponse&)> onHead, std::function<void(QByteArray)> onChunk,
    RequestScope* scope)
{
    if (!onHead || !onChunk)
        throw ArgumentError(u"onHead"_s, u"must be set with onChunk"_s);
    return run(std::move(request), std::move(onHead), std::move(onChunk),
        QPointer<RequestScope>(scope));
}

// A coroutine: its parameters are taken by value so that they live in its frame, not in the
// caller's. Failures in here reach the caller through the task.
Task<HttpResponse> HttpClient::run(HttpRequest request,
    std::function<void(const HttpResponse&)> onHead, std::function<void(QByteArray)> onChunk,
    QPointer<RequestScope> scope)
{
    // Made at the first exchange: a client made at start loads no network library.
    if (!m_engine) {
        QString failure;
        // On failure `m_engine` stays null, so the next exchange tries again.
        const NetworkImplementation* network = networkImplementation(&failure);
        if (!network)
            throw HttpException(HttpErrorKind::Other, u"network unavailable: "_s + failure);
        m_engine = network->makeHttpEngine(m_shared);
    }
    auto exchange = m_engine->run(
        std::move(request), std::move(onHead), std::move(onChunk), std::move(scope));
    // Uses no member after the wait, so resuming here does not depend on the client still
    // existing.
    co_return co_await std::move(exchange);
}

} // namespace pelican
