/*
 * Turns the clipboard's content into at most one image file through two sources tried in turn,
 * image bytes and then file paths. The first file made ends the search, and so does the first
 * image found too large. The coroutine uses `clipboard` again after suspending, so the caller must
 * keep it alive until the task finishes.
 */
#include "state/room/room_paste_image.h"

#include "core/errors.h"
#include "log/log.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// One read of the clipboard; a failure is logged by its type and reads as nothing.
template <typename T, typename Read> T roomPasteRead(Read read, const QString& failure)
{
    try {
        return read();
    } catch (const std::exception& e) {
        Log::w(u"im_clipboard"_s, failure + u" ("_s + exceptionTypeName(e) + u")"_s);
        return T {};
    }
}

} // namespace

Task<RoomPastedImage> readRoomPastedImage(ImClipboard& clipboard)
{
    RoomPastedImage out;
    QByteArray bytes;
    try {
        auto reading = clipboard.readImageBytes();
        // If the read throws, `bytes` stays empty and control falls through to the file paths.
        bytes = co_await std::move(reading);
    } catch (const std::exception& e) {
        Log::w(u"im_clipboard"_s, u"image read failed ("_s + exceptionTypeName(e) + u")"_s);
    }
    if (!bytes.isEmpty()) {
        Log::d(u"im_clipboard"_s, u"image bytes read size="_s + QString::number(bytes.size()));
        try {
            auto writing = writeImClipboardImageBytesOnWorker(bytes);
            out.file = co_await std::move(writing);
        } catch (const ImClipboardImageTooLargeException&) {
            out.tooLarge = true;
            co_return out;
        }
        // A write that gives no file, without reporting an oversized image, also falls through to
        // the paths.
        if (out.file)
            co_return out;
    }
    const QStringList paths
        = roomPasteRead<QStringList>([&] { return clipboard.filePaths(); }, u"file URL read failed"_s);
    for (const QString& path : paths) {
        auto copy = co_await copyImImageToOwnedDraft(path);
        // An oversized file stops the loop even if a later path would have copied.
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
