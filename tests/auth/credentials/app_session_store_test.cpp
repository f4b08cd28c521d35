/*
 * Tests how a signed-in session is kept in secure storage as three separate texts: the session,
 * the identity address and the identity JSON. A load reads them together and answers Absent, Valid
 * or Invalid, with a session present just for Valid. Saves, loads and clears of one store run in
 * the order they were called, which several tests use by starting the next operation before
 * awaiting the first. Storage faults are injected through MemorySecureStore per key and operation,
 * and the store is expected to turn them into a status or false rather than an exception.
 */
#include "auth/credentials/app_session_store.h"
#include "auth/identity/identity_fixtures.h"
#include "auth/identity/login_result.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using Op = MemorySecureStore::Op;
// The tests write and read storage under these full keys themselves, so a changed key name in the
// store fails here instead of silently losing saved sessions.
constexpr auto kPrefix = "pelican:session:crm:";

class AppSessionStoreTest : public ::testing::Test {
protected:
    QString key(const char* suffix) const { return QLatin1String(kPrefix) + QLatin1String(suffix); }
    // Bypasses save() and its checks, so that a test can plant texts that the store would not
    // write itself.
    void putAll(const QString& session, const QString& url, const QString& me)
    {
        secure.put(key("app_session"), session);
        secure.put(key("identity_api_url"), url);
        secure.put(key("me_json"), me);
    }
    AppSessionLoadStatus loadStatus() { return test::await(store.load()).status; }

    MemorySecureStore secure;
    // Must stay below `secure`, which its initialiser uses.
    AppSessionStore store = AppSessionStore::forProvider(secure);
};

// Absent means that none of the three texts exists. A partial set, or a full set with one bad
// text, is Invalid, so callers can tell "never signed in" from "damaged".
TEST_F(AppSessionStoreTest, LoadAnswersAbsentValidOrInvalid)
{
    EXPECT_EQ(loadStatus(), AppSessionLoadStatus::Absent);

    const QString url = QString::fromLatin1(test::kIdentityUrl);
    const QString staff = QString::fromUtf8(test::kStaffMeJson);
    struct Case {
        const char* name;
        // An empty optional leaves the key out altogether, which is a different case from a blank
        // text such as the session of two spaces.
        std::optional<QString> session, address, me;
        AppSessionLoadStatus expected;
    };
    const Case cases[] = {
        { "identity only", std::nullopt, std::nullopt, staff, AppSessionLoadStatus::Invalid },
        { "no identity", u"s"_s, url, std::nullopt, AppSessionLoadStatus::Invalid },
        { "complete", u"s"_s, url, staff, AppSessionLoadStatus::Valid },
        { "identity is a list", u"s"_s, url, u"[]"_s, AppSessionLoadStatus::Invalid },
        { "identity not JSON", u"s"_s, url, u"{\"principal\":"_s, AppSessionLoadStatus::Invalid },
        { "identity fails strict rules", u"s"_s, url,
            QString(staff).replace(u"staff:42"_s, u"staff:042"_s), AppSessionLoadStatus::Invalid },
        { "blank session", u"  "_s, url, QString::fromUtf8(test::kStaffMeJson),
            AppSessionLoadStatus::Invalid },
        { "address with query", u"s"_s, url + u"?x=1"_s, QString::fromUtf8(test::kStaffMeJson),
            AppSessionLoadStatus::Invalid },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own storage, so that keys of earlier rows can neither complete a
        // partial set nor upset the count below.
        MemorySecureStore fresh;
        AppSessionStore s = AppSessionStore::forProvider(fresh);
        if (c.session)
            fresh.put(key("app_session"), *c.session);
        if (c.address)
            fresh.put(key("identity_api_url"), *c.address);
        if (c.me)
            fresh.put(key("me_json"), *c.me);
        const auto result = test::await(s.load());
        EXPECT_EQ(result.status, c.expected);
        // Callers may read the session exactly when the status is Valid.
        EXPECT_EQ(result.session.has_value(), c.expected == AppSessionLoadStatus::Valid);
        // The row "no identity" puts two keys, so two must remain after the load: an Invalid
        // answer does not clean up, and deleting is left to clear().
        EXPECT_EQ(fresh.keys().size(),
            int(c.session.has_value() + c.address.has_value() + c.me.has_value()))
            << "load deletes nothing";
    }
}

