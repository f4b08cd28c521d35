#include "state/agents/device_selection_store.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/spawn.h"

#include <QFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

Task<> deleteSelectionAfter(SharedFuture<> previous, QString path, Completer<> done)
{
    co_await previous.settled();
    QFile::remove(path);
    done.complete();
}

} // namespace

DeviceSelectionStore::DeviceSelectionStore(PrincipalCacheNamespace ns)
    : m_namespace(std::move(ns))
{
}

QString DeviceSelectionStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + u"/device_selection.json"_s;
}

Task<std::optional<QString>> DeviceSelectionStore::load()
{
    if (m_closed)
        co_return std::nullopt;
    try {
        const auto read = readFileBounded(filePath(), kMaxFileBytes);
        if (!read.ok())
            co_return std::nullopt;
        const auto doc = json::parseJson(read.bytes);
        if (!doc || !doc->is_object())
            co_return std::nullopt;
        const auto it = doc->find("selected_device_id");
        if (it == doc->end() || !it->is_string())
            co_return std::nullopt;
        QString id = json::stringText(*it);
        if (id.isEmpty())
            co_return std::nullopt;
        co_return id;
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<> DeviceSelectionStore::clear()
{
    if (!m_closed) {
        m_closed = true;
        Completer<> done;
        const SharedFuture<> previous = m_writes;
        m_writes = done.future();
        spawn(deleteSelectionAfter(previous, filePath(), done));
    }
    return awaitSettled(m_writes);
}

} // namespace pelican
