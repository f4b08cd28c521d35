/*
 * Sends a file to a document service as a multipart form and turns the id it answers with into a
 * URL. `docUpload` measures the file, hashes it on a worker, builds one form and offers it to the
 * base URLs in order until one gives a 2xx answer; `docResolve` then makes its own pass over the
 * same list. Upload moves to another host only after a connect or TLS failure or a 5xx status,
 * because repeating a request that may have arrived could store the file twice. The cancel token
 * is heeded while hashing and posting, but not while resolving.
 */
#include "media/upload/doc_upload_client.h"

#include "activity/activity_registry.h"
#include "core/clock.h"
#include "core/file_system_error.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/worker_pool.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_upload_cancel_token.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>

#include "build_config.h"

namespace pelican {

namespace {

constexpr qint64 kDocMd5ChunkBytes = 1024 * 1024;
constexpr qint64 kDocBodyChunkBytes = 64 * 1024;
// The service answers a small JSON envelope; anything near this is not one.
constexpr qint64 kDocMaxAnswerBytes = 1024 * 1024;

// Carries cancellation and exceptions out of the worker as values; `docMd5` turns them back into
// throws in the awaiting coroutine.
struct DocMd5Outcome {
    std::optional<QByteArray> hex;
    bool cancelled = false;
    std::exception_ptr error;
};

// Runs on a worker: the file is read in chunks up to the length measured before, and the
// cancel flag is looked at after each chunk is read and before it is digested.
DocMd5Outcome docMd5Of(QString path, qint64 length, std::shared_ptr<std::atomic<bool>> cancelled)
{
    DocMd5Outcome outcome;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("upload file cannot be opened"));
        QCryptographicHash md5(QCryptographicHash::Md5);
        qint64 done = 0;
        while (done < length) {
            // The last read is clipped to what remains: 2.5 MiB is read as 1, 1 and 0.5 MiB. Bytes
            // appended after the length was measured are therefore not digested.
            const QByteArray chunk = file.read(std::min(kDocMd5ChunkBytes, length - done));
            if (cancelled->load()) {
                outcome.cancelled = true;
                return outcome;
            }
            // `read` gives an empty array both on error and at the end of the file. Without this
            // check a file that shrank would keep the loop running forever, since `done` would
            // stop growing.
            if (chunk.isEmpty())
                throw FileSystemError(QStringLiteral("upload file ended before its length"));
            md5.addData(chunk);
            done += chunk.size();
        }
        const QByteArray hex = md5.result().toHex();
        if (hex.size() == 32)
            outcome.hex = hex;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

QString docHexMicros() { return QString::number(quint64(clock().nowMicros()), 16); }

bool isDocTokenChar(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    // Spaces, quotes, semicolons and control characters are outside the set, so a string that
    // passes cannot break up the header line it is put in.
    return QStringView(u"!#$%&'*+-.^_|~").contains(c);
}

bool isDocToken(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!isDocTokenChar(c))
            return false;
    }
    return true;
}

// A JSON scalar as text: strings as they are, integers in decimal; none for anything else.
std::optional<QString> docScalarText(const Json& value)
{
    if (value.is_string())
        return json::toQString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number_unsigned())
        return QString::number(value.get<quint64>());
    if (value.is_number_float())
        return QString::fromStdString(value.dump());
    return std::nullopt;
}

// Accepts an optional minus and one to ten ASCII digits: "-1001" passes, "-" and "12a" do not. The
// test against 127 is needed because `isDigit` also accepts the digits of other scripts.
bool isDocServiceCode(const QString& text)
{
    const qsizetype digitsFrom = text.startsWith(u'-') ? 1 : 0;
    const qsizetype digits = text.size() - digitsFrom;
    if (digits < 1 || digits > 10)
        return false;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (!text[i].isDigit() || text[i].unicode() > 127)
            return false;
    }
    return true;
}

