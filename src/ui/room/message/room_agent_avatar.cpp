/*
 * Decides when an agent's starfish in a room may move. The scope listens to the viewing fence and
 * passes its changes on; each avatar listens to the scope it finds above itself and hands the
 * resulting motion flag to its character. An avatar looks its scope up again when it is shown or
 * gets another parent, since both can change what lies above it.
 */
#include "ui/room/message/room_agent_avatar.h"

#include "core/scope_lookup.h"
#include "state/im/viewing_fence.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/starfish/starfish_character.h"

#include <QEvent>

#include <cmath>

namespace pelican {

RoomAgentAvatarScope::RoomAgentAvatarScope(ViewingFence* fence, QString roomId, bool enabled, QObject* node)
    : ChangeNotifier(node)
    , m_roomId(std::move(roomId))
    , m_enabled(enabled)
{
    follow(fence);
}

void RoomAgentAvatarScope::follow(ViewingFence* fence)
{
    // The old fence is dropped first, otherwise it would go on notifying for a scope that no
    // longer reads it.
    disconnect(m_connection);
    m_fence = fence;
    if (fence)
        m_connection = connect(fence, &ChangeNotifier::changed, this, [this] { notifyChanged(); });
}

bool RoomAgentAvatarScope::allowsMotion() const
{
    if (!m_enabled)
        return false;
    // No fence means no restriction. The guarded pointer also reads as null once the fence has
    // been destroyed.
    if (!m_fence)
        return true;
    // Focus and the resumed flag are left out on purpose: a visible but unfocused window still
    // shows the room.
    const auto& s = m_fence->state();
    return s.windowVisible && s.imActive && s.displayedRoomId && *s.displayedRoomId == m_roomId;
}

void RoomAgentAvatarScope::update(ViewingFence* fence, QString roomId, bool enabled)
{
    // Both comparisons must come before the assignments, which overwrite the old values and move
    // `roomId` away.
    const bool changedFence = fence != m_fence;
    const bool changedValues = roomId != m_roomId || enabled != m_enabled;
    m_roomId = std::move(roomId);
    m_enabled = enabled;
    if (changedFence)
        follow(fence);
    // One notification covers a change of fence, room and flag together, sent after all three are
    // in place, so listeners never read a mixed state.
    if (changedFence || changedValues)
        notifyChanged();
}

RoomAgentAvatar::RoomAgentAvatar(StarfishMode mode, qreal size, bool animate, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_size(size)
    , m_animate(animate)
    , m_character(new StarfishCharacter({ mode, size, false, std::nullopt, std::nullopt, 0 }, this))
{
    // Rounded up so that a fractional size is not clipped: 35.5 gives a side of 36.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    m_character->setGeometry(0, 0, side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hideFromAccessibility(this);
    attachScope();
}

RoomAgentAvatar::~RoomAgentAvatar() = default;

std::optional<StarfishMode> RoomAgentAvatar::presentationMode(const ImAgentPresentationStatus& status)
{
    // An invalid or dismissed status has no mode, whatever its state says.
    if (!status.valid() || status.dismissed)
        return std::nullopt;
    if (status.state == QStringLiteral("thinking"))
        return StarfishMode::Thinking;
    if (status.state == QStringLiteral("done"))
        return StarfishMode::Succeeded;
    if (status.state == QStringLiteral("failed"))
        return StarfishMode::Failed;
    return std::nullopt;
}

bool RoomAgentAvatar::motionAllowed() const
{
    if (!m_animate)
        return false;
    return m_scope ? m_scope->allowsMotion() : true;
}

QSize RoomAgentAvatar::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return QSize(side, side);
}

bool RoomAgentAvatar::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        attachScope();
    return QWidget::event(event);
}

void RoomAgentAvatar::attachScope()
{
    auto* scope = findScope<RoomAgentAvatarScope>(this);
    if (scope != m_scope) {
        disconnect(m_scopeConnection);
        // Stored before `sync`, which reads the motion permission through it.
        m_scope = scope;
        if (scope)
            m_scopeConnection = connect(scope, &ChangeNotifier::changed, this, [this] { sync(); });
    }
    // Runs even when the scope is unchanged, as its answer may differ by now.
    sync();
}

void RoomAgentAvatar::sync()
{
    auto config = m_character->config();
    const bool motion = motionAllowed();
    // An unchanged configuration is not set again, so repeated fence changes leave the character
    // alone.
    if (config.motion == motion && config.mode == m_mode)
        return;
    config.mode = m_mode;
    config.motion = motion;
    m_character->setConfig(config);
}

} // namespace pelican
