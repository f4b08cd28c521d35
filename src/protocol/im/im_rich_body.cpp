/*
 * Validates and decodes rich message bodies, writes them back as JSON and derives plain text from
 * them. `fromContent` bounds and parses the text, `tryFromJson` turns exceptions into none, and
 * `parseBody` checks the outer shape before it hands each block to `textBlock` or `mediaBlock`. A
 * none from either of them discards the whole body. The writing methods work from the decoded
 * blocks and do not repeat these checks.
 */
#include "protocol/im/im_rich_body.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

#include <QStringList>

#include <initializer_list>
#include <string_view>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Looks for keys outside `allowed` only. A missing key passes, so callers test the required ones
// themselves.
bool hasOnlyKeys(const Json& object, std::initializer_list<std::string_view> allowed)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (std::string_view a : allowed)
            known = known || it.key() == a;
        if (!known)
            return false;
    }
    return true;
}

std::optional<ImRichBlock> textBlock(const Json& block)
{
    const std::string* text = im::stringAt(block, "text");
    if (!text || !hasOnlyKeys(block, { "type", "text" }))
        return std::nullopt;
    // The blank test does not alter the value: a paragraph keeps its leading and trailing white
    // space.
    QString value = json::toQString(*text);
    if (isUnicodeBlank(value))
        return std::nullopt;
    return ImRichBlock { std::move(value), std::nullopt };
}

// An absent dimension is fine, but a present one must be an integer of at least 1, so "w":0
// refuses the block.
bool isDimensionKeyValid(const Json& file, const char* key)
{
    const Json* v = im::valueAt(file, key);
    if (!v)
        return true;
    const auto n = json::integerLiteral(*v);
    return n && *n >= 1;
}

std::optional<ImRichBlock> mediaBlock(const Json& block, bool video)
{
    if (!hasOnlyKeys(block, { "type", "file" }))
        return std::nullopt;
    const Json* file = im::objectAt(block, "file");
    if (!file)
        return std::nullopt;
    // The key list depends on the block type: an image that carries "vod_file_id" or a video that
    // carries "doc_id" is refused here.
    const bool keysOk = video
        ? hasOnlyKeys(*file, { "vod_file_id", "url", "name", "mime", "size", "w", "h" })
        : hasOnlyKeys(*file, { "doc_id", "url", "name", "mime", "size", "w", "h" });
    if (!keysOk)
        return std::nullopt;
    // The metadata decoder takes text, so the file object is serialized again for it.
    auto meta = ImFileMeta::fromContent(im::compactText(*file));
    if (!meta)
        return std::nullopt;
    const QString& mime = meta->mime;
    // The MIME type must already be lower case and trimmed; it is not normalized. Both accepted
    // prefixes, "image/" and "video/", have 6 characters, so the length test refuses a bare prefix
    // while "image/png" with 9 passes.
    if (mime != mime.toLower() || mime != unicodeTrim(mime) || mime.size() <= 6 || meta->kind
        || meta->durationMs)
        return std::nullopt;
    // The declared block type must agree with both the MIME family and the kind of file id.
    if (video ? !(meta->isVod() && mime.startsWith(u"video/"_s))
              : !(mime.startsWith(u"image/"_s) && !meta->vodFileId))
        return std::nullopt;
    if (!isDimensionKeyValid(*file, "w") || !isDimensionKeyValid(*file, "h"))
        return std::nullopt;
    return ImRichBlock { std::nullopt, std::move(meta) };
}