TEST_F(AppSessionStoreTest, LoadHoldsTrimmedTextsAndTurnsStorageFailureIntoInvalid)
{
    // The session and the address are stored with blanks around them, and the loaded session holds
    // them without.
    putAll(u" sess-1 "_s, u" https://id.example.com/gw/api.do "_s,
        QString::fromUtf8(test::kStaffMeJson));
    const auto result = test::await(store.load());
    ASSERT_EQ(result.status, AppSessionLoadStatus::Valid);
    EXPECT_EQ(result.session->appSession, u"sess-1"_s);
    EXPECT_EQ(result.session->identityApiUrl, u"https://id.example.com/gw/api.do"_s);
    EXPECT_EQ(result.session->me.principal.sub, u"staff:42"_s);

    // All three texts are still stored, but one cannot be read. The answer is Invalid, not Absent,
    // because the data may well exist.
    secure.setFailure(key("identity_api_url"), Op::Read);
    EXPECT_EQ(loadStatus(), AppSessionLoadStatus::Invalid);
}

TEST_F(AppSessionStoreTest, SaveWritesReadsBackAndIsSeenByTheNextLoad)
{
    // An extra key under the same prefix does not stop the save or the load after it.
    secure.put(key("stale"), u"x"_s);
    // Neither operation is awaited before the other is started. The load would answer Absent if it
    // could run ahead of the save.
    auto saved = store.save(test::v2Login(test::kTeamMeJson));
    auto loaded = store.load(); // queued behind the save
    EXPECT_TRUE(test::await(std::move(saved)));
    const auto result = test::await(std::move(loaded));
    ASSERT_EQ(result.status, AppSessionLoadStatus::Valid);
    EXPECT_EQ(result.session->appSession, u"sess-1"_s);
    EXPECT_EQ(result.session->me, test::v2Login(test::kTeamMeJson).me);
    // The identity is kept as the very text it arrived in, not as JSON written out again from
    // parsed fields.
    EXPECT_EQ(secure.peek(key("me_json")), QString::fromUtf8(test::kTeamMeJson));

    // The store of earlier releases uses the bare keys.
    AppSessionStore unscoped(secure);
    // The two stores share one storage under different keys, so saving "old" in one leaves
    // "sess-1" in the other.
    EXPECT_TRUE(test::await(unscoped.save(test::v2Login(test::kStaffMeJson, "old"))));
    EXPECT_EQ(secure.peek(u"app_session"_s), u"old"_s);
    EXPECT_EQ(secure.peek(key("app_session")), u"sess-1"_s);
}

TEST_F(AppSessionStoreTest, SaveAnswersFalseWhenStorageFailsOrLoses)
{
    // The count of storage operations shows that this login is turned away before any read or
    // write, so an existing session would not be touched.
    const int before = secure.operationCount();
    EXPECT_FALSE(test::await(store.save(LoginResult::legacyTeam(test::hubConfig(u"u-1"_s)))));
    EXPECT_EQ(secure.operationCount(), before) << "a legacy team login is never queued";

    // The write seems to succeed but the value is lost. Just a read after the write can notice
    // this, so save() must not rely on the write's own result.
    secure.setDropWrites(key("me_json"));
    EXPECT_FALSE(test::await(store.save(test::v2Login(test::kStaffMeJson))))
        << "read-back catches a lost value";
    secure.setDropWrites(key("me_json"), false);

    // A save is not atomic: a failure part of the way leaves some texts behind, which load() must
    // not take for a usable session.
    secure.setFailure(key("identity_api_url"), Op::Write);
    EXPECT_FALSE(test::await(store.save(test::v2Login(test::kStaffMeJson))));
    EXPECT_EQ(loadStatus(), AppSessionLoadStatus::Invalid) << "a partial write loads as invalid";
    secure.setFailure(key("identity_api_url"), Op::Write, false);

    // A later complete save needs no clear() first to recover from the partial one.
    EXPECT_TRUE(test::await(store.save(test::v2Login(test::kStaffMeJson))));
    EXPECT_EQ(loadStatus(), AppSessionLoadStatus::Valid);
}

