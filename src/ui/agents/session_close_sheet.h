#pragma once

#include "core/task.h"
#include "protocol/agents/session_snapshot.h"
#include "state/agents/session_close_coordinator.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace pelican {

/// The close sheet: the session's title, "结束执行" (disabled with `reason`), "从列表隐藏" and
/// "取消"; answers "stop" or "hide".
QWidget* buildSessionCloseSheet(const SessionSnapshot& snapshot, const std::optional<QString>& reason);

/// Asks whether to end the agent's work or only hide the session, and does it: true when the
/// session was ended or hidden. Refuses while the session cannot be controlled.
Task<bool> confirmAndCloseSession(QWidget* context, std::unique_ptr<SessionCloseRequest> request);

} // namespace pelican
