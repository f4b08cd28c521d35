#pragma once

#include "core/task.h"
#include "protocol/agents/session_snapshot.h"
#include "state/agents/truth_store.h"

#include <QWidget>

#include <optional>

namespace pelican {

class HubClient;

/// The close sheet: the session's title, "结束执行" (disabled with `reason`), "从列表隐藏" and
/// "取消"; answers "stop" or "hide".
QWidget* buildSessionCloseSheet(const SessionSnapshot& snapshot, const std::optional<QString>& reason);

/// Asks whether to end the agent's work or only hide the session, and does it: true when the
/// session was ended or hidden. Refuses while the session cannot be controlled.
Task<bool> confirmAndCloseSession(
    QWidget* context, HubClient* hub, DeviceState device, SessionSnapshot session, TruthStore* store);

} // namespace pelican
