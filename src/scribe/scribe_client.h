#pragma once

#include "core/http_client.h"
#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_cancel_signal.h"
#include "scribe/scribe_environment.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <set>

namespace pelican {

class RequestScope;
class ScribeAskStream;
class WsConnection;

/// The client of one CRM session's meeting-minutes back end: the gateway action
/// "obn-vantor-meetingNoteApp-call" on the session's identity gateway, and the AI service under
/// "/api/v1/scribe-app/". Every user-facing failure is a `ScribeException`. Every operation
/// checks before sending and after each wait that the client is still active, so no answer of an
/// old session reaches a screen. Calls may overlap. UI thread only.
class ScribeClient {
public:
    using IsCurrent = std::function<bool()>;

    static constexpr qint64 kCallTimeoutMs = 35000;
    static constexpr qint64 kAiTimeoutMs = 120000;
    static constexpr qint64 kTranscribeTimeoutMs = 60000;
    static constexpr qint64 kAskHeadTimeoutMs = 40000;
    static constexpr qint64 kAskLineTimeoutMs = 120000;
    static constexpr qint64 kSocketConnectTimeoutMs = 20000;
    /// Longest event of the question stream, counted in UTF-16 units over its lines.
    static constexpr qint64 kMaxEventChars = 1048576;
    /// Longest answer body read from the gateway or the AI service (minutes and transcripts
    /// of long meetings included).
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
    /// Largest audio file `transcribe` sends.
    static constexpr qint64 kMaxTranscribeBytes = 104857600;

    /// Throws `ScribeException` "笔录登录地址无效" unless `gateway` is https, its path ends with
    /// "/api.do" and it has no user information, query or fragment.
    ScribeClient(QString appSession, QUrl gateway, IsCurrent isCurrent, QString sub,
        ScribeHostInputs hosts = ScribeHostInputs::fromBuild());
    ~ScribeClient();
    ScribeClient(const ScribeClient&) = delete;
    ScribeClient& operator=(const ScribeClient&) = delete;

    const QUrl& gateway() const { return m_gateway; }
    const QString& sub() const { return m_sub; }
    const ScribeHostInputs& hosts() const { return m_hosts; }

    /// Not closed and the session is still the current one.
    bool isActive() const;
    bool isClosed() const { return m_closed; }
    /// Dead once the client object is gone: what caches keyed by the client hold of it.
    LifeToken lifeToken() const { return m_life.token(); }
    /// Throws `ScribeException` "账号已切换，请重新打开奥贝笔录" unless active.
    void requireActive() const;
    /// Ends the client for good and aborts its requests in flight. Idempotent.
    void close();

    /// One gateway operation; answers the envelope's `data` object.
    Task<Json> call(QString operation);
    Task<Json> call(QString operation, Json params);
    /// JSON post to an AI path; answers the envelope's `data` object.
    Task<Json> ai(QString path, Json body, qint64 timeoutMs = kAiTimeoutMs);
    /// Speech to text of one audio file ("transcribe"); answers `data.text`. Failures other than
    /// `ScribeException`s (file, connection, time-out, body) come as they are.
    Task<QString> transcribe(QString filePath);
    /// An open socket to "transcribe-stream" with the session headers; the caller owns it.
    /// Connection failures come as `WsException`.
    Task<std::unique_ptr<WsConnection>> voiceSocket();
    /// The answer to one question over one meeting record, as events of "qa/ask". Nothing is
    /// sent until the stream's first `next()`. `cancel` ends the stream without an error.
    std::unique_ptr<ScribeAskStream> ask(
        qint64 recordId, QString question, bool deepThink, ScribeCancelSignal cancel = {});

    /// "X-App-Session" and "X-Vantor-Environment"; requires an active client and a known
    /// environment (`ScribeException` otherwise).
    HttpHeaders sessionHeaders() const;
    /// The AI base resolved with `path`.
    QUrl aiUrl(const QString& path) const;
    /// A POST to an AI path with the session headers (which it requires, as above).
    HttpRequest aiRequest(const QString& path) const;
    /// The shared result check of AI answers: requires an active client, closes the client and
    /// fails for HTTP 401, answers `data` of a 200 answer with code 0, else fails with the
    /// answer's "msg" or a fixed text. A body that is not JSON fails with `FormatError`.
    Json aiResult(int status, const QByteArray& body);

    /// Sends `request` with its head bounded by `readMs` and its body read within another
    /// `readMs` and `kMaxAnswerBytes`; a request still running when the client closes is
    /// aborted.
    Task<HttpResponse> exchange(HttpRequest request, qint64 readMs);
    HttpClient& http() { return *m_http; }
    /// Registers the requests of a stream, so that `close` aborts them too.
    void track(RequestScope* scope) { m_requests.insert(scope); }
    void untrack(RequestScope* scope) { m_requests.erase(scope); }

private:
    QUrl m_gateway;
    QString m_appSession;
    QString m_sub;
    IsCurrent m_isCurrent;
    ScribeHostInputs m_hosts;
    std::unique_ptr<HttpClient> m_http;
    std::set<RequestScope*> m_requests;
    bool m_closed = false;
    LifeGuard m_life;
};

} // namespace pelican
