#pragma once

#include "core/identity_epoch.h"
#include "core/json.h"
#include "core/json_object.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "net/im/room_client_metadata.h"
#include "protocol/im/im_api_exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class HttpClient;
class ImRoomChannel;
class RequestScope;
class ServiceTokenCache;

/// Query parameters of one call, sent in this order.
using ImQuery = QList<QPair<QString, QString>>;

/// One HTTP exchange as the IM server answered it.
struct ImHttpResponse {
    int status = 0;
    QString body;
    /// Several values of one header are joined with ",".
    QList<QPair<QString, QString>> headers;

    /// The first header of that name (case-insensitive), or none.
    std::optional<QString> header(const QString& name) const;
};

/// The request core of the IM server: one JSON call per operation with the client headers, a
/// Bearer "room-service" token per call, one retry with a fresh token after an unauthorised
/// answer and nothing else, and the mapping of every failure to `ImApiException`. The
/// operations live in small clients of their own area over one core (`ImReactionClient`,
/// `ImPushClient`, `ImConversationGroupClient`, ...).
///
/// A call acts for the identity it started under: it takes a ticket of the identity epoch and
/// of the client's token source at entry, and after every wait it stops with `authUnavailable`
/// (nothing more sent) once the client was suspended, resumed with another token cache or the
/// identity moved. `dispose()` (and destruction) aborts what is on the wire; later calls fail at
/// once. UI thread only.
class ImClient {
public:
    static constexpr auto kAudience = "room-service";
    static constexpr qint64 kBearerTimeoutMs = 15000;
    static constexpr qint64 kLeaseTimeoutMs = 5000;

    /// Every operation; tokens from `tokens`; exchanges over `http`, shared with other clients.
    /// Without metadata the fallback metadata is used. `epoch` is the epoch of the signed-in
    /// identity (moved by whoever changes it); by default the client's own, which never moves.
    static std::shared_ptr<ImClient> bearer(QString baseUrl, std::optional<RoomClientMetadata> metadata,
        std::shared_ptr<ServiceTokenCache> tokens, std::shared_ptr<HttpClient> http, IdentityEpoch epoch = {});
    /// Only calls without a token (the lease revoke).
    static std::shared_ptr<ImClient> leaseOnly(
        QString baseUrl, RoomClientMetadata metadata, std::shared_ptr<HttpClient> http);
    /// Always fails with `StateError`: development sessions are off in release builds.
    static std::shared_ptr<ImClient> devSession(QString baseUrl, RoomClientMetadata metadata);

    ImClient(const ImClient&) = delete;
    ImClient& operator=(const ImClient&) = delete;
    ~ImClient();

    /// Trimmed (Unicode trim), trailing "/" removed one at a time.
    static QString normalizeBase(const QString& baseUrl);
    const QString& baseUrl() const { return m_baseUrl; }
    const RoomClientMetadata& clientMetadata() const { return m_metadata; }
    /// 15 s for the bearer client, 5 s for the others; also the room channels' connect time-out.
    qint64 requestTimeoutMs() const { return m_timeoutMs; }

    /// One call: the decoded answer (none for an empty 2xx body). Query values are
    /// percent-encoded, "+" too. Fails with `ImApiException`.
    Task<std::optional<Json>> request(
        QByteArray method, QString path, std::optional<Json> body = std::nullopt, ImQuery query = {});
    /// One call without a token, a 5 s time-out and no log line (the lease revoke): the
    /// answer, an empty object when it is not an object; an empty or undecodable 2xx body fails
    /// with `unknown`. Fails with `ImApiException`.
    Task<Json> requestWithoutToken(QByteArray method, QString path, Json body);

    /// Late calls fail at once with `authUnavailable`, without a request; calls waiting for a
    /// token or an answer stop without sending more.
    void suspendForIdentityRefresh();
    /// Takes the new token cache; false (nothing changed) on clients without a token cache.
    bool resumeAfterIdentityRefresh(std::shared_ptr<ServiceTokenCache> tokens);
    bool hasTokenCache() const { return m_tokens != nullptr; }

    /// A client bound to the cached token when more than `minimumRemaining` of it is left, with
    /// a 5 s time-out and no retry after 401; none without such a token (no exchange is made).
    std::shared_ptr<ImClient> captureCurrentToken(std::chrono::milliseconds minimumRemaining);

    /// The reading rule of the operations: an answer that is not an object (none included)
    /// reads as an empty object.
    static const Json& answerObject(const std::optional<Json>& answer);

    /// Room channels opened over this client end with it. False (nothing kept) once the client
    /// is disposed: the caller closes the channel.
    bool adoptChannel(std::weak_ptr<ImRoomChannel> channel);

    /// Aborts the calls in flight (they fail with `network`, "client closed") and every later
    /// one, and starts closing the room channels opened over it.
    void dispose();
    /// `dispose()`, then waits until those room channels are closed. Idempotent.
    Task<> close();
    bool isDisposed() const { return !m_life.isAlive(); }

private:
    struct Sent;
    struct CallTicket;
    ImClient(QString baseUrl, RoomClientMetadata metadata, std::shared_ptr<ServiceTokenCache> tokens,
        std::optional<QString> accessToken, qint64 timeoutMs, std::shared_ptr<HttpClient> http, IdentityEpoch epoch);

    QUrl buildUrl(const QString& path, const ImQuery& query) const;
    CallTicket takeTicket() const;
    Task<Sent> sendAuthenticated(QByteArray method, QString path, QUrl url, std::optional<QByteArray> body,
        CallTicket ticket);
    Task<ImHttpResponse> exchange(QByteArray method, QString path, QUrl url,
        QList<QPair<QString, QString>> headers, std::optional<QByteArray> body, qint64 timeoutMs, bool logFailure);
    QList<QPair<QString, QString>> baseHeaders(bool withBody) const;
    [[noreturn]] static void failFor(
        const QByteArray& method, const QString& path, const ImHttpResponse& response, bool log);

    QString m_baseUrl;
    RoomClientMetadata m_metadata;
    std::shared_ptr<ServiceTokenCache> m_tokens;
    std::optional<QString> m_accessToken;
    qint64 m_timeoutMs;
    std::shared_ptr<HttpClient> m_http;
    IdentityEpoch m_epoch;
    std::unique_ptr<RequestScope> m_requests;
    std::vector<std::weak_ptr<ImRoomChannel>> m_channels;
    bool m_suspended = false;
    LifeGuard m_life;
};

} // namespace pelican
