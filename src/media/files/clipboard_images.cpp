/*
 * Moves images between the clipboard, temporary files and the disk. Pasted bytes and picked files
 * become temporary files marked as owned, after their leading bytes have named the format; in the
 * other direction, bytes or files are decoded and put on the clipboard. The variants returning a
 * Task send file work and decoding to a worker, while temporary directory, clock and logging stay
 * with the caller. That is why the worker functions return failures as values instead of logging
 * them.
 */
#include "media/files/clipboard_images.h"

#include "core/clock.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "log/log.h"
#include "media/files/clipboard_access.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kClipboardCopyChunk = 256 * 1024;
// Enough for the longest signature tested, WebP, which needs the first 12 bytes.
constexpr int kClipboardSniffBytes = 16;
constexpr int kClipboardMaxReserveAttempts = 64;

// Atomic because drafts are reserved on worker threads, possibly several at once.
std::atomic<quint64> clipboardDraftCounter { 0 };

// Quiet: a file that cannot be deleted is left to the temporary directory's own cleaning.
void clipboardDeleteFailSoft(const QString& path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

std::optional<ImClipboardImageFormat> clipboardSniffFile(const QString& path)
{
    QFile file(path);
    // An unreadable file throws, while a readable one of unknown format gives none; the draft copy
    // reports these as different results.
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("image not readable"));
    return detectImClipboardImageFormat(file.read(kClipboardSniffBytes));
}

struct ClipboardDraftFile {
    QString id;
    QString path;
};

// Exclusive creation, so pastes in a row never share a file.
ClipboardDraftFile clipboardReserveDraftFile(
    const QString& dir, const QString& ext, qint64 stamp, QFile& file)
{
    // The id joins stamp, process id and counter, for example 1767294245000000-4321-7. Each
    // attempt raises the counter, so a retry tries a new name.
    for (int attempt = 0; attempt < kClipboardMaxReserveAttempts; ++attempt) {
        const QString id = QString::number(stamp) + u'-'
            + QString::number(QCoreApplication::applicationPid()) + u'-'
            + QString::number(++clipboardDraftCounter);
        const QString path = dir + u"/im-draft-"_s + id + u'.' + ext;
        file.setFileName(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return { id, path };
        // Only a name already taken is worth another attempt. If no such file exists, creation
        // failed for a reason that a new name would not cure, such as a missing directory.
        if (!QFileInfo::exists(path))
            throw FileSystemError(QStringLiteral("draft file not created"));
    }
    throw FileSystemError(QStringLiteral("no free draft file name"));
}

} // namespace

ImClipboardImageTooLargeException::ImClipboardImageTooLargeException()
    : PelicanError(QStringLiteral("clipboard image too large"))
{
}

ImDraftImageCopyTooLarge::ImDraftImageCopyTooLarge()
    : PelicanError(QStringLiteral("draft image copy too large"))
{
}

std::optional<ImClipboardImageFormat> detectImClipboardImageFormat(QByteArrayView bytes)
{
    // The length is given explicitly so that exactly these eight bytes are compared. Only leading
    // bytes are tested here, so a match does not prove that the rest decodes.
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return ImClipboardImageFormat { u"png"_s, u"image/png"_s };
    if (bytes.startsWith("BM"))
        return ImClipboardImageFormat { u"bmp"_s, u"image/bmp"_s };
    if (bytes.startsWith(QByteArrayView("\xff\xd8\xff", 3)))
        return ImClipboardImageFormat { u"jpg"_s, u"image/jpeg"_s };
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return ImClipboardImageFormat { u"gif"_s, u"image/gif"_s };
    // A WebP file has "RIFF" at 0, a four-byte size at 4 and "WEBP" at 8. The size test comes
    // first because slicing at 8 needs that many bytes.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8).startsWith("WEBP"))
        return ImClipboardImageFormat { u"webp"_s, u"image/webp"_s };
    return std::nullopt;
}

QString imClipboardTemporaryDirectory()
{
    const QString dir = PlatformPaths::temporaryDir();
    // mkpath also succeeds for a directory that already exists, so the fallback is used only when
    // there is no path or it cannot be created.
    if (!dir.isEmpty() && QDir().mkpath(dir))
        return dir;
    Log::w(u"im_clipboard"_s, u"path provider unavailable; using system temp (FileSystemError)"_s);
    return QDir::tempPath();
}

