/*
 * Checks how a provider's credentials are kept under its own key prefix in one shared secure
 * storage, and how older records without a prefix are moved there. Loading prefers the scoped
 * session, migrates complete unscoped records and leaves damaged ones untouched, so most tests
 * compare the raw key list before and after. The last test covers the runtime context built from a
 * login outcome, which derives display texts and a cache namespace and refuses an outcome that
 * does not fit its provider or subject.
 */
#include "auth/credentials/provider_credential_scope.h"

#include "auth/credentials/app_session_store.h"
#include "auth/identity/business_login_outcome.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/identity/identity_fixtures.h"
#include "auth/credentials/provider_mock_session_store.h"
#include "auth/identity/provider_runtime_context.h"
#include "core/errors.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;

class ProviderCredentialScopeTest : public ::testing::Test {
protected:
    // Reads the raw storage rather than asking a credential store, so a test sees exactly which
    // keys were written or left behind.
    QStringList keysWithPrefix(const QString& prefix) const
    {
        QStringList out;
        for (const QString& key : secure.keys())
            if (key.startsWith(prefix))
                out << key;
        return out;
    }
    // Whatever lies outside the "pelican:" prefix counts as unscoped. An empty list after a load
    // therefore proves that migration removed the source keys and did not just copy them.
    QStringList unscopedKeys() const
    {
        QStringList out;
        for (const QString& key : secure.keys())
            if (!key.startsWith(u"pelican:"_s))
                out << key;
        return out;
    }

    MemorySecureStore secure;
    ProviderCredentialScope scope { secure, BusinessProviderCode::Crm };
};

TEST_F(ProviderCredentialScopeTest, MovesAWellFormedUnscopedSessionUnderTheCrmPrefix)
{
    // Built on the storage without a provider, this store writes under bare names such as
    // app_session, which is the layout that migration starts from.
    AppSessionStore old(secure);
    ASSERT_TRUE(test::await(old.save(test::v2Login(test::kStaffMeJson))));
    const StoredLoginLoad load = test::await(scope.loadStoredLogin());
    EXPECT_EQ(load.state, StoredIdentityState::Valid);
    ASSERT_TRUE(load.loginResult);
    EXPECT_EQ(load.loginResult->appSession, u"sess-1"_s);
    EXPECT_EQ(keysWithPrefix(u"pelican:session:crm:"_s).size(), 3);
    EXPECT_TRUE(unscopedKeys().isEmpty());
}

TEST_F(ProviderCredentialScopeTest, MalformedUnscopedSessionIsInvalidAndStaysWhereItWas)
{
    // One key alone is not a full session, which takes three. The result is Invalid rather than
    // Absent, so a damaged record can be told from a missing one, and it is not migrated.
    secure.put(u"app_session"_s, u"sess-1"_s);
    const QStringList before = secure.keys();
    const StoredLoginLoad load = test::await(scope.loadStoredLogin());
    EXPECT_EQ(load.state, StoredIdentityState::Invalid);
    EXPECT_FALSE(load.loginResult);
    EXPECT_EQ(secure.keys(), before);
}

TEST_F(ProviderCredentialScopeTest, ScopedSessionWinsAndLeavesUnscopedKeysAlone)
{
    AppSessionStore old(secure);
    // The two sessions carry different values, "old" here and the default "sess-1" in the scoped
    // store, so the loaded value shows which record was used.
    ASSERT_TRUE(test::await(old.save(test::v2Login(test::kStaffMeJson, "old"))));
    ASSERT_TRUE(test::await(scope.crmAppSessionStore().save(test::v2Login(test::kStaffMeJson))));
    // Taken after both saves, so the later comparison proves that load neither moved nor removed
    // the unscoped session.
    const QStringList unscoped = unscopedKeys();
    const StoredLoginLoad load = test::await(scope.loadStoredLogin());
    EXPECT_EQ(load.loginResult->appSession, u"sess-1"_s);
    EXPECT_EQ(unscopedKeys(), unscoped);
}

