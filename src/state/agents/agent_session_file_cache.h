#pragma once

#include "core/task.h"
#include "protocol/agents/agent_session_file_data.h"

#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// Stages received session files in a private folder under the temporary directory so the
/// system can open or save them. One folder at a time; `close` deletes it and ends the cache.
class AgentSessionFileCache {
public:
    using IsCurrent = std::function<bool()>;

    AgentSessionFileCache() = default;
    ~AgentSessionFileCache();
    AgentSessionFileCache(const AgentSessionFileCache&) = delete;
    AgentSessionFileCache& operator=(const AgentSessionFileCache&) = delete;

    /// The staged file's path, marked as from the internet, or none when closed, no longer
    /// current or writing failed.
    Task<std::optional<QString>> write(AgentSessionFileData data, IsCurrent isCurrent);
    Task<> close();
    bool isClosed() const { return m_closed; }

private:
    void closeNow();
    void dropDirectory();

    std::optional<QString> m_directory;
    bool m_closed = false;
};

} // namespace pelican
