/*
 * Pins the built-in sticker table, the names derived from its entries, and the decoding of saved
 * favorites. A favorite that refers to a known built-in sticker takes its name and upload key from
 * the table, otherwise from its own id and file. Encoding it again leaves out the fields that
 * decoding dropped.
 */
#include "core/json_object.h"
#include "state/sticker/builtin_sticker.h"
#include "state/sticker/sticker_favorite.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(BuiltinStickerTest, TheTableAndItsNames)
{
    // Faces, Gestures and Symbols add up to the 53 entries (43 + 6 + 4), so the 21 in Popular are
    // picks from the same table, not extra ones.
    EXPECT_EQ(builtinStickers().size(), 53u);
    EXPECT_EQ(builtinStickersIn(BuiltinStickerCategory::Popular).size(), 21u);
    EXPECT_EQ(builtinStickersIn(BuiltinStickerCategory::Popular).front()->id, u"doge-v1"_s);
    EXPECT_EQ(builtinStickersIn(BuiltinStickerCategory::Faces).size(), 43u);
    EXPECT_EQ(builtinStickersIn(BuiltinStickerCategory::Gestures).size(), 6u);
    EXPECT_EQ(builtinStickersIn(BuiltinStickerCategory::Symbols).size(), 4u);

    const auto* grin = builtinStickerById(u"1f600"_s);
    ASSERT_TRUE(grin);
    EXPECT_EQ(grin->assetPath(), u"assets/stickers/noto/1f600.webp"_s);
    EXPECT_EQ(grin->fileName(), u"noto-1f600.webp"_s);
    EXPECT_EQ(grin->cacheFileName(), u"1f600.webp"_s);
    EXPECT_EQ(grin->uploadKey(), u"builtin:noto-v2:1f600"_s);
    const auto* doge = builtinStickerById(u"doge-v1"_s);
    ASSERT_TRUE(doge);
    EXPECT_EQ(doge->assetPath(), u"assets/stickers/pelican/doge-v1.png"_s);
    EXPECT_EQ(doge->fileName(), u"pelican-doge-v1.png"_s);
    EXPECT_EQ(doge->cacheFileName(), u"doge-v1.png"_s);
    EXPECT_EQ(doge->pixelSize, 1254);
    EXPECT_EQ(builtinStickerById(u"2764_fe0f"_s)->name, u"爱心"_s);

    // Both lookups give the same pointer, so they end at one table entry. The prefixed file name
    // is the key; the bare cache name finds nothing.
    EXPECT_EQ(builtinStickerForName(u"noto-1f600.webp"_s), grin);
    EXPECT_EQ(builtinStickerForName(u"pelican-doge-v1.png"_s), doge);
    EXPECT_EQ(builtinStickerForName(u"1f600.webp"_s), nullptr);
    EXPECT_EQ(builtinStickerAssetForName(u"pelican-doge-v1.png"_s), doge->assetPath());
    EXPECT_EQ(builtinStickerCategoryLabel(BuiltinStickerCategory::Symbols), u"符号"_s);
}

TEST(StickerFavoriteTest, DecodingAndDerivedNames)
{
    // Three optional fields hold unusable values: w, url and builtin are dropped while the record
    // survives.
    const Json full = { { "id", "0123456789abcdef" }, { "file", "x.webp" }, { "mime", "image/webp" }, { "size", 9 },
        { "w", 0 }, { "h", 2 }, { "doc_id", "d" }, { "url", "" }, { "builtin", "nope" }, { "added_at", 5 } };
    const auto f = StickerFavorite::fromJson(full);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->w); // below 1
    EXPECT_EQ(f->h, 2);
    EXPECT_FALSE(f->url); // empty
    EXPECT_FALSE(f->builtinId); // not in the table
    EXPECT_FALSE(f->hasSourceDoc());
    EXPECT_EQ(f->uploadKey(), u"fav:0123456789abcdef"_s);
    // The first twelve characters of the id plus the extension of file; the upload key uses the
    // whole id.
    EXPECT_EQ(f->wireName(), u"sticker-0123456789ab.webp"_s);
    EXPECT_EQ(f->toJson().dump(),
        R"({"id":"0123456789abcdef","file":"x.webp","mime":"image/webp","size":9,"h":2,"doc_id":"d","added_at":5})");

    auto noExt = full;
    // A leading dot starts no extension, so the name falls back to img.
    noExt["file"] = ".hidden";
    EXPECT_EQ(StickerFavorite::fromJson(noExt)->wireName(), u"sticker-0123456789ab.img"_s);
    auto builtin = full;
    builtin["builtin"] = "doge-v1";
    EXPECT_EQ(StickerFavorite::fromJson(builtin)->wireName(), u"pelican-doge-v1.png"_s);
    EXPECT_EQ(StickerFavorite::fromJson(builtin)->uploadKey(), u"builtin:noto-v2:doge-v1"_s);

    // One field is spoiled at a time. These are required, so a bad one rejects the whole record
    // instead of being dropped: file must be a plain name without separators, and size a whole
    // number above zero.
    for (const auto& [key, value] : std::vector<std::pair<const char*, Json>> {
             { "id", "" }, { "file", "a/b" }, { "file", "a\\b" }, { "file", ".." }, { "mime", "text/plain" },
             { "size", 0 }, { "size", 1.5 } }) {
        auto bad = full;
        bad[key] = value;
        EXPECT_FALSE(StickerFavorite::fromJson(bad)) << key << " " << value.dump();
    }
    EXPECT_FALSE(StickerUploadMemo::fromJson(Json { { "doc_id", "d" }, { "url", "u" }, { "size", 0 } }));
    EXPECT_EQ(StickerUploadMemo::fromJson(Json { { "doc_id", "d" }, { "url", "u" }, { "size", 3 } }),
        (StickerUploadMemo { u"d"_s, u"u"_s, 3 }));
}

} // namespace
} // namespace pelican
