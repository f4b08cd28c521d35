#pragma once

#include "auth/tokens/hub_ticket.h"
#include "core/life_guard.h"
#include "net/push/im_push_api.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace pelican {

class HttpClient;

/// Registers the push installation with the agent hub's authentication service, so that agent
/// notifications can reach this device: POST "/auth/compass/push/installation.upsert" under the
/// hub's HTTP base with a hub ticket. The hub offers no revoke (that goes by lease through the
/// IM server). UI thread only.
class HubPushApi final : public ImPushApi {
public:
    static constexpr qint64 kTimeoutMs = 10000;
    static constexpr qint64 kMaxBodyBytes = 4096;

    /// `hubUrl`: the hub's WebSocket address. `isCurrent` tells whether the identity this api was
    /// made for is still signed in; `onUnauthorized` gets a ticket token the hub refused (a
    /// secret: never log it); `onUnavailable` runs when the hub says agent notifications are off.
    HubPushApi(QString hubUrl, std::function<bool()> isCurrent, HubTicketProvider ticketProvider,
        std::function<void(const QString& rejectedToken)> onUnauthorized, std::function<void()> onUnavailable,
        std::shared_ptr<HttpClient> http = nullptr);
    ~HubPushApi() override;

    const QUrl& upsertUrl() const { return m_upsertUrl; }

    /// At most two attempts, the second only after a first 401. Fails with `ImApiException`
    /// (`capabilityDenied` when not current, without a usable ticket, or when the hub declared
    /// agent notifications unavailable), `FormatError` ("invalid push registration result") for
    /// a bad or oversized answer, `TimeoutError` or `HttpException` for a slow ticket or answer.
    Task<PushInstallationResult> upsertPushInstallation(PushInstallationUpsert upsert) override;
    /// Always false.
    Task<bool> revokePushInstallation(QString appInstanceId) override;
    /// Drops the HTTP client: calls on the wire are aborted, later ones fail.
    void close();

private:
    struct Attempt;
    Task<Attempt> attempt(QByteArray body);

    QUrl m_upsertUrl;
    std::function<bool()> m_isCurrent;
    HubTicketProvider m_ticketProvider;
    std::function<void(const QString&)> m_onUnauthorized;
    std::function<void()> m_onUnavailable;
    std::shared_ptr<HttpClient> m_http;
    LifeGuard m_life;
};

} // namespace pelican