// Limits the id to 64 characters of a plain ASCII set, so arbitrary service text does not end up
// in the exception that carries it.
bool isDocMessageId(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

// An answer without a "code" stays unsuccessful. The two optional texts are filled only when they
// pass their format checks, so a failure may carry neither of them.
struct DocEnvelope {
    bool success = false;
    Json data;
    std::optional<QString> serviceCode;
    std::optional<QString> serviceMessageId;
};

// The service's JSON answer; none when the text is not UTF-8 JSON holding an object.
std::optional<DocEnvelope> parseDocEnvelope(const QByteArray& body)
{
    if (!isValidUtf8(body))
        return std::nullopt;
    const std::optional<Json> json = json::parseJson(body);
    if (!json || !json->is_object())
        return std::nullopt;
    DocEnvelope envelope;
    const auto code = json->find("code");
    if (code != json->end()) {
        // Both the number 0 and the exact string "0" mean success. The string is compared
        // untrimmed, so " 0" is a failure even though the trimmed "0" is kept as `serviceCode`.
        envelope.success = (code->is_number() && *code == 0)
            || (code->is_string() && code->get<std::string>() == "0");
        if (const auto text = docScalarText(*code)) {
            const QString trimmed = unicodeTrim(*text);
            if (isDocServiceCode(trimmed))
                envelope.serviceCode = trimmed;
        }
    }
    if (const auto msg = json->find("msgId"); msg != json->end()) {
        if (const auto text = docScalarText(*msg)) {
            const QString trimmed = unicodeTrim(*text);
            if (isDocMessageId(trimmed))
                envelope.serviceMessageId = trimmed;
        }
    }
    // When "data" is absent the member stays null, which `docIdOf` and `docResolvedUrl` reject
    // with their object checks.
    if (const auto data = json->find("data"); data != json->end())
        envelope.data = *data;
    return envelope;
}

// The id may be a string or a number, so 42 becomes "42". A blank id counts as none.
std::optional<QString> docIdOf(const DocEnvelope& envelope)
{
    if (!envelope.data.is_object())
        return std::nullopt;
    const auto id = envelope.data.find("id");
    if (id == envelope.data.end())
        return std::nullopt;
    const auto text = docScalarText(*id);
    if (!text || unicodeTrim(*text).isEmpty())
        return std::nullopt;
    return unicodeTrim(*text);
}

// The smallest non-empty trimmed entry of "data"."org".
std::optional<QString> docResolvedUrl(const DocEnvelope& envelope)
{
    if (!envelope.data.is_object())
        return std::nullopt;
    const auto org = envelope.data.find("org");
    if (org == envelope.data.end() || !org->is_array())
        return std::nullopt;
    std::optional<QString> best;
    for (const auto& entry : *org) {
        const auto text = docScalarText(entry);
        if (!text)
            continue;
        const QString url = unicodeTrim(*text);
        // Taking the smallest by character code makes the choice independent of the order in the
        // array: from "b/1" and "a/2" it is "a/2" either way.
        if (!url.isEmpty() && (!best || url < *best))
            best = url;
    }
    return best;
}

// The parts are joined as plain bytes and the callers' paths have no leading slash, so a base URL
// must end in one: "host/api" would give "host/apiv3/upload.do".
QUrl docEndpoint(const QUrl& base, const QByteArray& pathAndQuery)
{
    return QUrl::fromEncoded(base.toEncoded() + pathAndQuery, QUrl::StrictMode);
}

// For upload failures whose outcome is not in doubt, hence the `false`; `docUpload` passes `true`
// there itself for "doc_upload_ambiguous".
DocUploadException docUploadFailure(QString code, std::optional<int> status = std::nullopt)
{
    return DocUploadException(std::move(code), QStringLiteral("upload"), false, status);
}

struct DocPostAnswer {
    int status = 0;
    QByteArray body;
};

// One POST on a client of its own, closed however it ends.
Task<DocPostAnswer> docPostOnce(QUrl url, QByteArray boundary, std::shared_ptr<HttpFileBody> body,
    qint64 timeoutMs, std::shared_ptr<ImUploadCancelToken> token)
{
    HttpRequest request = HttpRequest::post(std::move(url));
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.fileBody = std::move(body);
    request.socketConnectTimeoutMs = DocUploadClient::kConnectTimeoutMs;
    request.connectTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.responseTimeoutMs = timeoutMs;
    request.maxBodyBytes = kDocMaxAnswerBytes;

    auto http = std::make_unique<HttpClient>();
    RequestScope scope;
    // Declared after `scope` and so destroyed before it, because the listener holds `scope` by
    // reference.
    ImUploadCancelRegistration listening;
    if (token)
        listening.remove = token->addListener([&scope] { scope.abortAll(); });
    try {
        auto sending = http->send(std::move(request), &scope);
        const HttpResponse response = co_await std::move(sending);
        co_return DocPostAnswer { response.status, response.body };
    } catch (const HttpException& e) {
        // An abort is reported as a cancellation only if the token really was cancelled; any other
        // abort goes on as the `HttpException` it is.
        if (e.kind() == HttpErrorKind::Aborted && token && token->isCancelled())
            throw DocUploadException::cancelled();
        throw;
    }
}

Task<DocUploadResult> docUpload(
    std::shared_ptr<const DocUploadClient::Options> options, ImUploadRequest request);
// Declared ahead because `docUpload` awaits it before its definition.
Task<QString> docResolve(std::shared_ptr<const DocUploadClient::Options> options, QString docId);

void docCheckCancelled(const std::shared_ptr<ImUploadCancelToken>& token)
{
    if (token && token->isCancelled())
        throw DocUploadException::cancelled();
}

Task<QByteArray> docMd5(QString path, qint64 length, std::shared_ptr<ImUploadCancelToken> token)
{
    // Shared ownership keeps the flag alive for the worker and the listener even if this
    // coroutine's frame goes first. It starts as true for a token that is already cancelled, so
    // the worker stops after its first chunk.
    auto cancelled = std::make_shared<std::atomic<bool>>(token && token->isCancelled());
    ImUploadCancelRegistration listening;
    if (token)
        listening.remove = token->addListener([cancelled] { cancelled->store(true); });
    const DocMd5Outcome outcome
        = co_await QtConcurrent::run(workerPool(), docMd5Of, std::move(path), length, cancelled);
    if (outcome.cancelled)
        throw DocUploadException::cancelled();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (!outcome.hex)
        throw DocUploadException(QStringLiteral("doc_upload_md5_failed"), std::nullopt, false);
    co_return *outcome.hex;
}

// The parameters are taken by value so that the coroutine's frame owns them across suspensions,
// whatever becomes of the caller's objects.
Task<DocUploadResult> docUpload(
    std::shared_ptr<const DocUploadClient::Options> options, ImUploadRequest request)
{
    // Held by the frame until the coroutine returns or throws, so it covers the resolution as
    // well.
    ActivityLease lease;
    if (options->activityRegistry)
        lease = options->activityRegistry->acquire(ActivitySite::DocUpload);
    const auto token = request.cancelToken;

    const QFileInfo info(request.filePath);
    if (request.filePath.isEmpty() || !info.exists() || !info.isFile())
        throw DocUploadException(QStringLiteral("doc_upload_missing_file"), std::nullopt, false);
    // Measured once and used for the limits, the digest and the body length, so all three speak of
    // the same number of bytes.
    const qint64 length = info.size();
    if (length == 0)
        throw DocUploadException(QStringLiteral("doc_upload_empty"), std::nullopt, false);
    if (length > DocUploadClient::kMaxFileBytes)
        throw DocUploadException(QStringLiteral("doc_upload_too_large"), std::nullopt, false);

    docCheckCancelled(token);
    auto hashing = docMd5(request.filePath, length, token);
    const QByteArray md5 = co_await std::move(hashing);

    const QByteArray boundary = "----cmps" + docHexMicros().toLatin1();
    const QString cliReqId = QStringLiteral("cm-") + docHexMicros();
    // Built once, before the loop, so that each host is offered the same boundary, digest and
    // `cliReqId`.
    const DocUploadForm form = DocUploadClient::buildForm(boundary, QString::fromLatin1(md5),
        options->bizId, cliReqId, request.fileName, request.mime);

    std::optional<DocUploadException> lastFailure;
    std::optional<DocPostAnswer> answer;
    for (const QUrl& base : options->baseUrls) {
        docCheckCancelled(token);
        // A fresh body for each host, since the previous one was moved into its request.
        auto body = std::make_shared<HttpFileBody>();
        body->head = form.head;
        body->filePath = request.filePath;
        body->fileLength = length;
        body->tail = form.tail;
        body->chunkBytes = kDocBodyChunkBytes;
        // Checks for a cancel before reporting progress, so a cancelled upload leaves the callback
        // by exception without another progress call.
        body->onPiece = [token, progress = request.onProgress](qint64 sent, qint64 total) {
            docCheckCancelled(token);
            if (progress)
                progress(sent, total);
        };
        try {
            auto posting = docPostOnce(docEndpoint(base, "v3/upload.do?_cid=0"), boundary,
                std::move(body), options->uploadTimeoutMs, token);
            DocPostAnswer posted = co_await std::move(posting);
            if (posted.status >= 200 && posted.status < 300) {
                answer = std::move(posted);
                break;
            }
            // A 503 from the first host and a 200 from the second make a normal upload, and
            // `lastFailure` is then ignored. Statuses that are neither 2xx nor at least 500, such
            // as 404, end the upload without asking another host.
            if (posted.status >= 500) {
                lastFailure = docUploadFailure(QStringLiteral("doc_upload_unreachable"), posted.status);
                continue;
            }
            throw docUploadFailure(QStringLiteral("doc_upload_rejected"), posted.status);
        } catch (const HttpException& e) {
            switch (e.kind()) {
            case HttpErrorKind::Connect:
            case HttpErrorKind::Tls:
                // Nothing reached this host: the next one may take the file.
                lastFailure = docUploadFailure(QStringLiteral("doc_upload_unreachable"));
                continue;
            // The request may already have been taken when these occur, so no other host is tried
            // and the exception is marked ambiguous.
            case HttpErrorKind::Timeout:
            case HttpErrorKind::Lost:
            case HttpErrorKind::Protocol:
                throw DocUploadException(
                    QStringLiteral("doc_upload_ambiguous"), QStringLiteral("upload"), true);
            default:
                throw;
            }
        }
    }
    // With an empty `baseUrls` the loop never runs and there is no failure to rethrow, which is
    // the "doc_upload_not_started" case.
    if (!answer) {
        if (lastFailure)
            throw *lastFailure;
        throw DocUploadException(QStringLiteral("doc_upload_not_started"), std::nullopt, false);
    }

    // The first 2xx answer is final: a malformed body, a refusal or a missing id fails the upload
    // without going back to the remaining hosts.
    const std::optional<DocEnvelope> envelope = parseDocEnvelope(answer->body);
    if (!envelope)
        throw docUploadFailure(QStringLiteral("doc_upload_malformed_response"), answer->status);
    if (!envelope->success)
        throw DocUploadException(QStringLiteral("doc_upload_rejected"), QStringLiteral("upload"),
            false, answer->status, envelope->serviceCode, envelope->serviceMessageId);
    const std::optional<QString> docId = docIdOf(*envelope);
    if (!docId)
        throw docUploadFailure(QStringLiteral("doc_upload_missing_id"), answer->status);

    // The file is stored: a cancel from here on no longer stops the resolution.
    auto resolving = docResolve(options, *docId);
    // A failure here leaves the upload with the stage "resolve" instead of "upload", although the
    // service has already given an id.
    const QString url = co_await std::move(resolving);
    co_return DocUploadResult { *docId, url };
}

// Asking for a URL is a plain GET that can be repeated, so unlike the upload each kind of HTTP
// failure, refusal or unusable answer moves on to the next base URL. Only the last failure is
// thrown once the list is used up.
Task<QString> docResolve(std::shared_ptr<const DocUploadClient::Options> options, QString docId)
{
    // Escaped as a URI component, which keeps "!*'()" as they are.
    const QByteArray query = "v3/urls.do?_cid=0&id=" + QUrl::toPercentEncoding(docId, "!*'()");
    const QString stage = QStringLiteral("resolve");
    const QString failed = QStringLiteral("doc_resolve_failed");
    std::optional<DocUploadException> lastFailure;
    for (const QUrl& base : options->baseUrls) {
        HttpRequest request = HttpRequest::get(docEndpoint(base, query));
        request.socketConnectTimeoutMs = DocUploadClient::kConnectTimeoutMs;
        request.connectTimeoutMs = 0;
        request.idleTimeoutMs = 0;
        request.responseTimeoutMs = options->resolveTimeoutMs;
        request.maxBodyBytes = kDocMaxAnswerBytes;
        HttpClient http;
        HttpResponse response;
        try {
            auto sending = http.send(std::move(request));
            response = co_await std::move(sending);
        } catch (const HttpException&) {
            lastFailure = DocUploadException(failed, stage, false);
            continue;
        }
        if (!response.isSuccess()) {
            lastFailure = DocUploadException(failed, stage, false, response.status);
            continue;
        }
        const std::optional<DocEnvelope> envelope = parseDocEnvelope(response.body);
        // Handled apart from the other failures so that the service's own code and message id
        // reach the caller.
        if (envelope && !envelope->success) {
            lastFailure = DocUploadException(failed, stage, false, response.status,
                envelope->serviceCode, envelope->serviceMessageId);
            continue;
        }
        if (envelope) {
            if (auto url = docResolvedUrl(*envelope))
                co_return *url;
        }
        // Reached when the body is no valid envelope and also when a successful one holds no
        // usable URL.
        lastFailure = DocUploadException(failed, stage, false, response.status);
    }
    if (lastFailure)
        throw *lastFailure;
    throw DocUploadException(failed, stage, false);
}

} // namespace

