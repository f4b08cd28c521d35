/*
 * Derives the media kind and name that previews show, using the same decoding and common checks as
 * ImFileMeta but no URL allow-list. The kind then selects a fixed label, and only plain files add
 * their name.
 */
#include "protocol/im/im_file_presentation_facts.h"

#include "core/json_object.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_file_meta_fields.h"
#include "protocol/im/im_file_url_policy.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString toString(ImMediaPresentationKind kind)
{
    // Without a default label, compilers can warn when a new kind is not handled; File shares the
    // final return.
    switch (kind) {
    case ImMediaPresentationKind::Voice:
        return u"ImMediaPresentationKind.voice"_s;
    case ImMediaPresentationKind::Sticker:
        return u"ImMediaPresentationKind.sticker"_s;
    case ImMediaPresentationKind::Image:
        return u"ImMediaPresentationKind.image"_s;
    case ImMediaPresentationKind::Video:
        return u"ImMediaPresentationKind.video"_s;
    case ImMediaPresentationKind::File:
        break;
    }
    return u"ImMediaPresentationKind.file"_s;
}

std::optional<ImFilePresentationFacts> ImFilePresentationFacts::fromContent(const QString& text)
{
    try {
        const auto object = decodeImFileMetaObject(text);
        return object ? fromObject(*object) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ImFilePresentationFacts> ImFilePresentationFacts::fromObject(const Json& object)
{
    const auto f = ImFileMetaFields::read(object);
    // Applies to documents too, which makes this stricter on the mime than ImFileMeta::fromObject:
    // "image/" and "Image/PNG" are both refused.
    const bool mimeOk = f.mimeNormal && f.mime.contains(u'/') && !f.mime.endsWith(u'/');
    if (!f.passesCommonChecks() || !mimeOk)
        return std::nullopt;
    if (f.hasVod && !f.mime.startsWith(u"video/"_s))
        return std::nullopt;
    const bool imageMime = f.mime.startsWith(u"image/"_s) && f.mime.size() > 6;
    ImMediaPresentationKind kind = ImMediaPresentationKind::File;
    // The order matters: a valid sticker also has an image mime and would otherwise become Image.
    // Video depends on the VOD id, so a document with the mime video/mp4 stays File.
    if (f.voiceOk)
        kind = ImMediaPresentationKind::Voice;
    else if (f.stickerOk)
        kind = ImMediaPresentationKind::Sticker;
    else if (imageMime)
        kind = ImMediaPresentationKind::Image;
    else if (f.hasVod)
        kind = ImMediaPresentationKind::Video;
    return ImFilePresentationFacts { kind, f.name };
}

QString imMediaCompactSummary(ImMediaPresentationKind kind, const QString& name)
{
    switch (kind) {
    case ImMediaPresentationKind::Voice:
        return u"[语音]"_s;
    case ImMediaPresentationKind::Sticker:
        return u"[表情]"_s;
    case ImMediaPresentationKind::Image:
        return u"[图片]"_s;
    case ImMediaPresentationKind::Video:
        return u"[视频]"_s;
    case ImMediaPresentationKind::File:
        break;
    }
    // Checks the name again because callers can pass one that never went through fromObject.
    return isSafeImMediaDisplayName(name) ? u"[文件] "_s + name : u"[文件]"_s;
}

} // namespace pelican
