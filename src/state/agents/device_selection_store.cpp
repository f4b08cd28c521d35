/*
 * Reads and deletes one principal's saved device choice. Both operations pass through a serial
 * queue held in shared state, so a deletion waits for the loads queued before it. Clearing closes
 * the state at once, which makes loads that have not yet answered return none. File reading
 * happens on a worker pool, and the queued closures hold the state rather than the store.
 */
#include "state/agents/device_selection_store.h"

#include "core/completer.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/spawn.h"
#include "core/worker_pool.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Runs on a worker: plain values only. Anything unreadable or malformed is none.
std::optional<QString> readDeviceSelectionFile(const QString& path)
{
    try {
        const auto read
            = readJsonFile(path, DeviceSelectionStore::kMaxFileBytes, JsonFileType::Object);
        if (!read.ok())
            return std::nullopt;
        const auto it = read.document.find("selected_device_id");
        if (it == read.document.end() || !it->is_string())
            return std::nullopt;
        QString id = json::stringText(*it);
        if (id.isEmpty())
            return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

struct DeviceSelectionStore::State {
    bool closed = false;
    SerialQueue chain;
    Completer<> cleared;
};

namespace {

using SelectionStatePtr = std::shared_ptr<DeviceSelectionStore::State>;

// Closed by the time its turn comes (or its read ends): none.
Task<std::optional<QString>> loadSelectionBody(SelectionStatePtr s, QString path)
{
    // The first check skips the disk read; the one after the wait discards an id read while the
    // store was being cleared.
    if (s->closed)
        co_return std::nullopt;
    auto reading = QtConcurrent::run(workerPool(), readDeviceSelectionFile, std::move(path));
    std::optional<QString> id = co_await reading;
    if (s->closed)
        co_return std::nullopt;
    co_return id;
}

Task<> deleteSelectionFile(SelectionStatePtr s, QString path)
{
    QFile::remove(path);
    // Completed whether or not the removal succeeded, so callers of clear are not left waiting.
    s->cleared.complete();
    co_return;
}

} // namespace

DeviceSelectionStore::DeviceSelectionStore(PrincipalCacheNamespace ns)
    : m_namespace(std::move(ns))
    , m_state(std::make_shared<State>())
{
}

DeviceSelectionStore::~DeviceSelectionStore() = default;

QString DeviceSelectionStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + u"/device_selection.json"_s;
}

bool DeviceSelectionStore::isClosed() const { return m_state->closed; }

Task<std::optional<QString>> DeviceSelectionStore::load()
{
    const SelectionStatePtr s = m_state;
    // The lambda captures nothing, so its coroutine does not depend on the temporary lambda
    // object.
    if (s->closed)
        return []() -> Task<std::optional<QString>> { co_return std::nullopt; }();
    return s->chain.run<std::optional<QString>>(
        [s, path = filePath()] { return loadSelectionBody(s, path); });
}

Task<> DeviceSelectionStore::clear()
{
    const SelectionStatePtr s = m_state;
    // Only the first call queues the deletion. Later calls skip to the shared completion below and
    // finish with it.
    if (!s->closed) {
        s->closed = true; // queued loads now answer none
        spawn(s->chain.run<void>([s, path = filePath()] { return deleteSelectionFile(s, path); }));
    }
    const auto done = s->cleared.future();
    co_await done.settled();
}

} // namespace pelican
