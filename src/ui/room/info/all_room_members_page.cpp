/*
 * Shows a room's members in titled sections with a search field above them. The roster comes from
 * the controller while it has live entries, otherwise from the list given at construction. Search
 * edits and controller changes both end in rebuild(), which regroups everything and replaces the
 * title and rows.
 */
#include "ui/room/info/all_room_members_page.h"

#include "state/room/room_chat_controller.h"
#include "state/room/room_member_sections.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"
#include "ui/room/info/room_member_list.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

// `controller` may be null; the page then shows only the handed-in members and refreshes on search
// edits alone.
AllRoomMembersPage::AllRoomMembersPage(RoomChatController* controller, std::vector<RoomRosterMember> members,
    MemberTap onMemberTap, QWidget* parent)
    : MemberPageShell(QString(), parent)
    , m_controller(controller)
    , m_handed(std::move(members))
    , m_onMemberTap(std::move(onMemberTap))
    , m_search(new QLineEdit)
    , m_list(new MemberListView)
    , m_empty(new QLabel(u"没有找到匹配的成员"_s))
{
    const auto& t = roomInfoTokens();
    setObjectName(u"all-room-members-page"_s);
    m_search->setObjectName(u"all-members-search"_s);
    m_search->setPlaceholderText(u"搜索群成员"_s);
    m_search->setClearButtonEnabled(true);
    m_search->setFont(theme().font(t.nameSize - 1));
    // HexArgb keeps the alpha of the theme colours, which the default colour name would drop.
    m_search->setStyleSheet(u"QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px; padding: 8px 12px; }"_s
                                .arg(t.fieldGround.name(QColor::HexArgb), t.fieldBorder.name(QColor::HexArgb))
                                .arg(int(t.fieldRadius)));
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(int(t.pad), 8, int(t.pad), 8);
    searchRow->addWidget(m_search);
    body()->addLayout(searchRow);
    m_list->setObjectName(u"all-members-list"_s);
    body()->addWidget(m_list, 1);
    m_empty->setObjectName(u"all-members-empty"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(theme().font(t.nameSize - 1));
    QPalette palette = m_empty->palette();
    palette.setColor(QPalette::WindowText, t.grey);
    m_empty->setPalette(palette);
    body()->addWidget(m_empty, 1);
    // Runs after the widgets joined the page's layout, since Qt links tab order only between
    // widgets of the same window.
    setTabOrder(backButton(), m_search);
    setTabOrder(m_search, m_list);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        rebuild();
    });
    connect(m_list, &MemberListView::rowActivated, this, [this](const MemberListRow& row) {
        if (m_onMemberTap)
            m_onMemberTap(this, row.member);
    });
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &AllRoomMembersPage::rebuild);
    // Fills the page once, as no signal has fired yet.
    rebuild();
}

std::vector<RoomRosterMember> AllRoomMembersPage::entries() const
{
    std::vector<RoomRosterMember> live;
    if (m_controller) {
        for (auto& m : m_controller->managementRoster()) {
            if (isLiveRosterEntry(m))
                live.push_back(std::move(m));
        }
    }
    // The fallback also covers a roster that has entries but none of them live.
    return live.empty() ? m_handed : live;
}

void AllRoomMembersPage::rebuild()
{
    auto all = entries();
    // The size is read before `all` is moved and before the query filters it: with 120 members and
    // 3 matches the title still says 120.
    setTitle(u"全部群成员（%1）"_s.arg(all.size()));
    const auto sections = groupRoomMembers(std::move(all), m_query);
    std::vector<MemberListRow> rows;
    for (const auto& section : sections) {
        MemberListRow heading;
        // Different prefixes keep a heading's key from matching a member's.
        heading.key = u"section:"_s + section.title;
        heading.heading = section.title;
        rows.push_back(std::move(heading));
        for (const auto& m : section.members) {
            MemberListRow row;
            row.key = u"all-member:"_s + m.principal;
            row.member = m;
            rows.push_back(std::move(row));
        }
    }
    // Must be taken before `rows` is moved into the list. The list and the empty label share the
    // same space, so exactly one is shown.
    const bool empty = rows.empty();
    m_list->setRows(std::move(rows));
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
}

} // namespace pelican
