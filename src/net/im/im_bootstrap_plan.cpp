/*
 * Derives the auth mode, scopes and principal for an IM session, and tells whether two such plans
 * act for the same bearer identity.
 */
#include "net/im/im_bootstrap_plan.h"

#include "auth/identity/stored_app_session.h"

namespace pelican {

ImBootstrapPlan ImBootstrapPlan::resolve(const ImConfig& config, const std::optional<StoredAppSession>& session)
{
    const bool hasIm = session && session->me.capabilities.im;
    const ImAuthMode mode = config.selectAuth(hasIm);
    // Other modes carry no scopes and no principal, so `sameBearerIdentity` is false for them.
    if (mode != ImAuthMode::Bearer)
        return { mode, {}, std::nullopt };
    QStringList scopes { QStringLiteral("im.read"), QStringLiteral("im.write"), QStringLiteral("agent.discover"),
        QStringLiteral("agent.room.manage") };
    if (session->me.capabilities.compass)
        scopes.append(QStringLiteral("agent.visibility.manage"));
    return { mode, scopes, session->me.principal.sub };
}

bool ImBootstrapPlan::sameBearerIdentity(const ImBootstrapPlan& other) const
{
    // Two plans that both lack a principal do not match.
    return authMode == ImAuthMode::Bearer && other.authMode == ImAuthMode::Bearer && principal
        && principal == other.principal && scopes == other.scopes;
}

} // namespace pelican
