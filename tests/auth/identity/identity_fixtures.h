/*
 * Supplies ready-made identities, logins and hub settings to several tests. The functions and
 * constants are inline so that more than one test source can include them.
 */
#pragma once

#include "auth/identity/login_result.h"
#include "auth/identity/hub_config.h"
#include "core/json_object.h"

#include <QString>

namespace pelican::test {

inline constexpr auto kStaffMeJson
    = R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42},)"
      R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})";
// The compass user "u-42" is the value to pass to hubConfig() when both should belong to one
// person.
inline constexpr auto kTeamMeJson
    = R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42,"compass_user_id":"u-42"},)"
      R"("roles":["staff","team_member"],"capabilities":{"im":true,"compass":true}})";
inline constexpr auto kIdentityUrl = "https://id.example.com/gw/api.do";

inline LoginResult v2Login(const char* meJson, const char* session = "sess-1")
{
    return LoginResult::v2(
        QString::fromUtf8(session), QString::fromUtf8(kIdentityUrl), Json::parse(meJson));
}

inline HubConfig hubConfig(
    const QString& userId, const QString& token = QStringLiteral("hub-token"))
{
    HubConfig h;
    h.hubUrl = QStringLiteral("wss://hub.example:8443/ws");
    // Follows the user id: "u-42" gives "mobile-u-42".
    h.clientId = QStringLiteral("mobile-") + userId;
    h.token = token;
    h.userId = userId;
    h.asrToken = QStringLiteral("asr-1");
    h.asrBaseUrl = QStringLiteral("https://hub.example:8443");
    return h;
}

} // namespace pelican::test
