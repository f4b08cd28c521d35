/*
 * Drives the room info panel and the pages and dialogs it opens as real widgets, with answers
 * coming from a fake HTTP server and from callbacks in the tests. A test usually edits `view` and
 * registers routes, opens a controller, shows the page with inputs built from it, then clicks and
 * pumps events until a condition holds. The order matters: rights and routes have to be in place
 * before the controller loads, and widgets are looked up again after a change because a rebuild
 * can replace them. Checks read what a person would see, such as texts, enabled states and snack
 * bars, and also the requests the server recorded. Two fixtures share this flow, the second adding
 * a room with one agent and a stubbed image uploader.
 */
#include "core/completer.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/im_upload_request.h"
#include "net/beacon/room_agent_choice_gateway.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_batch_mutation_response.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/pickers/shared_agent_picker.h"
#include "ui/room/info/external_person_page.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/info/room_info_panel_fixture.h"
#include "ui/room/info/room_info_parts.h"
#include "ui/room/info/room_member_profile_card.h"

#include <QFile>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>

namespace pelican {
namespace {

using test::FakeHttpReply;

QByteArray roomInfoJson(const Json& json) { return QByteArray::fromStdString(json.dump()); }

// Builds the finished answer of a batch change. The first summary number is derived from the other
// two: one failed target and `succeeded` 1 give 2, 1, 1.
FakeHttpReply roomInfoBatchAnswer(const char* op, std::vector<ImBatchMutationFailedTarget> failed, qint64 succeeded)
{
    ImBatchMutationResult r;
    r.schemaVersion = 1;
    // The answer carries this fixed id whatever the request sent, so tests about request ids
    // compare the recorded requests and not the answers.
    r.clientRequestId = u"x"_s;
    r.operation = QString::fromLatin1(op);
    r.requestStatus = u"finalized"_s;
    r.summary = { succeeded + qint64(failed.size()), succeeded, qint64(failed.size()) };
    // Moved only after the summary has read its size; the other way round the failed count would
    // be taken from a moved-from vector.
    r.failed = std::move(failed);
    return FakeHttpReply::json(200, roomInfoJson(r.toJson()));
}

// Adds a reader for the member grid and a click that lets the interface settle. The agent avatar
// fixture further down inherits both.
class RoomInfoPageTest : public test::RoomInfoPanelFixture {
protected:
    // Returns the object names of the grid's direct children in child-list order, which is what
    // the tests compare, not positions on screen. Layouts and unnamed widgets are skipped. A
    // missing grid gives an empty list, so the comparison fails instead of crashing.
    QStringList gridKeys(RoomInfoPage& page)
    {
        QStringList keys;
        auto* grid = entry(page, u"room-member-grid"_s);
        if (!grid)
            return keys;
        for (auto* child : grid->children()) {
            if (auto* w = qobject_cast<QWidget*>(child); w && !w->objectName().isEmpty())
                keys.append(w->objectName());
        }
        return keys;
    }
    // Sends a real mouse click to the widget's centre, so a disabled control does not react, then
    // drains events so that handlers and rebuilds have run on return. The assertion leaves only
    // this helper: after a null widget the calling test is marked failed but continues.
    void click(QWidget* w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::drainEvents();
    }
};

TEST_F(RoomInfoPageTest, TheEntriesFollowTheControllerAndTheRights)
{
    view.capabilities.canLeave = true;
    view.capabilities.canAddMembers = true;
    // A sixth member beside the fixture's four staff and one customer, which gives the 6 in the
    // heading and in the all-members row. It is neither a person nor an agent, so its tile must
    // stay passive.
    ImGroupManagementMember agent;
    agent.principal = u"svc:bot"_s;
    agent.displayNameSnapshot = u"服务"_s;
    agent.groupRole = u"member"_s;
    view.members.push_back(agent);
    auto& c = openGroupWith();
    auto& page = show(inputs(c, true));

    EXPECT_EQ(page.heading(), u"聊天信息(6)"_s);
    // The order is part of the check: people first, then the customer, the service, and the add
    // and remove tiles at the end.
    EXPECT_EQ(gridKeys(page),
        (QStringList { u"room-member-staff:1"_s, u"room-member-staff:2"_s, u"room-member-staff:3"_s,
            u"room-member-staff:4"_s, u"room-member-customer:9"_s, u"room-member-svc:bot"_s, u"room-member-add"_s,
            u"room-member-remove"_s }));
    auto* service = entry<QAbstractButton>(page, u"room-member-svc:bot"_s);
    ASSERT_TRUE(service);
    // Compare with the next tile: one that opens a profile adds a hint to its accessible name,
    // while the service has its bare display name.
    EXPECT_EQ(service->accessibleName(), u"服务"_s) << "a service cannot be tapped";
    EXPECT_EQ(entry<QAbstractButton>(page, u"room-member-staff:2"_s)->accessibleName(), u"Zoe，查看个人资料"_s);
    EXPECT_EQ(entry<RoomInfoRow>(page, u"room-all-members"_s)->value(), u"6 人"_s);
    EXPECT_EQ(entry<RoomInfoRow>(page, u"room-rename"_s)->value(), u"面料群"_s);
    EXPECT_TRUE(entry<RoomInfoRow>(page, u"room-rename"_s)->hasAction());
    EXPECT_TRUE(entry(page, u"room-transfer-owner"_s));
    EXPECT_TRUE(entry(page, u"room-leave"_s));
    EXPECT_FALSE(entry(page, u"room-disband"_s));
    EXPECT_TRUE(entry(page, u"room-add-external-person"_s));
    EXPECT_TRUE(entry(page, u"room-pinned-switch"_s)) << "the room is in the store";

    // Second stage on the same open page: the changed right reaches it through a served view and a
    // refresh, without the page being shown again.
    view.capabilities.canDisband = true;
    serveView();
    test::await(c.refreshMembers());
    test::drainEvents();
    EXPECT_TRUE(entry(page, u"room-disband"_s));
    EXPECT_FALSE(entry(page, u"room-leave"_s)) << "disband hides leave";

    // The view fails to load: no governance entry is left, the count is partial.
    http.route("GET", u"/im/group.management.get"_s, FakeHttpReply::json(500, "{}"));
    test::await(c.refreshMembers());
    test::drainEvents();
    // The reduced entries are expected only if the controller has dropped its governance data. The
    // error line and the retry button below are expected in either case.
    if (!c.governanceLoaded()) {
        EXPECT_TRUE(entry<RoomInfoRow>(page, u"room-all-members"_s)->value().endsWith(u" 人（未完整）"_s));
        EXPECT_FALSE(entry(page, u"room-member-add"_s));
        EXPECT_FALSE(entry(page, u"room-disband"_s));
        EXPECT_FALSE(entry<RoomInfoRow>(page, u"room-rename"_s)->hasAction());
    }
    ASSERT_TRUE(c.governanceError());
    EXPECT_TRUE(entry(page, u"room-governance-error"_s));
    auto* retry = entry<QAbstractButton>(page, u"room-roster-retry"_s);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), u"刷新成员列表"_s);
}

