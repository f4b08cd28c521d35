#pragma once

#include "ui/desktop/desktop_im_session.h"
#include "ui/room/page/room_page.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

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
    /// Absent: the pane shows why messages are unavailable.
    DesktopImWorkspaceController* workspace = nullptr;
    bool identityPending = false;
    /// Why the pending identity could not be confirmed yet (an attempt failed; another is
    /// due); shown with "重试" (`onRetryIm`) under the restoring text. None before a failure.
    std::optional<QString> restoringFailure;
    /// The IM session is on its way; shown like a pending identity.
    bool imStarting = false;
    QString unavailableMessage;
    /// Absent: the unavailable hint offers no retry.
    std::function<void()> onRetryIm {};
    /// Absent: the unavailable hint offers no sign-out.
    std::function<void()> onLogout {};
    /// The signed-in session: its composer goes into each room page the pane makes, and its
    /// direct-group outcomes onto the rooms' banners. The room page goes when it goes.
    QPointer<DesktopImSession> session;
    /// The session's room page inputs as the shell completed them; the pane fills the room's
    /// own fields.
    RoomPageInputs roomInputs;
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
    /// The reason and "重试" under the restoring text, hidden until an attempt failed.
    void addRestoringRetry();
    RoomPageInputs roomParams(RoomChatController* controller) const;
    /// The session went: its room page (which reads the session's services) goes at once.
    void onSessionGone();

    DesktopMessagesPaneSpec m_spec;
    State m_state = State::Empty;
    QPointer<DesktopImWorkspaceController> m_workspace;
    QMetaObject::Connection m_listening;
    QPointer<DesktopImSession> m_session;
    QMetaObject::Connection m_sessionGone;
    QStackedWidget* m_stack;
    QWidget* m_restoring;
    QLabel* m_restoringReason = nullptr;
    QPushButton* m_restoringRetry = nullptr;
    DesktopMessagesUnavailableHint* m_unavailable;
    QWidget* m_empty;
    QWidget* m_roomHost;
    QPointer<RoomPage> m_page;
    ImRoomControllerPort* m_pageController = nullptr;
};

} // namespace pelican
