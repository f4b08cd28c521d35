/*
 * Builds a fixed table of stickers on first use and answers lookups on it by id, file name and
 * category. Emoji entries leave their explicit path and file name empty and have both derived from
 * the id, while mascot entries carry their own. Lookups hand out pointers into that one static
 * table, which is not changed after it is built. The asset path of an entry is relative; the last
 * two functions map it into the Qt resource system and read its bytes.
 */
#include "state/builtin_sticker.h"

#include <QFile>
#include <QStringList>

namespace pelican {

namespace {

// The order of insertion is the order in which builtinStickersIn returns entries: emoji faces,
// mascots, gestures, then symbols. Ids must stay unique, since lookups stop at the first match.
std::vector<BuiltinSticker> makeBuiltinTable()
{
    std::vector<BuiltinSticker> table;
    // The two empty fields are the explicit path and file name; leaving them empty makes
    // assetPath() and fileName() build them from the id.
    const auto emoji = [&](BuiltinStickerCategory category, const char* id, const char* name) {
        table.push_back({ QString::fromLatin1(id), QString::fromUtf8(name), category, {}, {},
            QStringLiteral("image/webp"), 200 });
    };
    // Mascots are stored under Faces with explicit names: "doge-v1" gives the path
    // "assets/stickers/pelican/doge-v1.png" and the file name "pelican-doge-v1.png". The
    // composer's sticker picture spells out that same path, so the two must change together.
    const auto mascot = [&](const char* id, const char* name, int size) {
        const auto key = QString::fromLatin1(id);
        table.push_back({ key, QString::fromUtf8(name), BuiltinStickerCategory::Faces,
            QStringLiteral("assets/stickers/pelican/") + key + QStringLiteral(".png"),
            QStringLiteral("pelican-") + key + QStringLiteral(".png"), QStringLiteral("image/png"),
            size });
    };
    constexpr auto faces = BuiltinStickerCategory::Faces;
    for (const auto& [id, name] : std::initializer_list<std::pair<const char*, const char*>> {
             { "1f600", "开心" }, { "1f602", "笑哭" }, { "1f923", "笑翻" }, { "1f60d", "喜欢" },
             { "1f970", "爱心脸" }, { "1f618", "飞吻" }, { "1f60e", "酷" }, { "1f914", "思考" },
             { "1f644", "白眼" }, { "1f634", "睡觉" }, { "1f62d", "大哭" }, { "1f605", "尴尬" },
             { "1f631", "惊吓" }, { "1f92f", "炸裂" }, { "1f621", "生气" }, { "1f97a", "委屈" },
             { "1f917", "抱抱" }, { "1f929", "崇拜" }, { "1f973", "庆祝" }, { "1f607", "天使" },
             { "1f979", "感动" }, { "1fae1", "敬礼" } })
        emoji(faces, id, name);
    for (const auto& [id, name, size] :
        std::initializer_list<std::tuple<const char*, const char*, int>> {
            { "doge-v1", "狗头", 1254 }, { "white-dog-v1", "白色狗狗", 1024 },
            { "doodle-received-v1", "收到", 1254 }, { "doodle-confused-v1", "啊？", 1254 },
            { "doodle-speechless-v1", "无语", 1254 }, { "doodle-popcorn-v1", "吃瓜", 1254 },
            { "doodle-laughing-v1", "笑不活了", 1254 }, { "doodle-off-work-v1", "下班！", 1254 },
            { "doodle-on-it-v1", "安排", 1024 }, { "doodle-wait-v1", "等一下", 1024 },
            { "doodle-awesome-v1", "太强了", 1024 }, { "doodle-applause-v1", "你真棒", 1024 },
            { "doodle-thanks-v1", "辛苦了", 1024 }, { "doodle-begging-v1", "求你了", 1024 },
            { "doodle-urgent-v1", "我急死了", 1024 }, { "doodle-cracked-v1", "我裂开了", 1024 },
            { "doodle-numb-v1", "麻了", 1024 }, { "doodle-lying-flat-v1", "躺平", 1024 },
            { "doodle-slacking-v1", "摸鱼中", 1024 }, { "doodle-shipped-v1", "上线了", 1024 },
            { "doodle-goodnight-v1", "晚安", 1024 } })
        mascot(id, name, size);
    for (const auto& [id, name] : std::initializer_list<std::pair<const char*, const char*>> {
             { "1f44d", "点赞" }, { "1f44f", "鼓掌" }, { "1f64f", "拜托" }, { "1f4aa", "加油" },
             { "1f44c", "OK" }, { "1f91d", "握手" } })
        emoji(BuiltinStickerCategory::Gestures, id, name);
    for (const auto& [id, name] : std::initializer_list<std::pair<const char*, const char*>> {
             { "2764_fe0f", "爱心" }, { "1f525", "火" }, { "1f389", "撒花" }, { "1f4af", "满分" } })
        emoji(BuiltinStickerCategory::Symbols, id, name);
    return table;
}

} // namespace

QString builtinStickerCategoryLabel(BuiltinStickerCategory category)
{
    // No entry is stored as Popular; it is a view that builtinStickersIn computes, yet it needs a
    // label like the others.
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
    // Reached only by a value outside the four cases, which then gets a null string.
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

// An entry without an explicit path resolves by id: "1f600" gives
// "assets/stickers/noto/1f600.webp".
QString BuiltinSticker::assetPath() const
{
    return explicitAssetPath.isEmpty() ? QStringLiteral("assets/stickers/noto/") + id + QStringLiteral(".webp")
                                       : explicitAssetPath;
}

// builtinStickerForName matches against this name, so changing the "noto-" prefix changes which
// names are recognised as built-in.
QString BuiltinSticker::fileName() const
{
    return explicitFileName.isEmpty() ? QStringLiteral("noto-") + id + QStringLiteral(".webp") : explicitFileName;
}

// Joins the id to the extension of fileName(), dropping the prefix: "noto-1f600.webp" becomes
// "1f600.webp" and "pelican-doge-v1.png" becomes "doge-v1.png".
QString BuiltinSticker::cacheFileName() const
{
    const auto name = fileName();
    return id + QLatin1Char('.') + name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

// Mascots get the same prefix as emoji, so the id alone tells two keys apart.
QString BuiltinSticker::uploadKey() const
{
    return QStringLiteral("builtin:noto-v2:") + id;
}

const std::vector<BuiltinSticker>& builtinStickers()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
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

// Builds the name of each entry as it scans and compares it exactly, including case. A null result
// means the name is not a built-in one.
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

// Mascots appear in two categories: Popular returns the 21 mascots, and Faces returns the 22 emoji
// faces followed by those same 21.
std::vector<const BuiltinSticker*> builtinStickersIn(BuiltinStickerCategory category)
{
    std::vector<const BuiltinSticker*> out;
    for (const auto& sticker : builtinStickers()) {
        // A non-empty explicit path is the only mark of a mascot, so giving an emoji entry one
        // would also put it into Popular.
        const bool mascot = !sticker.explicitAssetPath.isEmpty();
        if (category == BuiltinStickerCategory::Popular ? mascot : sticker.category == category)
            out.push_back(&sticker);
    }
    return out;
}

QString builtinStickerResourcePath(const QString& assetPath)
{
    // The ":/" prefix makes QFile read from the resources compiled into the program instead of the
    // disk.
    return QStringLiteral(":/") + assetPath;
}

std::optional<QByteArray> loadBuiltinStickerAsset(const QString& assetPath)
{
    QFile file(builtinStickerResourcePath(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto bytes = file.readAll();
    // An empty result counts as a missing asset, so callers that get a value have at least one
    // byte.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace pelican
