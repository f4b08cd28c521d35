/*
 * Fetches artifact content over HTTP, handing the parsed head and then the body chunks to the
 * caller's handlers. Each `get` owns its client and request scope and lists that scope in
 * `m_live`, through which `close` can abort it; the cancellation signal aborts the same scope.
 * HTTP exceptions are translated into `ArtifactContentException`, while others pass through
 * unchanged. The object may be destroyed while a `get` waits, so the life token guards the final
 * access to `m_live`.
 */
#include "state/artifact/io_artifact_content_transport.h"

#include "core/http_client.h"
#include "core/request_scope.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Accepts digits only, so a sign or a space gives none. Eighteen digits always fit a qint64, whose
// maximum has nineteen, so the loop cannot overflow.
std::optional<qint64> decimal(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "bytes <first>-<last>/<total or *>".
void readContentRange(QByteArrayView header, ArtifactContentResponse& out)
{
    if (!header.startsWith("bytes "))
        return;
    const QByteArrayView rest = header.sliced(6);
    const qsizetype dash = rest.indexOf('-');
    const qsizetype slash = rest.indexOf('/');
    if (dash < 0 || slash < dash)
        return;
    const auto first = decimal(rest.first(dash));
    const auto last = decimal(rest.sliced(dash + 1, slash - dash - 1));
    const QByteArrayView totalText = rest.sliced(slash + 1);
    const auto total = totalText == "*" ? std::nullopt : decimal(totalText);
    if (!first || !last || (totalText != "*" && !total))
        return;
    // Both values are set together after the whole header has passed. The last offset is checked
    // for its form only, and a total of "*" stays empty beside a valid start.
    out.rangeStart = first;
    out.rangeTotal = total;
}

} // namespace

ArtifactContentException::ArtifactContentException(ArtifactTransportErrorKind kind, bool retriable)
    : DomainException(u"ArtifactContentException("_s + pelican::toString(kind) + u')')
    , m_kind(kind)
    , m_retriable(retriable)
{
}

ArtifactContentResponse ArtifactContentResponse::fromHead(const HttpResponse& head)
{
    ArtifactContentResponse out;
    out.statusCode = head.status;
    // A length that is not plain decimal counts as not stated.
    if (head.hasHeader("Content-Length"))
        out.contentLength = decimal(head.header("Content-Length").trimmed());
    if (head.hasHeader("Content-Range"))
        readContentRange(head.header("Content-Range").trimmed(), out);
    return out;
}

IoArtifactContentTransport::IoArtifactContentTransport() = default;

IoArtifactContentTransport::~IoArtifactContentTransport() { close(); }

void IoArtifactContentTransport::close()
{
    m_closed = true;
    // A copy, because an aborted `get` erases its scope from `m_live`, which would invalidate the
    // iterator if it happened during the loop.
    const auto live = m_live;
    for (RequestScope* scope : live)
        scope->abortAll();
}

Task<> IoArtifactContentTransport::get(ResolvedArtifactAccess access,
    std::optional<qint64> rangeStart, ArtifactCancellationSignal signal, HeadHandler onHead,
    ChunkHandler onChunk)
{
    if (m_closed)
        throw ArtifactContentException(ArtifactTransportErrorKind::Unavailable, false);
    const auto life = m_life.token();
    HttpClient client;
    RequestScope scope;
    m_live.insert(&scope);
    // The handler refers to a local of this coroutine, so it must be cleared before the coroutine
    // ends.
    signal.setOnCancel([&scope] { scope.abortAll(); });

    HttpRequest request = HttpRequest::get(access.accessUrl);
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = kBodyStallTimeoutMs;
    request.followRedirects = false;
    for (const auto& [name, value] : access.headers)
        request.setHeader(name, value);
    // Offsets and digests count the bytes as stored.
    request.setHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    // A start of 0 still sets a range; only an absent one leaves it out.
    if (rangeStart)
        request.setRange(*rangeStart);

    // The error is kept and thrown at the end, so a failed transfer also clears the handler and
    // leaves `m_live`.
    std::exception_ptr error;
    try {
        std::function<void(const HttpResponse&)> headOf
            = [onHead](const HttpResponse& head) { onHead(ArtifactContentResponse::fromHead(head)); };
        // No temporaries in the awaited expression: GCC 12 destroys some of them twice.
        auto streaming
            = client.streamWithHead(std::move(request), std::move(headOf), std::move(onChunk), &scope);
        co_await std::move(streaming);
    } catch (const HttpException&) {
        error = std::make_exception_ptr(
            ArtifactContentException(ArtifactTransportErrorKind::Unavailable, true));
    } catch (...) {
        error = std::current_exception();
    }
    signal.clearOnCancel();
    // The destructor aborts running requests, so this may resume when `m_live` no longer exists.
    if (life)
        m_live.erase(&scope);
    if (error)
        std::rethrow_exception(error);
}

} // namespace pelican
