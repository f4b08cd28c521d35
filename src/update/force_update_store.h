#pragma once

#include "core/serial_queue.h"
#include "core/task.h"

#include <QString>

#include <functional>

namespace pelican {

enum class ForceUpdateMarkerKind { Absent, Pending, Unreadable };

/// What the marker file says: a forced update of `buildNumber` is pending, there is none, or
/// the file cannot be trusted (which counts as pending).
struct ForceUpdateMarker {
    ForceUpdateMarkerKind kind = ForceUpdateMarkerKind::Absent;
    /// Only for `Pending`; at least 1.
    qint64 buildNumber = 0;

    friend bool operator==(const ForceUpdateMarker&, const ForceUpdateMarker&) = default;
};

/// The durable record of a pending forced update: "update/force_update_state.json" under the
/// application support directory, exactly {"schemaVersion":1,"buildNumber":N}, written through a
/// sibling ".tmp" file. Operations run one after another in call order and never throw.
/// UI thread only.
class ForceUpdateStore {
public:
    /// `supportDir` answers the application support directory (read at each operation); while
    /// it is unknown (empty) nothing is read or written: `load` answers `Unreadable`, the others
    /// false.
    explicit ForceUpdateStore(std::function<QString()> supportDir);

    QString markerPath() const;
    QString temporaryPath() const;

    /// The marker file's reading; without one, a valid ".tmp" left by an interrupted save is
    /// taken over and answered. `Unreadable` for any other content or a failing read.
    Task<ForceUpdateMarker> load();
    /// True only when the marker for `buildNumber` reads back and no ".tmp" remains. False for
    /// a build below 1, which writes nothing.
    Task<bool> save(qint64 buildNumber);
    /// True only when neither the marker nor the ".tmp" file remains.
    Task<bool> clear();

private:
    ForceUpdateMarker loadNow() const;
    bool saveNow(qint64 buildNumber) const;
    bool clearNow() const;

    std::function<QString()> m_supportDir;
    SerialQueue m_chain;
};

} // namespace pelican