// A refresh may update the identity of the stored session but not replace the session itself: both
// the principal and the session text must match what is stored.
TEST_F(AppSessionStoreTest, SaveRefreshedReplacesOnlyTheSamePrincipal)
{
    ASSERT_TRUE(test::await(store.save(test::v2Login(test::kStaffMeJson))));
    // Has the same principal and session text as the saved login but other identity details. The
    // variants below are copies, so this one stays fit for the successful refresh.
    auto session = *StoredAppSession::fromLoginResult(test::v2Login(test::kTeamMeJson));

    auto other = session;
    other.me.principal.sub = u"staff:43"_s;
    other.me.principal.staffId = 43;
    EXPECT_FALSE(test::await(store.saveRefreshed(other)));
    EXPECT_EQ(secure.peek(key("me_json")), QString::fromUtf8(test::kStaffMeJson));

    // The identity matches here and just the session text differs, so the refusal comes from that
    // comparison alone.
    auto otherSession = session;
    otherSession.appSession = u"sess-2"_s;
    EXPECT_FALSE(test::await(store.saveRefreshed(otherSession)));

    secure.setFailure(key("me_json"), Op::Write);
    EXPECT_FALSE(test::await(store.saveRefreshed(session)));
    secure.setFailure(key("me_json"), Op::Write, false);

    // Same principal, new roles and capabilities.
    EXPECT_TRUE(test::await(store.saveRefreshed(session)));
    const auto result = test::await(store.load());
    ASSERT_EQ(result.status, AppSessionLoadStatus::Valid);
    EXPECT_TRUE(result.session->me.capabilities.compass);

    // With the stored identity unreadable there is no principal to compare with, so the refresh is
    // refused instead of repairing the entry.
    secure.put(key("me_json"), u"[]"_s);
    EXPECT_FALSE(test::await(store.saveRefreshed(session)))
        << "a broken stored identity is not replaced";
}

TEST_F(AppSessionStoreTest, ClearDeletesTheKeysAndNeverOvertakesASave)
{
    // The clear is started while the save is still pending. If it ran first, the save would leave
    // its keys behind and the empty key list below would fail.
    auto saved = store.save(test::v2Login(test::kStaffMeJson));
    auto cleared = store.clear();
    EXPECT_TRUE(test::await(std::move(saved)));
    EXPECT_TRUE(test::await(std::move(cleared)));
    EXPECT_TRUE(secure.keys().isEmpty());
    EXPECT_EQ(loadStatus(), AppSessionLoadStatus::Absent);

    putAll(u"s"_s, u"u"_s, u"m"_s);
    secure.setFailure(QString(), Op::Remove);
    // A failed removal is answered with false, so the caller learns that the session may still be
    // stored.
    EXPECT_FALSE(test::await(store.clear()));
}

TEST(AppSessionStoreLifetimeTest, QueuedWorkOfAGoneStoreAnswersWithoutStorage)
{
    MemorySecureStore secure;
    auto store = std::make_unique<AppSessionStore>(secure);
    auto saved = store->save(test::v2Login(test::kStaffMeJson));
    auto loaded = store->load();
    // The store goes away with both operations pending. Their tasks must still finish, with the
    // ordinary failure answers, so that no caller waits forever or touches the destroyed store.
    store.reset();
    EXPECT_FALSE(test::await(std::move(saved)));
    EXPECT_EQ(test::await(std::move(loaded)).status, AppSessionLoadStatus::Invalid);
}

// The text form may end up in logs, so it must contain neither the session nor the host of the
// identity address.
TEST(StoredAppSessionTest, TextFormsHideSecrets)
{
    const auto session
        = *StoredAppSession::fromLoginResult(test::v2Login(test::kStaffMeJson, "sess-secret"));
    EXPECT_FALSE(session.toString().contains(u"sess-secret"_s));
    EXPECT_FALSE(session.toString().contains(u"id.example.com"_s));
    EXPECT_FALSE(
        StoredAppSession::fromLoginResult(LoginResult::legacyTeam(test::hubConfig(u"u"_s))));
    EXPECT_EQ(toString(AppSessionLoadStatus::Invalid), u"AppSessionLoadStatus.invalid"_s);
}

} // namespace
} // namespace pelican
