/*
 * Checks the strict decoder for rich message bodies, their fallback text and their encoding. Each
 * case starts from a body that is accepted, built by the small helpers from text, image and video
 * blocks, and then changes one thing. tryFromJson() judges parsed JSON and fromContent() judges
 * text; both answer with an empty optional instead of throwing. The file URLs are built from the
 * URL policy's own domains, so the fixtures stay in step with it.
 */
#include "core/json_object.h"
#include "core/json_write.h"
#include "protocol/im/im_file_url_policy.h"
#include "protocol/im/im_rich_body.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The size and dimensions must be JSON integers; the strict cases below replace them one at a
// time.
Json imageFile()
{
    Json file = Json::object();
    file["doc_id"] = "d1";
    file["url"] = (u"https://cdn."_s + imDocumentDomains().value(0) + u"/i/1"_s).toStdString();
    file["name"] = "a.png";
    file["mime"] = "image/png";
    file["size"] = 10;
    file["w"] = 640;
    file["h"] = 480;
    return file;
}

// A video is identified by vod_file_id instead of doc_id and uses the media domain, so the two
// files cannot stand in for each other.
Json videoFile()
{
    Json file = Json::object();
    file["vod_file_id"] = "v1";
    file["url"] = (u"https://media."_s + imVodMediaDomain() + u"/v/1.mp4"_s).toStdString();
    file["name"] = "a.mp4";
    file["mime"] = "video/mp4";
    file["size"] = 10;
    return file;
}

Json block(const char* type, Json file) { return Json { { "type", type }, { "file", std::move(file) } }; }
Json textBlock(const std::string& text) { return Json { { "type", "text" }, { "text", text } }; }
Json body(Json blocks) { return Json { { "version", 1 }, { "blocks", std::move(blocks) } }; }

TEST(ImRichBodyTest, BlockAndMediaLimits)
{
    // Nine images and ten texts make 19 blocks, the largest accepted body.
    Json nineteen = Json::array();
    for (int i = 0; i < 9; ++i)
        nineteen.push_back(block("image", imageFile()));
    for (int i = 0; i < 10; ++i)
        nineteen.push_back(textBlock("t"));
    EXPECT_TRUE(ImRichBody::tryFromJson(body(nineteen)));

    Json twenty = nineteen;
    twenty.push_back(textBlock("t"));
    EXPECT_FALSE(ImRichBody::tryFromJson(body(twenty)));

    Json tenMedia = nineteen;
    // Replaces the last text block, so the count stays at 19 while the media rise from nine to
    // ten. The refusal can then come only from the media limit.
    tenMedia[18] = block("video", videoFile());
    EXPECT_FALSE(ImRichBody::tryFromJson(body(tenMedia)));

    // Text alone is not enough: a body needs at least one media block.
    EXPECT_FALSE(ImRichBody::tryFromJson(body(Json::array({ textBlock("only text") }))));
    EXPECT_FALSE(ImRichBody::tryFromJson(body(Json::array())));
}

TEST(ImRichBodyTest, StrictShape)
{
    const Json image = block("image", imageFile());
    // Builds a fresh body for every edit, so changes do not add up and each refusal has a single
    // cause.
    const auto variant = [&](auto edit) {
        Json b = body(Json::array({ textBlock("a"), image }));
        edit(b);
        return ImRichBody::tryFromJson(b).has_value();
    };
    // The unedited body must pass; otherwise the refusals below would prove nothing.
    EXPECT_TRUE(variant([](Json&) {}));
    EXPECT_FALSE(variant([](Json& b) { b["extra"] = 0; }));
    EXPECT_FALSE(variant([](Json& b) { b["version"] = 2; }));
    EXPECT_FALSE(variant([](Json& b) { b["version"] = "1"; }));
    EXPECT_FALSE(variant([](Json& b) { b["version"] = 1.0; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][0]["text"] = "  "; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][0]["style"] = "b"; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][0]["type"] = "quote"; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["kind"] = "sticker"; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["duration_ms"] = 5; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["vod_file_id"] = "v"; }));
    // Width and height may be left out, but if present they must be positive integers: 2.0, null
    // and 0 are each refused.
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["w"] = 2.0; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["w"] = nullptr; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["h"] = 0; }));
    EXPECT_TRUE(variant([](Json& b) { b["blocks"][1]["file"].erase("w"); }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["file"]["mime"] = "application/pdf"; }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1]["caption"] = "x"; }));
    // The block type must agree with its file. A mismatch is refused in both directions, and a
    // matching pair is accepted.
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1] = block("video", imageFile()); }));
    EXPECT_TRUE(variant([](Json& b) { b["blocks"][1] = block("video", videoFile()); }));
    EXPECT_FALSE(variant([](Json& b) { b["blocks"][1] = block("image", videoFile()); }));
    EXPECT_FALSE(ImRichBody::tryFromJson(Json::array()));
}