namespace {

// Carries the outcome of a write back from the worker, so that the failure can be logged by the
// caller.
struct PastedWrite {
    std::optional<LocalFile> file;
    bool failed = false;
};

/// Safe on any thread: no logging, no clock.
PastedWrite clipboardWritePasted(const QByteArray& bytes, const ImClipboardImageFormat& format, const QString& dir,
    qint64 stampMicros)
{
    const QString stamp = QString::number(stampMicros);
    const QString path = dir + u"/im-paste-"_s + stamp + u'.' + format.ext;
    QFile file(path);
    // QFile buffers its writes, so a full disk may show only at the flush; the file counts as
    // written after both steps succeed.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush()) {
        file.close();
        LocalFile local;
        local.path = path;
        local.name = u"image-"_s + stamp + u'.' + format.ext;
        local.size = bytes.size();
        local.mime = format.mime;
        local.ownedTemporary = true;
        return { local, false };
    }
    file.close();
    // A partly written file must not stay behind under a name that looks like a finished paste.
    clipboardDeleteFailSoft(path);
    return { std::nullopt, true };
}

std::optional<LocalFile> pastedOutcome(const PastedWrite& written)
{
    if (written.failed)
        Log::w(u"im_clipboard"_s, u"failed to persist clipboard image (FileSystemError)"_s);
    return written.file;
}

QImage clipboardDecode(const QByteArray& bytes)
{
    QImage image;
    // The result can be ignored because a failed load leaves the image null, which the caller
    // tests.
    image.loadFromData(bytes);
    return image;
}

} // namespace

std::optional<LocalFile> writeImClipboardImageBytes(const QByteArray& bytes)
{
    // Size is tested before format, so oversized bytes throw even if their format is unknown.
    // Empty bytes match no signature and give none, as does a failed write.
    if (bytes.size() > kImClipboardImageMaxBytes)
        throw ImClipboardImageTooLargeException();
    const auto format = detectImClipboardImageFormat(bytes);
    if (!format)
        return std::nullopt;
    return pastedOutcome(clipboardWritePasted(bytes, *format, imClipboardTemporaryDirectory(), clock().nowMicros()));
}

Task<std::optional<LocalFile>> writeImClipboardImageBytesOnWorker(QByteArray bytes)
{
    // These checks run before anything is queued, so rejected bytes never reach the worker.
    if (bytes.size() > kImClipboardImageMaxBytes)
        throw ImClipboardImageTooLargeException();
    const auto format = detectImClipboardImageFormat(bytes);
    if (!format)
        co_return std::nullopt;
    // Named by the microsecond of the paste, not of the write.
    auto writing = QtConcurrent::run(workerPool(), clipboardWritePasted, std::move(bytes), *format,
        imClipboardTemporaryDirectory(), clock().nowMicros());
    const PastedWrite written = co_await writing;
    co_return pastedOutcome(written);
}

void streamImDraftImageFileWithLimit(const QString& sourcePath, QFileDevice& target, qint64 maxBytes)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("image not readable"));
    qint64 copied = 0;
    for (;;) {
        const QByteArray chunk = source.read(kClipboardCopyChunk);
        if (chunk.isEmpty()) {
            // An empty read means either the end of the file or an error, and only the error state
            // tells them apart.
            if (source.error() != QFileDevice::NoError)
                throw FileSystemError(QStringLiteral("image not readable"));
            break;
        }
        // Counted before writing, so the target never grows past maxBytes. With a limit of 300000,
        // the first chunk of 262144 is written; a second full chunk would make 524288 and throws.
        // Exactly maxBytes is still accepted.
        copied += chunk.size();
        if (copied > maxBytes)
            throw ImDraftImageCopyTooLarge();
        if (target.write(chunk) != chunk.size())
            throw FileSystemError(QStringLiteral("draft not written"));
    }
    // Brings out errors from data still buffered, which would otherwise pass as a complete copy.
    if (!target.flush())
        throw FileSystemError(QStringLiteral("draft not written"));
}

