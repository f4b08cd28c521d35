/*
 * Stores a hub configuration as six separate values, one secure storage key per field. The public
 * operations queue a closure that checks the life token and then hands over to a `run...`
 * coroutine, which checks it again after a storage call before going on. Keys and fields are
 * matched by position alone, so the suffix table, `fieldsOf` and the indices in `runLoad` must
 * keep the same order. The six keys are not written as one unit; the load's check of the required
 * ones is what hides a set that lacks any of them.
 */
#include "auth/credentials/compass_legacy_credential_store.h"

#include "auth/credentials/secure_key_set.h"
#include "core/errors.h"
#include "core/secure_store.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

using secure_key_set::logFailure;
using secure_key_set::ready;

namespace {

// The four required suffixes must stay in front: `runLoad` and `runClearIfCurrent` check just the
// first `kRequiredKeys` entries.
constexpr const char* kSuffixes[]
    = { "hub_url", "client_id", "user_id", "token", "asr_token", "asr_base_url" };
constexpr int kOwnedKeys = 6;
constexpr int kRequiredKeys = 4;

QStringList fieldsOf(const HubConfig& config)
{
    return { config.hubUrl, config.clientId, config.userId, config.token, config.asrToken,
        config.asrBaseUrl };
}

bool hasRequiredFields(const HubConfig& config)
{
    return !config.hubUrl.isEmpty() && !config.clientId.isEmpty() && !config.userId.isEmpty()
        && !config.token.isEmpty();
}

} // namespace

CompassLegacyCredentialStore::CompassLegacyCredentialStore(SecureStore& store)
    : CompassLegacyCredentialStore(store, QString())
{
}

CompassLegacyCredentialStore::CompassLegacyCredentialStore(SecureStore& store, QString keyPrefix)
    : m_store(store)
    , m_prefix(std::move(keyPrefix))
{
}

CompassLegacyCredentialStore CompassLegacyCredentialStore::forProvider(SecureStore& store)
{
    // The class cannot be copied, so this works only because the returned temporary is built
    // directly in the caller's object.
    return CompassLegacyCredentialStore(store, u"pelican:legacy:crm:"_s);
}

QStringList CompassLegacyCredentialStore::keys() const
{
    QStringList names;
    for (const char* suffix : kSuffixes)
        names.append(m_prefix + QLatin1String(suffix));
    return names;
}

Task<std::optional<HubConfig>> CompassLegacyCredentialStore::load()
{
    return m_queue.run<std::optional<HubConfig>>([this, life = m_life.token()] {
        return life ? runLoad(life) : ready(std::optional<HubConfig>());
    });
}

Task<bool> CompassLegacyCredentialStore::save(HubConfig config)
{
    // Tested before queueing, so an incomplete config never reaches `runSave`, which would delete
    // the stored keys first.
    if (!hasRequiredFields(config))
        return ready(false);
    return m_queue.run<bool>([this, life = m_life.token(), config = std::move(config)] {
        return life ? runSave(life, config) : ready(false);
    });
}

Task<bool> CompassLegacyCredentialStore::clear()
{
    return m_queue.run<bool>(
        [this, life = m_life.token()] { return life ? runClear(life) : ready(false); });
}

Task<bool> CompassLegacyCredentialStore::clearIfCurrent(HubConfig config)
{
    return m_queue.run<bool>([this, life = m_life.token(), config = std::move(config)] {
        return life ? runClearIfCurrent(life, config) : ready(false);
    });
}

Task<bool> CompassLegacyCredentialStore::hasAllOwnedKeys()
{
    return m_queue.run<bool>(
        [this, life = m_life.token()] { return life ? runPresence(life, true) : ready(false); });
}

Task<bool> CompassLegacyCredentialStore::isCompletelyAbsent()
{
    return m_queue.run<bool>(
        [this, life = m_life.token()] { return life ? runPresence(life, false) : ready(false); });
}

Task<std::optional<HubConfig>> CompassLegacyCredentialStore::runLoad(LifeToken life)
{
    try {
        const QStringList names = keys();
        std::optional<QString> values[kOwnedKeys];
        for (int i = 0; i < kOwnedKeys; ++i) {
            values[i] = co_await m_store.read(names[i]);
            // The object may be gone after any await, and the next round uses `m_store` again.
            if (!life)
                co_return std::nullopt;
        }
        for (int i = 0; i < kRequiredKeys; ++i) {
            if (!values[i] || values[i]->isEmpty())
                co_return std::nullopt;
        }
        HubConfig config;
        config.hubUrl = *values[0];
        config.clientId = *values[1];
        config.userId = *values[2];
        config.token = *values[3];
        config.asrToken = values[4].value_or(QString());
        // An empty base counts as missing here, while the speech token above keeps whatever text
        // was stored.
        config.asrBaseUrl = values[5] && !values[5]->isEmpty()
            ? *values[5]
            : HubConfig::deriveAsrBaseUrl(config.hubUrl);
        co_return config;
    } catch (...) {
        logFailure("legacy credentials load");
        co_return std::nullopt;
    }
}

Task<bool> CompassLegacyCredentialStore::runSave(LifeToken life, HubConfig config)
{
    try {
        const QStringList names = keys();
        // The old keys go first, so a save that stops halfway cannot leave a mix of two sign-ins.
        // If writing stops after `client_id`, the next load finds no `user_id` and answers none;
        // the earlier credentials are lost by then.
        if (!co_await secure_key_set::removeAll(m_store, names, life))
            co_return false;
        const QStringList values = fieldsOf(config);
        for (int i = 0; i < kOwnedKeys; ++i) {
            // Empty speech values are written too, so after a full save `hasAllOwnedKeys` finds
            // all six keys.
            co_await m_store.write(names[i], values[i]);
            if (!life)
                co_return false;
        }
        co_return true;
    } catch (...) {
        logFailure("legacy credentials save");
        co_return false;
    }
}

Task<bool> CompassLegacyCredentialStore::runClear(LifeToken life)
{
    try {
        co_return co_await secure_key_set::removeAll(m_store, keys(), life);
    } catch (...) {
        logFailure("legacy credentials clear");
        co_return false;
    }
}

// Comparing and deleting share one turn, so no save through this object can slip in between. It
// calls `runClear` directly, because `clear()` would queue behind the turn that is waiting for it.
Task<bool> CompassLegacyCredentialStore::runClearIfCurrent(LifeToken life, HubConfig config)
{
    try {
        const QStringList names = keys();
        const QStringList expected = fieldsOf(config);
        for (int i = 0; i < kRequiredKeys; ++i) {
            const auto stored = co_await m_store.read(names[i]);
            // A missing key is an empty optional and equals no text, so an incomplete set is left
            // alone.
            if (!life || stored != expected[i])
                co_return false;
        }
        co_return co_await runClear(life);
    } catch (...) {
        logFailure("legacy credentials clear");
        co_return false;
    }
}

// Stops at the first key that does not fit. With three of the six keys stored, both
// `hasAllOwnedKeys` and `isCompletelyAbsent` answer false, and so they do when a read throws; a
// false from one therefore does not prove the other.
Task<bool> CompassLegacyCredentialStore::runPresence(LifeToken life, bool wantPresent)
{
    try {
        for (const auto& name : keys()) {
            const auto stored = co_await m_store.read(name);
            if (!life || stored.has_value() != wantPresent)
                co_return false;
        }
        co_return true;
    } catch (...) {
        logFailure("legacy credentials check");
        co_return false;
    }
}

} // namespace pelican
