/*
 * Puts a time limit on secure storage access. Each public method hands its work to a free
 * coroutine holding its own reference to the store, then awaits that under the shared limit, so no
 * operation depends on this object once started.
 */
#include "state/push/push_secure_store.h"

#include "core/secure_store.h"
#include "core/task_timeout.h"

namespace pelican {

namespace {

// Each operation keeps the store alive itself: one that outlives its limit may still finish.
Task<std::optional<QString>> pushStoreRead(std::shared_ptr<SecureStore> store, QString key)
{
    co_return co_await store->read(std::move(key));
}

Task<> pushStoreWrite(std::shared_ptr<SecureStore> store, QString key, QString value)
{
    co_await store->write(std::move(key), std::move(value));
}

Task<> pushStoreRemove(std::shared_ptr<SecureStore> store, QString key)
{
    co_await store->remove(std::move(key));
}

} // namespace

PushSecureStore::PushSecureStore(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

PushSecureStore::~PushSecureStore() = default;

Task<std::optional<QString>> PushSecureStore::read(QString key)
{
    // Running out of time throws, so a slow store is never mistaken for an empty result.
    auto reading = withTimeout(pushStoreRead(m_store, std::move(key)), kTimeoutMs);
    co_return co_await std::move(reading);
}

Task<> PushSecureStore::write(QString key, QString value)
{
    // A write that timed out may still land later, so the failure does not prove the old value
    // remains.
    auto writing = withTimeout(pushStoreWrite(m_store, std::move(key), std::move(value)), kTimeoutMs);
    co_await std::move(writing);
}

Task<> PushSecureStore::remove(QString key)
{
    auto removing = withTimeout(pushStoreRemove(m_store, std::move(key)), kTimeoutMs);
    co_await std::move(removing);
}

} // namespace pelican
