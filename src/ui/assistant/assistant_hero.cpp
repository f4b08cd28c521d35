/*
 * Paints the hero image from the app's resources, or the vector picture in the current theme's
 * colours when that image is null.
 */
#include "ui/assistant/assistant_hero.h"

#include "ui/assistant/assistant_hero_picture.h"
#include "ui/kit/style/theme.h"

#include <QPainter>

namespace pelican {

const QImage& assistantHeroAsset()
{
    // Loaded at the first call; a null result is kept too, so loading is not tried again.
    static const QImage asset(QStringLiteral(":/assets/pelican_hero.png"));
    return asset;
}

void paintAssistantHero(QPainter& p, const QRectF& area)
{
    const QRectF box = assistantHeroBox(area);
    const QImage& asset = assistantHeroAsset();
    if (asset.isNull()) {
        paintAssistantHeroPicture(p, box, theme().assistant);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(box, asset);
    p.restore();
}

} // namespace pelican