// The options are frozen behind a shared pointer; each running upload or resolution holds its own
// reference, so it can outlast the client.
DocUploadClient::DocUploadClient(Options options)
    : m_options(std::make_shared<const Options>(std::move(options)))
{
}

DocUploadClient::DocUploadClient()
    : DocUploadClient(Options {})
{
}

QList<QUrl> DocUploadClient::defaultBaseUrls() { return docUploadDefaultBaseUrls(); }

// The order of the configured list is the order in which hosts are tried. Trimming allows spaces
// around the commas.
QList<QUrl> docUploadDefaultBaseUrls()
{
    QList<QUrl> urls;
    for (const QString& text :
        QString::fromUtf8(PELICAN_DOC_UPLOAD_BASE_URLS).split(u',', Qt::SkipEmptyParts))
        urls.append(QUrl(text.trimmed()));
    return urls;
}

Task<DocUploadResult> DocUploadClient::upload(ImUploadRequest request) const
{
    return docUpload(m_options, std::move(request));
}

Task<QString> DocUploadClient::resolveUrl(QString docId) const
{
    return docResolve(m_options, std::move(docId));
}

// The result is placed between quotes in a part header, where a quote would end the value and a
// line break the header. `a"b.txt` becomes `ab.txt`, and a name with nothing left becomes "file".
QString DocUploadClient::safeFileName(const QString& name)
{
    QString safe = name;
    safe.remove(u'"').remove(u'\r').remove(u'\n');
    safe = unicodeTrim(safe);
    return safe.isEmpty() ? QStringLiteral("file") : safe;
}

