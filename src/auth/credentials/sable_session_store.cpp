/*
 * Stores one Sable session as a JSON text under a single key and checks it strictly when reading
 * it back. The public operations queue their work on `m_queue`, and the private coroutines do it
 * and turn exceptions into `Invalid` or false. A save counts as successful only after the record
 * has been read again and compared, so encoder and decoder must change together.
 */
#include "auth/credentials/sable_session_store.h"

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

// Throws for any record it cannot accept; `loadUnlocked()` catches that and reports `Invalid`. A
// record with version 2, for example, stops at the version check and is never partly used.
SableBusinessSession decodeStoredSable(const QString& text)
{
    const auto record = json::parseJson(text.toUtf8());
    // The key set must match exactly, so adding or dropping a field in `encodeStoredSable()` needs
    // the same change here, and records already stored in the old shape then load as `Invalid`.
    // Passing this check also means that the lookups below find their keys.
    if (!record || !record->is_object()
        || !directory_text::keysExactly(*record,
            { "version", "sessionId", "userId", "displayName", "bizUnitId", "bizTenantSn",
                "sableBaseUrls", "selectedSableBaseUrl" }))
        throw FormatError(u"stored sable session has unexpected keys"_s);
    // An empty result compares unequal to 1, so a version that is not an integer is rejected along
    // with a wrong one.
    if (json::integerLiteral((*record)["version"]) != 1)
        throw FormatError(u"stored sable session version"_s);
    const auto bizUnitId = json::integerLiteral((*record)["bizUnitId"]);
    // This tests whether an integer was found, not its value: a stored 0 gets past this line.
    if (!bizUnitId)
        throw FormatError(u"bizUnitId expected"_s);
    QStringList urls;
    for (const Json& entry : json::requireArray(*record, "sableBaseUrls"))
        urls.append(json::requireString(entry, u"sableBaseUrls[]"));
    // The key must be present even without a tenant number; null stands for none, while any other
    // value has to be a string.
    const Json& sn = (*record)["bizTenantSn"];
    std::optional<QString> bizTenantSn;
    if (!sn.is_null())
        bizTenantSn = json::requireString(sn, u"bizTenantSn");
    return SableBusinessSession::make(json::requireString(*record, "sessionId"),
        json::requireString(*record, "userId"), json::requireString(*record, "displayName"),
        *bizUnitId, bizTenantSn, urls, json::requireString(*record, "selectedSableBaseUrl"));
}

Json encodeStoredSable(const SableBusinessSession& session)
{
    Json record = Json::object();
    record["version"] = 1;
    record["sessionId"] = json::fromQString(session.sessionId);
    record["userId"] = json::fromQString(session.userId);
    record["displayName"] = json::fromQString(session.displayName);
    record["bizUnitId"] = session.bizUnitId;
    // A default `Json` is null, which keeps the key in the record; leaving it out would fail the
    // exact key check on the next load.
    record["bizTenantSn"] = session.bizTenantSn ? json::fromQString(*session.bizTenantSn) : Json();
    Json urls = Json::array();
    for (const QString& url : session.sableBaseUrls)
        urls.push_back(json::fromQString(url));
    record["sableBaseUrls"] = std::move(urls);
    record["selectedSableBaseUrl"] = json::fromQString(session.selectedSableBaseUrl);
    return record;
}

} // namespace

SableSessionStore::SableSessionStore(SecureStore& store)
    : m_store(store)
{
}

QString SableSessionStore::key() { return u"pelican:session:sable:session_json"_s; }

Task<SableSessionLoadResult> SableSessionStore::load()
{
    auto queued = m_queue.run<SableSessionLoadResult>([this, life = m_life.token()] {
        // The token is tested when the job starts, not when it is queued. If the owner has gone,
        // the answer is `Invalid` rather than `Absent`, since nothing was read.
        return life
            ? loadUnlocked()
            : secure_key_set::ready(SableSessionLoadResult { SableSessionLoadStatus::Invalid, {} });
    });
    co_return co_await std::move(queued);
}

Task<bool> SableSessionStore::save(SableBusinessSession session)
{
    auto queued = m_queue.run<bool>([this, life = m_life.token(), session] {
        return life ? runSave(life, session) : secure_key_set::ready(false);
    });
    co_return co_await std::move(queued);
}

Task<bool> SableSessionStore::clear()
{
    auto queued = m_queue.run<bool>(
        [this, life = m_life.token()] { return life ? runClear() : secure_key_set::ready(false); });
    co_return co_await std::move(queued);
}

// Runs without queuing, so it may only be called from a job already on the chain. It uses no
// member after the read, which is why it takes no life token.
Task<SableSessionLoadResult> SableSessionStore::loadUnlocked()
{
    try {
        const auto stored = co_await m_store.read(key());
        // The default result has the status `Absent` and no session.
        if (!stored)
            co_return SableSessionLoadResult {};
        co_return SableSessionLoadResult { SableSessionLoadStatus::Valid,
            decodeStoredSable(*stored) };
    } catch (...) {
        secure_key_set::logFailure("sable session load");
        co_return SableSessionLoadResult { SableSessionLoadStatus::Invalid, {} };
    }
}

Task<bool> SableSessionStore::runSave(LifeToken life, SableBusinessSession session)
{
    try {
        co_await m_store.write(
            key(), QString::fromUtf8(json::writeCompact(encodeStoredSable(session))));
        // The owner may have gone while the write was suspended, and the read below needs
        // `m_store`. False here does not mean that nothing was written.
        if (!life)
            co_return false;
        // Calling `load()` here would queue a job behind this one and wait for it, and neither
        // could then finish.
        const auto back = co_await loadUnlocked();
        co_return back.status == SableSessionLoadStatus::Valid&& back.session == session;
    } catch (...) {
        secure_key_set::logFailure("sable session save");
        co_return false;
    }
}

// Nothing after the removal uses a member, so unlike `runSave()` this needs no token.
Task<bool> SableSessionStore::runClear()
{
    try {
        co_await m_store.remove(key());
        co_return true;
    } catch (...) {
        secure_key_set::logFailure("sable session clear");
        co_return false;
    }
}

} // namespace pelican
