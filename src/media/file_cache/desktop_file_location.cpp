/*
 * Keeps the user's choice of a download folder in a small JSON file and copies downloaded files
 * into that folder. The free functions do the blocking file work on the worker pool; the
 * `DesktopFileLocation` methods are coroutines that start them and go on with the result. `retain`
 * reads the preference, copies, then marks the copy, while `choose` probes a folder before storing
 * it. The object's own state is the table of running retains, keyed by source path; the preference
 * is read from disk again at each use.
 */
#include "media/file_cache/desktop_file_location.h"

#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "core/worker_pool.h"
#include "media/files/im_file_types.h"
#include "media/files/received_file_mark.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace pelican {

namespace {

constexpr qint64 kFileLocationHashChunk = 1024 * 1024;
constexpr qint64 kFileLocationMaxPreferenceBytes = 64 * 1024;

const QString kUnavailable = QStringLiteral("Selected directory is unavailable");
const QString kInvalidName = QStringLiteral("Invalid file name");

// The worker's answer: `error` is set on failure and `path` is then empty. `retain` turns the text
// back into a `FileSystemError`.
struct FileLocationOutcome {
    QString path;
    std::optional<QString> error;
};

// Hashes in chunks of 1 MiB, so a large download is never held in memory whole.
QByteArray fileLocationSha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("source not readable"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kFileLocationHashChunk);
        // An empty chunk with an error set must end the loop: going on would give the hash of a
        // truncated file, or never reach the end.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            throw FileSystemError(QStringLiteral("source not readable"));
        hash.addData(chunk);
    }
    return hash.result().toHex();
}

// Runs on a worker: touches nothing but the file system.
FileLocationOutcome fileLocationCopy(QString folder, QString source, QString fileName)
{
    try {
        if (!QFileInfo(folder).isDir())
            throw FileSystemError(kUnavailable);
        // The name becomes the last part of the target path, so it must be a plain component; "."
        // and ".." would name the bucket itself or its parent.
        if (fileName.isEmpty() || fileName != fileNameOfPath(fileName) || fileName == u"."
            || fileName == u"..")
            throw FileSystemError(kInvalidName);
        const QByteArray content = fileLocationSha256Hex(source);
        const QString kept
            = folder + u'/' + QString::fromUtf8(DesktopFileLocation::kRetainedFolderName);
        if (!QDir().mkpath(kept))
            throw FileSystemError(QStringLiteral("folder not created"));
        // The NUL bytes keep the parts apart: without them folder "/a" with source "b/c" would
        // give the same key as folder "/ab" with source "/c" shifted likewise. The first 24 hex
        // digits, 96 bits of the digest, name the bucket.
        QByteArray keyText = folder.toUtf8();
        keyText.append('\0').append(source.toUtf8()).append('\0').append(content);
        const QString bucket = QString::fromLatin1(
            QCryptographicHash::hash(keyText, QCryptographicHash::Sha256).toHex().left(24));
        const QString target = kept + u'/' + bucket + u'/' + fileName;
        // The bucket name covers the content, so a file found here is taken as the same copy and
        // nothing is written.
        if (QFileInfo::exists(target))
            return { target, std::nullopt };
        // Made inside the retained folder so that the rename below stays on one file system and
        // moves the complete folder in one step.
        QTemporaryDir temporary(kept + QStringLiteral("/.downloading-XXXXXX"));
        if (!temporary.isValid())
            throw FileSystemError(QStringLiteral("temporary folder not created"));
        if (QFile::copy(source, temporary.filePath(fileName))
            && QDir().rename(temporary.path(), kept + u'/' + bucket)) {
            // The folder now lives under the bucket's name, so the destructor has nothing left to
            // clean up at the old path.
            temporary.setAutoRemove(false);
            return { target, std::nullopt };
        }
        temporary.remove();
        // The rename also fails when the bucket appeared meanwhile, for example from a second
        // process; its file then serves as the result.
        if (QFileInfo::exists(target))
            return { target, std::nullopt };
        throw FileSystemError(QStringLiteral("copy failed"));
    } catch (const PelicanError& error) {
        return { {}, error.message() };
    }
}

// Runs `work` on a worker; its result, or what it threw, comes back on the caller's thread.
template <typename Work> Task<std::invoke_result_t<Work>> onFileWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        // The exception travels as a value because QtConcurrent hands on only `QException` types
        // unchanged. The caller thus catches the original type, such as `FormatError`.
        QFuture<std::exception_ptr> running
            = QtConcurrent::run(workerPool(), [work = std::move(work)]() -> std::exception_ptr {
                  try {
                      work();
                      return nullptr;
                  } catch (...) {
                      return std::current_exception();
                  }
              });
        const std::exception_ptr error = co_await running;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Outcome = std::pair<std::optional<Result>, std::exception_ptr>;
        QFuture<Outcome> running
            = QtConcurrent::run(workerPool(), [work = std::move(work)]() -> Outcome {
                  try {
                      return { work(), nullptr };
                  } catch (...) {
                      return { std::nullopt, std::current_exception() };
                  }
              });
        Outcome outcome = co_await running;
        if (outcome.second)
            std::rethrow_exception(outcome.second);
        // Without an exception `work` has returned, so the optional holds a value here.
        co_return std::move(*outcome.first);
    }
}

