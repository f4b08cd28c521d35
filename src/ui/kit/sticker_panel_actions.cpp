/*
 * Builds prefixed key strings for sticker cells and category tabs, and loads sticker images
 * through Qt's application-wide QPixmapCache, keyed by asset path.
 */
#include "ui/kit/sticker_panel_actions.h"

#include <QPixmapCache>

namespace pelican {

QString builtinStickerCellKey(const QString& id)
{
    return QStringLiteral("sticker-builtin-") + id;
}

QString favoriteStickerCellKey(const QString& id)
{
    return QStringLiteral("sticker-fav-") + id;
}

QString superStickerCategoryTabKey(BuiltinStickerCategory category)
{
    return QStringLiteral("super-sticker-tab-") + builtinStickerCategoryName(category);
}

QPixmap stickerAssetPixmap(const QString& assetPath)
{
    const auto key = QStringLiteral("sticker-asset:") + assetPath;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // A failed load is not cached: the caller gets a null pixmap and the next call tries the file
    // again.
    if (pixmap.load(builtinStickerResourcePath(assetPath)))
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace pelican
