/*
 * Builds the two kinds of sign-in result and renders them for diagnostics. The v2 path checks the
 * session, the address and the identity in that order and throws at the first failure. The legacy
 * path makes up an identity from the hub credentials and checks nothing.
 */
#include "auth/identity/login_result.h"

#include "auth/identity/identity_api_url.h"
#include "core/errors.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

LoginResult LoginResult::v2(QString appSession, QString identityApiUrl, const Json& meJson,
    std::optional<HubConfig> hubConfig)
{
    const QString session = unicodeTrim(appSession);
    if (session.isEmpty())
        throw FormatError(u"app_session is missing"_s);
    const QString url = unicodeTrim(identityApiUrl);
    if (!isIdentityApiUrl(url))
        throw FormatError(u"identity_api_url is invalid"_s);

    LoginResult result;
    result.appSession = session;
    result.identityApiUrl = url;
    result.me = Me::fromJsonStrict(meJson);
    // Hub settings given for an identity without compass are dropped silently, not rejected.
    if (result.me.capabilities.compass)
        result.hubConfig = std::move(hubConfig);
    return result;
}

LoginResult LoginResult::legacyTeam(HubConfig hubConfig)
{
    LoginResult result;
    // The user id is copied twice before hubConfig is moved from below; reading it after the move
    // would give an unspecified value.
    result.me.principal.sub = hubConfig.userId;
    result.me.principal.principalType = u"staff"_s;
    result.me.principal.compassUserId = hubConfig.userId;
    result.me.roles = QStringList { u"staff"_s, u"team_member"_s };
    result.me.capabilities = Capabilities { false, true };
    result.hubConfig = std::move(hubConfig);
    return result;
}

QString LoginResult::toString() const
{
    const auto shown
        = [](const std::optional<QString>& secret) { return secret ? u"<redacted>"_s : u"none"_s; };
    // Relies on me.toString to mask the speech token.
    return u"LoginResult(appSession: "_s + shown(appSession) + u", identityApiUrl: "_s
        + shown(identityApiUrl) + u", me: "_s + me.toString() + u", hubConfig: "_s
        + (hubConfig ? u"<redacted>"_s : u"none"_s) + u')';
}

} // namespace pelican
