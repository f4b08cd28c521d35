#pragma once

#include "core/task.h"
#include "protocol/agents/agent_session_file_data.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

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
    /// Ends the reads in flight (`cancel`).
    ~AgentSessionFileClient();
    AgentSessionFileClient(const AgentSessionFileClient&) = delete;
    AgentSessionFileClient& operator=(const AgentSessionFileClient&) = delete;

    Task<AgentSessionFileResponse> read(
        QString deviceId, AgentSessionFileRequest request, QString sessionId);

    /// The failure a failed result's "error_code" stands for.
    static AgentSessionFileFailure failureForErrorCode(const std::optional<QString>& code);

    /// Every read in flight answers `Unavailable` at once, so its caller does not wait on a
    /// result nobody will look at; a late result from the hub is dropped.
    void cancel();

private:
    struct Wait;
    QPointer<HubClient> m_hub;
    std::vector<std::shared_ptr<Wait>> m_waits;
};

} // namespace pelican
