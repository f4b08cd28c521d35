#pragma once

#include "core/task.h"
#include "model/starfish/starfish_action.h"
#include "protocol/im/im_agent_invocation.h"
#include "protocol/im/im_agent_presentation_status.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace pelican {

class RoomMessageRow;

/// What the starfish of an invocation line does: the mode and whether it moves.
struct RoomInvocationLook {
    StarfishMode mode = StarfishMode::Idle;
    bool motion = false;
    bool operator==(const RoomInvocationLook&) const = default;
};

/// Thinking and moving while queued or running, still succeeded, failed or idle otherwise.
RoomInvocationLook roomInvocationLook(const ImAgentInvocation& invocation);
/// "Agent 正在思考", "Agent 已完成", "Agent 处理失败"; empty for other states.
QString roomPresentationText(const QString& state);

/// A message row with one status line per agent presentation and invocation under it, each with
/// a small starfish, the status text and, where the room allows it, "重试 Agent". A presentation
/// of an invocation that has its own line is left out.
class RoomMessageWithInvocations : public QWidget {
    Q_OBJECT
public:
    RoomMessageWithInvocations(RoomMessageRow* message, std::vector<ImAgentInvocation> invocations,
        std::vector<ImAgentPresentationStatus> presentations, std::function<bool(const ImAgentInvocation&)> canRetry,
        std::function<Task<>(ImAgentInvocation)> onRetry, QWidget* parent = nullptr);

    RoomMessageRow* message() const { return m_message; }
    /// The status lines, top to bottom.
    QList<QWidget*> lines() const { return m_lines; }

private:
    RoomMessageRow* m_message;
    QList<QWidget*> m_lines;
};

} // namespace pelican
