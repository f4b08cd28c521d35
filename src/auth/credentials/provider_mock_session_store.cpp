/*
 * Deletes the one mock-session key of a non-CRM provider. The constructor fixes the key, and
 * `clear()` queues `runClear()`, which removes it through `secure_key_set` and turns an exception
 * into a logged false.
 */
#include "auth/credentials/provider_mock_session_store.h"

#include "auth/credentials/secure_key_set.h"
#include "core/errors.h"
#include "core/secure_store.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ProviderMockSessionStore::ProviderMockSessionStore(
    SecureStore& store, BusinessProviderCode providerCode)
    : m_store(store)
{
    if (providerCode == BusinessProviderCode::Crm)
        throw ArgumentError(u"providerCode"_s, u"mock session storage supports birch and sable only"_s,
            toString(providerCode));
    m_key = u"pelican:session:"_s + storageCode(providerCode) + u":mock_session_json"_s;
}

Task<bool> ProviderMockSessionStore::clear()
{
    return m_queue.run<bool>([this, life = m_life.token()] {
        // The token is taken when `clear()` is called but tested when the queue reaches the job,
        // so a job that outlives its owner answers false without touching members.
        return life ? runClear(life) : secure_key_set::ready(false);
    });
}

Task<bool> ProviderMockSessionStore::runClear(LifeToken life)
{
    const QStringList names { m_key };
    bool removed = false;
    try {
        removed = co_await secure_key_set::removeAll(m_store, names, life);
    } catch (...) {
        secure_key_set::logFailure("mock session clear");
    }
    co_return removed;
}

} // namespace pelican
