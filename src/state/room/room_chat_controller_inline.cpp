/*
 * Turns a composed run of text and image segments into one room message. The segments are checked
 * against the limits, then images missing from the shared upload map are uploaded in pairs, and
 * last the segments become blocks that leave through sendInternal as plain text, a single file or
 * a rich body. Finished uploads stay in the caller's map, so another attempt with the same map and
 * attachment keys uploads just what is still missing. The controller may go away during an upload,
 * which is why its lifetime token is tested again after the waits.
 */
#include "state/room/room_chat_controller.h"

#include "core/errors.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "log/log.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_rich_body.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kInlineLimitText = u"图文最多包含 9 张图片，请减少内容后重试"_s;
const QString kInlineBuildText = u"图文内容过长或图片信息无效，请减少内容后重试"_s;
const QString kInlineClosedText = u"会话已关闭"_s;
constexpr qsizetype kInlineMaxImages = 9;
// Leaves room for nine images with text in all ten gaps around them: 9 + 10 = 19.
constexpr qsizetype kInlineMaxSegments = 19;
// Counted in UTF-8 bytes over all text segments together, not in QString units. A Chinese
// character usually takes three bytes, so about 21845 of them fit.
constexpr qsizetype kInlineMaxTextBytes = 65536;

// Blank text makes no block and does not count as text, but its bytes and its mentions are still
// taken into account.
bool inlineTextIsBlank(const InlineTextSegment& segment)
{
    return unicodeTrim(segment.text).isEmpty();
}

/// The file block of an uploaded image; throws when its metadata is too long or does not read
/// back.
ImFileMeta inlineImageMeta(const LocalFile& file, const DocUploadResult& uploaded)
{
    ImFileMeta meta;
    meta.docId = uploaded.docId;
    meta.url = uploaded.url;
    meta.name = file.name;
    meta.size = file.size;
    meta.mime = file.mime;
    const QString encoded = meta.encode();
    // The limit applies to the whole encoded block, so a long file name or URL uses it up as well.
    if (utf8ByteLength(encoded) > ImFileMeta::kMaxContentBytes)
        throw ImFileMetaTooLongException();
    // The parsed copy is what gets returned, so the block holds exactly what decoding its content
    // yields.
    auto parsed = ImFileMeta::fromContent(encoded);
    if (!parsed)
        throw StateError(u"invalid inline image"_s);
    return *parsed;
}

} // namespace

// Yields nullopt on success and otherwise the text to show. Standard exceptions become text here,
// so the caller can await both uploads of a pair without the first one's error skipping the
// second. The parameters are taken by value because the coroutine frame must own them across the
// wait.
Task<std::optional<QString>> RoomChatController::uploadInlineImage(
    LocalFile file, std::shared_ptr<const InlineAttachment::Key> key, std::shared_ptr<RoomInlineUploads> uploaded)
{
    auto token = std::make_shared<ImUploadCancelToken>();
    ImUploadRequest request;
    request.filePath = file.path;
    request.fileName = file.name;
    request.mime = file.mime;
    request.cancelToken = token;
    try {
        auto upload = uploaders().inlineImage(std::move(request));
        auto limited = withTimeout(std::move(upload), kDocOuterTimeoutMs);
        DocUploadResult result = co_await std::move(limited);
        (*uploaded)[key] = std::make_shared<const DocUploadResult>(std::move(result));
        co_return std::nullopt;
    } catch (const TimeoutError&) {
        // The request carries this same token, so the cancel reaches the upload whose wait ran
        // out. The text is that of an ambiguous upload, as a timeout does not tell whether the
        // file arrived.
        token->cancel();
        co_return docUploadFailureText(DocUploadException(u"doc_upload_ambiguous"_s, std::nullopt, true));
    } catch (const DocUploadException& e) {
        Log::w(u"im.room"_s, u"inline image upload failed "_s + e.safeDiagnostic());
        co_return docUploadFailureText(e);
    } catch (const std::exception& e) {
        // Just the exception's type is logged, which keeps its message out of the log.
        Log::w(u"im.room"_s, u"inline image upload failed ("_s + exceptionTypeName(e) + u")"_s);
        co_return docUploadFailureText(e);
    }
}

