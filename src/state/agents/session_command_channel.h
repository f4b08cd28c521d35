#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/task.h"
#include "state/agents/session_detail_controller.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <random>

namespace pelican {

struct Envelope;

/// How the approval and answer cards send a command: kind and payload in, (ok, error text) out.
using SessionCommandSender
    = std::function<Task<SessionDetailController::CommandAnswer>(QString kind, Json payload)>;

/// The approval and answer commands of one session page ("approval_decision",
/// "choice_answer"): a "cmd-" correlation id each, sent with `HubClient::send`, and a waiter that
/// is answered exactly once, by the matching "command_result", by a 30 s time-out on the clock,
/// or by the page's disposal. Installs itself as the controller's command-result hook.
class SessionCommandChannel {
public:
    static constexpr qint64 kTimeoutMs = 30000;
    using Answer = SessionDetailController::CommandAnswer;

    explicit SessionCommandChannel(SessionDetailController* page);
    ~SessionCommandChannel();
    SessionCommandChannel(const SessionCommandChannel&) = delete;
    SessionCommandChannel& operator=(const SessionCommandChannel&) = delete;

    /// (false, "只读设备不可操作") at once while the session cannot be controlled.
    Task<Answer> send(QString kind, Json payload);
    /// Answers the waiter of a "command_result" by correlation id alone.
    void onEnvelope(const Envelope& envelope);

private:
    QPointer<SessionDetailController> m_page;
    std::map<QString, std::unique_ptr<Timer>> m_timers;
    std::mt19937 m_random { std::random_device {}() };
};

} // namespace pelican
