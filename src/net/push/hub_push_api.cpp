/*
 * Registers a push installation with the hub over HTTP, using a short-lived ticket as the bearer
 * token. upsertPushInstallation serialises the body once and runs attempt up to twice; attempt
 * fetches a ticket, sends one POST and returns status, body and the token it used. The caller then
 * maps the status to a result, a callback or an exception. Because the identity can change or the
 * object can go away during a wait, liveness and currency are tested again after the ticket and
 * after the answer.
 */
#include "net/push/hub_push_api.h"

#include "auth/identity/hub_config.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/request_scope.h"
#include "core/task_timeout.h"
#include "protocol/push/agent_notification_intent.h"
#include "protocol/im/im_api_exception.h"

namespace pelican {

namespace {

ImApiException hubPushDenied() { return ImApiException(ImErrorKind::CapabilityDenied); }

FormatError invalidHubPushResult() { return FormatError(QStringLiteral("invalid push registration result")); }

// True only for a JSON object with both the exact error text and a boolean not_committed of true.
// With the error text alone the result is false, and a 503 is then reported as an ordinary server
// error.
bool hubPushUnavailableBody(const QByteArray& body)
{
    const auto parsed = json::parseJson(body);
    if (!parsed || !parsed->is_object())
        return false;
    const auto error = parsed->find("error");
    const auto notCommitted = parsed->find("not_committed");
    return error != parsed->end() && error->is_string()
        && error->get_ref<const std::string&>() == "compass_notifications_unavailable"
        && notCommitted != parsed->end() && notCommitted->is_boolean() && notCommitted->get<bool>();
}

} // namespace

struct HubPushApi::Attempt {
    int status = 0;
    QByteArray body;
    // The ticket token this attempt sent, kept so that a 401 can be reported against exactly that
    // token.
    QString token;
};

HubPushApi::HubPushApi(QString hubUrl, std::function<bool()> isCurrent, HubTicketProvider ticketProvider,
    std::function<void(const QString&)> onUnauthorized, std::function<void()> onUnavailable,
    std::shared_ptr<HttpClient> http)
    : m_upsertUrl(QUrl(HubConfig::authBaseFrom(hubUrl) + QStringLiteral("/auth/compass/push/installation.upsert")))
    , m_isCurrent(std::move(isCurrent))
    , m_ticketProvider(std::move(ticketProvider))
    , m_onUnauthorized(std::move(onUnauthorized))
    , m_onUnavailable(std::move(onUnavailable))
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
{
}

HubPushApi::~HubPushApi() = default;

// attempt tests m_http before and after waiting for the ticket, so closing during that wait ends
// in a denial with nothing sent.
void HubPushApi::close() { m_http.reset(); }

Task<bool> HubPushApi::revokePushInstallation(QString appInstanceId)
{
    Q_UNUSED(appInstanceId);
    co_return false;
}

Task<HubPushApi::Attempt> HubPushApi::attempt(QByteArray body)
{
    // Taken before the first suspension. After each await it is tested ahead of any member, since
    // the object may be gone by then.
    const auto life = m_life.token();
    if (!m_http || !m_isCurrent || !m_isCurrent())
        throw hubPushDenied();
    std::optional<HubTicket> ticket;
    if (m_ticketProvider) {
        // The local copy keeps the callable alive in this frame if the object is destroyed while
        // the ticket is being fetched.
        auto provider = m_ticketProvider;
        auto fetching = withTimeout(provider(), kTimeoutMs);
        ticket = co_await std::move(fetching);
    }
    if (!life || !m_http || !m_isCurrent() || !ticket)
        throw hubPushDenied();
    // A ticket expiring at this very microsecond already counts as expired.
    if (ticket->expiresAtMicros <= clock().nowMicros())
        throw hubPushDenied();

    HttpRequest request = HttpRequest::post(m_upsertUrl);
    request.setBearer(ticket->token.toUtf8());
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.body = std::move(body);
    request.followRedirects = false;
    request.connectTimeoutMs = kTimeoutMs;
    request.idleTimeoutMs = kTimeoutMs;
    request.responseTimeoutMs = 2 * kTimeoutMs;

    // The body has a time limit of its own from the moment the head arrived; reaching it aborts
    // this exchange only.
    auto scope = std::make_shared<RequestScope>();
    // The timer, flag and buffer are shared with the callbacks, which hold their own references
    // instead of pointing into this frame.
    auto bodyTimer = std::make_shared<Timer>();
    auto timedOut = std::make_shared<bool>(false);
    auto collected = std::make_shared<QByteArray>();
    // Held weakly, so a timer that fires after the scope is gone has nothing to abort.
    std::weak_ptr<RequestScope> weakScope = scope;
    std::function<void(const HttpResponse&)> onHead = [bodyTimer, timedOut, weakScope](const HttpResponse&) {
        bodyTimer->start(kTimeoutMs, [timedOut, weakScope] {
            *timedOut = true;
            if (auto s = weakScope.lock())
                s->abortAll();
        });
    };
    // The size is tested before appending, so the buffer never exceeds the limit: 4000 bytes plus
    // 96 is accepted, 4000 plus 97 throws.
    std::function<void(QByteArray)> onChunk = [collected](QByteArray chunk) {
        if (collected->size() + chunk.size() > kMaxBodyBytes)
            throw invalidHubPushResult();
        collected->append(chunk);
    };
    HttpResponse response;
    try {
        auto sending = m_http->streamWithHead(std::move(request), std::move(onHead), std::move(onChunk), scope.get());
        response = co_await std::move(sending);
    } catch (const HttpException& e) {
        bodyTimer->cancel();
        // An abort counts as a time-out only if the body timer caused it; other aborts, such as
        // one from close, pass on unchanged.
        if (*timedOut && e.kind() == HttpErrorKind::Aborted)
            throw HttpException(HttpErrorKind::Timeout, QStringLiteral("POST push registration body timed out"));
        throw;
    } catch (...) {
        bodyTimer->cancel();
        throw;
    }
    bodyTimer->cancel();
    if (!life || !m_isCurrent())
        throw hubPushDenied();
    // A successful body is taken from the collected chunks. Other answers keep the body already in
    // the response, which is why the size is tested once more below.
    if (response.isSuccess())
        response.body = std::move(*collected);
    if (response.body.size() > kMaxBodyBytes)
        throw invalidHubPushResult();
    co_return Attempt { response.status, std::move(response.body), ticket->token };
}

Task<PushInstallationResult> HubPushApi::upsertPushInstallation(PushInstallationUpsert upsert)
{
    const auto life = m_life.token();
    const QByteArray body = json::writeCompact(upsert.toJson());
    // Only a 401 in round 0 loops. A second 401 matches no branch and leaves through the final
    // throw.
    for (int round = 0;; ++round) {
        auto trying = attempt(body);
        const Attempt answer = co_await std::move(trying);
        if (!life)
            throw hubPushDenied();
        if (answer.status == 401 && round == 0) {
            // Reported before the next attempt asks the provider for a ticket again.
            if (m_onUnauthorized)
                m_onUnauthorized(answer.token);
            continue;
        }
        if (answer.status == 404 || (answer.status == 503 && hubPushUnavailableBody(answer.body))) {
            if (m_onUnavailable)
                m_onUnavailable();
            throw hubPushDenied();
        }
        // Only 200 is a success here; a 204, for example, ends in the throw below.
        if (answer.status == 200) {
            const auto parsed = json::parseJson(answer.body);
            if (!parsed || !parsed->is_object())
                throw invalidHubPushResult();
            const auto ready = parsed->find("provider_ready");
            const auto binding = parsed->find("binding_id");
            // The order matters: each field is tested for presence before its iterator is
            // dereferenced, and for being a string before its text is read.
            if (ready == parsed->end() || !ready->is_boolean() || binding == parsed->end() || !binding->is_string()
                || !isLowerHex(json::stringText(*binding), 32))
                throw invalidHubPushResult();
            co_return PushInstallationResult::fromJson(*parsed);
        }
        throw ImApiException(ImApiException::kindFor(answer.status, std::nullopt), answer.status);
    }
}

} // namespace pelican