// A sent outcome means the message was handed to sendInternal, or that there was nothing to send;
// it does not report delivery. A failed upload also gives the number of the image it concerns.
Task<ImInlineSendOutcome> RoomChatController::sendInlineSegments(
    QList<InlineSegment> segments, std::optional<ImReplyDraft> replyTo, std::shared_ptr<RoomInlineUploads> uploaded)
{
    if (m_disposed)
        co_return ImInlineSendOutcome::failed(kInlineClosedText);
    if (!uploaded)
        uploaded = std::make_shared<RoomInlineUploads>();
    const auto life = token();

    // Positions of the images, and whether there is any text that counts.
    std::vector<qsizetype> imagePositions;
    bool anyText = false;
    qsizetype textBytes = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (const auto* text = std::get_if<InlineTextSegment>(&segments[i])) {
            anyText = anyText || !inlineTextIsBlank(*text);
            textBytes += utf8ByteLength(text->text);
        } else {
            imagePositions.push_back(i);
        }
    }
    if (!imagePositions.empty() || anyText)
        notifyOutgoingMessageIntent();
    // The notification above may lead to the controller being disposed, so both are tested again.
    // The token goes first, since m_disposed may be read just while the object exists.
    if (!life || m_disposed)
        co_return ImInlineSendOutcome::failed(kInlineClosedText);

    const auto imageCount = qsizetype(imagePositions.size());
    // One image with blank text around it is not rich: imageCount is 1 and anyText is false, so
    // the limits below are skipped and it later goes out as a plain file.
    const bool rich = imageCount >= 2 || (imageCount == 1 && anyText);
    if (rich
        && (imageCount > kInlineMaxImages || segments.size() > kInlineMaxSegments
            || textBytes > kInlineMaxTextBytes))
        co_return ImInlineSendOutcome::failed(kInlineLimitText);
    // Runs for a lone image too, and before any upload, so one wrong type stops the send with
    // nothing uploaded.
    for (const qsizetype pos : imagePositions) {
        if (!std::get<InlineImageSegment>(segments[pos]).attachment.file.mime.startsWith("image/"_L1))
            co_return ImInlineSendOutcome::failed(kInlineLimitText);
    }

    // Upload what an earlier attempt did not, two at a time; a failed batch ends the send.
    std::vector<qsizetype> pending;
    for (const qsizetype pos : imagePositions) {
        const auto& attachment = std::get<InlineImageSegment>(segments[pos]).attachment;
        if (!uploaded->contains(attachment.key))
            pending.push_back(pos);
    }
    for (std::size_t at = 0; at < pending.size(); at += 2) {
        const auto& first = std::get<InlineImageSegment>(segments[pending[at]]).attachment;
        auto firstUpload = uploadInlineImage(first.file, first.key, uploaded);
        std::optional<Task<std::optional<QString>>> secondUpload;
        if (at + 1 < pending.size()) {
            const auto& second = std::get<InlineImageSegment>(segments[pending[at + 1]]).attachment;
            secondUpload.emplace(uploadInlineImage(second.file, second.key, uploaded));
        }
        // Both uploads are awaited before either failure is looked at, so a success next to a
        // failure still lands in the map for the next attempt.
        const std::optional<QString> firstFailure = co_await std::move(firstUpload);
        std::optional<QString> secondFailure;
        if (secondUpload)
            secondFailure = co_await std::move(*secondUpload);
        // The next round calls uploadInlineImage on this object, so it must still exist.
        if (!life)
            co_return ImInlineSendOutcome::failed(kInlineClosedText);
        const bool firstFailed = firstFailure.has_value();
        if (firstFailed || secondFailure) {
            const qsizetype pos = firstFailed ? pending[at] : pending[at + 1];
            const QString text = firstFailed ? *firstFailure : *secondFailure;
            // Positions count segments, while the user counts images. For text, image, text, image
            // the positions are 1 and 3, so a failure at 3 gives 2. If both uploads failed, the
            // earlier image is reported.
            const auto ordinal = int(std::count_if(
                imagePositions.begin(), imagePositions.end(), [pos](qsizetype p) { return p <= pos; }));
            co_return ImInlineSendOutcome::failed(text.isEmpty() ? u"图片上传失败"_s : text, ordinal);
        }
    }
    if (!life || m_disposed)
        co_return ImInlineSendOutcome::failed(kInlineClosedText);

    std::vector<ImRichBlock> blocks;
    std::vector<ImMention> mentions;
    QSet<QString> mentionKeys;
    try {
        for (const auto& segment : segments) {
            if (const auto* text = std::get_if<InlineTextSegment>(&segment)) {
                if (!inlineTextIsBlank(*text))
                    blocks.push_back(ImRichBlock { text->text, std::nullopt });
                for (const auto& mention : text->mentions) {
                    // The same person mentioned in several segments is kept once, at the first
                    // place.
                    const QString key = mention.kind + u":"_s + mention.id;
                    if (!mentionKeys.contains(key)) {
                        mentionKeys.insert(key);
                        mentions.push_back(mention);
                    }
                }
                continue;
            }
            const auto& attachment = std::get<InlineImageSegment>(segment).attachment;
            const auto found = uploaded->find(attachment.key);
            if (found == uploaded->end() || !found->second)
                throw StateError(u"inline image not uploaded"_s);
            blocks.push_back(ImRichBlock { std::nullopt, inlineImageMeta(attachment.file, *found->second) });
        }
        // Reached with no segments or just blank text: nothing is sent, and this does not count as
        // a failure.
        if (blocks.empty())
            co_return ImInlineSendOutcome::sent();
        if (imagePositions.empty()) {
            QStringList texts;
            for (const auto& block : blocks)
                texts.append(*block.text);
            sendInternal(texts.join(u'\n'), false, std::move(replyTo), std::move(mentions), std::nullopt);
            co_return ImInlineSendOutcome::sent();
        }
        if (blocks.size() == 1 && blocks.front().file) {
            sendInternal(blocks.front().file->encode(), false, std::move(replyTo), {}, u"file"_s);
            co_return ImInlineSendOutcome::sent();
        }
        const ImRichBody body { std::move(blocks) };
        const QString encoded = body.encode();
        // The body is read back before it goes out, so one that does not parse ends as the build
        // error below instead of a message.
        if (!ImRichBody::fromContent(encoded))
            throw StateError(u"invalid rich body"_s);
        sendInternal(encoded, false, std::move(replyTo), std::move(mentions), u"rich"_s);
    } catch (const std::exception& e) {
        Log::w(u"im.room"_s, u"inline message build failed ("_s + exceptionTypeName(e) + u")"_s);
        co_return ImInlineSendOutcome::failed(kInlineBuildText);
    }
    co_return ImInlineSendOutcome::sent();
}

} // namespace pelican
