/*
 * Keeps the deleted message ids of a room in a JSON file, with all file work on worker threads.
 * load and deleteMessage queue a body on the store's SerialQueue; the body starts a plain function
 * through QtConcurrent, which holds one process-wide mutex while it reads or changes the file. The
 * queue orders the operations of one store, and the mutex covers several stores that use the same
 * file. A bad file reaches the caller of load as an exception and the caller of deleteMessage as
 * false.
 */
#include "state/im/json_local_message_deletion_store.h"

#include "core/errors.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/platform_paths.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

FormatError invalidDeletionIndex() { return FormatError(u"Invalid local deletion index"_s); }

QSet<qint64> readDeletionIndex(const QString& path)
{
    const auto read
        = readJsonFile(path, JsonLocalMessageDeletionStore::kMaxFileBytes, JsonFileType::Array);
    switch (read.status) {
    // No file yet means that nothing was deleted, which is not a failure.
    case JsonFileRead::Status::Missing:
        return {};
    case JsonFileRead::Status::TooLarge:
    case JsonFileRead::Status::WrongType:
        throw invalidDeletionIndex();
    case JsonFileRead::Status::Unreadable:
        throw StateError(u"local deletion index unreadable"_s);
    case JsonFileRead::Status::NotJson:
        throw FormatError(u"invalid JSON"_s);
    case JsonFileRead::Status::Ok:
        break;
    }
    const Json& doc = read.document;
    QSet<qint64> ids;
    ids.reserve(qsizetype(doc.size()));
    for (const auto& element : doc) {
        const auto id = json::integerLiteral(element);
        // One bad element rejects the whole list: [3, 0, 9] throws at 0, and 3 is not returned
        // either.
        if (!id || *id <= 0)
            throw invalidDeletionIndex();
        ids.insert(*id);
    }
    return ids;
}

// `ids` has a meaning only while `failure` is null; loadDeletionBody checks that first.
struct DeletionIndexRead {
    QSet<qint64> ids;
    std::exception_ptr failure;
};

// Two stores of one room share its file: one change at a time keeps both deletes.
QMutex& deletionIndexLock()
{
    static QMutex lock;
    return lock;
}

// Runs on a worker: plain values only; a failure travels back to be rethrown.
DeletionIndexRead loadDeletionIndex(const QString& path)
{
    const QMutexLocker locked(&deletionIndexLock());
    try {
        return { readDeletionIndex(path), nullptr };
    } catch (...) {
        return { {}, std::current_exception() };
    }
}

// Runs on a worker. Reads, adds and replaces under one lock, so no other delete comes between.
bool addToDeletionIndex(const QString& path, qint64 messageId)
{
    const QMutexLocker locked(&deletionIndexLock());
    try {
        // Throws for a damaged file, which skips the write below and leaves the file as it was.
        QSet<qint64> ids = readDeletionIndex(path);
        if (ids.contains(messageId))
            return true; // already stored: the file would come out the same
        ids.insert(messageId);
        // QSet has no fixed order, so sorting makes the same ids give the same file: 9 and 3 plus
        // a new 5 are written as [3,5,9].
        QList<qint64> sorted(ids.cbegin(), ids.cend());
        std::sort(sorted.begin(), sorted.end());
        Json body = Json::array();
        for (const qint64 id : sorted)
            body.push_back(id);
        return writeJsonFileAtomic(path, body);
    } catch (...) {
        return false;
    }
}

} // namespace

struct JsonLocalMessageDeletionStore::State {
    SerialQueue chain;
};

namespace {

using DeletionStatePtr = std::shared_ptr<JsonLocalMessageDeletionStore::State>;

// Runs `body` in turn; the chain outlives the store while operations are queued.
template <typename T>
Task<T> deletionSerial(DeletionStatePtr s, std::function<Task<T>()> body)
{
    // `s` is held by value in the coroutine frame, and that reference keeps the queue alive until
    // the operation is done.
    auto running = s->chain.run<T>(std::move(body));
    co_return co_await std::move(running);
}

Task<QSet<qint64>> loadDeletionBody(QString path)
{
    auto reading = QtConcurrent::run(workerPool(), loadDeletionIndex, std::move(path));
    DeletionIndexRead read = co_await reading;
    if (read.failure)
        std::rethrow_exception(read.failure);
    co_return std::move(read.ids);
}

Task<bool> deleteMessageBody(QString path, qint64 messageId)
{
    auto writing = QtConcurrent::run(workerPool(), addToDeletionIndex, std::move(path), messageId);
    co_return co_await writing;
}

} // namespace

LocalMessageDeletionStore::~LocalMessageDeletionStore() = default;

JsonLocalMessageDeletionStore::JsonLocalMessageDeletionStore(
    const PrincipalCacheNamespace& ns, const QString& roomId, const QString& imBaseUrl)
    : m_state(std::make_shared<State>())
{
    // A JSON array keeps the parts apart: "a","bc" and "ab","c" give different keys, where plain
    // joining would give "abc" twice. Changing the order or form of the parts would leave existing
    // files unfound.
    Json key = Json::array();
    key.push_back(json::toStd(imBaseUrl));
    key.push_back(json::toStd(ns.principal()));
    key.push_back(json::toStd(roomId));
    m_fileKey = QString::fromLatin1(
        QCryptographicHash::hash(json::writeCompact(key), QCryptographicHash::Sha256).toHex());
}

JsonLocalMessageDeletionStore::~JsonLocalMessageDeletionStore() = default;

QString JsonLocalMessageDeletionStore::filePath() const
{
    return PlatformPaths::documentsDir() + u"/local_message_deletions/"_s + m_fileKey + u".json"_s;
}

Task<QSet<qint64>> JsonLocalMessageDeletionStore::load()
{
    // The path is fixed at the time of the call and captured by value, so the body does not need
    // the store when its turn comes.
    return deletionSerial<QSet<qint64>>(
        m_state, [path = filePath()] { return loadDeletionBody(path); });
}

Task<bool> JsonLocalMessageDeletionStore::deleteMessage(qint64 messageId)
{
    // Such an id must not reach the file, as readDeletionIndex would then refuse the whole index.
    if (messageId <= 0)
        return []() -> Task<bool> { co_return false; }();
    return deletionSerial<bool>(m_state,
        [path = filePath(), messageId] { return deleteMessageBody(path, messageId); });
}

} // namespace pelican
