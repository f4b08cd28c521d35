#pragma once

#include "auth/identity/birch_business_session.h"
#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <optional>

namespace pelican {

class SecureStore;

enum class BirchSessionLoadStatus { Absent, Valid, Invalid };

/// `session` is present only with `Valid`.
struct BirchSessionLoadResult {
    BirchSessionLoadStatus status = BirchSessionLoadStatus::Absent;
    std::optional<BirchBusinessSession> session;
};

/// The signed-in Birch session in secure storage. Writes version 4 (with the shop), reads 3
/// and 4 and refuses any other form. Operations run one after another on the store's chain;
/// none of them raises. `store` must outlive this object.
class BirchSessionStore {
public:
    explicit BirchSessionStore(SecureStore& store);
    BirchSessionStore(const BirchSessionStore&) = delete;
    BirchSessionStore& operator=(const BirchSessionStore&) = delete;

    static QString key();

    Task<BirchSessionLoadResult> load();
    /// True when the session was written and reads back equal, field by field.
    Task<bool> save(BirchBusinessSession session);
    /// True when the key is gone.
    Task<bool> clear();

private:
    Task<BirchSessionLoadResult> loadUnlocked();
    Task<bool> runSave(LifeToken life, BirchBusinessSession session);
    Task<bool> runClear();

    SecureStore& m_store;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
