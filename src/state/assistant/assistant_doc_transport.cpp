/*
 * Makes one HTTP GET for a reply document and reduces its outcome to a response head or an
 * exception. Each get registers its RequestScope in m_live while it runs, so close can abort
 * requests in flight, and the closed flag turns later ones away. The head callback runs before the
 * body; an answer other than 200 leaves the client by a private exception that get turns back into
 * a normal result. Redirects therefore reach the caller as ordinary heads with a location.
 */
#include "state/assistant/assistant_doc_transport.h"

#include "core/http_client.h"
#include "core/request_scope.h"
#include "state/artifact/io_artifact_content_transport.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

AssistantDocResponseHead docHeadOf(const HttpResponse& response)
{
    AssistantDocResponseHead head;
    head.status = response.status;
    head.contentLength = ArtifactContentResponse::fromHead(response).contentLength;
    if (response.hasHeader("Location"))
        head.location = QString::fromUtf8(response.header("Location").trimmed());
    return head;
}

// Carries a head whose body is not wanted out of the client, which then drops the connection.
struct DocHeadOnly {
    AssistantDocResponseHead head;
};

} // namespace

QString assistantDocDownloadFailureName(AssistantDocDownloadFailure failure)
{
    switch (failure) {
    case AssistantDocDownloadFailure::integrity:
        return u"integrity"_s;
    case AssistantDocDownloadFailure::offline:
        return u"offline"_s;
    case AssistantDocDownloadFailure::oversize:
        return u"oversize"_s;
    case AssistantDocDownloadFailure::storage:
        return u"storage"_s;
    case AssistantDocDownloadFailure::unavailable:
        return u"unavailable"_s;
    case AssistantDocDownloadFailure::untrusted:
        return u"untrusted"_s;
    }
    // Reached only for a value outside the enumerators, since the switch returns for all six.
    return u"storage"_s;
}

AssistantDocDownloadException::AssistantDocDownloadException(AssistantDocDownloadFailure failure)
    : DomainException(u"AssistantDocDownloadException("_s + assistantDocDownloadFailureName(failure) + u')')
    , m_failure(failure)
{
}

AssistantDocTransport::~AssistantDocTransport() = default;

IoAssistantDocTransport::IoAssistantDocTransport() = default;

IoAssistantDocTransport::~IoAssistantDocTransport() { close(); }

void IoAssistantDocTransport::close()
{
    m_closed = true;
    // Iterates over a copy, because a get that ends erases its own scope from m_live, which would
    // invalidate the loop if an abort resumed it at once.
    const auto live = m_live;
    for (RequestScope* scope : live)
        scope->abortAll();
}

Task<AssistantDocResponseHead> IoAssistantDocTransport::get(
    QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort)
{
    if (m_closed)
        throw AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable);
    const auto life = m_life.token();
    HttpClient client;
    RequestScope scope;
    m_live.insert(&scope);
    // Shared with the abort action, which can outlive this coroutine; once the flag is false the
    // action no longer touches the scope it holds by reference.
    auto open = std::make_shared<bool>(true);
    if (setAbort)
        setAbort([open, &scope] {
            if (*open)
                scope.abortAll();
        });

    HttpRequest request = HttpRequest::get(std::move(url));
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = kStallTimeoutMs;
    request.followRedirects = false;
    // Sizes and digests count the bytes as stored.
    request.setHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));

    std::optional<AssistantDocResponseHead> result;
    std::exception_ptr error;
    try {
        std::function<void(const HttpResponse&)> head = [onHead](const HttpResponse& response) {
            const AssistantDocResponseHead parsed = docHeadOf(response);
            onHead(parsed);
            // A 302, say, is shown to onHead first and, unless refused there, leaves by this
            // throw, so none of its body reaches onChunk.
            if (parsed.status != 200)
                throw DocHeadOnly { parsed };
        };
        // No temporaries in the awaited expression: GCC 12 destroys some of them twice.
        auto streaming = client.streamWithHead(std::move(request), std::move(head), std::move(onChunk), &scope);
        const HttpResponse response = co_await std::move(streaming);
        result = docHeadOf(response);
    } catch (const DocHeadOnly& headOnly) {
        result = headOnly.head;
    } catch (const HttpException& e) {
        const AssistantDocDownloadFailure failure = e.kind() == HttpErrorKind::Tls
            ? AssistantDocDownloadFailure::untrusted
            : e.kind() == HttpErrorKind::Aborted || e.kind() == HttpErrorKind::Redirect
            ? AssistantDocDownloadFailure::unavailable
            : AssistantDocDownloadFailure::offline;
        error = std::make_exception_ptr(AssistantDocDownloadException(failure));
    } catch (...) {
        error = std::current_exception();
    }
    *open = false;
    // The transport may have been destroyed during the await, and m_live with it; the token tells.
    if (life)
        m_live.erase(&scope);
    // Rethrown only here, so that failures too pass through the clean-up above.
    if (error)
        std::rethrow_exception(error);
    co_return *result;
}

} // namespace pelican
