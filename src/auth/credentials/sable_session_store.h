#pragma once

#include "auth/identity/sable_business_session.h"
#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <optional>

namespace pelican {

class SecureStore;

enum class SableSessionLoadStatus { Absent, Valid, Invalid };

/// `session` is present only with `Valid`.
struct SableSessionLoadResult {
    SableSessionLoadStatus status = SableSessionLoadStatus::Absent;
    std::optional<SableBusinessSession> session;
};

/// The signed-in Sable session in secure storage (version 1, eight keys). Operations run one
/// after another on the store's chain; none of them raises. `store` must outlive this object.
class SableSessionStore {
public:
    explicit SableSessionStore(SecureStore& store);
    SableSessionStore(const SableSessionStore&) = delete;
    SableSessionStore& operator=(const SableSessionStore&) = delete;

    static QString key();

    /// Absent when nothing is stored; invalid for anything unusable and for a failed read.
    Task<SableSessionLoadResult> load();
    /// True when the session was written and reads back equal.
    Task<bool> save(SableBusinessSession session);
    /// True when the key is gone.
    Task<bool> clear();

private:
    Task<SableSessionLoadResult> loadUnlocked();
    Task<bool> runSave(LifeToken life, SableBusinessSession session);
    Task<bool> runClear();

    SecureStore& m_store;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
