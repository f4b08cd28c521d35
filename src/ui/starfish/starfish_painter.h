#pragma once

#include "model/starfish/starfish_frame.h"
#include "ui/starfish/starfish_ribbon.h"

#include <QColor>
#include <QPointer>
#include <QSizeF>

#include <array>

class QPainter;

namespace pelican {

class StarfishFrameHolder;

/// Every colour of the pet for one theme brightness.
struct StarfishPalette {
    explicit StarfishPalette(bool dark);

    QColor faceInk;
    QColor accentInk;
    QColor bodyLight;
    QColor coral;
    QColor blush;
    QColor tearBlue;
    std::array<QColor, 4> ribbons;
};

/// Draws the frame held by `frame` into a canvas of any size; all geometry lives in a 100 x 100
/// design square scaled to the canvas. Holds nothing between paints but the holder and `dark`.
class StarfishPainter {
public:
    StarfishPainter(const StarfishFrameHolder* frame, bool dark);

    void paint(QPainter& p, const QSizeF& size) const;
    /// False only for the same holder and the same brightness.
    bool shouldRepaint(const StarfishPainter& old) const;

    /// The body outline in design units, built once per process.
    static const QPainterPath& bodyPath();
    /// Cross-fade weight of `action` in `frame`.
    static double weight(const StarfishFrame& frame, StarfishAction action);

private:
    static QPainterPath makeBody();
    static void ribbons(QPainter& p, const QList<StarfishRibbonSection>& sections, bool front,
        const StarfishPalette& palette, double weight);
    static void accents(QPainter& p, StarfishAction action, const StarfishPalette& palette, double time, double weight);

    QPointer<const StarfishFrameHolder> m_frame;
    bool m_dark;
};

} // namespace pelican
