/*
 * Holds one frame and swaps it before signalling, so a slot that reads `frame()` sees the new one.
 */
#include "ui/starfish/starfish_frame_holder.h"

namespace pelican {

StarfishFrameHolder::StarfishFrameHolder(StarfishFrame frame, QObject* parent)
    : QObject(parent)
    , m_frame(frame)
{
}

void StarfishFrameHolder::setFrame(const StarfishFrame& frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    Q_EMIT changed();
}

} // namespace pelican
