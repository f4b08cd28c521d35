#pragma once

#include "auth/signin/confc_form_post.h"
#include "auth/identity/sable_business_session.h"
#include "core/task.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace pelican {

class HttpClient;
class RequestScope;

using SableConfcHttpResponse = ConfcHttpResponse;

/// The Sable product's client of the user centre: SMS code, code login, account sets and the
/// session of a chosen account set. Validates no input of its own; every failure is a
/// `SableConfcException`. Holds no session; each call posts on its own. Destroying the client
/// aborts its calls. UI thread only.
class SableConfcApi {
public:
    /// `baseUrl` ends with "/confc/"; actions go to `baseUrl` + "api.do".
    explicit SableConfcApi(QString baseUrl, std::shared_ptr<HttpClient> http = nullptr);
    ~SableConfcApi();
    SableConfcApi(const SableConfcApi&) = delete;
    SableConfcApi& operator=(const SableConfcApi&) = delete;

    Task<> sendCaptcha(QString mobile);
    /// The session and, when the person has several account sets, those sets.
    Task<SableLoginExchange> login(QString mobile, QString captcha);
    /// The session of `tenant`; an answer for another account set is `badResponse`.
    Task<SableBusinessSession> regenerateSession(
        SableBusinessSession session, SableAccessibleTenant tenant);

private:
    QUrl m_url;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
};

} // namespace pelican
