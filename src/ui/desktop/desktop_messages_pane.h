#pragma once

#include "ui/room/room_page.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace pelican {

class DesktopImWorkspaceController;
class ImRoomControllerPort;

/// A chat icon over a text, with "重新连接" and "退出并重新登录" when their actions are given.
class DesktopMessagesUnavailableHint : public QWidget {
    Q_OBJECT
public:
    DesktopMessagesUnavailableHint(QString text, std::function<void()> onReconnect, std::function<void()> onSignOut,
        QWidget* parent = nullptr);
    void setHint(QString text, std::function<void()> onReconnect, std::function<void()> onSignOut);
    QString text() const;

private:
    QLabel* m_text;
    QPushButton* m_reconnect;
    QPushButton* m_signOut;
    std::function<void()> m_onReconnect;
    std::function<void()> m_onSignOut;
};

/// What one build of the messages pane is made with.
struct DesktopMessagesPaneSpec {
    DesktopImWorkspaceController* workspace = nullptr;
    bool identityPending = false;
    QString unavailableMessage;
    std::function<void()> onRetryIm;
    std::function<void()> onLogout;
    /// The room page's pass-through inputs; the pane fills the room's own fields.
    RoomPageInputs roomInputs;
    /// Puts the host's composer into each room page the pane makes.
    std::function<void(RoomPage* page)> installRoomComposer;
    /// The outcome of a group made from a direct chat, for the room's banner.
    std::function<DirectGroupOutcomePtr(const QString& roomId)> directGroupOutcomeOf;
    /// Each change cancels a running drag selection in the room page.
    int resizeRevision = 0;
};

/// The work pane of the messages mode: the restoring or unavailable hint without an IM
/// workspace, the empty pane without a room, else the room page of the workspace's controller
/// (a new page for every controller).
class DesktopMessagesPane : public QWidget {
    Q_OBJECT
public:
    enum class State { Restoring, Unavailable, Empty, Room };

    explicit DesktopMessagesPane(QWidget* parent = nullptr);
    ~DesktopMessagesPane() override;

    void setSpec(DesktopMessagesPaneSpec spec);
    State state() const { return m_state; }
    RoomPage* roomPage() const { return m_page; }
    DesktopMessagesUnavailableHint* unavailableHint() const { return m_unavailable; }

private:
    /// The room page takes new parameters only with new inputs, not on every room change.
    void rebuild(bool newInputs);
    RoomPageInputs roomParams(RoomChatController* controller) const;

    DesktopMessagesPaneSpec m_spec;
    State m_state = State::Empty;
    QPointer<DesktopImWorkspaceController> m_workspace;
    QMetaObject::Connection m_listening;
    QStackedWidget* m_stack;
    QWidget* m_restoring;
    DesktopMessagesUnavailableHint* m_unavailable;
    QWidget* m_empty;
    QWidget* m_roomHost;
    QPointer<RoomPage> m_page;
    ImRoomControllerPort* m_pageController = nullptr;
};

} // namespace pelican