TEST_F(RoomInfoPageTest, ADirectChatShowsOnlyItsMembersAndSettings)
{
    // The third person has status 1 and counts as gone, so three records give a heading of 2 and
    // two tiles.
    http.route("GET", u"/im/member.list"_s,
        FakeHttpReply::json(200,
            R"([{"principal":"staff:1","role":"team","status":0,"membership_epoch":1},
                {"principal":"staff:2","role":"team","status":0,"membership_epoch":1,"display_name_snapshot":"Zoe"},
                {"principal":"staff:3","role":"team","status":1,"membership_epoch":1}])"));
    auto& c = make();
    attachConnected();
    // This test builds its controller itself instead of through the group helper, so it has to
    // wait for the member list before the page is shown.
    ASSERT_TRUE(test::runUntil([&] { return c.membersLoaded(); }));
    auto in = inputs(c, false);
    in.isGroup = false;
    auto& page = show(std::move(in));
    EXPECT_EQ(page.heading(), u"聊天信息(2)"_s) << "who left is not counted";
    EXPECT_EQ(gridKeys(page), (QStringList { u"room-member-staff:1"_s, u"room-member-staff:2"_s }));
    for (const auto* key : { "room-all-members", "room-rename", "room-leave", "room-disband", "room-direct-start-group" })
        EXPECT_FALSE(entry(page, QString::fromLatin1(key))) << key;
    EXPECT_TRUE(entry(page, u"room-muted-switch"_s));
}

TEST_F(RoomInfoPageTest, AFailedPinRollsBackWithANoticeWhileMuteStaysUsable)
{
    auto& c = openGroupWith();
    // The reply is held back until `http.release()`, which keeps the switch in its busy state long
    // enough to be examined. The route is registered before the tap that needs it.
    http.route("POST", u"/im/room.setting"_s, FakeHttpReply::json(500, R"({"error":"boom"})").held());
    auto& page = show(inputs(c, true));
    click(entry(page, u"room-pinned-switch"_s));
    // Waiting for the request to reach the server proves that the setting was really sent before
    // the optimistic state is checked.
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    EXPECT_TRUE(page.pinBusy());
    EXPECT_FALSE(entry(page, u"room-pinned-switch"_s)->isEnabled());
    EXPECT_TRUE(entry(page, u"room-muted-switch"_s)->isEnabled());
    EXPECT_TRUE(entry<QAbstractButton>(page, u"room-pinned-switch"_s)->isChecked()) << "optimistic";
    // A tap on the disabled switch while the first request is still open. The request count at the
    // end shows that it had no effect.
    click(entry(page, u"room-pinned-switch"_s));
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return !page.pinBusy(); }));
    EXPECT_EQ(snack(), u"设置失败，请重试"_s);
    EXPECT_FALSE(entry<QAbstractButton>(page, u"room-pinned-switch"_s)->isChecked());
    EXPECT_EQ(requestsTo(u"/im/room.setting"_s), 1) << "a second tap while busy sends nothing";
}

TEST_F(RoomInfoPageTest, LeavingOnMobileClosesTheInfoAndTheRoomPage)
{
    view.capabilities.canLeave = true;
    auto& c = openGroupWith();
    http.route("POST", u"/im/member.leave"_s,
        FakeHttpReply::json(200,
            roomInfoJson({ { "schema_version", 1 }, { "client_request_id", "x" }, { "room_id", "r1" },
                { "leave_seq", 12 }, { "management_event_id", "me-3" }, { "hidden_from_room_list", false } })));
    // Puts a room page under the info page: root, room and info make depth 3. Leaving must remove
    // both upper pages, hence the wait for depth 1 below.
    push(new QLabel(u"room page"_s));
    auto& page = show(inputs(c, false));
    ASSERT_EQ(navigator->depth(), 3);
    click(entry(page, u"room-leave"_s));
    ConfirmDialog* ask = question();
    ASSERT_TRUE(ask);
    ask->cancelButton()->click();
    test::drainEvents();
    EXPECT_EQ(requestsTo(u"/im/member.leave"_s), 0) << "cancelled: nothing sent";

    // The same entry is tapped again after the cancel, which also shows that a cancelled question
    // leaves it usable.
    click(entry(page, u"room-leave"_s));
    ask = question();
    ASSERT_TRUE(ask);
    ask->confirmButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == 1; }));
    // One hide is expected although the server's answer says that the room is not hidden from the
    // list.
    EXPECT_EQ(hides, 1);
}

