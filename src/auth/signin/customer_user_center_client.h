#pragma once

#include "auth/signin/confc_form_post.h"
#include "core/task.h"
#include "protocol/identity/customer_session.h"
#include "protocol/identity/customer_shop.h"
#include "protocol/identity/customer_tenant.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace pelican {

class HttpClient;
class RequestScope;

using CustomerConfcHttpResponse = ConfcHttpResponse;

/// The garment trade's user centre: SMS code, code login, accessible tenants, tenant
/// selection, logout and the shops of the current user. Every failure is a
/// `CustomerApiException`; input is checked before any request. Holds no session. Destroying
/// the client aborts its calls. UI thread only.
class CustomerUserCenterClient {
public:
    /// `baseUrl` ends with "/confc/"; actions go to `baseUrl` + "api.do".
    explicit CustomerUserCenterClient(QString baseUrl, std::shared_ptr<HttpClient> http = nullptr);
    ~CustomerUserCenterClient();
    CustomerUserCenterClient(const CustomerUserCenterClient&) = delete;
    CustomerUserCenterClient& operator=(const CustomerUserCenterClient&) = delete;

    Task<> sendCaptcha(QString mobile);
    /// The code is sent exactly as entered.
    Task<CustomerSession> login(QString mobile, QString captcha);
    /// Tenants of every product type, in answer order.
    Task<QList<CustomerTenant>> accessibleTenants(CustomerSession session);
    /// The session switched to `tenantId`; an answer for another person or tenant is
    /// `badResponse`.
    Task<CustomerSession> selectTenant(CustomerSession session, qint64 tenantId);
    Task<> logout(CustomerSession session);
    /// The shops as listed (repeats kept).
    Task<QList<CustomerShop>> currentUserShops(CustomerSession session);

private:
    QUrl m_url;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<RequestScope> m_requests;
};

} // namespace pelican
