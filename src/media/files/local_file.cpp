/*
 * Chooses how a local file is shown, trying voice, sticker, image and video in turn and ending at
 * a plain file. A voice or sticker that fails its preflight check falls through to the later
 * tests.
 */
#include "media/files/local_file.h"

#include "core/text.h"
#include "media/files/im_upload_preflight.h"
#include "media/files/im_upload_route.h"
#include "protocol/im/im_file_presentation_facts.h"

namespace pelican {

namespace {

bool isImImageMime(const QString& mime)
{
    // Accepts untidy types such as " Image/PNG", which the sticker check refuses; a bare "image/"
    // fails.
    const QString type = unicodeTrim(mime).toLower();
    return type.startsWith(QLatin1String("image/")) && type.size() > 6;
}

} // namespace

ImMediaPresentationKind LocalFile::presentationKind() const
{
    if (isVoice() && !imVoicePreflightError(*this))
        return ImMediaPresentationKind::Voice;
    // A sticker refused for having a duration, for example, is shown as an ordinary image by the
    // next test.
    if (isSticker() && !imStickerPreflightError(*this) && isImImageMime(mime))
        return ImMediaPresentationKind::Sticker;
    if (isImImageMime(mime))
        return ImMediaPresentationKind::Image;
    if (routeImLocalFile(*this).route == ImUploadRoute::Vod)
        return ImMediaPresentationKind::Video;
    return ImMediaPresentationKind::File;
}

} // namespace pelican
