/*
 * Covers the Sable and Birch business sessions and the stores that keep them. make() checks and
 * tidies the fields; a store writes the session as one JSON text under a fixed key and reads it
 * back strictly, answering with a status instead of an exception. Each store test first saves and
 * reloads a session, then puts raw text under the key to probe the reader, and last makes single
 * storage operations fail. Those steps share one secure store, so each starts from what the
 * previous one left.
 */
#include "auth/identity/birch_business_session.h"
#include "auth/credentials/birch_session_store.h"
#include "auth/identity/sable_business_session.h"
#include "auth/credentials/sable_session_store.h"
#include "core/errors.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;

// The input is untidy on purpose: the id has outer blanks, and the first two addresses are equal
// once trimmed. make() turns them into "s-1" and a list of two addresses.
SableBusinessSession sableSession()
{
    return SableBusinessSession::make(u" s-1 "_s, u"42"_s, u"王芳"_s, 7, std::nullopt,
        { u"https://a.example/sable/"_s, u" https://a.example/sable/ "_s, u"http://b.example/"_s },
        u"http://b.example/"_s);
}

// Both optional fields default to absent, so a caller can pass one without the other and reach the
// pairing rule.
BirchBusinessSession birchSession(std::optional<QString> sn = {}, std::optional<QString> shop = {})
{
    return BirchBusinessSession::make(u"shop01"_s, u"https://birch.example"_s,
        u"https://erp.example:8443/sable/"_s, u"b-1"_s, u"sim-1"_s, sn, shop);
}

TEST(BusinessSessionTest, SessionsValidateInFieldOrder)
{
    const auto sable = sableSession();
    EXPECT_EQ(sable.sessionId, u"s-1"_s);
    EXPECT_EQ(sable.sableBaseUrls.size(), 2);

    // Several arguments are bad here, and the message is about sessionId, the first of them. The
    // ideographic space U+3000 counts as blank.
    EXPECT_EQ(
        messageOf([] { SableBusinessSession::make(u"\u3000"_s, u""_s, u""_s, 0, {}, {}, {}); }),
        u"sessionId must not be blank"_s);
    // The address list is empty as well, but bizUnitId is checked earlier and gives the message.
    EXPECT_EQ(messageOf([] { SableBusinessSession::make(u"s"_s, u"u"_s, u"d"_s, 0, {}, {}, {}); }),
        u"bizUnitId must be positive"_s);
    EXPECT_EQ(messageOf([] {
        SableBusinessSession::make(u"s"_s, u"u"_s, u"d"_s, 1, {}, { u"ftp://a.example/"_s }, {});
    }),
        u"sableBaseUrl must be an http(s) URL"_s);
    EXPECT_EQ(messageOf([] { SableBusinessSession::make(u"s"_s, u"u"_s, u"d"_s, 1, {}, {}, {}); }),
        u"sableBaseUrls is empty"_s);
    // The selected address is well formed but not in the list, so it is refused. The error carries
    // the argument name and the offending value.
    try {
        SableBusinessSession::make(
            u"s"_s, u"u"_s, u"d"_s, 1, {}, { u"https://a.example/"_s }, u"https://c.example/"_s);
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), u"selectedSableBaseUrl"_s);
        EXPECT_EQ(e.value(), u"https://c.example/"_s);
    }

    EXPECT_EQ(messageOf([] {
        BirchBusinessSession::make(
            u"a"_s, u"https://birch.example"_s, u"erp.example"_s, u"s"_s, u"t"_s);
    }),
        u"erpBaseUrl must be an http(s) URL"_s);
    EXPECT_EQ(messageOf([] { birchSession(u"E1"_s); }),
        u"enterpriseSn and shopName must be supplied together"_s);
    // A blank shopName counts as supplied: it passes the pairing rule and then fails its own
    // check.
    EXPECT_EQ(messageOf([] { birchSession(u"E1"_s, u" "_s); }), u"shopName must not be blank"_s);

    // One account on one ERP server keeps its subject across sessions, not across servers.
    auto other = birchSession();
    // Only the session id differs, so a subject that included it would change at each login.
    other.sessionId = u"b-2"_s;
    EXPECT_EQ(other.stableSubject(), birchSession().stableSubject());
    const auto elsewhere = BirchBusinessSession::make(u"shop01"_s, u"https://birch.example"_s,
        u"https://erp2.example/sable/"_s, u"b-1"_s, u"sim-1"_s);
    EXPECT_NE(elsewhere.stableSubject(), birchSession().stableSubject());
}