TEST(ImRichBodyTest, SizeLimitIsByteExact)
{
    // Measures the body with an empty text, then fills the text with the missing number of bytes.
    // Each x takes one byte and needs no escaping, so the compact form has exactly the requested
    // size.
    const auto sized = [](qsizetype bytes) {
        Json b = body(Json::array({ textBlock(""), block("image", imageFile()) }));
        const qsizetype base = json::writeCompact(b).size();
        b["blocks"][0]["text"] = std::string(std::size_t(bytes - base), 'x');
        return b;
    };
    const Json exact = sized(ImRichBody::kMaxBytes);
    // Confirms the helper's arithmetic first, so the limit is really tested at its last accepted
    // byte and at one byte more.
    ASSERT_EQ(json::writeCompact(exact).size(), ImRichBody::kMaxBytes);
    EXPECT_TRUE(ImRichBody::tryFromJson(exact));
    EXPECT_FALSE(ImRichBody::tryFromJson(sized(ImRichBody::kMaxBytes + 1)));

    // The text limit holds before decoding: blanks around a valid body count too.
    const QString padded = QString::fromUtf8(json::writeCompact(exact)) + u' ';
    EXPECT_FALSE(ImRichBody::fromContent(padded));
    EXPECT_TRUE(ImRichBody::fromContent(QString::fromUtf8(json::writeCompact(exact))));
    EXPECT_FALSE(ImRichBody::fromContent(u"{not json"_s));
}

TEST(ImRichBodyTest, FallbackImagesAndRoundTrip)
{
    const auto decoded = ImRichBody::tryFromJson(
        body(Json::array({ textBlock(" a "), block("image", imageFile()), block("video", videoFile()) })));
    ASSERT_TRUE(decoded);
    // Blocks are joined by line feeds and the text keeps its blanks; images and videos become
    // labels. images() leaves the video out.
    EXPECT_EQ(decoded->fallbackText(), u" a \n[图片]\n[视频]"_s);
    ASSERT_EQ(decoded->images().size(), 1u);
    EXPECT_EQ(decoded->images()[0].docId, u"d1"_s);
    EXPECT_TRUE(decoded->blocks[2].isVideo());

    const auto again = ImRichBody::fromContent(decoded->encode());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *decoded);
    EXPECT_EQ(decoded->toJson()["blocks"][1]["type"], "image");
    EXPECT_EQ(decoded->toJson()["blocks"][2]["type"], "video");
}

TEST(ImRichBodyTest, FallbackTextOfContent)
{
    // Content is trimmed, and blank or JSON-like content gives the placeholder. Brackets alone do
    // not decide: "[图片] 1" and "[ ] x" stay as text. U+3000 counts as blank inside an empty array,
    // U+0085 does not.
    const std::pair<const char*, const char*> cases[] = {
        { " 新款 ", "新款" },
        { "", "[图文消息]" },
        { "{}", "[图文消息]" },
        { "[ {", "[图文消息]" },
        { "[\"a\"]", "[图文消息]" },
        { "[[1]]", "[图文消息]" },
        { "[ ]", "[图文消息]" },
        { "[\u3000]", "[图文消息]" },
        { "[\u0085]", "[\u0085]" },
        { "[ ] x", "[ ] x" },
        { "[图片] 1", "[图片] 1" },
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(imRichFallbackText(QString::fromUtf8(content)), QString::fromUtf8(expected)) << content;
    EXPECT_EQ(imRichFallbackText(std::nullopt), u"[图文消息]"_s);

    // The two inputs differ only in the last character, so the decision falls after a million
    // blanks. A scan that starts over at each blank would become very slow here.
    const QString longText = u"["_s + QString(1 << 20, u' ') + u"x"_s;
    EXPECT_EQ(imRichFallbackText(longText), longText);
    EXPECT_EQ(imRichFallbackText(u"["_s + QString(1 << 20, u' ') + u"]"_s), u"[图文消息]"_s);
}

} // namespace
} // namespace pelican
