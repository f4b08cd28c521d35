/*
 * Checks what a signed-in identity may ask for and how its hub settings are built. Capabilities
 * and the audience name select the token scopes, and the shared cache uses that choice to refuse
 * an audience before any request goes out. The hub settings come from the same identity, with a
 * speech token borrowed from stored settings only under strict conditions. A local fake HTTP
 * server answers the exchanges and counts the requests.
 */
#include "auth/credentials/compass_hub_settings.h"
#include "auth/signin/identity_api_exception.h"
#include "auth/tokens/service_token_cache.h"
#include "auth/tokens/service_token_scopes.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/json_object.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"
#include "auth/identity/identity_fixtures.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

// A null asr keeps the token that the parsed fixture has, while a blank string replaces it. The
// speech tests below rely on that difference.
Me meWith(bool im, bool compass, const char* hubUser = "u-42", const char* asr = nullptr)
{
    Me me = Me::fromJsonStrict(Json::parse(test::kTeamMeJson));
    me.capabilities = Capabilities { im, compass };
    me.principal.compassUserId = QString::fromUtf8(hubUser);
    if (asr)
        me.asrToken = QString::fromUtf8(asr);
    return me;
}

TEST(ServiceTokenScopesTest, ScopesFollowTheCapabilities)
{
    // These four scopes need the im capability. Adding compass appends agent.visibility.manage,
    // but compass alone gives no room scopes at all.
    const QStringList roomBase { u"im.read"_s, u"im.write"_s, u"agent.discover"_s,
        u"agent.room.manage"_s };
    EXPECT_EQ(serviceTokenScopesFor(meWith(true, true), u"room-service"_s),
        roomBase + QStringList { u"agent.visibility.manage"_s });
    EXPECT_EQ(serviceTokenScopesFor(meWith(true, false), u"room-service"_s), roomBase);
    EXPECT_FALSE(serviceTokenScopesFor(meWith(false, true), u"room-service"_s));
    EXPECT_EQ(serviceTokenScopesFor(meWith(false, true), u"compass-hub"_s),
        (QStringList { u"compass.observe"_s, u"compass.control"_s }));
    EXPECT_FALSE(serviceTokenScopesFor(meWith(true, false), u"compass-hub"_s));
    // This audience and obn-workflow get their scopes even with both capabilities off.
    EXPECT_EQ(serviceTokenScopesFor(meWith(false, false), u"beacon-hub"_s),
        (QStringList { u"beacon.chat.read"_s, u"beacon.chat.write"_s, u"beacon.chat.events"_s }));
    EXPECT_EQ(serviceTokenScopesFor(meWith(false, false), u"obn-workflow"_s),
        QStringList { u"workflow.use"_s });
    // Audience names are case sensitive: both capabilities are on, and the capital letters alone
    // lead to no scopes.
    EXPECT_FALSE(serviceTokenScopesFor(meWith(true, true), u"Room-Service"_s));
}

class SharedServiceTokenCacheTest : public ::testing::Test {
protected:
    // Must be declared before api, whose initializer asks the running server for its address.
    FakeHttpServer server;
    std::shared_ptr<VantorIdentityApi> api
        = std::make_shared<VantorIdentityApi>(u"sess-1"_s, server.url(u"/gw/api.do"_s).toString());
};

TEST_F(SharedServiceTokenCacheTest, ExchangesWithTheAllowedScopesOnly)
{
    server.route("POST", u"/gw/api.do"_s,
        FakeHttpReply::json(200,
            R"({"code":0,"data":{"access_token":"t-w","audience":"obn-workflow","expires_in":600,"scope":"workflow.use"}})"));
    auto cache = sharedServiceTokenCache(api, meWith(true, false));
    const auto token = test::await(cache->tokenFor(u"obn-workflow"_s));
    EXPECT_EQ(token.accessToken, u"t-w"_s);
    EXPECT_EQ(token.scopes, QStringList { u"workflow.use"_s });
    EXPECT_EQ(server.requestCount(), 1);

    // The refusal arrives through the returned task: an exception thrown by the call itself would
    // escape before failureOf could catch it.
    const auto refused = test::failureOf<ArgumentError>(cache->tokenFor(u"compass-hub"_s));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->name(), u"audience"_s);
    EXPECT_EQ(refused->message(), u"no service-token exchange is permitted for this identity"_s);
    EXPECT_EQ(server.requestCount(), 1) << "nothing sent";
}

