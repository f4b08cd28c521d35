#pragma once

#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "net/im_api.h"
#include "net/im_conversation_group_api.h"
#include "net/im_push_api.h"
#include "net/room_client_metadata.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class HttpClient;
class ServiceTokenCache;

/// One HTTP exchange as the IM server answered it.
struct ImHttpResponse {
    int status = 0;
    QString body;
    /// Several values of one header are joined with ",".
    QList<QPair<QString, QString>> headers;

    /// The first header of that name (case-insensitive), or none.
    std::optional<QString> header(const QString& name) const;
};

/// Performs one exchange: method, address, headers, optional UTF-8 body, time-out in ms.
/// Throws on transport failures (any exception counts as one).
using ImTransport = std::function<Task<ImHttpResponse>(
    QByteArray method, QUrl url, QList<QPair<QString, QString>> headers, std::optional<QByteArray> body, qint64 timeoutMs)>;

/// The transport over the kernel HTTP client: strict UTF-8 bodies, no redirects.
ImTransport httpImTransport(std::shared_ptr<HttpClient> http);

/// The one client of the IM server: one JSON call per operation, a Bearer "room-service"
/// token per call, one retry with a fresh token after an unauthorised answer and nothing else.
class ImClient : public ImPushApi,
                 public PushInstallationLeaseRevoker,
                 public ImConversationGroupApi,
                 public ImReactionApi,
                 public std::enable_shared_from_this<ImClient> {
public:
    static constexpr auto kAudience = "room-service";
    static constexpr qint64 kBearerTimeoutMs = 15000;
    static constexpr qint64 kLeaseTimeoutMs = 5000;

    /// Every operation; tokens from `tokens`. Without metadata the fallback metadata is used.
    static std::shared_ptr<ImClient> bearer(QString baseUrl, std::optional<RoomClientMetadata> metadata,
        std::shared_ptr<ServiceTokenCache> tokens, ImTransport transport = {});
    /// Only the lease revoke; no token.
    static std::shared_ptr<ImClient> leaseOnly(QString baseUrl, RoomClientMetadata metadata, ImTransport transport = {});
    /// Always fails with `StateError`: development sessions are off in release builds.
    static std::shared_ptr<ImClient> devSession(QString baseUrl, RoomClientMetadata metadata);

    ~ImClient() override;

    /// Trimmed, trailing "/" removed one at a time.
    static QString normalizeBase(const QString& baseUrl);
    const QString& baseUrl() const { return m_baseUrl; }
    const RoomClientMetadata& clientMetadata() const { return m_metadata; }

    /// One call: the decoded answer (none for an empty 2xx body). Fails with `ImApiException`.
    /// `body` has no default: a defaulted optional needs the full JSON header here.
    Task<std::optional<Json>> request(QByteArray method, QString path, std::optional<Json> body,
        QMap<QString, QString> query = {});

    /// Late calls fail at once with `authUnavailable`, without a request.
    void suspendForIdentityRefresh();
    /// Takes the new token cache; false (nothing changed) on clients without a token cache.
    bool resumeAfterIdentityRefresh(std::shared_ptr<ServiceTokenCache> tokens);
    bool isSuspended() const { return m_suspended; }

    /// A revoker bound to the cached token when it outlives 6 s; none otherwise (no exchange).
    std::shared_ptr<PushInstallationRevoker> capturePushRevoker();

    // Push installations.
    Task<PushInstallationResult> upsertPushInstallation(PushInstallationUpsert upsert) override;
    Task<bool> revokePushInstallation(QString appInstanceId) override;
    Task<bool> revokePushInstallationWithLease(QString appInstanceId, QString revokeLease) override;

    // Conversation groups.
    Task<ConversationGroupSnapshot> getConversationGroups() override;
    Task<ConversationGroupSnapshot> setConversationGroups(Json body) override;

    // Reactions.
    Task<std::vector<ImReactionSnapshot>> listReactions(QString roomId, std::vector<qint64> msgIds) override;
    Task<ImReactionSnapshot> setReaction(QString roomId, qint64 msgId, QString kind, QString content,
        std::optional<QString> color, bool present, std::optional<qint64> expectedMembershipEpoch) override;

private:
    struct Sent;
    ImClient(QString baseUrl, RoomClientMetadata metadata, std::shared_ptr<ServiceTokenCache> tokens,
        std::optional<QString> accessToken, qint64 timeoutMs, ImTransport transport);

    QUrl buildUrl(const QString& path, const QMap<QString, QString>& query) const;
    Task<Sent> sendAuthenticated(QByteArray method, QString path, QUrl url, std::optional<QByteArray> body);
    [[noreturn]] void failFor(
        const QByteArray& method, const QString& path, const ImHttpResponse& response, bool log = true) const;

    QString m_baseUrl;
    RoomClientMetadata m_metadata;
    std::shared_ptr<ServiceTokenCache> m_tokens;
    std::optional<QString> m_accessToken;
    qint64 m_timeoutMs;
    ImTransport m_transport;
    bool m_suspended = false;
    LifeGuard m_life;
};

} // namespace pelican
