#pragma once

#include "core/task.h"
#include "protocol/agents/agent_session_file_data.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace pelican {

class HubClient;

enum class AgentSessionFileFailure {
    Unsupported, Denied, NotFound, TooLarge, Changed, Busy, Timeout, Invalid, Unavailable
};

/// Exactly one of `failure` and `data` is set.
struct AgentSessionFileResponse {
    std::optional<AgentSessionFileFailure> failure;
    std::optional<AgentSessionFileData> data;
};

/// Reads one file of an agent session over the hub link ("session_file_read"); the whole file
/// comes back in one checked command result. Never throws.
class AgentSessionFileClient {
public:
    static constexpr qint64 kTimeoutMs = 30000;

    explicit AgentSessionFileClient(HubClient* hub);

    Task<AgentSessionFileResponse> read(
        QString deviceId, AgentSessionFileRequest request, QString sessionId);

    /// The failure a failed result's "error_code" stands for.
    static AgentSessionFileFailure failureForErrorCode(const std::optional<QString>& code);

private:
    QPointer<HubClient> m_hub;
};

} // namespace pelican
