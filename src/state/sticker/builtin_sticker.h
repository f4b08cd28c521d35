#pragma once

#include "state/sticker/builtin_sticker_table.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// "热门", "表情", "手势", "符号".
QString builtinStickerCategoryLabel(BuiltinStickerCategory category);
/// "popular", "faces", "gestures", "symbols": the category's name in keys.
QString builtinStickerCategoryName(BuiltinStickerCategory category);

/// One sticker of the pack that ships with the application (emoji renderings and mascots).
struct BuiltinSticker {
    /// "1f600", "2764_fe0f" or a mascot id such as "doge-v1".
    QString id;
    /// Shown in tooltips and spoken by screen readers.
    QString name;
    BuiltinStickerCategory category = BuiltinStickerCategory::Faces;
    /// Empty for the emoji, which follow the "noto" pattern.
    QString explicitAssetPath;
    QString explicitFileName;
    QString mime;
    int pixelSize = 0;

    /// "assets/stickers/noto/<id>.webp" unless given.
    QString assetPath() const;
    /// The name on the wire: "noto-<id>.webp" unless given.
    QString fileName() const;
    /// "<id>.<extension of fileName>": the name of the library's file copy.
    QString cacheFileName() const;
    /// "builtin:noto-v2:<id>": the key of the sticker's remembered document upload.
    QString uploadKey() const;

    bool operator==(const BuiltinSticker& other) const { return id == other.id; }
};

/// The whole table, 53 entries in table order.
const std::vector<BuiltinSticker>& builtinStickers();
const BuiltinSticker* builtinStickerById(const QString& id);
/// The entry whose `fileName()` is `fileName` exactly ("noto-1f600.webp", not "1f600.webp").
const BuiltinSticker* builtinStickerForName(const QString& fileName);
std::optional<QString> builtinStickerAssetForName(const QString& fileName);
/// `Popular`: the 21 mascots; otherwise that category's entries in table order.
std::vector<const BuiltinSticker*> builtinStickersIn(BuiltinStickerCategory category);

/// Where the application keeps the asset `assetPath` (compiled-in resources).
QString builtinStickerResourcePath(const QString& assetPath);
/// The bytes of the asset `assetPath`, or none: the asset loader of the sticker library.
std::optional<QByteArray> loadBuiltinStickerAsset(const QString& assetPath);

} // namespace pelican