std::optional<ImRichBody> parseBody(const Json& value)
{
    const Json* version = im::valueAt(value, "version");
    // An empty optional compares unequal to 1, so a version that is no integer fails in the same
    // test.
    if (!version || json::integerLiteral(*version) != 1)
        return std::nullopt;
    if (!hasOnlyKeys(value, { "version", "blocks" }))
        return std::nullopt;
    const Json* blocks = im::valueAt(value, "blocks");
    if (!blocks || !blocks->is_array() || blocks->empty()
        || qsizetype(blocks->size()) > ImRichBody::kMaxBlocks)
        return std::nullopt;
    // Checked after the cheap shape tests, before any block is decoded.
    if (json::writeCompact(value).size() > ImRichBody::kMaxBytes)
        return std::nullopt;
    ImRichBody body;
    body.blocks.reserve(blocks->size());
    qsizetype media = 0;
    for (const Json& block : *blocks) {
        if (!block.is_object())
            return std::nullopt;
        // Stays empty for an unknown block type, which then refuses the body just as a malformed
        // block does.
        std::optional<ImRichBlock> decoded;
        if (im::stringEquals(block, "type", "text")) {
            decoded = textBlock(block);
        } else if (im::stringEquals(block, "type", "image") || im::stringEquals(block, "type", "video")) {
            decoded = mediaBlock(block, im::stringEquals(block, "type", "video"));
            ++media;
        }
        if (!decoded)
            return std::nullopt;
        body.blocks.push_back(std::move(*decoded));
    }
    // Text alone is no rich body, and ten images are too many although 19 blocks would have room
    // for them.
    if (media < 1 || media > ImRichBody::kMaxMediaBlocks)
        return std::nullopt;
    return body;
}

} // namespace

Json ImRichBlock::toJson() const
{
    Json out = Json::object();
    // The type is not stored but derived: a file takes precedence over text, and its VOD state
    // decides between video and image.
    if (!file) {
        out["type"] = "text";
        out["text"] = im::toJson(text.value_or(QString()));
        return out;
    }
    out["type"] = file->isVod() ? "video" : "image";
    out["file"] = file->encodedObject();
    return out;
}

std::optional<ImRichBody> ImRichBody::tryFromJson(const Json& value)
{
    try {
        // Decoding helpers may throw on malformed values; the catch is what keeps the promise that
        // this method never fails.
        return parseBody(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ImRichBody> ImRichBody::fromContent(const QString& text)
{
    // Each UTF-16 unit needs at least one UTF-8 byte, so the cheap length test can refuse early.
    // 65,537 ASCII letters fail it; 30,000 Chinese characters pass it but take 90,000 bytes and
    // fail the second test.
    if (text.size() > kMaxBytes || utf8ByteLength(text) > kMaxBytes)
        return std::nullopt;
    const auto decoded = im::parseText(text);
    return decoded ? tryFromJson(*decoded) : std::nullopt;
}

Json ImRichBody::toJson() const
{
    Json out = Json::object();
    out["version"] = 1;
    Json list = Json::array();
    for (const auto& block : blocks)
        list.push_back(block.toJson());
    out["blocks"] = std::move(list);
    return out;
}

QString ImRichBody::encode() const { return im::compactText(toJson()); }

QString ImRichBody::fallbackText() const
{
    QStringList parts;
    parts.reserve(qsizetype(blocks.size()));
    for (const auto& block : blocks) {
        if (!block.file)
            parts.append(block.text.value_or(QString()));
        else
            parts.append(block.isVideo() ? u"[视频]"_s : u"[图片]"_s);
    }
    return parts.join(u'\n');
}

std::vector<ImFileMeta> ImRichBody::images() const
{
    std::vector<ImFileMeta> out;
    for (const auto& block : blocks) {
        if (block.file && !block.file->isVod())
            out.push_back(*block.file);
    }
    return out;
}

QString imRichFallbackText(const std::optional<QString>& content)
{
    const QString trimmed = unicodeTrim(content.value_or(QString()));
    // A leading brace is enough to count as JSON, while a leading bracket needs the closer look
    // below, because ordinary text may start with one.
    if (trimmed.isEmpty() || trimmed.startsWith(u'{'))
        return u"[图文消息]"_s;
    if (trimmed.startsWith(u'[')) {
        // "^\[\s*[\{\["]|^\[\s*\]$" with ECMAScript's "\s", read without backtracking.
        qsizetype i = 1;
        while (i < trimmed.size() && isEcmaWhiteSpace(trimmed[i].unicode()))
            ++i;
        // A lone "[" ends the scan at the end of the text, where there is no character to read. "[
        // ]" and "[{" give the placeholder; "[hello]" and "[]x" are returned as text.
        if (i < trimmed.size()) {
            const QChar c = trimmed[i];
            if (c == u'{' || c == u'[' || c == u'"' || (c == u']' && i == trimmed.size() - 1))
                return u"[图文消息]"_s;
        }
    }
    return trimmed;
}

} // namespace pelican
