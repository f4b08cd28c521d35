#pragma once

#include "core/task.h"
#include "media/files/local_file.h"

#include <optional>

namespace pelican {

class ImClipboard;

/// What a desktop paste found on the clipboard for the composer.
struct RoomPastedImage {
    /// An image above 100 MiB, as bytes or as a file: nothing was made.
    bool tooLarge = false;
    /// An app-owned image file the caller now owns.
    std::optional<LocalFile> file;
};

/// The image of a paste: the clipboard's image bytes first (written to an owned file), else the
/// first of its file paths that copies as an image (unsupported and unreadable files are passed
/// over). Neither gives no file, and the caller pastes the text. Read failures are logged under
/// "im_clipboard" and count as nothing on offer.
Task<RoomPastedImage> readRoomPastedImage(ImClipboard& clipboard);

} // namespace pelican
