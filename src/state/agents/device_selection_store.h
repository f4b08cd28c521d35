#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// The agent device one principal selected, read from "device_selection.json" of its cache
/// folder ({"selected_device_id": "..."}; other keys are ignored). Nothing is written in this
/// build: the file is read when the principal's caches are bound and deleted when they are
/// purged. Nothing fails towards the caller. UI thread; the file is read on a worker thread,
/// every operation after the one called before it. Operations already queued keep the store's
/// state alive when the store itself goes.
class DeviceSelectionStore {
public:
    /// Larger files read as none.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit DeviceSelectionStore(PrincipalCacheNamespace ns);
    ~DeviceSelectionStore();
    DeviceSelectionStore(const DeviceSelectionStore&) = delete;
    DeviceSelectionStore& operator=(const DeviceSelectionStore&) = delete;

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;
    bool isClosed() const;

    /// The selected device id, non-empty; none when missing or malformed, and when the store is
    /// closed before the read answers.
    Task<std::optional<QString>> load();
    /// Closes the store and deletes the file once, after the operations called before; a second
    /// call gives the same completion.
    Task<> clear();

    struct State;

private:
    PrincipalCacheNamespace m_namespace;
    std::shared_ptr<State> m_state;
};

} // namespace pelican
