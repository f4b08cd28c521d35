/*
 * Converts favourites and upload memos between JSON and typed values. Reading a favourite is
 * strict about the fields needed to find and describe its file, while a bad optional field is
 * dropped without losing the record. Writing leaves out absent optional fields, so they read back
 * as absent. For a favourite that stands for a built-in sticker, the upload key and wire name come
 * from the built-in table instead of its own fields.
 */
#include "state/sticker/sticker_favorite.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "state/sticker/builtin_sticker.h"

#include <algorithm>
#include <limits>

namespace pelican {

namespace {

// A missing key, a value that is not a string and an empty string all give none. Text made only of
// spaces passes, which is why hasSourceDoc tests for blanks again.
std::optional<QString> stickerNonEmptyText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    auto text = json::toQString(it->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<int> stickerPixelSide(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    const auto value = json::integerLiteral(*it);
    // The bounds make the cast to int exact: 0 and 2147483648 both give none, 200 gives 200.
    if (!value || *value < 1 || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// "size" when it is a positive integer, else 0. A plain value rather than an optional: GCC 12 at
// -O2 takes the optional's payload for uninitialised.
qint64 positiveSize(const Json& object)
{
    const auto it = object.find("size");
    if (it == object.end())
        return 0;
    // A negative size becomes 0, so callers reject every bad case with one test.
    return std::max<qint64>(json::integerLiteral(*it).value_or(0), 0);
}

bool stickerIsBlank(const std::optional<QString>& text)
{
    return !text || unicodeTrim(*text).isEmpty();
}

} // namespace

std::optional<StickerFavorite> StickerFavorite::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto id = stickerNonEmptyText(json, "id");
    const auto file = stickerNonEmptyText(json, "file");
    const auto mime = stickerNonEmptyText(json, "mime");
    const auto size = positiveSize(json);
    // The file name is joined to the sticker directory: it must stay a bare name.
    if (!id || !file || file->contains(QLatin1Char('/')) || file->contains(QLatin1Char('\\'))
        || *file == QLatin1String(".") || *file == QLatin1String("..") || !mime
        || !mime->startsWith(QLatin1String("image/")) || size <= 0)
        return std::nullopt;
    StickerFavorite f;
    f.id = *id;
    f.file = *file;
    f.mime = *mime;
    f.size = size;
    f.w = stickerPixelSide(json, "w");
    f.h = stickerPixelSide(json, "h");
    f.docId = stickerNonEmptyText(json, "doc_id");
    f.url = stickerNonEmptyText(json, "url");
    // An id that the table does not know is dropped, and the favourite lives on as an ordinary one
    // with its own file.
    if (auto builtin = stickerNonEmptyText(json, "builtin"); builtin && builtinStickerById(*builtin))
        f.builtinId = builtin;
    const auto addedIt = json.find("added_at");
    f.addedAt = addedIt == json.end() ? 0 : json::integerLiteral(*addedIt).value_or(0);
    return f;
}

Json StickerFavorite::toJson() const
{
    Json j = Json::object();
    j["id"] = json::toStd(id);
    j["file"] = json::toStd(file);
    j["mime"] = json::toStd(mime);
    j["size"] = size;
    if (w)
        j["w"] = *w;
    if (h)
        j["h"] = *h;
    if (docId)
        j["doc_id"] = json::toStd(*docId);
    if (url)
        j["url"] = json::toStd(*url);
    if (builtinId)
        j["builtin"] = json::toStd(*builtinId);
    j["added_at"] = addedAt;
    return j;
}

const BuiltinSticker* StickerFavorite::builtin() const
{
    return builtinId ? builtinStickerById(*builtinId) : nullptr;
}

QString StickerFavorite::uploadKey() const
{
    if (const auto* sticker = builtin())
        return sticker->uploadKey();
    return QStringLiteral("fav:") + id;
}

bool StickerFavorite::hasSourceDoc() const
{
    return !stickerIsBlank(docId) && !stickerIsBlank(url);
}

QString StickerFavorite::wireName() const
{
    if (const auto* sticker = builtin())
        return sticker->fileName();
    // A dot in first place does not start an extension, so ".png" gives "img". With an id starting
    // "0123456789abcdef" and the file "x.png", the name is "sticker-0123456789ab.png".
    const auto dot = file.lastIndexOf(QLatin1Char('.'));
    const auto ext = dot >= 1 ? file.mid(dot + 1) : QStringLiteral("img");
    return QStringLiteral("sticker-") + id.left(12) + QLatin1Char('.') + ext;
}

std::optional<StickerUploadMemo> StickerUploadMemo::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto docId = stickerNonEmptyText(json, "doc_id");
    const auto url = stickerNonEmptyText(json, "url");
    const auto size = positiveSize(json);
    // A memo exists to send an image by reference, so unlike a favourite it is refused without its
    // document id and URL.
    if (!docId || !url || size <= 0)
        return std::nullopt;
    return StickerUploadMemo { *docId, *url, size };
}

Json StickerUploadMemo::toJson() const
{
    Json j = Json::object();
    j["doc_id"] = json::toStd(docId);
    j["url"] = json::toStd(url);
    j["size"] = size;
    return j;
}

} // namespace pelican
