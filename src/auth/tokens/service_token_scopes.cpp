/*
 * Decides which scopes an identity may request for an audience and builds a token cache bound to
 * that rule. The cache calls exchangeFor() when it needs a token, which looks up the scopes and
 * passes them to tokenExchange() as the set the answer must grant.
 */
#include "auth/tokens/service_token_scopes.h"

#include "auth/tokens/service_token_cache.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

Task<ServiceToken> exchangeFor(std::shared_ptr<VantorIdentityApi> api, Me me, QString audience)
{
    const auto scopes = serviceTokenScopesFor(me, audience);
    // Thrown under the name "audience", which fetchHubTicket() recognises and turns into no
    // ticket.
    if (!scopes)
        throw ArgumentError(
            u"audience"_s, u"no service-token exchange is permitted for this identity"_s, audience);
    co_return co_await api->tokenExchange(audience, *scopes);
}

} // namespace

std::optional<QStringList> serviceTokenScopesFor(const Me& me, const QString& audience)
{
    const auto& can = me.capabilities;
    if (audience == u"compass-hub"_s) {
        if (!can.compass)
            return std::nullopt;
        return QStringList { u"compass.observe"_s, u"compass.control"_s };
    }
    if (audience == u"room-service"_s) {
        if (!can.im)
            return std::nullopt;
        // Order matters: tokenExchange() compares the answer with this list joined in sequence, so
        // the optional scope has to stay last.
        QStringList scopes { u"im.read"_s, u"im.write"_s, u"agent.discover"_s,
            u"agent.room.manage"_s };
        if (can.compass)
            scopes.append(u"agent.visibility.manage"_s);
        return scopes;
    }
    if (audience == u"beacon-hub"_s)
        return QStringList { u"beacon.chat.read"_s, u"beacon.chat.write"_s,
            u"beacon.chat.events"_s };
    if (audience == u"obn-workflow"_s)
        return QStringList { u"workflow.use"_s };
    return std::nullopt;
}

std::shared_ptr<ServiceTokenCache> sharedServiceTokenCache(
    std::shared_ptr<VantorIdentityApi> api, Me me)
{
    // The identity is captured by value; changed capabilities need a new cache.
    return std::make_shared<ServiceTokenCache>(
        [api = std::move(api), me = std::move(me)](
            QString audience) { return exchangeFor(api, me, std::move(audience)); });
}

} // namespace pelican
