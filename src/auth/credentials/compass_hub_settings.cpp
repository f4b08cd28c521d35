/*
 * Builds a person's agent-hub settings from their profile and, for speech, from settings stored
 * earlier. The hub user id is normalized first, because the client id and the check on who owns
 * the stored speech token both rest on it.
 */
#include "auth/credentials/compass_hub_settings.h"

#include "auth/identity/auth_build_settings.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

std::optional<QString> normalizedCompassUserId(const Me& me)
{
    if (!me.principal.compassUserId)
        return std::nullopt;
    const QString id = unicodeTrim(*me.principal.compassUserId);
    if (id.isEmpty())
        return std::nullopt;
    // After the trim only inner white space can be left: " ab " passes as "ab", while "a b" is
    // refused, not joined.
    for (char32_t c : id.toUcs4()) {
        if (isUnicodeWhiteSpace(c))
            return std::nullopt;
    }
    return id;
}

QString compassHubClientId(const QString& userId) { return u"mobile-"_s + userId; }

QString defaultCompassHubUrl() { return AuthBuildSettings::defaultAgentHubUrl(); }

std::optional<HubConfig> compassHubConfigFor(
    const Me& me, const std::optional<HubConfig>& stored, const QString& hubUrl)
{
    const auto userId = normalizedCompassUserId(me);
    if (!userId || !me.capabilities.compass)
        return std::nullopt;
    const QString derivedBase = HubConfig::deriveAsrBaseUrl(hubUrl);

    HubConfig config;
    config.hubUrl = hubUrl;
    config.clientId = compassHubClientId(*userId);
    config.userId = *userId;
    config.asrBaseUrl = derivedBase;
    // The user id check keeps one person's stored speech token from reaching another. A stored
    // base is used only along with the stored token.
    if (me.asrToken && !isUnicodeBlank(*me.asrToken)) {
        config.asrToken = *me.asrToken;
    } else if (stored && stored->userId == *userId && !stored->asrToken.isEmpty()) {
        config.asrToken = stored->asrToken;
        if (!stored->asrBaseUrl.isEmpty())
            config.asrBaseUrl = stored->asrBaseUrl;
    }
    return config;
}

} // namespace pelican
