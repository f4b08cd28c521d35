#pragma once

#include "support/fake_http_server.h"

#include <QMap>
#include <QMutex>

namespace pelican::test {

/// A user-centre answer of success around `data` (JSON text).
inline QByteArray ok(const char* data)
{
    return QByteArray(R"({"code":0,"success":true,"data":)") + data + "}";
}

/// The user centre on loopback (path "/confc/api.do"): one answer per action, chosen by the
/// form's api key; the actions below are the ones the garment sign-in posts.
class FakeUserCentre {
public:
    explicit FakeUserCentre(test::FakeHttpServer& server)
    {
        server.respond("POST", QStringLiteral("/confc/api.do"), [this](const test::FakeHttpRecord& request) {
            QMutexLocker lock(&m_mutex);
            for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
                if (request.body.contains(it.key()))
                    return test::FakeHttpReply::json(200, it.value());
            }
            return test::FakeHttpReply::json(200, R"({"code":0,"success":true,"data":{}})");
        });
    }
    void answer(const QByteArray& action, QByteArray body)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.insert(action, std::move(body));
    }

private:
    QMutex m_mutex;
    QMap<QByteArray, QByteArray> m_answers;
};

inline constexpr auto kLoginAction = "userCaptchaLogin";
inline constexpr auto kTenantsAction = "findAccessibleTenantsBySaas";
inline constexpr auto kSelectAction = "selectTenant";
inline constexpr auto kShopsAction = "findCurrentUserShops";

} // namespace pelican::test
