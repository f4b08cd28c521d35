/*
 * Declares the page that picks a new room owner; the picked principal and the submission flag held
 * here decide what its list and button allow.
 */
#pragma once

#include "core/task.h"
#include "ui/room/info/room_member_page_shell.h"

#include <QPointer>

#include <optional>

class QLabel;

namespace pelican {

class MemberListView;
class MemberSubmitBar;
class RoomChatController;

/// "transfer-owner:" + principal.
QString transferOwnerRowKey(const QString& principal);

/// One member (never the signed-in user) is chosen and, after a confirmation, made the owner.
class TransferOwnerPage final : public MemberPageShell {
    Q_OBJECT
public:
    explicit TransferOwnerPage(RoomChatController* controller, QWidget* parent = nullptr);

    const std::optional<QString>& chosen() const { return m_chosen; }
    bool submitting() const { return m_submitting; }
    MemberListView* list() const { return m_list; }
    MemberSubmitBar* submitBar() const { return m_bar; }
    QLabel* status() const { return m_status; }

    // Does nothing without a choice or a controller, or once a submission is marked as running.
    // Suspends at the dialog and again at the transfer.
    Task<> submit();

private:
    bool busy() const;
    void rebuild();

    // Becomes null when the controller is destroyed, so the methods test it before use.
    QPointer<RoomChatController> m_controller;
    std::optional<QString> m_chosen;
    // Set only after the confirmation, not while the dialog is open.
    bool m_submitting = false;
    QLabel* m_status;
    MemberListView* m_list;
    MemberSubmitBar* m_bar;
};

} // namespace pelican