TEST_F(ProviderCredentialScopeTest, LegacyCredentialsMigrateOrMarkTheLoginInvalid)
{
    // Complete unscoped legacy keys move under the CRM prefix and give a team login.
    CompassLegacyCredentialStore oldLegacy(secure);
    ASSERT_TRUE(test::await(oldLegacy.save(test::hubConfig(u"u-9"_s))));
    StoredLoginLoad load = test::await(scope.loadStoredLogin());
    // The state describes the stored identity session, not the login as a whole. It is Absent here
    // although a team login was found, so callers must look at loginResult as well.
    EXPECT_EQ(load.state, StoredIdentityState::Absent);
    ASSERT_TRUE(load.loginResult);
    EXPECT_FALSE(load.loginResult->isV2());
    EXPECT_EQ(keysWithPrefix(u"pelican:legacy:crm:"_s).size(), 6);
    EXPECT_TRUE(unscopedKeys().isEmpty());

    // A partly present CRM record (token gone) is damaged: invalid, nothing deleted.
    test::await(secure.remove(u"pelican:legacy:crm:token"_s));
    // Five of the six scoped keys remain and no unscoped copy is left to migrate from, so load can
    // only report the damage.
    const QStringList before = secure.keys();
    load = test::await(scope.loadStoredLogin());
    EXPECT_EQ(load.state, StoredIdentityState::Invalid);
    EXPECT_EQ(secure.keys(), before);
}

TEST_F(ProviderCredentialScopeTest, IdentityWithoutCompassNeverTouchesLegacyKeys)
{
    ASSERT_TRUE(test::await(scope.crmAppSessionStore().save(test::v2Login(test::kStaffMeJson))));
    CompassLegacyCredentialStore oldLegacy(secure);
    ASSERT_TRUE(test::await(oldLegacy.save(test::hubConfig(u"u-9"_s))));
    const QStringList before = secure.keys();
    const StoredLoginLoad load = test::await(scope.loadStoredLogin());
    EXPECT_EQ(load.state, StoredIdentityState::Valid);
    // A complete u-9 record is in storage, yet it must not be attached to this staff identity. The
    // unchanged key list shows it was not migrated either.
    EXPECT_FALSE(load.loginResult->hubConfig);
    EXPECT_EQ(secure.keys(), before);
}

TEST_F(ProviderCredentialScopeTest, ClearRunsEveryDeletionEvenAfterAFailure)
{
    ASSERT_TRUE(test::await(scope.crmAppSessionStore().save(test::v2Login(test::kStaffMeJson))));
    CompassLegacyCredentialStore oldLegacy(secure);
    ASSERT_TRUE(test::await(oldLegacy.save(test::hubConfig(u"u-9"_s))));
    // Only one key refuses to be removed. If clearing stopped there before reaching the unscoped
    // legacy keys, those would remain and the two sizes compared below would differ.
    secure.setFailure(u"pelican:session:crm:app_session"_s, MemorySecureStore::Op::Remove);
    EXPECT_FALSE(test::await(scope.clearCurrentProvider()));
    // The failing store keeps its record; the other three are gone all the same.
    EXPECT_EQ(keysWithPrefix(u"pelican:session:crm:"_s).size(), secure.keys().size());
    // Needed beside the size comparison, which would also hold as 0 == 0 if the failing record had
    // been deleted.
    EXPECT_FALSE(secure.keys().isEmpty());
}

TEST(ProviderCredentialScopeRulesTest, StoresBelongToTheirProviderOnly)
{
    // The three scopes share one storage, so they are kept apart only by their key prefixes and by
    // accessors that refuse a foreign provider.
    MemorySecureStore secure;
    ProviderCredentialScope crm(secure, BusinessProviderCode::Crm);
    ProviderCredentialScope sable(secure, BusinessProviderCode::Sable);
    ProviderCredentialScope birch(secure, BusinessProviderCode::Birch);
    EXPECT_EQ(messageOf([&] { crm.mockSessionStore(); }),
        u"Mock credentials are unavailable in the CRM provider scope"_s);
    EXPECT_EQ(messageOf([&] { crm.sableSessionStore(); }),
        u"SABLE credentials are unavailable in this scope"_s);
    EXPECT_EQ(messageOf([&] { sable.birchSessionStore(); }),
        u"Birch credentials are unavailable in this scope"_s);
    EXPECT_EQ(messageOf([&] { birch.crmAppSessionStore(); }),
        u"CRM credentials are unavailable in this provider scope"_s);
    // The returned task is not awaited, so the message can only come from an exception thrown by
    // the call itself.
    EXPECT_EQ(messageOf([&] { sable.loadStoredLogin(); }),
        u"CRM credentials are unavailable in this provider scope"_s);
    EXPECT_FALSE(crm.supportsMockCredentials());
    EXPECT_TRUE(birch.supportsMockCredentials());
    // The provider code is part of the key, so a sable and a birch session can exist side by side.
    EXPECT_EQ(sable.mockSessionStore().storageKey(), u"pelican:session:sable:mock_session_json"_s);
    EXPECT_EQ(birch.mockSessionStore().storageKey(), u"pelican:session:birch:mock_session_json"_s);
    // The store makes its own check, so building it directly does not get round the refusal of the
    // CRM scope.
    EXPECT_EQ(messageOf([&] { ProviderMockSessionStore(secure, BusinessProviderCode::Crm); }),
        u"mock session storage supports birch and sable only"_s);

    // Both providers get a record, so that clearing sable can be shown to leave the birch key in
    // place.
    secure.put(sable.mockSessionStore().storageKey(), u"{}"_s);
    secure.put(birch.mockSessionStore().storageKey(), u"{}"_s);
    EXPECT_TRUE(test::await(sable.clearCurrentProvider()));
    EXPECT_EQ(secure.keys(), QStringList { u"pelican:session:birch:mock_session_json"_s });
}

