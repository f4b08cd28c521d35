/*
 * Stages one received file at a time in a freshly made temporary folder. A write checks whether
 * its caller still wants the result before and after the disk work, and a folder that fails a
 * check is removed. Closing is permanent: it sets a flag that later writes see, then deletes the
 * current folder.
 */
#include "state/agents/agent_session_file_cache.h"

#include "core/platform_paths.h"
#include "media/files/received_file_mark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace pelican {

AgentSessionFileCache::~AgentSessionFileCache()
{
    closeNow();
}

void AgentSessionFileCache::dropDirectory()
{
    // The member is emptied before the deletion, so a second call finds nothing to remove.
    if (const auto dir = std::exchange(m_directory, std::nullopt))
        QDir(*dir).removeRecursively();
}

Task<std::optional<QString>> AgentSessionFileCache::write(AgentSessionFileData data, IsCurrent isCurrent)
{
    // An empty callback counts as stale, so nothing is staged without one.
    const auto stale = [&] { return m_closed || !isCurrent || !isCurrent(); };
    if (stale())
        co_return std::nullopt;
    std::optional<QString> created;
    try {
        const QString base = PlatformPaths::temporaryDir();
        if (stale())
            co_return std::nullopt;
        QDir().mkpath(base);
        QTemporaryDir dir(base + QStringLiteral("/agent-session-file-XXXXXX"));
        if (!dir.isValid())
            co_return std::nullopt;
        // The folder must outlive this local object, whose destructor would otherwise delete it.
        dir.setAutoRemove(false);
        created = dir.path();
        if (stale()) {
            QDir(*created).removeRecursively();
            co_return std::nullopt;
        }
        // The earlier folder goes only once its replacement exists, so failing to create one
        // leaves the earlier file in place.
        dropDirectory();
        m_directory = created;
        const QString path = *created + u'/' + agentSessionFileSafeName(data.filename);
        QFile file(path);
        bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(data.bytes) == data.bytes.size() && file.flush();
        file.close();
        if (!written || stale()) {
            if (m_directory == created)
                dropDirectory();
            else
                QDir(*created).removeRecursively();
            co_return std::nullopt;
        }
        markReceivedFile(path);
        co_return path;
    } catch (...) {
        if (created) {
            if (m_directory == created)
                m_directory.reset();
            QDir(*created).removeRecursively();
        }
        co_return std::nullopt;
    }
}

void AgentSessionFileCache::closeNow()
{
    m_closed = true;
    dropDirectory();
}

Task<> AgentSessionFileCache::close()
{
    closeNow();
    co_return;
}

} // namespace pelican