TEST_F(RoomInfoPageTest, ABatchFailureIsDetailedByPerson)
{
    auto& c = openGroupWith();
    // Only the principal and the code are set, so the details have no message to show and must
    // fall back to the code.
    ImBatchMutationFailedTarget failed;
    failed.principal = u"staff:4"_s;
    failed.code = u"NOT_REMOVABLE"_s;
    http.route("POST", u"/im/member.batch.remove"_s, roomInfoBatchAnswer("member_batch_remove", { failed }, 1));
    auto& page = show(inputs(c, true));
    // Two people are removed and the server refuses one, so the panel has to report a partial
    // failure: one succeeded, one failed, two in total.
    test::await(c.removeMembers({ { u"staff:3"_s, 3 }, { u"staff:4"_s, 3 } }));
    test::drainEvents();
    auto* details = entry(page, u"room-batch-failure-details"_s);
    ASSERT_TRUE(details);
    // The texts of all labels in the details are collected, so the check does not depend on which
    // label holds the code or on how the rows are built.
    QStringList texts;
    for (auto* label : details->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(u"NOT_REMOVABLE"_s)) << "the code when there is no message";
    EXPECT_TRUE(entry(page, u"room-management-error"_s));
}

TEST_F(RoomInfoPageTest, ARepeatedAddSubmissionReusesItsRequest)
{
    view.capabilities.canAddMembers = true;
    auto& c = openGroupWith();
    // Answers are used up in order, one per submission: two that are still applying, one finished,
    // one refused. The two pending ones are what make a repeated submission meaningful.
    http.routeSequence("POST", u"/im/member.batch.add"_s,
        { FakeHttpReply::json(200, roomInfoJson(imPendingAnswerJson(1, u"x"_s, u"applying"_s, 20))),
            FakeHttpReply::json(200, roomInfoJson(imPendingAnswerJson(1, u"x"_s, u"applying"_s, 20))),
            roomInfoBatchAnswer("member_batch_add", {}, 2),
            FakeHttpReply::json(409, R"({"code":"lower_case"})") });
    // One submission object serves all four calls because it has to remember the earlier request.
    // Repeating the same people and the same share choice keeps the request id; a different choice
    // makes a new one.
    RoomMemberAddSubmission submission(&c);
    const QList<ImPersonOption> people = { { u"staff:7"_s, u"甲"_s, {}, {} }, { u"staff:8"_s, u"乙"_s, {}, {} } };
    auto first = test::await(submission.submit(people, false));
    EXPECT_FALSE(first.finalized);
    auto again = test::await(submission.submit(people, false));
    EXPECT_FALSE(again.finalized);
    auto changed = test::await(submission.submit(people, true));
    EXPECT_TRUE(changed.finalized);
    EXPECT_TRUE(changed.failures.isEmpty());
    // Read before the fourth submission, which is why exactly three requests are expected.
    const auto sent = requestsOf(u"/im/member.batch.add"_s);
    ASSERT_EQ(sent.size(), 3);
    auto idOf = [](const test::FakeHttpRecord& r) { return Json::parse(r.body.toStdString())["client_request_id"]; };
    EXPECT_EQ(idOf(sent[0]), idOf(sent[1])) << "same people, same choice";
    EXPECT_NE(idOf(sent[1]), idOf(sent[2])) << "another share choice";

    auto refused = test::await(submission.submit(people, true));
    // The refusal concerns the whole request, yet it is reported once for each of the two people.
    // The lower-case code from the server is replaced by the general one.
    ASSERT_EQ(refused.failures.size(), 2);
    EXPECT_EQ(refused.failures[0].code, u"MEMBER_ADD_FAILED"_s) << "an unsafe server code";
    // Surrounding spaces are trimmed from an acceptable code, whereas one of 65 letters is
    // replaced by the general code.
    EXPECT_EQ(roomSafeMemberFailureCode(u" GROUP_FULL "_s), u"GROUP_FULL"_s);
    EXPECT_EQ(roomSafeMemberFailureCode(QString(65, u'A')), u"MEMBER_ADD_FAILED"_s);
}