TEST(ProviderRuntimeContextTest, DerivesTextsAndNamespacesAndRefusesMismatches)
{
    const ProviderRuntimeContext v2 = ProviderRuntimeContext::fromOutcome(
        CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)));
    EXPECT_EQ(v2.displayName(), u"CRM"_s);
    EXPECT_EQ(v2.accountLabel(), u"staff:42"_s);
    EXPECT_TRUE(v2.usesCrmRuntime());
    // The namespace is the subject with its provider in front: "staff:42" becomes
    // "provider:crm:staff:42".
    EXPECT_EQ(v2.principalNamespace().principal(), u"provider:crm:staff:42"_s);

    // A team login takes its namespace from the legacy hub rule, keyed by the stable subject, and
    // not from the rule used for the staff identity above.
    const ProviderRuntimeContext team = ProviderRuntimeContext::fromOutcome(
        CrmBusinessLoginOutcome(LoginResult::legacyTeam(test::hubConfig(u"u-9"_s))));
    EXPECT_EQ(team.principalNamespace(),
        PrincipalCacheNamespace::forLegacyHub(BusinessProviderCode::Crm, team.stableSubject()));

    // Both fields change to 43 so that the new identity agrees with itself. The refusal then comes
    // from comparing staff:43 with the context's staff:42.
    Json other = Json::parse(test::kStaffMeJson);
    other["principal"]["sub"] = "staff:43";
    other["principal"]["staff_id"] = 43;
    EXPECT_EQ(messageOf([&] {
        v2.reconcile(CrmBusinessLoginOutcome(
            LoginResult::v2(u"s"_s, QString::fromUtf8(test::kIdentityUrl), other)));
    }),
        u"must match stableSubject"_s);
    // The leading space is refused, not trimmed, so a subject cannot exist in two spellings that
    // would name different accounts.
    EXPECT_EQ(messageOf([&] {
        ProviderRuntimeContext(v2.outcome(), BusinessProviderCode::Crm, u" staff:42"_s);
    }),
        u"must be non-empty and have no surrounding whitespace"_s);
    // The subject is right but the outcome is a CRM one, so pairing it with the Sable code must
    // fail.
    EXPECT_EQ(messageOf([&] {
        ProviderRuntimeContext(v2.outcome(), BusinessProviderCode::Sable, u"staff:42"_s);
    }),
        u"must match providerCode"_s);
    // The spaces around the name are trimmed for display, and the number 7 reappears in the
    // account label.
    const ProviderRuntimeContext sable
        = ProviderRuntimeContext::fromOutcome(SableBusinessLoginOutcome(SableBusinessSession::make(
            u"s-1"_s, u"42"_s, u" 王芳 "_s, 7, std::nullopt, { u"https://a.example/"_s },
            u"https://a.example/"_s)));
    EXPECT_EQ(sable.displayName(), u"王芳"_s);
    EXPECT_EQ(sable.accountLabel(), u"黑貂 · 账套 7"_s);
    EXPECT_FALSE(sable.usesCrmRuntime());
    // Asking for the CRM outcome throws for another provider, so callers need to check
    // usesCrmRuntime first.
    EXPECT_EQ(messageOf([&] { sable.crmOutcome(); }),
        u"CRM identity is unavailable for BusinessProviderCode.sable"_s);
}

} // namespace
} // namespace pelican
