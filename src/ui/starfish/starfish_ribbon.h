#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace pelican {

/// One closed run of an orbit ribbon, all of it in front of or behind the body.
struct StarfishRibbonSection {
    QPainterPath path;
    bool front = false;
    /// 0..3.
    int ribbon = 0;
    /// Gradient ends: the centres of the ribbon's first and last samples.
    QPointF from;
    QPointF to;
};

/// Four tilted elliptical bands that wrap around the body, in design units.
struct StarfishRibbon {
    /// The sections at `time` seconds, ribbon by ribbon, tail to head.
    static QList<StarfishRibbonSection> sections(double time);
};

} // namespace pelican
