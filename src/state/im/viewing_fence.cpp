/*
 * Holds the app, window, messages-area and displayed-room flags in one state value and notifies
 * listeners when a setter changes it. Whether a room is being viewed is worked out from that state
 * on each call, with all conditions required at once.
 */
#include "state/im/viewing_fence.h"

#include "core/text.h"

namespace pelican {

bool ViewingFenceState::isViewingRoom(const QString& roomId) const
{
    // With no displayed room the optional is empty and equals no id, so the answer is false.
    return !roomId.isEmpty() && appResumed && windowVisible && windowFocused && imActive
        && displayedRoomId == roomId;
}

ViewingFence::ViewingFence(QObject* parent)
    : ChangeNotifier(parent)
{
}

void ViewingFence::setAppResumed(bool resumed)
{
    if (m_state.appResumed == resumed)
        return;
    m_state.appResumed = resumed;
    notifyChanged();
}

void ViewingFence::setWindowState(bool focused, bool visible)
{
    // Focus given for a hidden window is stored as false, so repeating the same call compares
    // equal and stays silent.
    const bool effectiveFocus = visible && focused;
    if (m_state.windowFocused == effectiveFocus && m_state.windowVisible == visible)
        return;
    m_state.windowFocused = effectiveFocus;
    m_state.windowVisible = visible;
    notifyChanged();
}

void ViewingFence::setImActive(bool active)
{
    if (m_state.imActive == active)
        return;
    m_state.imActive = active;
    notifyChanged();
}

void ViewingFence::setDisplayedRoom(const std::optional<QString>& roomId)
{
    std::optional<QString> normalized;
    if (roomId) {
        QString trimmed = unicodeTrim(*roomId);
        if (!trimmed.isEmpty())
            normalized = std::move(trimmed);
    }
    if (m_state.displayedRoomId == normalized)
        return;
    m_state.displayedRoomId = std::move(normalized);
    notifyChanged();
}

} // namespace pelican