TEST_F(RoomInfoPageTest, TheProfileCardDispatchesOneActionAndOffersNoMessageToOneself)
{
    // Both the room right and the member's own action allow the promotion, so when Promote is
    // dropped below, a missing right is not the cause.
    view.capabilities.canPromoteAdmin = true;
    view.members[2].actions.canPromote = true;
    auto& c = openGroupWith();
    auto in = inputs(c, true);
    int started = 0;
    in.startDirectChat = [&](QString) { ++started; };
    auto& page = show(std::move(in));

    // Pumps events until a visible card exists and returns null if none appears. The pointer is
    // reset on each poll so that a card deleted in between is not returned, and hidden cards are
    // skipped because a closed one may still be waiting for deletion.
    auto findCard = [&]() -> RoomMemberProfileCard* {
        RoomMemberProfileCard* card = nullptr;
        test::runUntil([&] {
            card = nullptr;
            for (auto* c : window.findChildren<RoomMemberProfileCard*>()) {
                if (c->isVisible())
                    card = c;
            }
            return card != nullptr;
        });
        return card;
    };
    // This member is the user, so the card offers no message button and its avatar cannot be
    // changed.
    click(entry(page, u"room-member-staff:1"_s));
    auto* own = findCard();
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->findChild<QWidget*>(u"room-member-profile-message"_s));
    EXPECT_EQ(own->avatarPhase(), RoomMemberProfileCard::AvatarPhase::Disabled);
    // Closing may delete the card or merely hide it. The guarded pointer becomes null on deletion,
    // so both outcomes can be tested without touching a dead object.
    QPointer<RoomMemberProfileCard> ownGuard(own);
    QTest::keyClick(own, Qt::Key_Escape);
    test::drainEvents();
    ASSERT_TRUE(!ownGuard || !ownGuard->isVisible()) << "Escape closes the card";
    test::drainEvents();

    click(entry(page, u"room-member-staff:3"_s));
    auto* card = findCard();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isPersonCard());
    // Both actions are dispatched back to back with no event processing between them, so the card
    // itself must refuse the second. A confirm dialog would be the sign that Promote had also run.
    card->dispatch(RoomMemberProfileAction::Message);
    card->dispatch(RoomMemberProfileAction::Promote);
    ASSERT_TRUE(test::runUntil([&] { return started == 1; }));
    EXPECT_EQ(closes, 1) << "the panel closes before the chat opens";
    EXPECT_FALSE(window.findChild<ConfirmDialog*>()) << "the second action was dropped";

    // A card built directly from inputs, without a page. Even with `canMessage` set, a customer
    // gets neither the message nor the details button.
    RoomMemberProfileInputs customer;
    customer.principal = u"customer:9"_s;
    customer.canMessage = true;
    RoomMemberProfileCard customerCard(customer);
    EXPECT_TRUE(customerCard.isPersonCard());
    EXPECT_FALSE(customerCard.findChild<QWidget*>(u"room-member-profile-message"_s));
    EXPECT_FALSE(customerCard.findChild<QWidget*>(u"room-member-profile-details"_s));
    EXPECT_EQ(customerCard.findChild<QLabel*>(u"room-member-profile-role-badge"_s)->text(), u"外部成员"_s);
}

TEST_F(RoomInfoPageTest, AnAgentCardShowsASpinnerWhileItsChatIsPrepared)
{
    RoomMemberProfileInputs in;
    in.principal = u"agent:a1"_s;
    in.displayName = u"小鹈助手"_s;
    in.isAgent = true;
    in.isDesktop = true;
    // Answers any query with the shared agent a1, whose id matches the part after the colon in the
    // card's principal.
    in.searchAgents = [](QString, std::optional<QString>, int) -> Task<ImAgentPage> {
        ImAgentPage page;
        ImAgent a;
        a.agentId = u"a1"_s;
        a.shared = true;
        page.agents = { a };
        co_return page;
    };
    // Keeps the preparation open until the test fails it, so the waiting state can be examined. It
    // is declared before the card and therefore outlives it, which matters because the callback
    // refers to it.
    Completer<RoomAgentDirectPrepared> preparing;
    in.prepareAgentDirect
        = [&](QString) -> Task<RoomAgentDirectPrepared> { co_return co_await preparing.future(); };
    RoomMemberProfileCard card(in);
    card.show();
    // A rebuild retires the old button later: the shown one is the one a person sees.
    const auto shownButton = [&]() -> StyledButton* {
        for (auto* b : card.findChildren<StyledButton*>(u"room-member-profile-message"_s))
            if (b->isVisible())
                return b;
        return nullptr;
    };
    StyledButton* message = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (message = shownButton()) != nullptr; }));
    EXPECT_EQ(message->text(), u"发消息"_s);
    EXPECT_FALSE(message->icon().isNull()) << "the chat icon";
    click(message);
    ASSERT_TRUE(test::runUntil([&] {
        // The button is looked up afresh on each poll, since the change of text may come with a
        // new button and the old pointer would then be stale.
        message = shownButton();
        return message && message->text() == u"正在发起…"_s;
    }));
    EXPECT_FALSE(message->isEnabled());
    auto* spinner = message->findChild<QWidget*>(u"room-member-profile-message-spinner"_s);
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(message->rect().contains(spinner->geometry()))
        << "inside the button, where the icon would stand";
    // Failing the preparation must end the waiting state: the button offers a retry and the
    // spinner is gone.
    preparing.fail(std::make_exception_ptr(std::runtime_error("down")));
    ASSERT_TRUE(test::runUntil([&] {
        message = shownButton();
        return message && message->text() == u"重试"_s;
    }));
    EXPECT_FALSE(message->findChild<QWidget*>(u"room-member-profile-message-spinner"_s));
}

TEST_F(RoomInfoPageTest, TheDesktopPanelKeepsTabInsideAndClosesOnEscape)
{
    window.resize(900, 720);
    auto& c = openGroupWith();
    auto* outside = new QLineEdit(&window);
    outside->move(600, 10);
    auto& page = show(inputs(c, true));
    // Without an active window `QApplication::focusWidget()` can be null, and the key presses
    // below go to whatever it returns.
    window.activateWindow();
    entry(page, u"room-all-members"_s)->setFocus();
    // Each Tab goes to the widget that holds the focus at that moment, so the loop walks the
    // page's own focus chain. It stops at the first step outside, since later keys would go to the
    // wrong widget.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(page.isAncestorOf(QApplication::focusWidget())) << "tab " << i;
    }
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