TEST(SableSessionStoreTest, SavesReadsBackAndRefusesEveryOtherForm)
{
    MemorySecureStore secure;
    SableSessionStore store(secure);
    EXPECT_EQ(test::await(store.load()).status, SableSessionLoadStatus::Absent);

    // A load queued right after a save sees the saved value.
    auto saved = store.save(sableSession());
    // Both tasks are created before either is awaited. Awaiting the save first would no longer
    // test the order in which the store runs them.
    auto loaded = store.load();
    EXPECT_TRUE(test::await(std::move(saved)));
    const auto result = test::await(std::move(loaded));
    EXPECT_EQ(result.status, SableSessionLoadStatus::Valid);
    EXPECT_EQ(result.session, sableSession());
    // Compares the exact text: the key order, the explicit null for an absent bizTenantSn, the
    // trimmed id and the list without its duplicate.
    EXPECT_EQ(secure.peek(SableSessionStore::key()),
        uR"({"version":1,"sessionId":"s-1","userId":"42","displayName":"王芳","bizUnitId":7,)"
        uR"("bizTenantSn":null,"sableBaseUrls":["https://a.example/sable/","http://b.example/"],)"
        uR"("selectedSableBaseUrl":"http://b.example/"})"_s);

    // Holds the fields the cases share, without braces, bizUnitId or bizTenantSn, so that each
    // case can add those two in its own form.
    const QString base
        = uR"("version":1,"sessionId":"s","userId":"u","displayName":"d",)"
          uR"("sableBaseUrls":["https://a.example/"],"selectedSableBaseUrl":"https://a.example/")"_s;
    // The reader wants exactly the written form. bizTenantSn must be present even when null, an
    // unknown key is refused, and bizUnitId must be an integer literal: 7 passes, 7.0 and "7" do
    // not. The rules of make() hold too, so a selected address outside the list is Invalid.
    const QList<std::pair<QString, SableSessionLoadStatus>> cases = {
        { u"{}"_s, SableSessionLoadStatus::Invalid },
        { u"{"_s + base + uR"(,"bizUnitId":7,"bizTenantSn":null})"_s,
            SableSessionLoadStatus::Valid },
        { u"{"_s + base + uR"(,"bizUnitId":7})"_s, SableSessionLoadStatus::Invalid },
        { u"{"_s + base + uR"(,"bizUnitId":7,"bizTenantSn":null,"x":1})"_s,
            SableSessionLoadStatus::Invalid },
        { u"{"_s + base + uR"(,"bizUnitId":7.0,"bizTenantSn":null})"_s,
            SableSessionLoadStatus::Invalid },
        { u"{"_s + base + uR"(,"bizUnitId":"7","bizTenantSn":null})"_s,
            SableSessionLoadStatus::Invalid },
        { QString(u"{"_s + base + uR"(,"bizUnitId":7,"bizTenantSn":null})"_s)
                .replace(u"\"version\":1"_s, u"\"version\":2"_s),
            SableSessionLoadStatus::Invalid },
        { QString(u"{"_s + base + uR"(,"bizUnitId":7,"bizTenantSn":null})"_s)
                .replace(u"\"selectedSableBaseUrl\":\"https://a.example/\""_s,
                    u"\"selectedSableBaseUrl\":\"https://z.example/\""_s),
            SableSessionLoadStatus::Invalid },
        { u"not json"_s, SableSessionLoadStatus::Invalid },
    };
    for (const auto& [text, status] : cases) {
        SCOPED_TRACE(text.toStdString());
        secure.put(SableSessionStore::key(), text);
        EXPECT_EQ(test::await(store.load()).status, status);
    }

    // A failed read counts as Invalid, not Absent, so an unreadable session is not taken for a
    // missing one. The failure is switched off again for the steps below.
    secure.setFailure(SableSessionStore::key(), MemorySecureStore::Op::Read);
    EXPECT_EQ(test::await(store.load()).status, SableSessionLoadStatus::Invalid);
    secure.setFailure(SableSessionStore::key(), MemorySecureStore::Op::Read, false);

    // With writes to this key dropped, save() has to answer false. The first clear() removes the
    // "not json" entry left by the loop; the second has nothing to remove and still succeeds.
    secure.setDropWrites(SableSessionStore::key());
    EXPECT_TRUE(test::await(store.clear()));
    EXPECT_FALSE(test::await(store.save(sableSession())));
    EXPECT_TRUE(test::await(store.clear()));
}

TEST(BirchSessionStoreTest, WritesVersionFourAndReadsThreeAndFour)
{
    MemorySecureStore secure;
    BirchSessionStore store(secure);
    EXPECT_TRUE(test::await(store.save(birchSession(u"E1"_s, u"一店"_s))));
    EXPECT_EQ(test::await(store.load()).session, birchSession(u"E1"_s, u"一店"_s));
    EXPECT_TRUE(secure.peek(BirchSessionStore::key())->startsWith(u"{\"version\":4,"_s));

    // The six fields common to both versions. The account has outer blanks so that reading can be
    // seen to trim it.
    const QString six
        = uR"("apiBaseUrl":"https://birch.example","erpBaseUrl":"https://erp.example/sable/",)"
          uR"("account":" a ","sessionId":"s","simSessionId":"t")"_s;
    // Version 3 takes these six fields and refuses enterpriseSn, even as null. In version 4
    // enterpriseSn and shopName go together: both null is Valid, while one missing or only one
    // null is Invalid. Other versions, or none, are refused.
    const QList<std::pair<QString, BirchSessionLoadStatus>> cases = {
        { uR"({"version":3,)"_s + six + u"}"_s, BirchSessionLoadStatus::Valid },
        { uR"({"version":3,)"_s + six + uR"(,"enterpriseSn":null})"_s,
            BirchSessionLoadStatus::Invalid },
        { uR"({"version":4,)"_s + six + uR"(,"enterpriseSn":null})"_s,
            BirchSessionLoadStatus::Invalid },
        { uR"({"version":4,)"_s + six + uR"(,"enterpriseSn":"E1","shopName":null})"_s,
            BirchSessionLoadStatus::Invalid },
        { uR"({"version":4,)"_s + six + uR"(,"enterpriseSn":null,"shopName":null})"_s,
            BirchSessionLoadStatus::Valid },
        { uR"({"version":5,)"_s + six + u"}"_s, BirchSessionLoadStatus::Invalid },
        { u"{"_s + six + u"}"_s, BirchSessionLoadStatus::Invalid },
        { u"[]"_s, BirchSessionLoadStatus::Invalid },
    };
    for (const auto& [text, status] : cases) {
        SCOPED_TRACE(text.toStdString());
        secure.put(BirchSessionStore::key(), text);
        const auto result = test::await(store.load());
        EXPECT_EQ(result.status, status);
        // Invalid results may have no session, so the account is checked only where there is one.
        if (result.session) {
            EXPECT_EQ(result.session->account, u"a"_s);
        }
    }

    // Storage failures come back as false from clear() and save(); they do not escape as
    // exceptions.
    secure.setFailure(BirchSessionStore::key(), MemorySecureStore::Op::Remove);
    EXPECT_FALSE(test::await(store.clear()));
    secure.setFailure(BirchSessionStore::key(), MemorySecureStore::Op::Write);
    EXPECT_FALSE(test::await(store.save(birchSession())));
}

} // namespace
} // namespace pelican
