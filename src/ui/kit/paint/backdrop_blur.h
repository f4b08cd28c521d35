#pragma once

#include <QImage>

class QPainter;
class QWidget;

namespace pelican {

/// `image` blurred as by a Gaussian of standard deviation `sigma` pixels (three box passes,
/// which match it closely); the edges repeat their outer pixels.
QImage gaussianBlurred(const QImage& image, qreal sigma);

/// Names the widget whose content lies behind `overlay` (a bar pinned over a scrolling page);
/// null clears it. The overlay must not be inside `behind`.
void setBlurBackdrop(QWidget* overlay, QWidget* behind);
QWidget* blurBackdropOf(const QWidget* overlay);

/// Paints onto `p` (a painter on `overlay`) what lies behind the overlay, blurred with
/// standard deviation `sigma` and clipped to the overlay. Draws nothing without a backdrop.
/// The content is grabbed at a quarter of its size: a blur this wide hides the difference
/// and the grab stays cheap enough for every frame of a scroll.
void paintBlurredBackdrop(QPainter& p, const QWidget* overlay, qreal sigma);

} // namespace pelican
