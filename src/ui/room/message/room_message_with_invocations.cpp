/*
 * Stacks a message row and the agent status lines that belong to it in one column. Everything is
 * built once in the constructor: the message first, then the presentations that no invocation line
 * covers, then the invocations. Both kinds go through the same addLine helper, which also records
 * them in m_lines, so that list follows the visual order. Nothing here updates a line afterwards;
 * a changed status needs a new widget.
 */
#include "ui/room/message/room_message_with_invocations.h"

#include "core/spawn.h"
#include "ui/room/message/room_agent_avatar.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_view_contract.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace pelican {

namespace {

QLabel* statusLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(roomCardFont(11));
    QPalette pal = label->palette();
    // QLabel draws plain text in the WindowText role, so the grey is set there, on a copy of the
    // palette that has to be handed back.
    pal.setColor(QPalette::WindowText, QColor::fromRgba(0xFF9A9A9A));
    label->setPalette(pal);
    return label;
}

} // namespace

RoomInvocationLook roomInvocationLook(const ImAgentInvocation& invocation)
{
    switch (invocation.statusKind()) {
    // Queued and running share one look, so a line does not change its starfish when the work
    // starts.
    case ImAgentInvocationStatusKind::Queued:
    case ImAgentInvocationStatusKind::Running: return { StarfishMode::Thinking, true };
    case ImAgentInvocationStatusKind::Succeeded: return { StarfishMode::Succeeded, false };
    case ImAgentInvocationStatusKind::Failed: return { StarfishMode::Failed, false };
    default: return { StarfishMode::Idle, false };
    }
}

QString roomPresentationText(const QString& state)
{
    if (state == QStringLiteral("thinking"))
        return QStringLiteral("Agent 正在思考");
    if (state == QStringLiteral("done"))
        return QStringLiteral("Agent 已完成");
    if (state == QStringLiteral("failed"))
        return QStringLiteral("Agent 处理失败");
    return {};
}

RoomMessageWithInvocations::RoomMessageWithInvocations(RoomMessageRow* message, std::vector<ImAgentInvocation> invocations,
    std::vector<ImAgentPresentationStatus> presentations, std::function<bool(const ImAgentInvocation&)> canRetry,
    std::function<Task<>(ImAgentInvocation)> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_message(message)
{
    // `message` must not be null: it is read here, before the layout takes it over.
    const bool mine = message->inputs().row.mine;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Adding the row to the layout makes this widget its parent, so it is destroyed together with
    // the status lines.
    column->addWidget(message);
    // Captures by reference, which is fine because it is called only while the constructor runs.
    // It takes over `avatar` and, if not null, `action` by making them children of the new line.
    auto addLine = [&](const QString& key, QWidget* avatar, const QString& text, QWidget* action) {
        auto* line = new QWidget(this);
        line->setObjectName(key);
        auto* run = new QHBoxLayout(line);
        // Inset by the avatar slot so the line stands under the bubble.
        run->setContentsMargins(mine ? 0 : 44, 0, mine ? 44 : 0, 8);
        run->setSpacing(0);
        // The stretch goes in front for own messages and at the end for others, pushing the
        // content to the side where the bubble stands.
        if (mine)
            run->addStretch(1);
        avatar->setParent(line);
        run->addWidget(avatar, 0, Qt::AlignVCenter);
        run->addSpacing(5);
        run->addWidget(statusLabel(text, line), 0, Qt::AlignVCenter);
        if (action) {
            run->addSpacing(8);
            action->setParent(line);
            run->addWidget(action, 0, Qt::AlignVCenter);
        }
        if (!mine)
            run->addStretch(1);
        column->addWidget(line);
        m_lines.push_back(line);
    };
    for (const auto& status : presentations) {
        // A presentation without a mode has nothing to draw and gets no line.
        const auto mode = RoomAgentAvatar::presentationMode(status);
        if (!mode)
            continue;
        // The invocation's own line tells the same attempt and carries the retry, so the room's
        // status event for it would only say it twice.
        const bool told = std::any_of(invocations.begin(), invocations.end(),
            [&](const ImAgentInvocation& i) { return i.invocationId == status.invocationId; });
        // Matching goes by invocationId alone: if an invocation "a" is in the list, presentations
        // of "a" are skipped whatever their attempt.
        if (told)
            continue;
        auto* avatar = new RoomAgentAvatar(*mode, 18, true);
        avatar->setObjectName(QStringLiteral("presentation-avatar:%1:%2").arg(status.invocationId).arg(status.attempt));
        addLine(QStringLiteral("room-agent-presentation-") + status.invocationId, avatar, roomPresentationText(status.state), nullptr);
    }
    for (const auto& invocation : invocations) {
        const auto look = roomInvocationLook(invocation);
        auto* avatar = new RoomAgentAvatar(look.mode, 18, look.motion);
        avatar->setObjectName(QStringLiteral("invocation-avatar:%1:%2").arg(invocation.invocationId).arg(invocation.attempt));
        QWidget* action = nullptr;
        // An empty canRetry means no retry button on any line; otherwise it is asked once per
        // invocation, while the line is built.
        if (canRetry && canRetry(invocation)) {
            auto* retry = new RoomCardButton(QStringLiteral("重试 Agent"),
                { Qt::transparent, QColor::fromRgba(0xFFC25E3F), std::nullopt, 4, 22, 0, 0, roomCardFont(11, 700) });
            retry->setObjectName(QStringLiteral("room-invocation-retry:") + invocation.invocationId);
            // The lambda copies the callback and the invocation, since both the parameter and the
            // loop's list are gone when a click arrives. A retry therefore passes on the
            // invocation as it was when the line was built.
            connect(retry, &QAbstractButton::clicked, this, [onRetry, invocation] {
                if (onRetry)
                    spawn(onRetry(invocation));
            });
            action = retry;
        }
        addLine(QStringLiteral("room-invocation-status:") + invocation.invocationId, avatar, roomInvocationStatusText(invocation), action);
    }
}

} // namespace pelican