TEST_F(SharedServiceTokenCacheTest, ExchangeFailuresPassThrough)
{
    // The HTTP status is 200, so the failure is recognised by the code in the body. The cache
    // hands on the same exception type with its kind and code intact.
    server.route("POST", u"/gw/api.do"_s, FakeHttpReply::json(200, R"({"code":46101})"));
    auto cache = sharedServiceTokenCache(api, meWith(true, true));
    const auto error = test::failureOf<IdentityApiException>(cache->tokenFor(u"beacon-hub"_s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IdentityApiErrorKind::Unauthorized);
    EXPECT_EQ(error->actionCode(), 46101);
}

TEST(CompassHubSettingsTest, HubUserIdIsTrimmedAndMustBeOneToken)
{
    // Outer spaces are trimmed, but an inner space is refused, not removed, since "4 2" would
    // otherwise turn into another user's id.
    EXPECT_EQ(normalizedCompassUserId(meWith(true, true, " 42 ")), u"42"_s);
    EXPECT_FALSE(normalizedCompassUserId(meWith(true, true, "4 2")));
    // U+3000, the ideographic space, counts as whitespace too, so nothing is left after trimming
    // and there is no id.
    EXPECT_FALSE(normalizedCompassUserId(meWith(true, true, "\u3000")));
    EXPECT_EQ(compassHubClientId(u"42"_s), u"mobile-42"_s);

    // The trimmed id 42 is used for both userId and clientId. The speech base is derived from the
    // hub address: wss becomes https, port 8443 stays and /ws is dropped.
    const auto config = compassHubConfigFor(
        meWith(true, true, " 42 "), std::nullopt, u"wss://hub.example:8443/ws"_s);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->hubUrl, u"wss://hub.example:8443/ws"_s);
    EXPECT_EQ(config->clientId, u"mobile-42"_s);
    EXPECT_EQ(config->userId, u"42"_s);
    EXPECT_EQ(config->token, u""_s);
    EXPECT_EQ(config->asrToken, u""_s);
    EXPECT_EQ(config->asrBaseUrl, u"https://hub.example:8443"_s);

    EXPECT_FALSE(compassHubConfigFor(meWith(true, true, "4 2"), std::nullopt));
    EXPECT_FALSE(compassHubConfigFor(meWith(true, false), std::nullopt));
    // Without an address argument the default hub is used.
    EXPECT_EQ(compassHubConfigFor(meWith(true, true), std::nullopt)->hubUrl,
        u"wss://hub.orbel.example/ws"_s);
}

TEST(CompassHubSettingsTest, SpeechTokenComesFromTheIdentityThenTheSameUsersStoredSettings)
{
    const QString hub = u"wss://hub.example/ws"_s;
    HubConfig stored = test::hubConfig(u"u-42"_s);
    stored.asrToken = u"stored-asr"_s;
    stored.asrBaseUrl = u"https://asr.example"_s;

    // The identity's own speech token wins, and the stored base is then ignored as well, so a
    // token is not paired with a base saved for another one.
    auto own = compassHubConfigFor(meWith(true, true, "u-42", "own-asr"), stored, hub);
    EXPECT_EQ(own->asrToken, u"own-asr"_s);
    EXPECT_EQ(own->asrBaseUrl, u"https://hub.example"_s);

    // A blank token counts as missing. The stored token is taken together with its stored base,
    // because both belong to the same user u-42.
    auto kept = compassHubConfigFor(meWith(true, true, "u-42", "  "), stored, hub);
    EXPECT_EQ(kept->asrToken, u"stored-asr"_s);
    EXPECT_EQ(kept->asrBaseUrl, u"https://asr.example"_s);

    // With no stored base to go with the stored token, the base falls back to the one derived from
    // the hub address.
    stored.asrBaseUrl.clear();
    EXPECT_EQ(
        compassHubConfigFor(meWith(true, true), stored, hub)->asrBaseUrl, u"https://hub.example"_s);

    // The stored settings now belong to u-7 while the identity is u-42, so neither speech value is
    // carried over: the token stays empty and the base is derived.
    stored.userId = u"u-7"_s;
    auto other = compassHubConfigFor(meWith(true, true, "u-42", " "), stored, hub);
    EXPECT_EQ(other->asrToken, u""_s);
    EXPECT_EQ(other->asrBaseUrl, u"https://hub.example"_s);
}

} // namespace
} // namespace pelican
