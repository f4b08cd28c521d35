/*
 * Builds room info screens and dialogs in chosen states and grabs a picture of each. A test
 * prepares data, opens the widget on the shared window and calls render, which fails on an empty
 * image but compares it with no reference. Cards and dialogs stay open until they are dismissed,
 * so closeModals runs before the next one is opened. Most of the value lies in each state being
 * built and painted without an error.
 */
#include "ui/kit/overlays/modal_route.h"
#include "ui/room/info/external_person_page.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/info/room_info_panel_fixture.h"
#include "ui/room/info/room_member_profile_card.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>

// Renders the room info panel, the member card and the agent dialogs offscreen; with
// PELICAN_GALLERY_DIR set the pictures are written there as PNG files.
namespace pelican {
namespace {

class RoomInfoPanelGallery : public test::RoomInfoPanelFixture {
protected:
    void render(QWidget& widget, const QString& name)
    {
        // The attribute has to be set before show() so that no window appears on the screen. The
        // events are drained before the grab so that pending layout and paint work is done.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
        test::drainEvents();
        const QImage image = widget.grab().toImage();
        // A failed assertion leaves this helper but not the test that called it, so the later
        // pictures are still attempted.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(QDir(dir).filePath(name + u".png"_s)));
    }
    void closeModals()
    {
        for (auto* entry : OverlayLayer::of(&window)->entries()) {
            // Routes that are already closed are skipped, so none is dismissed twice.
            if (auto* route = qobject_cast<ModalRoute*>(entry); route && !route->isClosed())
                route->dismiss();
        }
        test::drainEvents();
    }
};

TEST_F(RoomInfoPanelGallery, Panel)
{
    // The capabilities are set before openGroupWith, because that call serialises the view into
    // the reply.
    view.capabilities.canLeave = true;
    view.capabilities.canAddMembers = true;
    view.externalEnterpriseSn = u"1001"_s;
    view.externalEnterpriseName = u"华纺布业"_s;
    auto& c = openGroupWith();
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(380, 860);
    show(inputs(c, true));
    render(window, u"room-info-desktop"_s);

    ImBatchMutationFailedTarget failed;
    failed.principal = u"staff:4"_s;
    failed.code = u"NOT_REMOVABLE"_s;
    failed.message = u"该成员不能被移出"_s;
    ImBatchMutationResult r;
    r.schemaVersion = 1;
    r.clientRequestId = u"x"_s;
    r.operation = u"member_batch_remove"_s;
    r.requestStatus = u"finalized"_s;
    // Total, succeeded and failed: of the two members sent below, staff:3 is removed and staff:4
    // is refused with the message above.
    r.summary = { 2, 1, 1 };
    r.failed = { failed };
    http.route("POST", u"/im/member.batch.remove"_s,
        test::FakeHttpReply::json(200, QByteArray::fromStdString(r.toJson().dump())));
    test::await(c.removeMembers({ { u"staff:3"_s, 3 }, { u"staff:4"_s, 3 } }));
    // Replaced after the removal has been awaited, so the refresh below gets a 500. The second
    // picture therefore follows both a partly failed removal and a failed reload.
    http.route("GET", u"/im/group.management.get"_s, test::FakeHttpReply::json(500, "{}"));
    test::await(c.refreshMembers());
    render(window, u"room-info-desktop-failures"_s);
}

TEST_F(RoomInfoPanelGallery, MobilePageAndCards)
{
    view.capabilities.canDisband = true;
    view.capabilities.canPromoteAdmin = true;
    // Index 2 is staff:3, by the order in which the base fixture adds its members.
    view.members[2].actions.canPromote = true;
    auto& c = openGroupWith();
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(420, 860);
    auto in = inputs(c, false);
    in.startDirectChat = [](QString) {};
    auto& page = show(std::move(in));
    render(window, u"room-info-mobile"_s);

    for (const bool desktop : { true, false }) {
        RoomMemberProfileInputs person;
        person.principal = u"staff:3"_s;
        person.displayName = u"李四"_s;
        person.signature = u"面料采购，周末休息"_s;
        person.roleLabel = u"群管理员"_s;
        person.isDesktop = desktop;
        person.canMessage = true;
        person.canPromote = true;
        person.canRemove = true;
        // The card's task ends when the card closes, so it is spawned, not awaited. The widget and
        // inputs are parameters because a coroutine keeps copies of its parameters, while captures
        // would die with the temporary lambda at the end of this statement.
        spawn([](QWidget* w, RoomMemberProfileInputs i) -> Task<> { co_await showRoomMemberProfile(w, i); }(&page, person));
        test::drainEvents();
        render(window, desktop ? u"room-member-card-desktop"_s : u"room-member-card-sheet"_s);
        closeModals();
    }
    RoomMemberProfileInputs agent;
    agent.principal = u"agent:a1"_s;
    agent.displayName = u"小鹈助手"_s;
    agent.isAgent = true;
    agent.isDesktop = true;
    agent.canManageAgentAvatar = true;
    agent.agentAvatarCustomized = true;
    spawn([](QWidget* w, RoomMemberProfileInputs i) -> Task<> { co_await showRoomMemberProfile(w, i); }(&page, agent));
    test::drainEvents();
    render(window, u"room-agent-card"_s);
    closeModals();

    auto* external = new ExternalPersonPage(&c);
    push(external);
    external->mobileField()->setText(u"123"_s);
    test::await(external->search());
    render(window, u"room-external-person"_s);
}

TEST_F(RoomInfoPanelGallery, AgentDialogs)
{
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    RoomAgentChoices choices;
    RoomAgentChoice t;
    t.agentId = u"tpl-sales"_s;
    t.agentType = u"template"_s;
    t.agentName = u"sales"_s;
    t.displayName = u"销售助理"_s;
    choices.templates = { t };
    for (int i = 0; i < 7; ++i) {
        RoomAgentChoice b;
        b.agentId = u"agent-%1"_s.arg(i);
        b.agentType = u"claude"_s;
        b.displayName = u"面料顾问 %1"_s.arg(i);
        // The values cycle to vary the rows: i = 3 gives a count of 0 and, being odd, the host
        // node-3. That is the row selected below.
        b.boundRoomCount = i % 3;
        if (i % 2)
            b.hostNodeId = u"node-%1"_s.arg(i);
        choices.bindable.append(b);
    }
    for (const int width : { 900, 420 }) {
        window.resize(width, 820);
        spawn([](QWidget* w, RoomAgentChoices ch) -> Task<> {
            co_await showRoomAgentChoiceDialog(ch, w, [](RoomAgentChoice) -> Task<RoomAgentProvisionOutcome> {
                co_return RoomAgentProvisionOutcome::AddReturnedNull;
            });
        }(&window, choices));
        test::drainEvents();
        // findChild returns the first match, so the panel of the wide pass must be closed before
        // the narrow pass looks for its own.
        auto* panel = window.findChild<RoomAgentChoicePanel*>();
        ASSERT_TRUE(panel);
        panel->select(u"agent-3"_s);
        test::await(panel->confirm());
        render(window, width > 700 ? u"room-agent-choice-dialog"_s : u"room-agent-choice-sheet"_s);
        closeModals();
    }
    window.resize(700, 720);
    spawn([](QWidget* w) -> Task<> { co_await confirmRoomAgentRemoval(w, u"小鹈助手"_s, std::nullopt); }(&window));
    test::drainEvents();
    render(window, u"room-agent-remove-confirm"_s);
    closeModals();
    spawn([](QWidget* w) -> Task<> {
        co_await showRestoreRoomAgentDialog(w, u"小鹈助手"_s, std::nullopt, []() -> Task<RoomAgentProvisionOutcome> {
            throw RoomAgentChoiceException(u"群绑定已变化，请刷新后重试"_s);
            // Never reached, but the co_return makes this lambda a coroutine. The exception is
            // then stored in the task and surfaces when the dialog awaits it, not at the call.
            co_return RoomAgentProvisionOutcome::Restored;
        });
    }(&window));
    test::drainEvents();
    auto* restore = window.findChild<RoomAgentConfirmDialog*>();
    ASSERT_TRUE(restore);
    restore->confirmButton()->click();
    test::drainEvents();
    // The dialog stays open after the failure and shows the exception's own message.
    EXPECT_EQ(restore->errorLabel()->text(), u"群绑定已变化，请刷新后重试"_s);
    render(window, u"room-agent-restore-error"_s);
    closeModals();
}

} // namespace
} // namespace pelican