// A missing file, a missing "path" and a null "path" all mean that no folder is chosen; content of
// the wrong shape is a `FormatError`, other read failures a `FileSystemError`.
std::optional<QString> fileLocationRead(const QString& file)
{
    if (!QFileInfo::exists(file))
        return std::nullopt;
    const auto read = readJsonFile(file, kFileLocationMaxPreferenceBytes, JsonFileType::Object);
    if (read.status == JsonFileRead::Status::NotJson
        || read.status == JsonFileRead::Status::WrongType)
        throw FormatError(QStringLiteral("file_location: not an object"));
    if (!read.ok())
        throw FileSystemError(QStringLiteral("preference not readable"));
    const auto path = read.document.find("path");
    if (path == read.document.end() || path->is_null())
        return std::nullopt;
    if (!path->is_string())
        throw FormatError(QStringLiteral("file_location.path: not a text"));
    return json::stringText(*path);
}

// Proves that the folder is writable by writing a file, not by reading permissions. A relative
// path is refused, as it would depend on the working directory.
void fileLocationCheckWritable(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir())
        throw FileSystemError(kUnavailable);
    QTemporaryDir probeDir(folder + QStringLiteral("/.pelican-write-check-XXXXXX"));
    if (!probeDir.isValid())
        throw FileSystemError(QStringLiteral("folder not writable"));
    // Declared after `probeDir`, so it is closed before the folder is deleted; Windows does not
    // delete a file that is open.
    QFile probe(probeDir.filePath(QStringLiteral("probe")));
    // `write` may only fill the buffer; `flush` brings out a failure such as a full disk.
    if (!probe.open(QIODevice::WriteOnly) || probe.write("ok") != 2 || !probe.flush())
        throw FileSystemError(QStringLiteral("folder not writable"));
}

} // namespace

DesktopFileLocation& DesktopFileLocation::instance()
{
    static DesktopFileLocation location;
    return location;
}

QString DesktopFileLocation::preferencePath() const
{
    return PlatformPaths::applicationSupportDir() + u'/' + QLatin1String(kPreferenceFileName);
}

Task<std::optional<QString>> DesktopFileLocation::current() const
{
    const QString file = preferencePath();
    auto reading = onFileWorker([file] { return fileLocationRead(file); });
    co_return co_await std::move(reading);
}

QString DesktopFileLocation::defaultFolder() const
{
    return PlatformPaths::documentsDir() + QStringLiteral("/principal_cache");
}

// The first call for a source does the work and settles one shared future; later calls for that
// source wait on it and get the same path or exception.
Task<QString> DesktopFileLocation::retain(QString sourcePath, QString fileName)
{
    // Joined before the folder is read: a second retain of the source while the first runs
    // takes its copy instead of racing it for the same bucket.
    const auto inFlight = m_inFlight;
    // Nothing suspends between this lookup and the insert below, so on the UI thread no other
    // retain can slip in between.
    if (const auto running = inFlight->constFind(sourcePath); running != inFlight->constEnd()) {
        // Copied out of the table first: the entry is removed while this call waits, which would
        // leave `running` dangling.
        auto shared = *running;
        co_return co_await shared;
    }
    Completer<QString> done;
    auto result = done.future();
    inFlight->insert(sourcePath, result);
    std::optional<QString> folder;
    std::exception_ptr unread;
    try {
        auto reading = current();
        folder = co_await std::move(reading);
    } catch (...) {
        // Held until after the handler, so that the entry is removed and the joined callers are
        // told in one place.
        unread = std::current_exception();
    }
    if (unread || !folder) {
        inFlight->remove(sourcePath);
        if (unread)
            done.fail(unread);
        else
            done.complete(sourcePath);
        co_return co_await result;
    }
    auto copying = QtConcurrent::run(workerPool(), fileLocationCopy, *folder, sourcePath, fileName);
    const FileLocationOutcome outcome = co_await copying;
    // Removed on failure as well, so the next retain of this source tries again instead of getting
    // the old error.
    inFlight->remove(sourcePath);
    if (outcome.error) {
        done.fail(std::make_exception_ptr(FileSystemError(*outcome.error)));
    } else {
        // A copy found from before is marked too: it may be older than the mark.
        markReceivedFile(outcome.path);
        done.complete(outcome.path);
    }
    co_return co_await result;
}

Task<> DesktopFileLocation::choose(FolderPicker pickFolder)
{
    auto picking = pickFolder();
    const std::optional<QString> picked = co_await std::move(picking);
    if (!picked)
        co_return;
    // The check runs before the write, so a folder that fails it leaves the earlier choice in
    // place. The stored record looks like {"path":"/home/u/Docs"}.
    auto storing = onFileWorker([folder = *picked, file = preferencePath()] {
        fileLocationCheckWritable(folder);
        Json record = Json::object();
        record["path"] = json::toStd(folder);
        if (!writeJsonFileAtomic(file, record))
            throw FileSystemError(QStringLiteral("preference not written"));
    });
    co_await std::move(storing);
}

Task<> DesktopFileLocation::checkWritable(QString folder) const
{
    auto checking = onFileWorker([folder = std::move(folder)] { fileLocationCheckWritable(folder); });
    co_await std::move(checking);
}

// Deletes the preference file, whose absence `fileLocationRead` reports as no choice.
Task<> DesktopFileLocation::reset()
{
    auto removing = onFileWorker([file = preferencePath()] { QFile::remove(file); });
    co_await std::move(removing);
}

Task<bool> DesktopFileLocation::openFolder(Launcher launch)
{
    auto reading = current();
    const std::optional<QString> chosen = co_await std::move(reading);
    const QString folder = chosen ? *chosen : defaultFolder();
    // Only the default folder is created. A chosen one that has gone, such as an unplugged drive,
    // is not made anew, and the answer is false without a launch.
    auto making = onFileWorker([folder, create = !chosen] {
        if (create)
            QDir().mkpath(folder);
        return QFileInfo(folder).isDir();
    });
    const bool isDir = co_await std::move(making);
    co_return isDir && launch(QUrl::fromLocalFile(folder));
}

} // namespace pelican
