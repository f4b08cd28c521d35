/*
 * Keeps one signed-in session as a single JSON text under one fixed key of the secure store. Load,
 * save and clear each take a turn on `m_queue`, so a save's write and its read-back cannot be
 * split by another operation of this object. A save encodes the session, writes it, then decodes
 * it again by the path a load uses and compares the two. Decoding throws for any record shape it
 * does not know, and the load turns that into `Invalid`.
 */
#include "auth/credentials/birch_session_store.h"

#include "auth/credentials/secure_key_set.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/secure_store.h"
#include "protocol/directory/directory_text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Call this only for a key known to be present, as `decodeStoredBirch` does after its key check.
// Only JSON null means none; any other value goes to `requireString`, so a wrong type is not
// passed off as a missing shop.
std::optional<QString> nullOrText(const Json& record, const char* key)
{
    const Json& value = record[key];
    if (value.is_null())
        return std::nullopt;
    return json::requireString(record, key);
}

BirchBusinessSession decodeStoredBirch(const QString& text)
{
    const auto record = json::parseJson(text.toUtf8());
    if (!record || !record->is_object() || !record->contains("version"))
        throw FormatError(u"stored birch session is not an object"_s);
    const auto version = json::integerLiteral((*record)["version"]);
    // The version picks the key list that must match. A record with version 5 enters neither
    // branch, so `known` stays false and the record is refused even if its keys look familiar.
    bool known = false;
    if (version == 3)
        known = directory_text::keysExactly(*record,
            { "version", "apiBaseUrl", "erpBaseUrl", "account", "sessionId", "simSessionId" });
    else if (version == 4)
        known = directory_text::keysExactly(*record,
            { "version", "apiBaseUrl", "erpBaseUrl", "account", "sessionId", "simSessionId",
                "enterpriseSn", "shopName" });
    if (!known)
        throw FormatError(u"stored birch session has an unknown form"_s);
    std::optional<QString> enterpriseSn;
    std::optional<QString> shopName;
    // The version 3 key list has no shop keys, so both values stay none for it and must not be
    // looked up.
    if (version == 4) {
        enterpriseSn = nullOrText(*record, "enterpriseSn");
        shopName = nullOrText(*record, "shopName");
    }
    return BirchBusinessSession::make(json::requireString(*record, "account"),
        json::requireString(*record, "apiBaseUrl"), json::requireString(*record, "erpBaseUrl"),
        json::requireString(*record, "sessionId"), json::requireString(*record, "simSessionId"),
        enterpriseSn, shopName);
}

Json encodeStoredBirch(const BirchBusinessSession& session)
{
    Json record = Json::object();
    record["version"] = 4;
    record["apiBaseUrl"] = json::fromQString(session.apiBaseUrl);
    record["erpBaseUrl"] = json::fromQString(session.erpBaseUrl);
    record["account"] = json::fromQString(session.account);
    record["sessionId"] = json::fromQString(session.sessionId);
    record["simSessionId"] = json::fromQString(session.simSessionId);
    // Both shop keys are written even without a value, as null, because the version 4 key list
    // names them: a record without them would fail its own read-back.
    record["enterpriseSn"]
        = session.enterpriseSn ? json::fromQString(*session.enterpriseSn) : Json();
    record["shopName"] = session.shopName ? json::fromQString(*session.shopName) : Json();
    return record;
}

} // namespace

BirchSessionStore::BirchSessionStore(SecureStore& store)
    : m_store(store)
{
}

QString BirchSessionStore::key() { return u"pelican:session:birch:session_json"_s; }

Task<BirchSessionLoadResult> BirchSessionStore::load()
{
    auto queued = m_queue.run<BirchSessionLoadResult>([this, life = m_life.token()] {
        // `life` is tested when the turn comes, before any member is used. A load that comes too
        // late answers `Invalid` rather than `Absent`, so it does not look like a signed-out
        // state.
        return life
            ? loadUnlocked()
            : secure_key_set::ready(BirchSessionLoadResult { BirchSessionLoadStatus::Invalid, {} });
    });
    co_return co_await std::move(queued);
}

Task<bool> BirchSessionStore::save(BirchBusinessSession session)
{
    auto queued = m_queue.run<bool>([this, life = m_life.token(), session] {
        return life ? runSave(life, session) : secure_key_set::ready(false);
    });
    co_return co_await std::move(queued);
}

Task<bool> BirchSessionStore::clear()
{
    auto queued = m_queue.run<bool>(
        [this, life = m_life.token()] { return life ? runClear() : secure_key_set::ready(false); });
    co_return co_await std::move(queued);
}

// Takes no turn on the queue itself, so `runSave` can call it from inside its own turn; calling
// `load()` there would wait for a turn that cannot start until the save ends.
Task<BirchSessionLoadResult> BirchSessionStore::loadUnlocked()
{
    try {
        const auto stored = co_await m_store.read(key());
        if (!stored)
            co_return BirchSessionLoadResult {};
        co_return BirchSessionLoadResult { BirchSessionLoadStatus::Valid,
            decodeStoredBirch(*stored) };
    } catch (...) {
        secure_key_set::logFailure("birch session load");
        co_return BirchSessionLoadResult { BirchSessionLoadStatus::Invalid, {} };
    }
}

Task<bool> BirchSessionStore::runSave(LifeToken life, BirchBusinessSession session)
{
    try {
        co_await m_store.write(
            key(), QString::fromUtf8(json::writeCompact(encodeStoredBirch(session))));
        if (!life)
            co_return false;
        const auto back = co_await loadUnlocked();
        // False does not mean that the previous session is still stored: the write may have gone
        // through before the read-back failed or differed.
        co_return back.status == BirchSessionLoadStatus::Valid&& back.session == session;
    } catch (...) {
        secure_key_set::logFailure("birch session save");
        co_return false;
    }
}

// Needs no life token, since no member is used after the removal.
Task<bool> BirchSessionStore::runClear()
{
    try {
        co_await m_store.remove(key());
        co_return true;
    } catch (...) {
        secure_key_set::logFailure("birch session clear");
        co_return false;
    }
}

} // namespace pelican
