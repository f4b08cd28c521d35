/*
 * Decodes the cloud list of sticker favourites strictly and encodes it again. An entry's id,
 * revision and flag are checked first, then the favourite of a present entry is tested as a file
 * document through `ImFileMeta` before its JSON is kept. The first fault throws and discards the
 * whole snapshot, so callers get either a complete list or a `FormatError`.
 */
#include "protocol/im/sticker_cloud_snapshot.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_json_access.h"

#include <QSet>

namespace pelican {

namespace {

constexpr qint64 kMaxStickerFavoriteBytes = 5 * 1024 * 1024;

// Marked as never returning, so the code after a check may use the optionals and pointers it
// tested.
[[noreturn]] void invalidStickerEntry()
{
    throw FormatError(QStringLiteral("Invalid sticker entry"));
}
[[noreturn]] void invalidStickerFavorite()
{
    throw FormatError(QStringLiteral("Invalid sticker favorite"));
}

bool isStickerDigest(const QString& id)
{
    if (id.size() != 64)
        return false;
    for (QChar c : id) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

bool isStickerFileName(const QString& file)
{
    // "." and ".." would pass the character test below, so they are refused by name; a slash fails
    // that test, which leaves a single path component.
    if (file.isEmpty() || file.size() > 160 || file == u"." || file == u"..")
        return false;
    for (QChar c : file) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' || c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

// The favourite must describe an allowed sticker document, by the same rules as file messages.
void checkStickerFavorite(const Json& favorite, const QString& entryId)
{
    // An absent id compares unequal to any id, so this covers a missing key as well as a different
    // one.
    if (!favorite.is_object() || im::optText(favorite, "id") != entryId)
        invalidStickerFavorite();
    const auto file = im::optText(favorite, "file");
    if (!file || !isStickerFileName(*file))
        invalidStickerFavorite();
    const auto size = im::integerLiteralAt(favorite, "size");
    // "added_at" only has to be an integer; the size must lie from 1 to 5242880 bytes.
    if (!im::integerLiteralAt(favorite, "added_at") || !size || *size < 1
        || *size > kMaxStickerFavoriteBytes)
        invalidStickerFavorite();

    // The favourite names its file under "file", so its keys are regrouped into the form
    // `ImFileMeta` reads, with the kind set to sticker here.
    Json meta = Json::object();
    for (const char* key : { "doc_id", "url" }) {
        if (auto it = favorite.find(key); it != favorite.end())
            meta[key] = *it;
    }
    meta["name"] = json::toStd(*file);
    if (auto it = favorite.find("mime"); it != favorite.end())
        meta["mime"] = *it;
    meta["size"] = *size;
    meta["kind"] = "sticker";
    for (const char* key : { "w", "h" }) {
        // A null width or height is dropped as if the key were absent, while a null "doc_id",
        // "url" or "mime" is passed on for `ImFileMeta` to judge.
        if (auto it = favorite.find(key); it != favorite.end() && !it->is_null())
            meta[key] = *it;
    }
    const auto decoded = ImFileMeta::fromObject(meta);
    if (!decoded || decoded->docId.isEmpty() || !decoded->isSticker())
        invalidStickerFavorite();
}

} // namespace

Json StickerCloudEntry::toJson() const
{
    Json out = Json::object();
    out["id"] = json::toStd(id);
    out["revision"] = revision;
    out["present"] = present;
    if (favorite)
        out["favorite"] = *favorite;
    return out;
}

StickerCloudSnapshot StickerCloudSnapshot::fromJson(const Json& json)
{
    const Json* list = json.is_object() ? im::valueAt(json, "entries") : nullptr;
    if (!list || !list->is_array())
        throw FormatError(QStringLiteral("Invalid sticker snapshot"));
    StickerCloudSnapshot out;
    out.entries.reserve(list->size());
    QSet<QString> seen;
    for (const Json& element : *list) {
        if (!element.is_object())
            invalidStickerEntry();
        StickerCloudEntry entry;
        const auto id = im::optText(element, "id");
        const auto revision = im::integerLiteralAt(element, "revision");
        const Json* present = im::valueAt(element, "present");
        // Refusing a repeated id gives `revisionOf` one answer per id in a decoded snapshot.
        if (!id || !isStickerDigest(*id) || !revision || *revision < 1 || !present
            || !present->is_boolean() || seen.contains(*id))
            invalidStickerEntry();
        seen.insert(*id);
        entry.id = *id;
        entry.revision = *revision;
        entry.present = present->get<bool>();
        // An entry that is not present keeps a null favourite, even if the JSON carries one.
        if (entry.present) {
            const Json* favorite = im::valueAt(element, "favorite");
            if (!favorite)
                invalidStickerFavorite();
            checkStickerFavorite(*favorite, entry.id);
            entry.favorite = std::make_shared<const Json>(*favorite);
        }
        out.entries.push_back(std::move(entry));
    }
    return out;
}

Json StickerCloudSnapshot::toJson() const
{
    Json list = Json::array();
    for (const auto& entry : entries)
        list.push_back(entry.toJson());
    Json out = Json::object();
    out["entries"] = std::move(list);
    return out;
}

qint64 StickerCloudSnapshot::revisionOf(const QString& id) const
{
    for (const auto& entry : entries) {
        if (entry.id == id)
            return entry.revision;
    }
    // A decoded revision is at least 1, so 0 cannot be mistaken for a real one.
    return 0;
}

} // namespace pelican
