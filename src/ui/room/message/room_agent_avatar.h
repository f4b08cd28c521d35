#pragma once

#include "core/change_notifier.h"
#include "model/starfish/starfish_action.h"
#include "protocol/im/im_agent_presentation_status.h"
#include "state/im/viewing_fence.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace pelican {

class StarfishCharacter;

/// Lets the agent avatars below one room page move only while that room is really shown: the
/// window visible, the messages area active and the room displayed. A child of the node it
/// covers; avatars find it with `findScope`.
class RoomAgentAvatarScope : public ChangeNotifier {
    Q_OBJECT
public:
    RoomAgentAvatarScope(ViewingFence* fence, QString roomId, bool enabled, QObject* node);

    bool allowsMotion() const;
    ViewingFence* fence() const { return m_fence; }
    const QString& roomId() const { return m_roomId; }
    bool enabled() const { return m_enabled; }
    /// Notifies when the room or the flag changed; a new fence notifies too.
    void update(ViewingFence* fence, QString roomId, bool enabled);

private:
    void follow(ViewingFence* fence);

    QPointer<ViewingFence> m_fence;
    QString m_roomId;
    bool m_enabled;
    QMetaObject::Connection m_connection;
};

/// An agent in a room: the starfish in a mode, moving only when `animate` is set and the nearest
/// `RoomAgentAvatarScope` allows it (always, without a scope).
class RoomAgentAvatar : public QWidget {
    Q_OBJECT
public:
    RoomAgentAvatar(StarfishMode mode, qreal size, bool animate, QWidget* parent = nullptr);
    ~RoomAgentAvatar() override;

    /// thinking, done and failed of a valid status that is not dismissed; none otherwise.
    static std::optional<StarfishMode> presentationMode(const ImAgentPresentationStatus& status);

    StarfishMode mode() const { return m_mode; }
    bool animate() const { return m_animate; }
    /// Whether the starfish may move now.
    bool motionAllowed() const;
    StarfishCharacter* character() const { return m_character; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void attachScope();
    void sync();

    StarfishMode m_mode;
    qreal m_size;
    bool m_animate;
    StarfishCharacter* m_character;
    QPointer<RoomAgentAvatarScope> m_scope;
    QMetaObject::Connection m_scopeConnection;
};

} // namespace pelican
