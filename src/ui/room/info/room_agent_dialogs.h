#pragma once

#include "core/task.h"
#include "media/files/im_file_pickers.h"
#include "media/files/local_file.h"
#include "state/room/room_agent_provisioning.h"
#include "state/room/room_chat_controller_types.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace pelican {

class RoomChatController;
class SharedAgentPickerFactory;
class StyledButton;

/// An agent member a direct chat may be opened with: in the room, active, with an agent id and
/// the same principal as its source member.
bool roomAgentDirectRosterEligible(const RoomRosterMember& entry);
/// "room-agent-remove:" + agent id.
QString roomAgentRemoveKey(const std::optional<QString>& agentId);

/// What `RoomAgentConfirmDialog` shows.
struct RoomAgentConfirmSpec {
    QString name;
    std::optional<QString> avatarUrl;
    QString title;
    QString description;
    QString note;
    QString confirmLabel;
    bool destructive = false;
};

/// A confirmation of an action on a room agent: the agent card, the texts, "取消" and the
/// confirm button, an error line. While busy nothing can be pressed and Escape does nothing.
class RoomAgentConfirmDialog final : public QWidget {
    Q_OBJECT
public:
    RoomAgentConfirmDialog(RoomAgentConfirmSpec spec, std::function<void()> onConfirm, std::function<void()> onCancel,
        QWidget* parent = nullptr);

    void setBusy(bool busy, std::optional<QString> confirmLabel = std::nullopt);
    void setErrorText(std::optional<QString> text);
    bool busy() const { return m_busy; }
    QLabel* errorLabel() const { return m_error; }
    StyledButton* confirmButton() const { return m_confirm; }
    StyledButton* cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onCancel;
    bool m_busy = false;
    StyledButton* m_close;
    StyledButton* m_cancel;
    StyledButton* m_confirm;
    QLabel* m_error;
};

/// Asks whether to remove the agent from the room: true on "确认移除".
Task<bool> confirmRoomAgentRemoval(QWidget* context, QString name, std::optional<QString> avatarUrl);
/// The restore dialog: `restored` once `onConfirm` restored the agent, none when closed.
Task<std::optional<RoomAgentProvisionOutcome>> showRestoreRoomAgentDialog(QWidget* context, QString name,
    std::optional<QString> avatarUrl, std::function<Task<RoomAgentProvisionOutcome>()> onConfirm);

/// The choice of a template or a bindable hub agent; `wide` for the dialog layout.
class RoomAgentChoicePanel final : public QWidget {
    Q_OBJECT
public:
    using OnChoose = std::function<Task<RoomAgentProvisionOutcome>(RoomAgentChoice choice)>;
    static constexpr int kSearchFromBindable = 7;

    RoomAgentChoicePanel(RoomAgentChoices choices, OnChoose onChoose, bool wide, QWidget* parent = nullptr);

    void select(const QString& agentId);
    Task<> confirm();
    bool busy() const { return m_busy; }
    QLineEdit* searchField() const { return m_search; }
    StyledButton* confirmButton() const { return m_confirm; }
    QLabel* banner() const { return m_banner; }
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QWidget* makeTile(const RoomAgentChoice& choice, const QString& key);
    void close(std::optional<RoomAgentProvisionOutcome> outcome);

    RoomAgentChoices m_choices;
    QList<RoomAgentChoice> m_bindable;
    OnChoose m_onChoose;
    bool m_wide;
    std::optional<RoomAgentChoice> m_selected;
    bool m_busy = false;
    std::optional<QString> m_bannerText;
    QString m_query;
    StyledButton* m_close = nullptr;
    QLineEdit* m_search = nullptr;
    QVBoxLayout* m_tiles = nullptr;
    QWidget* m_tilesBox = nullptr;
    QLabel* m_banner = nullptr;
    StyledButton* m_cancel = nullptr;
    StyledButton* m_confirm = nullptr;
};

/// A dialog from a window 700 wide, else a bottom sheet; the outcome the panel closed with.
Task<std::optional<RoomAgentProvisionOutcome>> showRoomAgentChoiceDialog(
    RoomAgentChoices choices, QWidget* context, RoomAgentChoicePanel::OnChoose onChoose);

/// The add-agent road: fetch the choices, then restore the removed agent or let the user choose
/// and provision one; problems end in one snack bar. None when nothing was provisioned.
Task<std::optional<RoomAgentProvisionOutcome>> runRoomAgentProvision(QWidget* context,
    RoomChatController* controller, std::function<Task<>()> fallback, AgentPageLoader loadPage,
    std::shared_ptr<const RoomAgentChoiceGateway> gateway,
    std::optional<RoomAgentChoices> cached = std::nullopt, bool skipAdd = false,
    std::optional<ImAgent> transport = std::nullopt);

/// The "添加 Agent" page: a tap on an agent adds it at once; the page closes when the add ends
/// and stays with the failure text when it fails.
Task<> showSharedAgentPickerPage(QWidget* context,
    std::function<Task<std::optional<ImAgentRoomAddResult>>(ImAgent agent)> onAdd, AgentPageLoader loadPage,
    std::shared_ptr<const SharedAgentPickerFactory> factory = nullptr);

/// Where a new agent avatar comes from: a path from the desktop file dialog (throws when the
/// dialog cannot open), or the avatar sheet's pickers on mobile.
struct RoomAgentAvatarSources {
    /// None: `openRoomAgentAvatarFile`.
    std::function<Task<std::optional<QString>>(QWidget* context)> openDesktopFile {};
    std::optional<ImFilePickers> pickers;
};
/// The desktop dialog for one image ("图片": bmp, gif, jpeg, jpg, png, webp).
Task<std::optional<QString>> openRoomAgentAvatarFile(QWidget* context);
/// Checks a picked image (type, 5,242,880 bytes) before the controller uploads it.
std::optional<QString> roomAgentAvatarFileProblem(const LocalFile& file);
/// The file of a desktop path: its name by either slash, its length and the type of its name.
std::optional<LocalFile> roomAgentAvatarLocalFile(const QString& path);
Task<> changeRoomAgentAvatar(QWidget* context, RoomChatController* controller, bool isDesktop,
    RoomRosterMember entry, RoomAgentAvatarSources sources);
Task<> restoreRoomAgentAvatar(QWidget* context, RoomChatController* controller, bool isDesktop, RoomRosterMember entry);

} // namespace pelican
