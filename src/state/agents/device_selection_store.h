#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/completer.h"
#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

/// The agent device one principal selected, read from "device_selection.json" of its cache
/// folder ({"selected_device_id": "..."}; other keys are ignored). Nothing is written in this
/// build: the file is read when the principal's caches are bound and deleted when they are
/// purged. Nothing fails towards the caller. UI thread.
class DeviceSelectionStore {
public:
    /// Larger files read as none.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit DeviceSelectionStore(PrincipalCacheNamespace ns);

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;
    bool isClosed() const { return m_closed; }

    /// The selected device id, non-empty; none when closed, missing or malformed.
    Task<std::optional<QString>> load();
    /// Closes the store and deletes the file once; a second call gives the same completion.
    Task<> clear();

private:
    PrincipalCacheNamespace m_namespace;
    SharedFuture<> m_writes;
    bool m_closed = false;
};

} // namespace pelican
