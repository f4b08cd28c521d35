/*
 * Reads a metadata object once into plain values and flags, which ImFileMeta and
 * ImFilePresentationFacts then judge. The mime flags are set before the voice and sticker flags,
 * because mimeHasType depends on them.
 */
#include "protocol/im/im_file_meta_fields.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_file_url_policy.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

using namespace im;

ImFileMetaFields ImFileMetaFields::read(const Json& object)
{
    ImFileMetaFields f;
    f.docId = text(object, "doc_id");
    f.vodFileId = optText(object, "vod_file_id");
    f.url = text(object, "url");
    f.name = text(object, "name");
    f.size = integerLiteralAt(object, "size");
    f.mime = text(object, "mime");
    f.hasDoc = !isUnicodeBlank(f.docId);
    f.hasVod = f.vodFileId && !isUnicodeBlank(*f.vodFileId);
    f.duration = dimensionValue(valueAt(object, "duration_ms"));
    // "Image/PNG" or a mime with outer blanks is not normal, and then mimeHasType fails for every
    // prefix.
    f.mimeNormal = f.mime == unicodeTrim(f.mime) && f.mime == f.mime.toLower();
    // With a VOD id the kind "voice" is ignored, whereas the kind "sticker" still counts and makes
    // the common checks fail.
    f.voiceKind = stringEquals(object, "kind", "voice") && !f.hasVod;
    f.voiceOk = f.voiceKind && f.hasDoc && f.mimeHasType(QLatin1StringView("audio/")) && f.duration
        && *f.duration <= ImFileMeta::kMaxVoiceDurationMs;
    f.stickerKind = stringEquals(object, "kind", "sticker");
    // A sticker has no duration at all: even "duration_ms": null marks something else.
    f.stickerOk = f.stickerKind && f.hasDoc && f.mimeHasType(QLatin1StringView("image/"))
        && !hasKey(object, "duration_ms");
    return f;
}

bool ImFileMetaFields::mimeHasType(QLatin1StringView prefix) const
{
    // The length test refuses a bare "video/" without a subtype.
    return mimeNormal && mime.startsWith(prefix) && mime.size() > prefix.size();
}

bool ImFileMetaFields::passesCommonChecks() const
{
    // `size` is tested before it is dereferenced, so keep that order.
    return hasDoc != hasVod && !url.isEmpty() && isSafeImMediaDisplayName(name)
        && codePointCount(name) <= ImFileMeta::kMaxNameCodePoints && size && *size >= 1
        && *size <= ImFileMeta::kMaxSize && (!voiceKind || voiceOk) && (!stickerKind || stickerOk);
}

} // namespace pelican
