/*
 * Lists a room's members with check marks and removes the ticked ones in one batch. rebuild draws
 * the rows, the status line and the submit bar from the controller's roster, m_selection and
 * m_submitting; it runs after each toggle and each change of the controller. submit asks for
 * confirmation, checks the picks against the roster as it then is and sends what is left.
 * m_submitting is the page's lock: while it is set, toggle does nothing and rebuild disables the
 * rows and the button.
 */
#include "ui/room/info/remove_room_members_page.h"

#include "core/spawn.h"
#include "protocol/im/im_api_exception.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_member_sections.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/room/info/room_member_list.h"

#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Accepts the prefix followed by a number without a leading zero: "staff:12" passes, while
// "staff:", "staff:0" and "staff:012" do not.
bool isCanonicalNumbered(const QString& principal, QStringView prefix)
{
    if (!principal.startsWith(prefix))
        return false;
    const QStringView digits = QStringView(principal).mid(prefix.size());
    if (digits.isEmpty() || digits.front() == u'0')
        return false;
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString removeMemberSubtitle(const QString& principal)
{
    if (isCanonicalNumbered(principal, u"customer:"))
        return u"外部成员"_s;
    if (isCanonicalNumbered(principal, u"staff:"))
        return u"内部成员"_s;
    return u"身份待确认"_s;
}

// The epoch must be present because submit reads it from the optional for each target it sends.
bool canRemoveEntry(const RoomRosterMember& m)
{
    return m.actions && m.actions->canRemove && m.membershipEpoch.has_value();
}

} // namespace

QString removeMemberRowKey(const QString& principal) { return u"remove-member:"_s + principal; }

RemoveRoomMembersPage::RemoveRoomMembersPage(RoomChatController* controller, QWidget* parent)
    : MemberPageShell(u"移出成员"_s, parent)
    , m_controller(controller)
    , m_status(makeMemberInlineStatus())
    , m_list(new MemberListView)
    , m_bar(new MemberSubmitBar(u"remove-members-submit"_s, u"移出"_s, true, [this] { spawn(submit()); }))
{
    setObjectName(u"remove-room-members-page"_s);
    layOutPickerBody(u"群主和管理员不能被移出"_s, m_status, m_list, m_bar);
    connect(m_list, &MemberListView::rowActivated, this,
        [this](const MemberListRow& row) { toggle(row.member.principal); });
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &RemoveRoomMembersPage::rebuild);
    rebuild();
}

bool RemoveRoomMembersPage::busy() const { return m_submitting || (m_controller && m_controller->managementBusy()); }

void RemoveRoomMembersPage::toggle(const QString& principal)
{
    if (busy())
        return;
    // removeOne tells whether the principal was in the list, so a second tick takes it out and a
    // first one adds it at the end.
    if (!m_selection.removeOne(principal))
        m_selection.append(principal);
    rebuild();
}

// Shows only the roster entries marked fromGovernance. Members that cannot be removed are listed
// too, but dimmed and with their check disabled; the same happens to the whole list while the page
// is busy.
void RemoveRoomMembersPage::rebuild()
{
    std::vector<RoomRosterMember> entries;
    if (m_controller) {
        for (auto& m : m_controller->managementRoster()) {
            if (m.fromGovernance)
                entries.push_back(std::move(m));
        }
    }
    const bool isBusy = busy();
    std::vector<MemberListRow> rows;
    for (auto& m : sortRoomMembers(std::move(entries))) {
        MemberListRow row;
        row.key = removeMemberRowKey(m.principal);
        const bool selectable = !isBusy && canRemoveEntry(m);
        row.subtitle = removeMemberSubtitle(m.principal);
        row.hasCheck = true;
        row.checkSelected = m_selection.contains(m.principal);
        row.checkEnabled = selectable;
        if (m.isOwner())
            row.trailing = u"群主"_s;
        else if (m.isAdmin())
            row.trailing = u"管理员"_s;
        row.dimmed = !selectable;
        // The member is moved into the row last, as the lines above still read it.
        row.member = std::move(m);
        rows.push_back(std::move(row));
    }
    m_list->setRows(std::move(rows));
    showCommandStatus(m_status, m_controller);
    m_bar->setSummary(u"已选 %1 人"_s.arg(m_selection.size()));
    m_bar->setButtonEnabled(!isBusy && !m_selection.isEmpty());
}

Task<> RemoveRoomMembersPage::submit()
{
    if (m_submitting || m_selection.isEmpty() || !m_controller)
        co_return;
    QPointer<RemoveRoomMembersPage> self(this);
    // Set before the question opens, so the selection cannot change while it is being confirmed
    // and a second submit returns at once.
    m_submitting = true;
    rebuild();
    // The number in the question and the batch sent later both come from this copy.
    const QStringList picked = m_selection;
    ConfirmDialogSpec spec;
    spec.title = u"移出群成员"_s;
    spec.message = u"确定将已选 %1 人移出群聊吗？"_s.arg(picked.size());
    spec.cancelLabel = u"取消"_s;
    spec.confirmLabel = u"确认移出"_s;
    spec.barrierDismissible = false;
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    if (!self)
        co_return;
    if (answer != DialogAnswer::Confirmed || !m_controller) {
        m_submitting = false;
        rebuild();
        co_return;
    }
    // The roster may have changed while the question was open.
    QHash<QString, RoomRosterMember> byPrincipal;
    for (auto& m : m_controller->managementRoster())
        byPrincipal.insert(m.principal, std::move(m));
    std::vector<ImBatchRemoveTarget> targets;
    // A pick that has left the roster or can no longer be removed is dropped, and the epoch comes
    // from the fresh entry. With three picks of which one has left, two targets are sent.
    for (const QString& principal : picked) {
        const auto it = byPrincipal.constFind(principal);
        if (it == byPrincipal.constEnd() || !canRemoveEntry(*it))
            continue;
        targets.push_back(ImBatchRemoveTarget { principal, *it->membershipEpoch });
    }
    // Nothing is left to send, so the page is unlocked without a request.
    if (targets.empty()) {
        m_submitting = false;
        rebuild();
        co_return;
    }
    std::optional<ImBatchMutationResponse> answered;
    bool failed = false;
    try {
        auto run = m_controller->removeMembers(std::move(targets));
        answered = co_await std::move(run);
    } catch (const ImApiException&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        m_submitting = false;
        rebuild();
        co_return;
    }
    if (answered) {
        closePage();
        co_return;
    }
    // Refused or the room ended: stays locked; the status shows why.
    rebuild();
}

} // namespace pelican
