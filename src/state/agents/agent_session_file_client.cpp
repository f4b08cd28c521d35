/*
 * Sends one file request to the hub and turns the answer into either file data or a failure
 * reason. Each read registers a shared wait that the hub's reply, its time-out or a cancel can
 * settle, and the coroutine resumes from that. The reply is then checked step by step against the
 * request before its data is accepted. Destroying the client cancels its open waits.
 */
#include "state/agents/agent_session_file_client.h"

#include "core/completer.h"
#include "core/json_object.h"
#include "core/shared_task.h"
#include "net/agents/hub_client.h"

#include <algorithm>
#include <utility>

namespace pelican {

// Shared by the client's list and the reading coroutine, so the coroutine can still inspect it
// after the client is gone.
struct AgentSessionFileClient::Wait {
    Completer<std::optional<Envelope>> result;
    bool cancelled = false;
};

namespace {

AgentSessionFileResponse sessionFileFailed(AgentSessionFileFailure f)
{
    return { f, std::nullopt };
}

} // namespace

AgentSessionFileClient::AgentSessionFileClient(HubClient* hub)
    : m_hub(hub)
{
}

AgentSessionFileClient::~AgentSessionFileClient()
{
    cancel();
}

void AgentSessionFileClient::cancel()
{
    // Resuming a reader may start another read: settle a detached list.
    const auto waits = std::exchange(m_waits, {});
    for (const auto& wait : waits) {
        // Set before completing, because completion may resume the reader, which needs the flag to
        // tell a cancel from a time-out.
        wait->cancelled = true;
        wait->result.complete(std::nullopt);
    }
}

AgentSessionFileFailure AgentSessionFileClient::failureForErrorCode(const std::optional<QString>& code)
{
    using F = AgentSessionFileFailure;
    // A missing code and an unrecognised one both end as Unavailable.
    if (!code)
        return F::Unavailable;
    if (*code == u"unsupported")
        return F::Unsupported;
    if (*code == u"path_denied" || *code == u"source_mismatch")
        return F::Denied;
    if (*code == u"file_not_found" || *code == u"session_not_found")
        return F::NotFound;
    if (*code == u"file_too_large")
        return F::TooLarge;
    if (*code == u"file_changed")
        return F::Changed;
    if (*code == u"busy")
        return F::Busy;
    return F::Unavailable;
}

Task<AgentSessionFileResponse> AgentSessionFileClient::read(
    QString deviceId, AgentSessionFileRequest request, QString sessionId)
{
    using F = AgentSessionFileFailure;
    HubClient* hub = m_hub;
    if (!request.valid() || !hub || !hub->isConnected() || !hub->isEnabled())
        co_return sessionFileFailed(F::Unavailable);
    // The hub's wait runs to its result or time-out on its own; this read may end before.
    const auto wait = std::make_shared<Wait>();
    // Finished waits are pruned here, when the next read starts, which keeps the list from growing
    // with every read.
    std::erase_if(m_waits, [](const auto& w) { return w->result.isCompleted(); });
    m_waits.push_back(wait);
    detail::settleInto<std::optional<Envelope>>(hub->sendCommandForResult(QStringLiteral("session_file_read"),
                                                    request.toJson(), deviceId, sessionId, kTimeoutMs),
        wait->result);
    try {
        // Only frame values from here on: the client may be gone when the wait ends.
        const auto result = co_await wait->result.future();
        // Cancel and time-out both deliver an empty result; only the flag separates Unavailable
        // from Timeout.
        if (wait->cancelled)
            co_return sessionFileFailed(F::Unavailable);
        if (!result)
            co_return sessionFileFailed(F::Timeout);
        // A reply without a session id is treated as having an empty one, so it matches only a
        // request whose session id is empty.
        if (result->kind != u"command_result" || result->deviceId != deviceId
            || result->sessionId.value_or(QString()) != sessionId || !result->payload
            || result->payloadString("op") != QStringLiteral("session_file_read"))
            co_return sessionFileFailed(F::Invalid);
        const Json& p = *result->payload;
        const auto ok = result->payloadBool("ok");
        if (!ok)
            co_return sessionFileFailed(F::Invalid);
        if (!*ok) {
            // A code that is not a string is passed on as none, giving Unavailable rather than
            // Invalid.
            const auto code = p.find("error_code");
            co_return sessionFileFailed(failureForErrorCode(
                code != p.end() && code->is_string() ? result->payloadString("error_code") : std::nullopt));
        }
        // A successful reply may carry these keys only as empty strings: "error": "" passes, while
        // "error": null or "error": "x" makes it Invalid.
        for (const char* key : { "error", "error_code" }) {
            const auto it = p.find(key);
            if (it != p.end() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
                co_return sessionFileFailed(F::Invalid);
        }
        if (!result->corrId || result->corrId->isEmpty())
            co_return sessionFileFailed(F::Invalid);
        const auto data = p.find("data");
        if (data == p.end())
            co_return sessionFileFailed(F::Unsupported);
        if (!data->is_object())
            co_return sessionFileFailed(F::Invalid);
        auto file = AgentSessionFileData::fromJson(*data);
        // The file must name the same source and path as the request, or another file's content
        // could be shown under this path.
        if (file.source != request.source || file.path != request.path)
            co_return sessionFileFailed(F::Invalid);
        co_return AgentSessionFileResponse { std::nullopt, std::move(file) };
    } catch (const std::exception&) {
        co_return sessionFileFailed(F::Invalid);
    }
}

} // namespace pelican
