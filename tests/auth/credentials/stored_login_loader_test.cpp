/*
 * Covers reading a stored login back from two stores that share one in-memory secure store: the
 * app session and the older hub credentials. The fixture fills them through the stores' own save
 * calls, load() runs the loader, and legacyKeys() shows what it left behind. In these cases the
 * state describes the session alone, so Absent can still come with a login built from hub
 * credentials. Loading is not read-only: it can delete hub credentials that belong to another
 * user.
 */
#include "auth/credentials/app_session_store.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/identity/identity_fixtures.h"
#include "auth/credentials/stored_login_loader.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

class StoredLoginLoaderTest : public ::testing::Test {
protected:
    // An ASSERT failing in this helper ends the helper only; the calling test carries on.
    void storeSession(const char* meJson)
    {
        ASSERT_TRUE(test::await(sessions.save(test::v2Login(meJson))));
    }
    void storeLegacy(const QString& userId)
    {
        ASSERT_TRUE(test::await(legacy.save(test::hubConfig(userId))));
    }
    StoredLoginLoad load() { return test::await(loadStoredLogin(sessions, legacy)); }
    // Counts by key prefix. One saved hubConfig() takes six keys, so 6 means untouched and 0 means
    // deleted.
    int legacyKeys() const
    {
        int n = 0;
        for (const auto& k : secure.keys())
            n += k.startsWith(u"pelican:legacy:crm:"_s);
        return n;
    }

    // Must stay declared before the two stores, which are built from it in member order.
    MemorySecureStore secure;
    AppSessionStore sessions = AppSessionStore::forProvider(secure);
    CompassLegacyCredentialStore legacy = CompassLegacyCredentialStore::forProvider(secure);
};

TEST_F(StoredLoginLoaderTest, TeamSessionKeepsHubCredentialsOfTheSameUserOnly)
{
    storeSession(test::kTeamMeJson);
    storeLegacy(u"u-42"_s);
    auto result = load();
    EXPECT_EQ(result.state, StoredIdentityState::Valid);
    ASSERT_TRUE(result.loginResult);
    EXPECT_EQ(result.loginResult->appSession, u"sess-1"_s);
    ASSERT_TRUE(result.loginResult->hubConfig);
    EXPECT_EQ(result.loginResult->hubConfig->token, u"hub-token"_s);

    // The team session names compass user "u-42", so this save puts a mismatching user beside it.
    storeLegacy(u"someone-else"_s);
    result = load();
    EXPECT_EQ(result.state, StoredIdentityState::Valid);
    ASSERT_TRUE(result.loginResult);
    EXPECT_FALSE(result.loginResult->hubConfig);
    EXPECT_EQ(legacyKeys(), 0) << "another user's credentials are deleted";
}

TEST_F(StoredLoginLoaderTest, StaffSessionLeavesHubCredentialsAlone)
{
    storeSession(test::kStaffMeJson);
    // A staff session has no compass user to compare with, so these entries are neither used nor
    // deleted.
    storeLegacy(u"someone-else"_s);
    const auto result = load();
    EXPECT_EQ(result.state, StoredIdentityState::Valid);
    ASSERT_TRUE(result.loginResult);
    EXPECT_FALSE(result.loginResult->hubConfig);
    EXPECT_EQ(legacyKeys(), 6);
}

TEST_F(StoredLoginLoaderTest, WithoutSessionHubCredentialsMakeALegacyTeamLogin)
{
    auto result = load();
    EXPECT_EQ(result.state, StoredIdentityState::Absent);
    EXPECT_FALSE(result.loginResult);

    storeLegacy(u"hub-7"_s);
    result = load();
    // Still Absent although a login is returned: callers must look at loginResult too.
    EXPECT_EQ(result.state, StoredIdentityState::Absent);
    ASSERT_TRUE(result.loginResult);
    EXPECT_FALSE(result.loginResult->isV2());
    EXPECT_EQ(result.loginResult->me.principal.sub, u"hub-7"_s);
}

TEST_F(StoredLoginLoaderTest, UnreadableSessionIgnoresHubCredentials)
{
    storeLegacy(u"hub-7"_s);
    // Writes a single session entry directly, without the rest that save() would store. That
    // counts as Invalid, not Absent, so there is no fallback to the hub login.
    secure.put(u"pelican:session:crm:me_json"_s, QString::fromUtf8(test::kStaffMeJson));
    const auto result = load();
    EXPECT_EQ(result.state, StoredIdentityState::Invalid);
    EXPECT_FALSE(result.loginResult);
    EXPECT_EQ(legacyKeys(), 6);
}

TEST_F(StoredLoginLoaderTest, FailuresOfTheOperationsPassThrough)
{
    auto failing = []() -> Task<std::optional<HubConfig>> {
        throw StateError(u"legacy unavailable"_s);
        // Never reached, but it makes the lambda a coroutine, so the error travels through the
        // awaited task instead of being thrown by the call itself.
        co_return std::nullopt;
    };
    auto noSession
        = []() -> Task<AppSessionLoadResult> { co_return AppSessionLoadResult::absent(); };
    auto clear = []() -> Task<bool> { co_return true; };
    EXPECT_THROW(test::await(loadStoredLogin(clear, noSession, failing)), StateError);
}

} // namespace
} // namespace pelican