namespace {

// Pairs the caller's result with a failure type that is set only for unexpected exceptions; the
// expected refusals leave it empty and are not logged.
struct ClipboardDraftOutcome {
    ImDraftImageCopyResult result;
    /// The failure's type, logged on the UI thread.
    std::optional<QString> failureType;
};

// Runs on a worker: touches the file system only. `stamp` is the caller's clock reading.
ClipboardDraftOutcome clipboardCopyDraft(QString path, QString dir, qint64 stamp)
{
    const bool blank = isUnicodeBlank(path);
    const QFileInfo source(blank ? QString() : path);
    if (blank || !source.isFile())
        return { { ImDraftImageCopyStatus::Unreadable, std::nullopt }, std::nullopt };
    // Taken before the copy, both to refuse large files early and to compare with the finished
    // copy.
    const qint64 length = source.size();
    if (length > kImClipboardImageMaxBytes)
        return { { ImDraftImageCopyStatus::TooLarge, std::nullopt }, std::nullopt };
    // Stays empty until a draft file exists, so the handlers below delete nothing when an earlier
    // step throws.
    QString reserved;
    try {
        const auto format = clipboardSniffFile(path);
        if (!format)
            return { { ImDraftImageCopyStatus::Unsupported, std::nullopt }, std::nullopt };
        QFile target;
        const ClipboardDraftFile draft = clipboardReserveDraftFile(dir, format->ext, stamp, target);
        reserved = draft.path;
        try {
            streamImDraftImageFileWithLimit(path, target, kImClipboardImageMaxBytes);
        } catch (...) {
            // Closed before the outer handlers delete the file, since some platforms refuse to
            // remove one that is open.
            target.close();
            throw;
        }
        target.close();
        const QFileInfo copy(reserved);
        // Another program may change the source while it is copied. A different length or format
        // shows that the copy is not the file examined above, so it is dropped.
        if (copy.size() != length || clipboardSniffFile(reserved) != format) {
            clipboardDeleteFailSoft(reserved);
            return { { ImDraftImageCopyStatus::Unreadable, std::nullopt }, std::nullopt };
        }
        LocalFile local;
        local.path = reserved;
        local.name = u"image-"_s + draft.id + u'.' + format->ext;
        local.size = copy.size();
        local.mime = format->mime;
        local.ownedTemporary = true;
        return { { ImDraftImageCopyStatus::Copied, local }, std::nullopt };
    } catch (const ImDraftImageCopyTooLarge&) {
        // Reached when the source passed the size test but grew beyond the limit during the copy.
        clipboardDeleteFailSoft(reserved);
        return { { ImDraftImageCopyStatus::TooLarge, std::nullopt }, std::nullopt };
    } catch (const std::exception& error) {
        clipboardDeleteFailSoft(reserved);
        return { { ImDraftImageCopyStatus::Unreadable, std::nullopt }, exceptionTypeName(error) };
    }
}

} // namespace

Task<ImDraftImageCopyResult> copyImImageToOwnedDraft(QString path)
{
    // Resolved before the worker starts because it may log, which the worker function must not do.
    const QString dir = imClipboardTemporaryDirectory();
    auto copying = QtConcurrent::run(
        workerPool(), clipboardCopyDraft, std::move(path), dir, clock().nowMicros());
    const ClipboardDraftOutcome outcome = co_await copying;
    if (outcome.failureType)
        Log::w(u"im_clipboard"_s, u"failed to copy draft image ("_s + *outcome.failureType + u')');
    co_return outcome.result;
}

bool writeImageBytesToClipboard(ImClipboard& clipboard, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    // Turns a decoding failure into false and a log entry, so callers need no handler of their
    // own.
    try {
        clipboard.setImageBytes(bytes);
        return true;
    } catch (const std::exception& error) {
        Log::w(u"image_clipboard"_s, u"action=copy_bytes exception="_s + exceptionTypeName(error));
    }
    return false;
}

bool writeImageFileToClipboard(ImClipboard& clipboard, const QString& path)
{
    if (isUnicodeBlank(path))
        return false;
    const BoundedFileRead read = readFileBounded(path, kImClipboardImageMaxBytes);
    if (!read.ok()) {
        Log::w(u"image_clipboard"_s, u"action=copy_file exception=FileSystemError"_s);
        return false;
    }
    return writeImageBytesToClipboard(clipboard, read.bytes);
}

Task<bool> copyImageBytesToClipboard(ImClipboard& clipboard, QByteArray bytes)
{
    if (bytes.isEmpty())
        co_return false;
    // The bytes are passed as a copy, because they are needed again after the decode for
    // setDecodedImage.
    auto decoding = QtConcurrent::run(workerPool(), clipboardDecode, bytes);
    const QImage image = co_await decoding;
    // Bytes that do not decode end here, before the clipboard has been touched.
    if (image.isNull()) {
        Log::w(u"image_clipboard"_s, u"action=copy_bytes exception=FormatError"_s);
        co_return false;
    }
    try {
        // Can still throw: the default implementation decodes the bytes again through
        // setImageBytes.
        clipboard.setDecodedImage(image, bytes);
        co_return true;
    } catch (const std::exception& error) {
        Log::w(u"image_clipboard"_s, u"action=copy_bytes exception="_s + exceptionTypeName(error));
    }
    co_return false;
}

Task<bool> copyImageFileToClipboard(ImClipboard& clipboard, QString path)
{
    if (isUnicodeBlank(path))
        co_return false;
    // The lambda holds its own copy of the path, so the worker does not depend on this coroutine's
    // frame.
    auto reading = QtConcurrent::run(
        workerPool(), [path] { return readFileBounded(path, kImClipboardImageMaxBytes); });
    BoundedFileRead read = co_await reading;
    if (!read.ok()) {
        Log::w(u"image_clipboard"_s, u"action=copy_file exception=FileSystemError"_s);
        co_return false;
    }
    // Decoding and its failures are handled there, so a file that was read but is no image is
    // logged as copy_bytes.
    auto copying = copyImageBytesToClipboard(clipboard, std::move(read.bytes));
    co_return co_await std::move(copying);
}

} // namespace pelican