TEST_F(RoomInfoPageTest, TheExternalPageChecksTheNumberAndKeepsAnUnconfirmedRequest)
{
    view.capabilities.canAddMembers = true;
    auto& c = openGroupWith();
    auto* page = new ExternalPersonPage(&c);
    push(page);
    // One space and ten digits make eleven characters, so a check on the raw length would accept
    // this. The number has to be trimmed first, and the refusal comes before any request is sent.
    page->mobileField()->setText(u" 1234567890"_s);
    test::await(page->search());
    EXPECT_EQ(page->statusText(), u"请填写完整的 11 位手机号"_s);
    EXPECT_EQ(requestsTo(u"/im/external-person.lookup"_s), 0);

    http.route("POST", u"/im/external-person.lookup"_s,
        FakeHttpReply::json(200,
            R"({"state":"eligible","subject":"customer:12","target_ref":"t-1","display_name":"张三","mobile_masked":"138****0000",
                "already_member":false,"history_sharing_allowed":false,"selected_enterprise_sn":"1001",
                "enterprises":[{"sn":"1001","name":"华纺","role":"boss"}]})"));
    page->mobileField()->clear();
    // This time the number is typed and sent with Return, so the field's own key handling is
    // covered as well as the direct call to `search()`.
    QTest::keyClicks(page->mobileField(), u"13800000000"_s);
    QTest::keyClick(page->mobileField(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return page->result().has_value() && !page->busy(); }));
    EXPECT_EQ(page->statusText(), QString()) << "an addable person shows no status";
    // The answer does not allow history sharing, so the page shows a notice in place of the
    // choice. The request sent later must then carry `share_recent_history` as false.
    EXPECT_TRUE(page->findChild<QWidget*>(u"external-history-disabled"_s));
    EXPECT_FALSE(page->findChild<QWidget*>(u"external-allow-history"_s));

    // A 503 leaves open whether the person was added. The page therefore keeps the request, locks
    // the number so that it cannot change, and turns the button into a query for the result.
    http.routeSequence("POST", u"/im/member.external.add"_s,
        { FakeHttpReply::json(503, "{}"), roomInfoBatchAnswer("member_external_add", {}, 1) });
    test::await(page->submit());
    EXPECT_EQ(page->statusText(), u"添加结果尚未确认，请重试查询同一请求"_s);
    ASSERT_TRUE(page->pending());
    EXPECT_FALSE(page->mobileField()->isEnabled());
    test::drainEvents();
    auto* again = page->findChild<StyledButton*>(u"external-submit"_s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), u"查询添加结果"_s);
    // The page is deleted once the add is confirmed, so after the second submission only this
    // guard may be used, not `page`.
    QPointer<ExternalPersonPage> guard(page);
    test::await(page->submit());
    test::drainEvents();
    EXPECT_FALSE(guard) << "a confirmed add closes the page";
    const auto sent = requestsOf(u"/im/member.external.add"_s);
    ASSERT_EQ(sent.size(), 2);
    // Equal ids show that the retry asks about the first request and does not start a second add.
    EXPECT_EQ(Json::parse(sent[0].body.toStdString())["client_request_id"],
        Json::parse(sent[1].body.toStdString())["client_request_id"]);
    EXPECT_EQ(Json::parse(sent[0].body.toStdString())["share_recent_history"], false);
}

TEST(ExternalPersonTexts, LookupFailuresReadByCodeThenStatusThenKind)
{
    // Wraps the three parts in an exception pointer, the form in which the message function
    // receives a failure.
    const auto text = [](ImErrorKind kind, std::optional<int> status, std::optional<QString> code) {
        return externalPersonLookupErrorMessage(
            std::make_exception_ptr(ImApiException(kind, status, std::nullopt, std::move(code))));
    };
    EXPECT_EQ(text(ImErrorKind::Server, 503, std::nullopt), u"协作服务暂不可用，请稍后重试；如持续出现，请联系管理员"_s);
    // The same 503 as above but with a code, and the code decides the text. With neither a code
    // nor a status the kind decides, and a 500 or an exception of another type ends in the general
    // message.
    EXPECT_EQ(text(ImErrorKind::Server, 503, u"RATE_LIMITED"_s), u"查询过于频繁，请稍后重试"_s);
    EXPECT_EQ(text(ImErrorKind::CapabilityDenied, std::nullopt, std::nullopt),
        u"你当前没有邀请外部人员的权限，请刷新群权限或联系群管理员"_s);
    EXPECT_EQ(text(ImErrorKind::Network, std::nullopt, std::nullopt), u"网络连接失败，请检查网络后重试"_s);
    EXPECT_EQ(text(ImErrorKind::Server, 500, std::nullopt), u"暂时无法查询，请稍后重试"_s);
    EXPECT_EQ(externalPersonLookupErrorMessage(std::make_exception_ptr(FormatError(u"x"_s))), u"暂时无法查询，请稍后重试"_s);
}

