/*
 * Supplies the keys, notices and confirmation text for sticker actions, and loads bundled sticker
 * images through Qt's shared pixmap cache.
 */
#include "ui/im/sticker_panel_actions.h"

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

std::optional<QString> stickerAddNotice(StickerAddStatus status)
{
    switch (status) {
    case StickerAddStatus::Added:
        return std::nullopt;
    case StickerAddStatus::Exists:
        return QStringLiteral("该表情已在收藏中");
    case StickerAddStatus::TooLarge:
        return QStringLiteral("图片过大，无法收藏");
    case StickerAddStatus::Failed:
        return QStringLiteral("收藏失败，请重试");
    }
    // Reached only by a value outside the enum, which is reported as a failure.
    return QStringLiteral("收藏失败，请重试");
}

ConfirmDialogSpec stickerRemovalQuestion()
{
    ConfirmDialogSpec spec;
    spec.title = QStringLiteral("移出收藏？");
    spec.message = QStringLiteral("该表情将从你的收藏中移除，已发送的消息不受影响。");
    spec.confirmLabel = QStringLiteral("移出");
    spec.cancelLabel = QStringLiteral("取消");
    spec.confirmKey = QStringLiteral("sticker-confirm-remove");
    return spec;
}

QString stickerRemoveFailedNotice()
{
    return QStringLiteral("移出失败，请重试");
}

QPixmap stickerAssetPixmap(const QString& assetPath)
{
    // The prefix keeps these entries apart from others in the application-wide cache.
    const auto key = QStringLiteral("sticker-asset:") + assetPath;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // Only a successful load is cached, so a missing or undecodable asset is tried again on each
    // call and comes back as a null pixmap.
    if (pixmap.load(builtinStickerResourcePath(assetPath)))
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace pelican
