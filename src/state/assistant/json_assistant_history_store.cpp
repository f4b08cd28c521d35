/*
 * Loads and saves one principal's conversation history as a JSON file, with the file work done on
 * the worker pool. Each `load` or `save` puts a job on one serial queue, so a save never overlaps
 * a load of the same store. The jobs share an atomic flag: a load that cannot use the file raises
 * it, and the next save then renames that file before writing. Failures, thrown ones included,
 * come back as result values.
 */
#include "state/assistant/json_assistant_history_store.h"

#include "core/files.h"
#include "core/worker_pool.h"
#include "protocol/assistant/assistant_history_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

using UnreadableFlag = std::shared_ptr<std::atomic<bool>>;

// Runs on the thread pool: no Qt object of the UI thread is touched.
AssistantLoadResult loadHistoryFile(const QString& path, const UnreadableFlag& unreadable)
{
    const QFileInfo info(path);
    // `exists()` follows links, so a dangling symlink looks missing. The second test keeps it from
    // passing as an empty history; it fails as `Read` below.
    if (!info.exists() && !info.isSymLink())
        return AssistantLoadResult::success({});
    // A directory or dangling link fails without touching the flag, as there is no plain file to
    // set aside.
    if (!info.isFile())
        return AssistantLoadResult::failed(AssistantStoreFailureKind::Read);
    const auto failedFile = [&](AssistantStoreFailureKind kind) {
        unreadable->store(true);
        return AssistantLoadResult::failed(kind);
    };
    const auto read = readFileBounded(path, JsonAssistantHistoryStore::kMaxFileBytes);
    if (read.status == BoundedFileRead::Status::TooLarge)
        return failedFile(AssistantStoreFailureKind::Corrupt);
    if (!read.ok())
        return failedFile(AssistantStoreFailureKind::Read);
    try {
        auto conversations = boundAssistantHistory(decodeAssistantHistory(read.bytes), true);
        // Cleared only after decoding and bounding both worked, so a save does not move a file
        // that has become readable again.
        unreadable->store(false);
        return AssistantLoadResult::success(std::move(conversations));
    } catch (const FormatError&) {
        return failedFile(AssistantStoreFailureKind::Corrupt);
    } catch (...) {
        // Other exceptions, such as running out of memory, raise the flag too: the content was not
        // loaded, so a save must not overwrite it.
        return failedFile(AssistantStoreFailureKind::Read);
    }
}

// Keeps what a failed load could not read: the first save after it would replace it otherwise.
bool setUnreadableFileAside(const QString& path)
{
    // Nothing left at the path means nothing to keep, and the save may go on.
    if (!QFileInfo(path).isFile())
        return true;
    // `QFile::rename` does not overwrite, so an older copy is removed first; only the latest
    // unreadable file is kept.
    const QString aside = path + u".unreadable"_s;
    if (QFileInfo::exists(aside) && !QFile::remove(aside))
        return false;
    return QFile::rename(path, aside);
}

AssistantStoreResult saveHistoryFile(
    const QString& path, QList<AssistantConversation> conversations, const UnreadableFlag& unreadable)
{
    try {
        // Encoding comes before any disk step: if it throws, the old file and the flag are
        // unchanged.
        const QByteArray bytes
            = encodeAssistantHistory(boundAssistantHistory(std::move(conversations), false));
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return AssistantStoreResult::failed(AssistantStoreFailureKind::Write);
        // If the move fails, the flag stays set and the next save tries again.
        if (unreadable->load()) {
            if (!setUnreadableFileAside(path))
                return AssistantStoreResult::failed(AssistantStoreFailureKind::Write);
            // Left set, the flag would make the next save move the good file aside and delete the
            // kept one.
            unreadable->store(false);
        }
        if (!writeFileAtomic(path, bytes))
            return AssistantStoreResult::failed(AssistantStoreFailureKind::Write);
        return AssistantStoreResult::success();
    } catch (...) {
        return AssistantStoreResult::failed(AssistantStoreFailureKind::Write);
    }
}

Task<AssistantLoadResult> loadOnWorker(QString path, UnreadableFlag unreadable)
{
    co_return co_await QtConcurrent::run(workerPool(), loadHistoryFile, path, unreadable);
}

Task<AssistantStoreResult> saveOnWorker(
    QString path, QList<AssistantConversation> conversations, UnreadableFlag unreadable)
{
    co_return co_await QtConcurrent::run(
        workerPool(), saveHistoryFile, path, std::move(conversations), unreadable);
}

} // namespace

JsonAssistantHistoryStore::JsonAssistantHistoryStore(PrincipalCacheNamespace principalNamespace)
    : m_namespace(std::move(principalNamespace))
    , m_unreadable(std::make_shared<std::atomic<bool>>(false))
{
}

JsonAssistantHistoryStore::~JsonAssistantHistoryStore() = default;

QString JsonAssistantHistoryStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + u"/assistant/history.json"_s;
}

Task<AssistantLoadResult> JsonAssistantHistoryStore::load()
{
    // The path is fixed when the job is queued, and the lambda shares ownership of the flag, so
    // the job uses no member of the store.
    auto running = m_chain.run<AssistantLoadResult>(
        [path = filePath(), flag = m_unreadable] { return loadOnWorker(path, flag); });
    try {
        co_return co_await std::move(running);
    } catch (...) {
        co_return AssistantLoadResult::failed(AssistantStoreFailureKind::Read);
    }
}

Task<AssistantStoreResult> JsonAssistantHistoryStore::save(QList<AssistantConversation> conversations)
{
    auto running = m_chain.run<AssistantStoreResult>(
        [path = filePath(), list = std::move(conversations), flag = m_unreadable] {
            // The lambda is not mutable, so `list` is const and is copied here.
            return saveOnWorker(path, list, flag);
        });
    try {
        co_return co_await std::move(running);
    } catch (...) {
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Write);
    }
}

} // namespace pelican