TEST_F(RoomInfoPageTest, TheChoicePanelIsASheetBelowSevenHundredPixels)
{
    RoomAgentChoices choices;
    for (int i = 0; i < 7; ++i) {
        RoomAgentChoice c;
        c.agentId = u"a%1"_s.arg(i);
        c.agentType = u"claude"_s;
        c.displayName = c.agentId;
        choices.bindable.append(c);
    }
    window.show();
    // The two widths lie on either side of the limit: 699 must give the sheet, 700 must not.
    for (const int width : { 699, 700 }) {
        window.resize(width, 720);
        test::drainEvents();
        bool done = false;
        // The coroutine reads its captures from this lambda object, so `run` and `done` must
        // outlive it. The wait for `done` at the end of the pass ensures that before both go out
        // of scope.
        auto run = [&]() -> Task<> {
            co_await showRoomAgentChoiceDialog(
                choices, &window, [](RoomAgentChoice) -> Task<RoomAgentProvisionOutcome> {
                    throw ImApiException(ImErrorKind::Conflict);
                    // Not reached, but its `co_return` makes the lambda a coroutine, so the
                    // exception arrives through the task when it is awaited and not from the call
                    // itself.
                    co_return RoomAgentProvisionOutcome::AddedAndSent;
                });
            done = true;
        };
        spawn(run());
        RoomAgentChoicePanel* panel = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (panel = window.findChild<RoomAgentChoicePanel*>()) != nullptr; }));
        auto* shell = window.findChild<SheetShell*>(u"room-agent-choice-dialog"_s);
        EXPECT_EQ(shell != nullptr, width == 699) << width;
        EXPECT_TRUE(panel->searchField()) << "seven bindable choices";
        EXPECT_FALSE(panel->confirmButton()->isEnabled()) << "nothing selected";
        panel->select(u"a3"_s);
        EXPECT_EQ(panel->confirmButton()->text(), u"绑定到本群"_s);
        // The conflict is shown in the panel's banner and the dialog stays open; only the Escape
        // below ends it and lets `done` become true.
        test::await(panel->confirm());
        EXPECT_FALSE(panel->busy()) << "a failing choice leaves the busy state";
        EXPECT_EQ(panel->banner()->text(), u"该 Agent 已在群聊中"_s);
        QTest::keyClick(panel, Qt::Key_Escape);
        ASSERT_TRUE(test::runUntil([&] { return done; }));
    }
}

TEST_F(RoomInfoPageTest, TheAgentPickerPageStaysWithTheFailureAndClosesAfterAnAdd)
{
    window.show();
    // The picker is opened from the navigator's current page, so a root page has to be there
    // first.
    push(new QLabel(u"root"_s));
    int adds = 0;
    bool failNext = true;
    AgentPageLoader loader = [](QString, std::optional<QString>, int) -> Task<ImAgentPage> {
        ImAgentPage page;
        ImAgent a;
        a.agentId = u"a1"_s;
        a.displayName = u"小鹈"_s;
        a.shared = true;
        page.agents = { a };
        co_return page;
    };
    bool closed = false;
    auto run = [&]() -> Task<> {
        co_await showSharedAgentPickerPage(
            navigator->currentPage(),
            [&](ImAgent) -> Task<std::optional<ImAgentRoomAddResult>> {
                ++adds;
                // `std::exchange` returns the old flag and clears it in one step: the first add
                // throws, the second returns no result.
                if (std::exchange(failNext, false))
                    throw ImApiException(ImErrorKind::Conflict);
                co_return std::nullopt;
            },
            loader);
        closed = true;
    };
    spawn(run());
    SharedAgentPicker* picker = nullptr;
    // A visible picker is not enough: the row to tap exists only once the loader's agent has
    // arrived.
    ASSERT_TRUE(test::runUntil([&] {
        picker = window.findChild<SharedAgentPicker*>();
        return picker && !picker->agents().isEmpty();
    }));
    // The rows belong to an item view and are not widgets, so the click goes to the viewport at
    // the place where row 0 is drawn. An empty rectangle would mean that the row is not laid out.
    auto tap = [&] {
        const QRect box = picker->list()->visualRect(picker->list()->model()->index(0, 0));
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, box.center());
        test::drainEvents();
    };
    tap();
    // Waiting for the picker to be enabled again matters, since a tap on a disabled one would be
    // lost and the second add would not happen.
    ASSERT_TRUE(test::runUntil([&] { return adds == 1 && picker->isEnabled(); }));
    auto* error = window.findChild<QLabel*>(u"shared-agent-picker-error"_s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), u"该 Agent 已在群聊中"_s);
    EXPECT_FALSE(closed);
    tap();
    ASSERT_TRUE(test::runUntil([&] { return closed; })) << "an add that gives none still closes the page";
    EXPECT_EQ(adds, 2);
}

