#pragma once

#include "core/task.h"
#include "ui/room/info/room_member_page_shell.h"

#include <QPointer>
#include <QStringList>

class QLabel;

namespace pelican {

class MemberListView;
class MemberSubmitBar;
class RoomChatController;

/// "remove-member:" + principal.
QString removeMemberRowKey(const QString& principal);

/// Members are ticked (in tick order) and removed in one batch after a confirmation. Any batch
/// answer closes the page; a failure leaves it open; no answer leaves it locked.
class RemoveRoomMembersPage final : public MemberPageShell {
    Q_OBJECT
public:
    explicit RemoveRoomMembersPage(RoomChatController* controller, QWidget* parent = nullptr);

    const QStringList& selection() const { return m_selection; }
    bool submitting() const { return m_submitting; }
    MemberListView* list() const { return m_list; }
    MemberSubmitBar* submitBar() const { return m_bar; }
    QLabel* status() const { return m_status; }

    Task<> submit();

private:
    bool busy() const;
    void toggle(const QString& principal);
    void rebuild();

    QPointer<RoomChatController> m_controller;
    QStringList m_selection;
    bool m_submitting = false;
    QLabel* m_status;
    MemberListView* m_list;
    MemberSubmitBar* m_bar;
};

} // namespace pelican
