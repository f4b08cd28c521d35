#pragma once

#include "core/errors.h"
#include "core/task.h"
#include "media/files/local_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace pelican {

class ImClipboard;

}

class QFileDevice;

namespace pelican {

/// A pasted image type, sniffed from the first bytes.
struct ImClipboardImageFormat {
    /// Without the dot ("png").
    QString ext;
    QString mime;
    bool operator==(const ImClipboardImageFormat&) const = default;
};

enum class ImDraftImageCopyStatus { Copied, Unsupported, TooLarge, Unreadable };

struct ImDraftImageCopyResult {
    ImDraftImageCopyStatus status = ImDraftImageCopyStatus::Unreadable;
    /// Only for `Copied`: an owned temporary file.
    std::optional<LocalFile> file;
};

/// Pasted bytes above the limit.
class ImClipboardImageTooLargeException : public PelicanError {
public:
    ImClipboardImageTooLargeException();
};

/// A draft copy that read more than its byte limit.
class ImDraftImageCopyTooLarge : public PelicanError {
public:
    ImDraftImageCopyTooLarge();
};

/// Largest pasted image and copied image file.
inline constexpr qint64 kImClipboardImageMaxBytes = 104857600;

/// PNG, BMP, JPEG, GIF or WebP by their signatures, in that order; none for anything else.
std::optional<ImClipboardImageFormat> detectImClipboardImageFormat(QByteArrayView bytes);

/// The application's temporary directory (made when missing), else the system's.
QString imClipboardTemporaryDirectory();

/// Pasted image bytes as an owned temporary "im-paste-<µs>.<ext>"; none when they are of no
/// accepted type or cannot be written. Throws `ImClipboardImageTooLargeException` above the
/// limit.
std::optional<LocalFile> writeImClipboardImageBytes(const QByteArray& bytes);
/// As `writeImClipboardImageBytes`, with the file written on a worker.
Task<std::optional<LocalFile>> writeImClipboardImageBytesOnWorker(QByteArray bytes);

/// Copies an image file (by its sniffed type, never its name) to an owned temporary
/// "im-draft-<id>.<ext>" on a worker; the copy is kept only when its length and type still
/// match the source's. Never throws; leaves no file behind unless `Copied`.
Task<ImDraftImageCopyResult> copyImImageToOwnedDraft(QString path);

/// Copies `sourcePath` into the opened `target` chunk by chunk and flushes it. Throws
/// `ImDraftImageCopyTooLarge` once more than `maxBytes` were read, `FileSystemError` when a read
/// or write fails.
void streamImDraftImageFileWithLimit(
    const QString& sourcePath, QFileDevice& target, qint64 maxBytes = kImClipboardImageMaxBytes);

/// Puts encoded image bytes on the clipboard; false for empty bytes or a failure.
bool writeImageBytesToClipboard(ImClipboard& clipboard, const QByteArray& bytes);
/// Puts an image file's bytes on the clipboard; false for a blank path or a failure.
bool writeImageFileToClipboard(ImClipboard& clipboard, const QString& path);
/// As `writeImageBytesToClipboard`, with the decoding on a worker: the UI thread only hands the
/// image over. `clipboard` must outlive the task.
Task<bool> copyImageBytesToClipboard(ImClipboard& clipboard, QByteArray bytes);
/// As `writeImageFileToClipboard`, with the reading (at most `kImClipboardImageMaxBytes`) and
/// the decoding on a worker. `clipboard` must outlive the task.
Task<bool> copyImageFileToClipboard(ImClipboard& clipboard, QString path);

} // namespace pelican
