#pragma once

#include "model/starfish/starfish_frame.h"

#include <QObject>

namespace pelican {

/// The frame a pet shows now; `changed()` is the painter's repaint trigger.
class StarfishFrameHolder : public QObject {
    Q_OBJECT
public:
    explicit StarfishFrameHolder(StarfishFrame frame, QObject* parent = nullptr);

    const StarfishFrame& frame() const { return m_frame; }
    /// Notifies only when the frame differs from the one held.
    void setFrame(const StarfishFrame& frame);

Q_SIGNALS:
    void changed();

private:
    StarfishFrame m_frame;
};

} // namespace pelican
