/*
 * Turns the build's server address and the identity's IM capability into an authentication mode,
 * and renders both types as text.
 */
#include "net/im/im_config.h"

#include "build_config.h"

namespace pelican {

QString toString(ImAuthMode mode)
{
    switch (mode) {
    case ImAuthMode::Disabled:
        return QStringLiteral("ImAuthMode.disabled");
    case ImAuthMode::DevSession:
        return QStringLiteral("ImAuthMode.devSession");
    case ImAuthMode::Bearer:
        return QStringLiteral("ImAuthMode.bearer");
    }
    return {};
}

ImConfig ImConfig::fromBuildDefine()
{
    return { QStringLiteral(PELICAN_IM_BASE_URL) };
}

ImAuthMode ImConfig::selectAuth(bool hasImCapability) const
{
    // Both conditions are needed: a capable identity in a build with an empty address still gets
    // `Disabled`.
    return !baseUrl.isEmpty() && hasImCapability ? ImAuthMode::Bearer : ImAuthMode::Disabled;
}

QString ImConfig::toString() const
{
    return QStringLiteral("ImConfig(baseUrl=") + baseUrl + QStringLiteral(", devSession=absent)");
}

} // namespace pelican
