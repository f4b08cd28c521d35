/*
 * Keeps one app session as three separate text entries in the secure store. Public calls only
 * queue work together with a life token; when its turn comes, the token decides between the
 * matching run coroutine and a plain failure answer. Inside those coroutines the token is tested
 * again after awaits, because `m_store` is reached through an object that may be gone by then.
 * Since the three entries cannot be written as one, saving deletes first and reads back last, and
 * loading accepts only a full set.
 */
#include "auth/credentials/app_session_store.h"

#include "auth/identity/login_result.h"
#include "auth/credentials/secure_key_set.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/secure_store.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

using secure_key_set::logFailure;
using secure_key_set::ready;

namespace {

// These suffixes are part of the storage format: with the CRM prefix the first entry is
// "pelican:session:crm:app_session". Changing one makes sessions already stored under it
// unreadable.
constexpr const char* kAppSession = "app_session";
constexpr const char* kIdentityApiUrl = "identity_api_url";
constexpr const char* kMeJson = "me_json";

QString meText(const Me& me) { return QString::fromUtf8(json::writeCompact(me.toJson())); }

} // namespace

AppSessionStore::AppSessionStore(SecureStore& store)
    : AppSessionStore(store, QString())
{
}

AppSessionStore::AppSessionStore(SecureStore& store, QString keyPrefix)
    : m_store(store)
    , m_prefix(std::move(keyPrefix))
{
}

AppSessionStore AppSessionStore::forProvider(SecureStore& store)
{
    // The class cannot be copied, so this has to return a freshly constructed object, which is
    // built directly in the caller's variable.
    return AppSessionStore(store, u"pelican:session:crm:"_s);
}

QString AppSessionStore::key(const char* suffix) const { return m_prefix + QLatin1String(suffix); }

QStringList AppSessionStore::keys() const
{
    // `runLoad` and `runSave` pair values with these keys by index, so the order here must match
    // the order of their arrays.
    return { key(kAppSession), key(kIdentityApiUrl), key(kMeJson) };
}

Task<AppSessionLoadResult> AppSessionStore::load()
{
    // The token is captured now but tested when the queue starts the step, so a step that outlives
    // the store answers without touching `this`.
    return m_queue.run<AppSessionLoadResult>([this, life = m_life.token()] {
        return life ? runLoad(life) : ready(AppSessionLoadResult::invalid());
    });
}

Task<bool> AppSessionStore::save(LoginResult result)
{
    auto session = StoredAppSession::fromLoginResult(result);
    if (!session)
        return ready(false);
    return m_queue.run<bool>([this, life = m_life.token(), stored = std::move(*session)] {
        return life ? runSave(life, stored) : ready(false);
    });
}

Task<bool> AppSessionStore::saveRefreshed(StoredAppSession session)
{
    return m_queue.run<bool>([this, life = m_life.token(), session = std::move(session)] {
        return life ? runSaveRefreshed(life, session) : ready(false);
    });
}

Task<bool> AppSessionStore::clear()
{
    return m_queue.run<bool>(
        [this, life = m_life.token()] { return life ? runClear(life) : ready(false); });
}

Task<AppSessionLoadResult> AppSessionStore::runLoad(LifeToken life)
{
    try {
        std::optional<QString> values[3];
        int present = 0;
        const QStringList names = keys();
        for (int i = 0; i < 3; ++i) {
            values[i] = co_await m_store.read(names[i]);
            if (!life)
                co_return AppSessionLoadResult::invalid();
            // Counting tells a store that was never filled from a damaged one: 0 entries is
            // absent, while 2 of 3, as after an interrupted save, is invalid.
            present += values[i] ? 1 : 0;
        }
        if (present == 0)
            co_return AppSessionLoadResult::absent();
        if (present < 3)
            co_return AppSessionLoadResult::invalid();
        const auto me = json::parseJson(values[2]->toUtf8());
        if (!me || !me->is_object())
            co_return AppSessionLoadResult::invalid();
        const auto result = LoginResult::v2(*values[0], *values[1], *me);
        co_return AppSessionLoadResult::valid(*StoredAppSession::fromLoginResult(result));
    } catch (...) {
        logFailure("app session load");
        co_return AppSessionLoadResult::invalid();
    }
}

Task<bool> AppSessionStore::runSave(LifeToken life, StoredAppSession session)
{
    try {
        const QStringList names = keys();
        // The texts are made before anything is deleted, so a failure while serializing leaves the
        // previous session in place.
        const QString written[3]
            = { session.appSession, session.identityApiUrl, meText(session.me) };
        // Old entries go first, so a save that stops midway leaves an incomplete set, which
        // `runLoad` refuses, and not a new session text beside the previous identity.
        if (!co_await secure_key_set::removeAll(m_store, names, life))
            co_return false;
        for (int i = 0; i < 3; ++i) {
            co_await m_store.write(names[i], written[i]);
            if (!life)
                co_return false;
        }
        // A missing entry compares unequal to the written text. On a mismatch the answer is false,
        // but what was written stays in storage.
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            const auto back = co_await m_store.read(names[i]);
            if (!life)
                co_return false;
            same = same && back == written[i];
        }
        co_return same;
    } catch (...) {
        logFailure("app session save");
        co_return false;
    }
}

Task<bool> AppSessionStore::runSaveRefreshed(LifeToken life, StoredAppSession session)
{
    try {
        const auto storedSession = co_await m_store.read(key(kAppSession));
        if (!life)
            co_return false;
        const auto storedUrl = co_await m_store.read(key(kIdentityApiUrl));
        if (!life)
            co_return false;
        const auto storedMe = co_await m_store.read(key(kMeJson));
        if (!life)
            co_return false;
        // An absent entry also counts as different, so a session that was cleared or replaced in
        // the meantime is not revived by a late refresh.
        if (storedSession != session.appSession || storedUrl != session.identityApiUrl || !storedMe)
            co_return false;
        const auto json = json::parseJson(storedMe->toUtf8());
        if (!json || !json->is_object())
            co_return false;
        // Changed details of the same principal may be written; another `sub` leaves the stored
        // identity alone. An exception from the strict parse ends as false in the catch below.
        if (Me::fromJsonStrict(*json).principal.sub != session.me.principal.sub)
            co_return false;
        co_await m_store.write(key(kMeJson), meText(session.me));
        // False here means the store was destroyed during the write; the new identity may still
        // have reached storage.
        co_return bool(life);
    } catch (...) {
        logFailure("app session refresh");
        co_return false;
    }
}

Task<bool> AppSessionStore::runClear(LifeToken life)
{
    try {
        // Awaiting inside the try turns a removal that throws into false.
        co_return co_await secure_key_set::removeAll(m_store, keys(), life);
    } catch (...) {
        logFailure("app session clear");
        co_return false;
    }
}

} // namespace pelican
