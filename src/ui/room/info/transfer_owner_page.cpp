/*
 * Lists the members who can take over the room and hands ownership to the one picked. rebuild()
 * turns the controller's roster into list rows, a tap stores the chosen principal, and the submit
 * bar spawns submit(), which asks for confirmation and then awaits the controller's transfer.
 * Taps, controller changes and a started submission lead back to rebuild(), so the rows, the
 * status line and the button are drawn from the same state.
 */
#include "ui/room/info/transfer_owner_page.h"

#include "core/spawn.h"
#include "protocol/im/im_api_exception.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_member_sections.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/room/info/room_member_list.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

QString transferOwnerRowKey(const QString& principal) { return u"transfer-owner:"_s + principal; }

TransferOwnerPage::TransferOwnerPage(RoomChatController* controller, QWidget* parent)
    : MemberPageShell(u"转让群主"_s, parent)
    , m_controller(controller)
    , m_status(makeMemberInlineStatus())
    , m_list(new MemberListView)
    , m_bar(new MemberSubmitBar(u"transfer-owner-submit"_s, u"确认转让"_s, false, [this] { spawn(submit()); }))
{
    setObjectName(u"transfer-owner-page"_s);
    layOutPickerBody(u"转让后，你将成为群管理员"_s, m_status, m_list, m_bar);
    // The principal is kept rather than a row index, so the choice still matches after the roster
    // is re-sorted or replaced.
    connect(m_list, &MemberListView::rowActivated, this, [this](const MemberListRow& row) {
        if (busy())
            return;
        m_chosen = row.member.principal;
        rebuild();
    });
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &TransferOwnerPage::rebuild);
    rebuild();
}

// Covers this page's own transfer as well as a management command that the controller is running
// for someone else.
bool TransferOwnerPage::busy() const { return m_submitting || (m_controller && m_controller->managementBusy()); }

void TransferOwnerPage::rebuild()
{
    std::vector<RoomRosterMember> entries;
    if (m_controller) {
        const auto& view = m_controller->governance();
        for (auto& m : m_controller->managementRoster()) {
            // With caller A, member B and a member C that has a leaveSeq, only B is listed.
            if (m.fromGovernance && !m.leaveSeq && !(view && m.principal == view->caller.principal))
                entries.push_back(std::move(m));
        }
    }
    const bool isBusy = busy();
    std::vector<MemberListRow> rows;
    for (auto& m : sortRoomMembers(std::move(entries))) {
        MemberListRow row;
        row.key = transferOwnerRowKey(m.principal);
        row.hasCheck = true;
        row.checkSelected = m_chosen == m.principal;
        row.checkEnabled = !isBusy;
        row.dimmed = isBusy;
        // Moved last, because the key and the check state above still read m.principal.
        row.member = std::move(m);
        rows.push_back(std::move(row));
    }
    m_list->setRows(std::move(rows));
    showCommandStatus(m_status, m_controller);
    m_bar->setSummary(m_chosen ? u"已选择新群主"_s : u"请选择一名新群主"_s);
    m_bar->setButtonEnabled(!isBusy && m_chosen.has_value());
}

Task<> TransferOwnerPage::submit()
{
    if (m_submitting || !m_chosen || !m_controller)
        co_return;
    QPointer<TransferOwnerPage> self(this);
    // Copied, since m_chosen can change while the coroutine waits for the dialog.
    const QString principal = *m_chosen;
    std::optional<RoomRosterMember> entry;
    for (auto& m : m_controller->managementRoster()) {
        if (m.principal == principal)
            entry = std::move(m);
    }
    // The roster may have changed since the tap, and transferOwner() needs the entry's
    // membershipEpoch.
    if (!entry || !entry->membershipEpoch)
        co_return;
    const QString name = roomMemberShownName(*entry);
    ConfirmDialogSpec spec;
    spec.title = u"转让群主给 %1？"_s.arg(name);
    spec.message = u"转让成功后，%1 将成为新群主，你将成为群管理员。"_s.arg(name);
    spec.cancelLabel = u"取消"_s;
    spec.confirmLabel = u"确认转让"_s;
    spec.barrierDismissible = true;
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, spec);
    // self is tested first: m_controller is a member and may be read only if the page outlived the
    // dialog. Any answer but Confirmed, including a dismissed dialog, ends here.
    if (!self || answer != DialogAnswer::Confirmed || !m_controller)
        co_return;
    m_submitting = true;
    rebuild();
    std::optional<ImOwnerTransferResult> result;
    bool failed = false;
    try {
        auto run = m_controller->transferOwner(*entry->membershipEpoch, principal);
        result = co_await std::move(run);
    } catch (const ImApiException&) {
        failed = true;
    }
    // The page can also go away during the transfer, so this test precedes every member access
    // below.
    if (!self)
        co_return;
    // m_chosen is kept on failure, so the same member can be submitted again without another tap.
    if (failed) {
        m_submitting = false;
        rebuild();
        co_return;
    }
    if (result) {
        closePage();
        co_return;
    }
    rebuild();
}

} // namespace pelican
