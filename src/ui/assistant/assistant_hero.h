#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace pelican {

/// "assets/pelican_hero.png" from the app's resources, null when it was not compiled in.
const QImage& assistantHeroAsset();

/// Draws the hero asset into `area` (fitted and centred), or paints the picture when the
/// asset is absent.
void paintAssistantHero(QPainter& p, const QRectF& area);

} // namespace pelican