// Needs exactly one slash with a token on each side. "image/png" passes; "text/plain;
// charset=utf-8" falls back because of the semicolon and the space.
QString DocUploadClient::safeMime(const QString& mime)
{
    const qsizetype slash = mime.indexOf(u'/');
    if (slash > 0 && mime.indexOf(u'/', slash + 1) < 0 && isDocToken(QStringView(mime).left(slash))
        && isDocToken(QStringView(mime).mid(slash + 1)))
        return mime;
    return QStringLiteral("application/octet-stream");
}

// Produces only the bytes around the file: `head` ends with the blank line after the file part's
// headers, the content is streamed next, and `tail` closes the form.
DocUploadForm DocUploadClient::buildForm(const QByteArray& boundary, const QString& md5Hex,
    const QString& bizId, const QString& cliReqId, const QString& fileName, const QString& mime)
{
    const QByteArray crlf = "\r\n";
    const QByteArray disposition = "Content-Disposition: form-data; name=\"";
    DocUploadForm form;
    form.boundary = boundary;
    const std::pair<const char*, QString> fields[] = {
        { "md5", md5Hex },
        { "bizId", bizId },
        { "cliReqId", cliReqId },
        { "sessionId", QStringLiteral("pelican-im") },
    };
    for (const auto& [name, value] : fields) {
        form.head += "--" + boundary + crlf;
        form.head += disposition + name + '"' + crlf;
        form.head += crlf;
        form.head += value.toUtf8() + crlf;
    }
    const QByteArray safeName = safeFileName(fileName).toUtf8();
    form.head += "--" + boundary + crlf;
    // The file's name serves both as the field name and as the filename, so both get the cleaned
    // form.
    form.head += disposition + safeName + "\"; filename=\"" + safeName + '"' + crlf;
    form.head += "Content-Type: " + safeMime(mime).toUtf8() + crlf;
    form.head += crlf;
    // The leading line break belongs to the delimiter and not to the content, so the received part
    // is exactly as long as the file. The final "--" marks the end of the form.
    form.tail = crlf + "--" + boundary + "--" + crlf;
    return form;
}

} // namespace pelican
