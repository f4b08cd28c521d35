/*
 * Turns the compile-time rows into a table of stickers and answers look-ups from it. Mascot rows
 * carry an explicit path and file name, while emoji rows leave both empty and derive them from the
 * id on each call. Asset paths are relative, and loading one puts the resource prefix in front of
 * it.
 */
#include "state/sticker/builtin_sticker.h"

#include <QFile>
#include <QStringList>

namespace pelican {

namespace {

std::vector<BuiltinSticker> makeBuiltinTable()
{
    std::vector<BuiltinSticker> table;
    for (const auto& row : kBuiltinStickerRows) {
        const auto id = QString::fromLatin1(row.id);
        const auto name = QString::fromUtf8(row.name);
        // A zero size marks an emoji. Its path and name stay empty, which is also how
        // builtinStickersIn tells it from a mascot.
        if (row.mascotSize == 0)
            table.push_back({ id, name, row.category, {}, {}, QStringLiteral("image/webp"), 200 });
        else
            table.push_back({ id, name, row.category,
                QStringLiteral("assets/stickers/pelican/") + id + QStringLiteral(".png"),
                QStringLiteral("pelican-") + id + QStringLiteral(".png"),
                QStringLiteral("image/png"), row.mascotSize });
    }
    return table;
}

} // namespace

QString builtinStickerCategoryLabel(BuiltinStickerCategory category)
{
    switch (category) {
    case BuiltinStickerCategory::Popular:
        return QStringLiteral("热门");
    case BuiltinStickerCategory::Faces:
        return QStringLiteral("表情");
    case BuiltinStickerCategory::Gestures:
        return QStringLiteral("手势");
    case BuiltinStickerCategory::Symbols:
        return QStringLiteral("符号");
    }
    // Reached only by a value outside the enum.
    return {};
}

QString builtinStickerCategoryName(BuiltinStickerCategory category)
{
    switch (category) {
    case BuiltinStickerCategory::Popular:
        return QStringLiteral("popular");
    case BuiltinStickerCategory::Faces:
        return QStringLiteral("faces");
    case BuiltinStickerCategory::Gestures:
        return QStringLiteral("gestures");
    case BuiltinStickerCategory::Symbols:
        return QStringLiteral("symbols");
    }
    return {};
}

QString BuiltinSticker::assetPath() const
{
    return explicitAssetPath.isEmpty() ? QStringLiteral("assets/stickers/noto/") + id + QStringLiteral(".webp")
                                       : explicitAssetPath;
}

QString BuiltinSticker::fileName() const
{
    return explicitFileName.isEmpty() ? QStringLiteral("noto-") + id + QStringLiteral(".webp") : explicitFileName;
}

QString BuiltinSticker::cacheFileName() const
{
    // The extension comes from the file name: "pelican-doge-v1.png" gives "doge-v1.png", and
    // "noto-1f600.webp" gives "1f600.webp".
    const auto name = fileName();
    return id + QLatin1Char('.') + name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

QString BuiltinSticker::uploadKey() const
{
    return QStringLiteral("builtin:noto-v2:") + id;
}

const std::vector<BuiltinSticker>& builtinStickers()
{
    // Built on the first call and not changed afterwards, so the pointers that the look-ups hand
    // out stay valid until the program exits.
    static const std::vector<BuiltinSticker> table = makeBuiltinTable();
    return table;
}

const BuiltinSticker* builtinStickerById(const QString& id)
{
    for (const auto& sticker : builtinStickers())
        if (sticker.id == id)
            return &sticker;
    return nullptr;
}

const BuiltinSticker* builtinStickerForName(const QString& fileName)
{
    for (const auto& sticker : builtinStickers())
        if (sticker.fileName() == fileName)
            return &sticker;
    return nullptr;
}

std::optional<QString> builtinStickerAssetForName(const QString& fileName)
{
    if (const auto* sticker = builtinStickerForName(fileName))
        return sticker->assetPath();
    return std::nullopt;
}

std::vector<const BuiltinSticker*> builtinStickersIn(BuiltinStickerCategory category)
{
    std::vector<const BuiltinSticker*> out;
    for (const auto& sticker : builtinStickers()) {
        const bool mascot = !sticker.explicitAssetPath.isEmpty();
        // No row is stored as Popular, so that tab selects by the explicit path. The other tabs
        // compare the stored category alone, and mascot rows keep the default one, Faces.
        if (category == BuiltinStickerCategory::Popular ? mascot : sticker.category == category)
            out.push_back(&sticker);
    }
    return out;
}

QString builtinStickerResourcePath(const QString& assetPath)
{
    return QStringLiteral(":/") + assetPath;
}

std::optional<QByteArray> loadBuiltinStickerAsset(const QString& assetPath)
{
    QFile file(builtinStickerResourcePath(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto bytes = file.readAll();
    // An empty asset counts as missing, so builtinLocalFile does not write a zero-byte copy from
    // it.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace pelican