/// The agent "a1" of the group with its profile version 4, the avatar change answering
/// `avatarAnswer`; images upload to the document service as "https://doc.example/face.png".
class RoomInfoAgentAvatarTest : public RoomInfoPageTest {
protected:
    // Opens the room with the agent and returns once the roster is complete. Rights have to be set
    // on `view` beforehand, because it is served here, and the uploaders are installed before the
    // controller connects.
    RoomChatController& openWithAgent()
    {
        http.route("GET", u"/im/member.list"_s,
            FakeHttpReply::json(200,
                R"([{"principal":"agent:a1","role":"agent","status":0,"membership_epoch":2,"join_seq":1,)"
                R"("display_name_snapshot":"小鹈","agent_profile_version":4,"agent_avatar_customized":true}])"));
        // The member is read when a request arrives, so a test can replace `avatarAnswer` after
        // opening the room and the next change gets the new answer.
        http.respond("POST", u"/im/agent.room.avatar.set"_s, [this](const test::FakeHttpRecord&) { return avatarAnswer; });
        serveView();
        auto s = setup();
        s.governanceClient = governance;
        s.agentProfileApi = agents;
        auto& c = make(s);
        c.setUploadersFactory([this] {
            RoomUploaders up;
            // Stands in for the document service: it notes the file name and returns a fixed
            // address without any network traffic, so `uploads` lists exactly the files that got
            // through the checks.
            up.inlineImage = [this](ImUploadRequest request) -> Task<DocUploadResult> {
                uploads.append(request.fileName);
                co_return DocUploadResult { u"d1"_s, u"https://doc.example/face.png"_s };
            };
            return up;
        });
        attachConnected();
        // `EXPECT_TRUE` is used because the fatal form returns without a value and does not
        // compile in a function that returns a reference.
        EXPECT_TRUE(test::runUntil([&] { return c.membersLoaded() && !c.rosterLoading(); }));
        return c;
    }
    // Returns a copy, so a test goes on using the profile version it read at the start, even after
    // a change has been answered with a newer one.
    RoomRosterMember agentEntry(RoomChatController& c)
    {
        for (const auto& m : c.managementRoster()) {
            if (m.principal == u"agent:a1"_s)
                return m;
        }
        ADD_FAILURE() << "no agent in the roster";
        return {};
    }
    // Bodies of the avatar requests in the order of arrival. It reads the whole record on each
    // call, so callers compare counts from before and after.
    QList<Json> avatarSets()
    {
        QList<Json> out;
        for (const auto& r : http.requests()) {
            if (r.path == u"/im/agent.room.avatar.set"_s)
                out.append(Json::parse(r.body.toStdString()));
        }
        return out;
    }
    // `resize` gives the file its length without writing picture data, so a case is defined by the
    // name and the size alone. The file is closed when `f` goes out of scope.
    QString file(const QString& name, qint64 size)
    {
        QFile f(dir.path() + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        return f.fileName();
    }

    test::TempDir dir;
    QStringList uploads;
    FakeHttpReply avatarAnswer = FakeHttpReply::json(200,
        R"({"room_id":"r1","agent_id":"a1","effective_avatar_url":"https://doc.example/face.png","customized":true,)"
        R"("profile_version":5,"system_room_seq":4,"replayed":false})");
};

TEST_F(RoomInfoAgentAvatarTest, APickedImageIsCheckedUploadedAndSetWithTheProfileVersion)
{
    view.capabilities.canManageAgentAvatar = true;
    view.capabilities.hasCanManageAgentAvatar = true;
    RoomChatController& c = openWithAgent();
    RoomInfoPage& page = show(inputs(c, true));
    const RoomRosterMember entry = agentEntry(c);
    ASSERT_EQ(entry.agentProfileVersion, 4);

    // 5 × 1024 × 1024 bytes. A file of exactly this size is accepted and one byte more is refused.
    constexpr qint64 kMaxBytes = 5242880;
    struct Case {
        const char* what;
        std::function<Task<std::optional<QString>>(QWidget*)> open;
        QString snack;
        bool sent;
    };
    const QString exact = file(u"face.png"_s, kMaxBytes);
    const QString tooLarge = file(u"big.png"_s, kMaxBytes + 1);
    const QString notAnImage = file(u"notes.txt"_s, 10);
    // The path is captured by value, and the inner coroutine reads it from its lambda object. The
    // table keeps that object alive while the change is awaited.
    auto picked = [](QString path) {
        return [path](QWidget*) -> Task<std::optional<QString>> { co_return path; };
    };
    const Case cases[] = {
        { "the dialog cannot open",
            [](QWidget*) -> Task<std::optional<QString>> {
                throw StateError(u"no dialog"_s);
                co_return std::nullopt;
            },
            u"无法打开系统文件选择器，请重试"_s, false },
        { "nothing picked", picked(QString()), QString(), false },
        { "not an image", picked(notAnImage), u"请选择图片文件"_s, false },
        { "one byte above 5 MiB", picked(tooLarge), u"图片过大（>5MB），请换一张"_s, false },
        { "exactly 5 MiB", picked(exact), QString(), true },
    };
    for (const Case& k : cases) {
        // Clears notices left by the previous case; otherwise `snack()` could report an old
        // message for a case that should show none.
        if (auto* host = SnackBarHost::of(&window); host && host->controller())
            host->controller()->removeAll();
        // Requests add up over the cases, so each one is judged by the difference: 1 for the
        // accepted image, 0 for the other four.
        const int before = int(avatarSets().size());
        test::await(changeRoomAgentAvatar(&page, &c, true, entry, RoomAgentAvatarSources { k.open, std::nullopt }));
        EXPECT_EQ(snack(), k.snack) << k.what;
        EXPECT_EQ(int(avatarSets().size()) - before, k.sent ? 1 : 0) << k.what;
    }
    // Checked before the conflict run below, which picks the same image again.
    EXPECT_EQ(uploads, QStringList { u"face.png"_s }) << "only the accepted image is uploaded";
    const Json set = avatarSets().last();
    EXPECT_EQ(set["agent_id"], "a1");
    EXPECT_EQ(set["mode"], "custom");
    EXPECT_EQ(set["avatar_url"], "https://doc.example/face.png");
    EXPECT_EQ(set["expected_version"], 4);

    // The entry still holds version 4, and the server now refuses it. The failure must show both
    // as a notice and in the controller's state.
    avatarAnswer = FakeHttpReply::json(409, R"({"code":"AGENT_PROFILE_VERSION_CONFLICT"})");
    test::await(changeRoomAgentAvatar(&page, &c, true, entry, RoomAgentAvatarSources { picked(exact), std::nullopt }));
    EXPECT_EQ(snack(), u"头像设置失败，请重试"_s);
    EXPECT_TRUE(c.agentError()) << "the controller's agent line tells it too";
}

TEST_F(RoomInfoAgentAvatarTest, AnAgentInAFreeRoomOffersToFinishItsSetUpAndTheTapOpensTheChoices)
{
    // The agent is a member, but the hub reports the room as free: only the set-up is left.
    view.capabilities.canAddMembers = true;
    http.route("GET", u"/control/v1/room-agent-choices"_s,
        FakeHttpReply::json(200,
            R"({"occupied":false,"templates":[],"bindable":[{"agent_id":"hub-1","agent_type":"claude","display_name":"面料顾问"}]})"));
    RoomChatController& c = openWithAgent();
    auto in = inputs(c, true);
    // The list of shared agents is empty, so the choices can only come from the gateway set up
    // below.
    in.loadAgents = [](QString, std::optional<QString>, int) -> Task<ImAgentPage> {
        co_return ImAgentPage {};
    };
    // The hub address uses the fake server's port, so the request for the room's choices lands on
    // the route registered above.
    const QString hub = u"ws://127.0.0.1:%1/beacon/ws"_s.arg(http.port());
    in.agentChoiceGateway = std::make_shared<RoomAgentChoiceGateway>(
        [hub]() -> Task<std::optional<QString>> { co_return hub; },
        [](bool) -> Task<std::optional<BeaconHubTicket>> {
            co_return BeaconHubTicket { u"t"_s, 0 };
        },
        [] { return std::make_shared<HttpClient>(); });
    RoomInfoPage& page = show(std::move(in));
    QAbstractButton* resume = nullptr;
    // The entry depends on the answer about the choices, which arrives after the page is shown, so
    // the test has to wait for it.
    ASSERT_TRUE(test::runUntil([&] {
        return (resume = entry<QAbstractButton>(page, u"room-agent-provision-resume"_s)) != nullptr;
    }));
    EXPECT_FALSE(entry(page, u"room-agent-add"_s)) << "an agent is already a member";
    EXPECT_TRUE(resume->isEnabled());
    EXPECT_EQ(resume->accessibleName(), u"完成 Agent 开通"_s);

    click(resume);
    RoomAgentChoicePanel* choices = nullptr;
    ASSERT_TRUE(test::runUntil(
        [&] { return (choices = window.findChild<RoomAgentChoicePanel*>()) != nullptr; }));
    EXPECT_TRUE(choices->isVisible());
    QTest::keyClick(choices, Qt::Key_Escape);
    test::drainEvents();
}

TEST_F(RoomInfoAgentAvatarTest, TheRestoreAsksFirstAndSendsTheDefaultOnlyOnConfirm)
{
    RoomChatController& c = openWithAgent();
    RoomInfoPage& page = show(inputs(c, true));
    const RoomRosterMember entry = agentEntry(c);
    // Runs one whole restore: starts it, waits for the dialog, presses the named button and waits
    // for the coroutine to end. That last wait is needed because the coroutine refers to locals of
    // this lambda.
    auto answerRestore = [&](const QString& button) {
        bool done = false;
        auto run = [&]() -> Task<> {
            co_await restoreRoomAgentAvatar(&page, &c, true, entry);
            done = true;
        };
        spawn(run());
        QWidget* dialog = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            dialog = window.findChild<QWidget*>(u"room-agent-restore-confirm-dialog"_s);
            // The helper runs three times, so a dialog from an earlier round might still exist;
            // requiring visibility keeps the click away from a hidden one.
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->findChild<QWidget*>(u"room-agent-restore-default-avatar-preview"_s)->accessibleName(),
            u"默认头像预览"_s);
        click(dialog->findChild<QAbstractButton*>(button));
        ASSERT_TRUE(test::runUntil([&] { return done; }));
    };
    // A fatal assertion inside the lambda leaves only the lambda. This wrapper turns it into an
    // exit from the test, so the checks below do not run on a half-finished restore.
    ASSERT_NO_FATAL_FAILURE(answerRestore(u"room-agent-restore-cancel-action"_s));
    EXPECT_TRUE(avatarSets().isEmpty()) << "cancelling sends nothing";

    ASSERT_NO_FATAL_FAILURE(answerRestore(u"room-agent-restore-confirm-action"_s));
    ASSERT_EQ(avatarSets().size(), 1);
    // A restore sends the mode and the expected version but no image address, and it uploads
    // nothing. Success is silent; only the failure in the last round shows a notice.
    EXPECT_EQ(avatarSets()[0]["mode"], "default");
    EXPECT_FALSE(avatarSets()[0].contains("avatar_url"));
    EXPECT_EQ(avatarSets()[0]["expected_version"], 4);
    EXPECT_TRUE(uploads.isEmpty());
    EXPECT_TRUE(snack().isEmpty());

    avatarAnswer = FakeHttpReply::json(500, R"({"code":"INTERNAL"})");
    ASSERT_NO_FATAL_FAILURE(answerRestore(u"room-agent-restore-confirm-action"_s));
    EXPECT_EQ(snack(), u"恢复默认头像失败，请重试"_s);
}

} // namespace
} // namespace pelican
