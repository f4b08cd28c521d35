#include "state/room/room_paste_image.h"

#include "core/errors.h"
#include "log/log.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"

using namespace Qt::StringLiterals;

namespace pelican {

Task<RoomPastedImage> readRoomPastedImage(ImClipboard& clipboard)
{
    const QString tag = u"im_clipboard"_s;
    RoomPastedImage out;
    QByteArray bytes;
    try {
        bytes = clipboard.imageBytes();
    } catch (const std::exception& e) {
        Log::w(tag, u"image read failed ("_s + exceptionTypeName(e) + u")"_s);
    }
    if (!bytes.isEmpty()) {
        Log::d(tag, u"image bytes read size="_s + QString::number(bytes.size()));
        try {
            out.file = writeImClipboardImageBytes(bytes);
        } catch (const ImClipboardImageTooLargeException&) {
            out.tooLarge = true;
            co_return out;
        }
        if (out.file)
            co_return out;
    }
    QStringList paths;
    try {
        paths = clipboard.filePaths();
    } catch (const std::exception& e) {
        Log::w(tag, u"file URL read failed ("_s + exceptionTypeName(e) + u")"_s);
    }
    for (const QString& path : paths) {
        auto copy = co_await copyImImageToOwnedDraft(path);
        if (copy.status == ImDraftImageCopyStatus::TooLarge) {
            out.tooLarge = true;
            co_return out;
        }
        if (copy.status == ImDraftImageCopyStatus::Copied && copy.file) {
            out.file = std::move(copy.file);
            co_return out;
        }
    }
    co_return out;
}

} // namespace pelican
