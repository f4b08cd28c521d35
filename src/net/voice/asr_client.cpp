/*
 * Turns one recorded WAV file into text with a single multipart POST and reports the outcome as an
 * AsrResult. transcribe() checks the configuration, copies what it needs from the client, makes an
 * HTTP client for this call, and only then reads the recording and sends it. The answer is
 * gathered chunk by chunk and judged once the exchange has ended: status first, then UTF-8, JSON
 * shape and text. Exceptions are sorted into notices at the end of the same coroutine, so callers
 * look at the result instead of catching.
 */
#include "net/voice/asr_client.h"

#include "auth/identity/hub_config.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/task_timeout.h"
#include "core/utf8.h"
#include "log/log.h"

#include <QUrl>

#include <algorithm>

namespace pelican {

namespace {

const QString kAsrTag = QStringLiteral("asr");

// The answer was malformed: the notice says so in the service's own words.
struct AsrMalformedAnswer { };

// A failure that is not a plain time-out: logged and shown by its type name.
AsrResult asrFailed(const QString& typeName)
{
    // Only the type name reaches the log and the notice; the exception's own text is left out of
    // both.
    Log::w(kAsrTag, QStringLiteral("transcribe failed: ") + typeName);
    return AsrResult::failure(QStringLiteral("转写失败：") + typeName);
}

} // namespace

AsrResult AsrResult::success(const QString& text) { return AsrResult { text.trimmed(), true, false, std::nullopt }; }

AsrResult AsrResult::failure(QString message) { return AsrResult { QString(), false, false, std::move(message) }; }

// Neither `ok` nor a message is set here, so a caller has to test `empty` before it treats a
// result that is not `ok` as a failure.
AsrResult AsrResult::nothingRecognised() { return AsrResult { QString(), false, true, std::nullopt }; }

AsrClient::AsrClient(QString baseUrl, QString token, HttpClientFactory httpFactory)
    : m_baseUrl(std::move(baseUrl))
    , m_token(std::move(token))
    , m_httpFactory(std::move(httpFactory))
{
    // An empty factory is replaced here, so transcribe() can call the member without testing it. A
    // factory that returns null is still possible and is handled there.
    if (!m_httpFactory)
        m_httpFactory = [] { return std::make_unique<HttpClient>(); };
}

AsrClient::~AsrClient() = default;

std::shared_ptr<AsrClient> AsrClient::forHub(const HubConfig& config, HttpClientFactory httpFactory)
{
    return std::make_shared<AsrClient>(config.asrBaseUrl, config.asrToken, std::move(httpFactory));
}

qint64 AsrClient::timeoutMsFor(std::optional<qint64> audioLenMs)
{
    // Integer division drops the part second, and a negative length counts as 0. A 12,700 ms
    // recording gives 12 whole seconds and so 32,000 ms; an unknown length gives 20,000 ms; from
    // 70 s on the cap of 90,000 ms applies.
    const qint64 wholeSeconds = audioLenMs ? std::max<qint64>(0, *audioLenMs / 1000) : 0;
    return std::min(wholeSeconds * 1000 + kTimeoutSlackMs, kMaxTimeoutMs);
}

QByteArray AsrClient::boundaryAt(qint64 epochMicros)
{
    return QByteArrayLiteral("----compassVoice") + QByteArray::number(epochMicros);
}

QByteArray AsrClient::requestBody(const QByteArray& wav, const QByteArray& boundary)
{
    return multipartBody(
        {
            HttpFormPart { QByteArrayLiteral("audio_format"), QByteArrayLiteral("wav"), QString(), {} },
            HttpFormPart { QByteArrayLiteral("sample_rate"), QByteArrayLiteral("16000"), QString(), {} },
            HttpFormPart { QByteArrayLiteral("file"), wav, QStringLiteral("voice.wav"), QByteArrayLiteral("audio/wav") },
        },
        boundary);
}

Task<AsrResult> AsrClient::transcribe(QString path, std::optional<qint64> audioLenMs) const
{
    if (m_baseUrl.isEmpty() || m_token.isEmpty())
        co_return AsrResult::failure(QStringLiteral("语音服务未配置"));
    // Everything the call needs is copied now: it never looks at this client again.
    const qint64 limitMs = timeoutMsFor(audioLenMs);
    const QUrl url(m_baseUrl + QStringLiteral("/api/v1/create-meeting/transcribe"));
    const QByteArray token = m_token.toUtf8();
    // Declared outside the try blocks so that it lives across the whole exchange and can be
    // released after the handlers, on success and failure alike.
    std::unique_ptr<HttpClient> http;
    try {
        http = m_httpFactory();
        if (!http)
            throw StateError(QStringLiteral("no http client"));
    } catch (const std::exception& e) {
        co_return asrFailed(exceptionTypeName(e));
    }

    // Shared with the chunk callback, which holds its own reference and so does not depend on this
    // coroutine's frame for the buffer.
    auto collected = std::make_shared<QByteArray>();
    std::optional<AsrResult> result;
    try {
        const auto wav = readFileIfPresent(path);
        if (!wav)
            throw StateError(QStringLiteral("recording unreadable"));
        // The same boundary value has to go into the Content-Type header and the body, or the
        // service could not split the parts; hence it is taken once.
        const QByteArray boundary = boundaryAt(clock().nowMicros());
        HttpRequest request = HttpRequest::post(url);
        request.setHeader(QByteArrayLiteral("X-Mock-Token"), token);
        request.setHeader(QByteArrayLiteral("Content-Type"), "multipart/form-data; boundary=" + boundary);
        request.body = requestBody(*wav, boundary);
        request.setHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(request.body.size()));
        // Opening, sending and waiting for the head share one limit (the connection is part of
        // it); reading the body has the same limit again from the head on.
        request.connectTimeoutMs = limitMs;
        request.bodyTimeoutMs = limitMs;
        request.socketConnectTimeoutMs = kSocketConnectTimeoutMs;
        request.responseTimeoutMs = 0;
        request.idleTimeoutMs = 0;
        request.followRedirects = false;

        std::function<void(QByteArray)> onChunk = [collected](QByteArray chunk) {
            // Tested before appending, so the buffer never grows past the limit: an answer of
            // exactly 1 MiB passes, one byte more throws.
            if (collected->size() + chunk.size() > kMaxAnswerBytes)
                throw FormatError(QStringLiteral("transcribe answer too large"));
            collected->append(chunk);
        };
        auto sending = http->stream(std::move(request), std::move(onChunk));
        HttpResponse response = co_await std::move(sending);
        // Any status but 200 is a failure, other 2xx codes included, and the notice shows just the
        // number. Redirects are not followed, so a 302 would end here too.
        if (response.status != 200) {
            result = AsrResult::failure(QStringLiteral("转写服务返回 ") + QString::number(response.status));
        } else {
            if (!isValidUtf8(*collected))
                throw FormatError(QStringLiteral("transcribe answer is not UTF-8"));
            const auto parsed = json::parseJson(*collected);
            if (!parsed)
                throw FormatError(QStringLiteral("transcribe answer is not JSON"));
            if (!parsed->is_object())
                throw AsrMalformedAnswer {};
            // An answer that is no object or lacks "text" gets the malformed-answer notice, while
            // a "text" of another type, such as null, is a FormatError and is shown by its type
            // name.
            const auto it = parsed->find("text");
            if (it == parsed->end())
                throw AsrMalformedAnswer {};
            if (!it->is_string())
                throw FormatError(QStringLiteral("transcribe text is not a string"));
            // Trimmed before the test for emptiness, so a text of blanks alone counts as nothing
            // recognised and not as a success. The log gets the length, not the words.
            const QString recognised = json::stringText(*it).trimmed();
            Log::d(kAsrTag, QStringLiteral("transcribe ok len=") + QString::number(recognised.size()));
            result = recognised.isEmpty() ? AsrResult::nothingRecognised() : AsrResult::success(recognised);
        }
    } catch (const AsrMalformedAnswer&) {
        result = AsrResult::failure(QStringLiteral("转写响应格式异常"));
    } catch (const std::exception& e) {
        // A time-out can arrive as a TimeoutError or as an HttpException of kind Timeout; both get
        // the notice that asks the user to try again.
        const auto* httpError = dynamic_cast<const HttpException*>(&e);
        const bool timedOut = dynamic_cast<const TimeoutError*>(&e)
            || (httpError && httpError->kind() == HttpErrorKind::Timeout);
        if (timedOut) {
            Log::w(kAsrTag, QStringLiteral("transcribe failed: TimeoutException"));
            result = AsrResult::failure(QStringLiteral("转写超时，请重试"));
        } else {
            result = asrFailed(exceptionTypeName(e));
        }
    } catch (...) {
        // Catches what does not derive from std::exception, which keeps the promise that a failure
        // comes back as a result.
        result = asrFailed(currentExceptionTypeName());
    }
    // Closed at once whatever happened.
    http.reset();
    co_return std::move(*result);
}

} // namespace pelican
