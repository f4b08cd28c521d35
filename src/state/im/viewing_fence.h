#pragma once

#include "core/change_notifier.h"

#include <QString>

#include <optional>

namespace pelican {

/// What the user can see right now; immutable.
struct ViewingFenceState {
    bool appResumed = true;
    bool windowVisible = true;
    /// Never true while the window is not visible.
    bool windowFocused = true;
    bool imActive = false;
    /// Never empty: no room is none.
    std::optional<QString> displayedRoomId;

    /// The room is really on screen: app in the foreground, window visible and focused, the
    /// messages area active and showing exactly `roomId` (compared untrimmed).
    bool isViewingRoom(const QString& roomId) const;

    friend bool operator==(const ViewingFenceState&, const ViewingFenceState&) = default;
};

/// The one place that knows whether a room is really being viewed, so that reads count only
/// then. The home page feeds the lifecycle and window flags, the IM workspace the active area
/// and displayed room. Each setter notifies only when it changed something. UI thread.
class ViewingFence : public ChangeNotifier {
    Q_OBJECT
public:
    explicit ViewingFence(QObject* parent = nullptr);

    const ViewingFenceState& state() const { return m_state; }
    bool isViewingRoom(const QString& roomId) const { return m_state.isViewingRoom(roomId); }

    void setAppResumed(bool resumed);
    /// A hidden window is never focused.
    void setWindowState(bool focused, bool visible);
    void setImActive(bool active);
    /// Trimmed; none or blank means no room.
    void setDisplayedRoom(const std::optional<QString>& roomId);

private:
    ViewingFenceState m_state;
};

} // namespace pelican
