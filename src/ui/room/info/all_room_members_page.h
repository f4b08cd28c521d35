#pragma once

#include "state/room/room_chat_controller_types.h"
#include "ui/room/info/room_member_page_shell.h"

#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;

namespace pelican {

class MemberListView;
class RoomChatController;

/// Every member of the room with a search field and sections (owner, admins, letters). A tap on
/// a member is handed to the room info panel, which opens the profile card.
class AllRoomMembersPage final : public MemberPageShell {
    Q_OBJECT
public:
    using MemberTap = std::function<void(QWidget* context, const RoomRosterMember& member)>;

    /// `members`: the panel's roster, shown while the controller holds no live entry.
    AllRoomMembersPage(RoomChatController* controller, std::vector<RoomRosterMember> members, MemberTap onMemberTap,
        QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    MemberListView* list() const { return m_list; }
    QLabel* emptyText() const { return m_empty; }

private:
    std::vector<RoomRosterMember> entries() const;
    void rebuild();

    QPointer<RoomChatController> m_controller;
    std::vector<RoomRosterMember> m_handed;
    MemberTap m_onMemberTap;
    QString m_query;
    QLineEdit* m_search;
    MemberListView* m_list;
    QLabel* m_empty;
};

} // namespace pelican
