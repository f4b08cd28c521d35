/*
 * Checks a store that keeps one hub configuration as six separate keys in secure storage, using an
 * in-memory storage whose reads, writes and removals can be made to fail for a chosen key. The
 * tests keep two questions apart: load asks whether the values are usable, while hasAllOwnedKeys
 * and isCompletelyAbsent ask only which keys exist. Since the record is spread over several keys,
 * a save or clear can stop half way, and the tests fix what callers see then.
 */
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/identity/identity_fixtures.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using Op = MemorySecureStore::Op;

class CompassLegacyCredentialStoreTest : public ::testing::Test {
protected:
    // Spells the stored names out by hand, so a changed prefix in the store shows up here as a
    // failure.
    static QString key(const char* suffix)
    {
        return u"pelican:legacy:crm:"_s + QLatin1String(suffix);
    }
    // Writes four of the six keys: enough for load to succeed, yet neither a complete nor an
    // absent record.
    void putRequired()
    {
        secure.put(key("hub_url"), u"ws://hub.example:9000/ws"_s);
        secure.put(key("client_id"), u"mobile-u-1"_s);
        secure.put(key("user_id"), u"u-1"_s);
        secure.put(key("token"), u"tok"_s);
    }
    // This and noKeys are not opposites. Both are false for a partial record and also when a key
    // cannot be read.
    bool allKeys() { return test::await(store.hasAllOwnedKeys()); }
    bool noKeys() { return test::await(store.isCompletelyAbsent()); }

    MemorySecureStore secure;
    CompassLegacyCredentialStore store = CompassLegacyCredentialStore::forProvider(secure);
};

TEST_F(CompassLegacyCredentialStoreTest, LoadFillsOptionalSpeechFields)
{
    EXPECT_FALSE(test::await(store.load()));
    EXPECT_TRUE(noKeys());

    putRequired(); // no speech token, no speech base
    auto config = test::await(store.load());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->userId, u"u-1"_s);
    EXPECT_EQ(config->asrToken, QString());
    // The speech base is derived from the hub address: ws becomes http, host and port stay, and
    // the path /ws is dropped.
    EXPECT_EQ(config->asrBaseUrl, u"http://hub.example:9000"_s);
    EXPECT_FALSE(allKeys());
    EXPECT_FALSE(noKeys());

    secure.put(key("asr_token"), u"asr"_s);
    secure.put(key("asr_base_url"), QString());
    config = test::await(store.load());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->asrBaseUrl, u"http://hub.example:9000"_s) << "empty base is derived too";
    EXPECT_TRUE(allKeys());

    secure.put(key("asr_base_url"), u"https://asr.example"_s);
    EXPECT_EQ(test::await(store.load())->asrBaseUrl, u"https://asr.example"_s);

    // Even an optional key stops the load when reading it fails, because a failed read is not the
    // same as a missing key.
    secure.setFailure(key("asr_token"), Op::Read);
    EXPECT_FALSE(test::await(store.load()));
    EXPECT_FALSE(allKeys());
    EXPECT_FALSE(noKeys());
}

TEST_F(CompassLegacyCredentialStoreTest, EmptyRequiredValueLoadsNoneButCountsAsPresent)
{
    for (const char* required : { "hub_url", "client_id", "user_id", "token" }) {
        SCOPED_TRACE(required);
        // Saving afresh on each pass restores the value emptied by the pass before, so just one
        // key is empty at a time.
        ASSERT_TRUE(test::await(store.save(test::hubConfig(u"u-1"_s))));
        secure.put(key(required), QString());
        EXPECT_FALSE(test::await(store.load()));
        EXPECT_TRUE(allKeys()) << "presence, not content";
        EXPECT_FALSE(noKeys());
    }
}

TEST_F(CompassLegacyCredentialStoreTest, SaveReplacesTheSixKeys)
{
    auto empty = test::hubConfig(QString());
    const int before = secure.operationCount();
    EXPECT_FALSE(test::await(store.save(empty)));
    EXPECT_EQ(secure.operationCount(), before) << "refused without touching storage";

    const auto config = test::hubConfig(u"u-1"_s);
    EXPECT_TRUE(test::await(store.save(config)));
    EXPECT_EQ(secure.keys().size(), 6);
    const auto loaded = test::await(store.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, config.token);
    EXPECT_EQ(loaded->asrToken, config.asrToken);
    EXPECT_EQ(loaded->asrBaseUrl, config.asrBaseUrl);

    // The unscoped store of earlier releases shares no key with it.
    CompassLegacyCredentialStore unscoped(secure);
    EXPECT_FALSE(test::await(unscoped.load()));
    EXPECT_TRUE(test::await(unscoped.isCompletelyAbsent()));

    // The u-1 record was complete before this save. Had save merely overwritten it, the old
    // user_id would remain and load would return a mix of two users; getting none shows that the
    // old value does not survive.
    secure.setFailure(key("user_id"), Op::Write);
    EXPECT_FALSE(test::await(store.save(test::hubConfig(u"u-2"_s))));
    EXPECT_FALSE(test::await(store.load())) << "partial set";
    EXPECT_FALSE(noKeys());
}

TEST_F(CompassLegacyCredentialStoreTest, DroppedWritesAreOnlySeenByLoad)
{
    // A dropped write reports success but stores nothing, unlike setFailure. A caller that must be
    // sure of the record has to load it after saving.
    secure.setDropWrites(key("token"));
    EXPECT_TRUE(test::await(store.save(test::hubConfig(u"u-1"_s)))) << "save does not read back";
    EXPECT_FALSE(test::await(store.load()));
    EXPECT_FALSE(allKeys());
}

TEST_F(CompassLegacyCredentialStoreTest, ClearIfCurrentComparesTheCredentialsOnly)
{
    const auto config = test::hubConfig(u"u-1"_s);
    ASSERT_TRUE(test::await(store.save(config)));

    // A caller holding other credentials must not delete the current record, so a mismatch leaves
    // the six keys in place.
    EXPECT_FALSE(test::await(store.clearIfCurrent(test::hubConfig(u"u-1"_s, u"newer"_s))));
    EXPECT_EQ(secure.keys().size(), 6);

    // The speech fields take no part in the comparison, so this copy still matches, and the speech
    // keys are deleted with the rest.
    auto speechDiffers = config;
    speechDiffers.asrToken = u"other"_s;
    speechDiffers.asrBaseUrl = QString();
    EXPECT_TRUE(test::await(store.clearIfCurrent(speechDiffers)));
    EXPECT_TRUE(secure.keys().isEmpty());

    EXPECT_FALSE(test::await(store.clearIfCurrent(config))) << "a missing key never equals";
}

TEST_F(CompassLegacyCredentialStoreTest, ClearAndItsFailure)
{
    ASSERT_TRUE(test::await(store.save(test::hubConfig(u"u-1"_s))));
    // The failure stays armed for both calls until it is switched off with false. The last clear
    // then succeeds, so a failed clear can simply be repeated.
    secure.setFailure(key("token"), Op::Remove);
    EXPECT_FALSE(test::await(store.clear()));
    EXPECT_FALSE(test::await(store.clearIfCurrent(test::hubConfig(u"u-1"_s))));
    secure.setFailure(key("token"), Op::Remove, false);
    EXPECT_TRUE(test::await(store.clear()));
    EXPECT_TRUE(noKeys());
}

} // namespace
} // namespace pelican
