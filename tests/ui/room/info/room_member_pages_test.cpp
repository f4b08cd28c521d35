/*
 * Drives the member list, removal and ownership transfer pages over a real controller, and checks
 * the badges shown on avatars. The page tests open the group, push a page, click rows by key and
 * then look at the page, the controller's command state or the requests that reached the fake
 * server. Submitting waits for a confirmation, so submit is spawned and the question answered
 * afterwards. Tests that change the group midway serve the view again and await a refresh before
 * going on.
 */
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/test_images.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/room/info/all_room_members_page.h"
#include "ui/room/info/remove_room_members_page.h"
#include "ui/room/info/room_member_avatar_with_badge.h"
#include "ui/room/info/room_member_fixture.h"
#include "ui/room/info/room_member_page_shell.h"
#include "ui/room/info/transfer_owner_page.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Section headers are rows too, so the result shows grouping and order together.
QStringList rowKeys(const MemberListView* list)
{
    QStringList out;
    for (const auto& r : list->rows())
        out.append(r.key);
    return out;
}

// The total is derived from the two counts: batchAnswer(0, 1) gives a summary of 1, 0, 1. The list
// of failed targets stays empty.
FakeHttpReply batchAnswer(qint64 succeeded, qint64 failed)
{
    ImBatchMutationResult r;
    r.schemaVersion = 1;
    r.clientRequestId = u"ignored"_s;
    r.operation = u"member_batch_remove"_s;
    r.requestStatus = u"finalized"_s;
    r.summary = { succeeded + failed, succeeded, failed };
    return FakeHttpReply::json(200, QByteArray::fromStdString(r.toJson().dump()));
}

class RoomMemberPagesTest : public test::RoomMemberFixture { };

TEST_F(RoomMemberPagesTest, AllMembersSectionsSearchAndTap)
{
    auto& c = openGroup();
    std::vector<QString> tapped;
    auto* page = new AllRoomMembersPage(&c, {}, [&](QWidget*, const RoomRosterMember& m) { tapped.push_back(m.principal); });
    push(page);
    EXPECT_EQ(page->title(), u"全部群成员（5）"_s);
    // Owner and admin have sections of their own at the top, which is why Zoe is not under Z. The
    // others are grouped by initial, Chinese names by their pinyin: 白云 (bai yun) joins Bob under
    // B, and 李四 (li si) goes under L.
    EXPECT_EQ(rowKeys(page->list()),
        (QStringList { u"section:群主"_s, u"all-member:staff:1"_s, u"section:管理员"_s, u"all-member:staff:2"_s,
            u"section:B"_s, u"all-member:customer:9"_s, u"all-member:staff:4"_s, u"section:L"_s,
            u"all-member:staff:3"_s }));

    // Latin letters find a Chinese name through its pinyin, whatever their case.
    QTest::keyClicks(page->searchField(), u"LI"_s);
    EXPECT_EQ(rowKeys(page->list()), (QStringList { u"section:L"_s, u"all-member:staff:3"_s }));
    EXPECT_EQ(page->title(), u"全部群成员（5）"_s) << "the count ignores the search";
    clickRow(page->list(), u"all-member:staff:3"_s);
    EXPECT_EQ(tapped, std::vector<QString> { u"staff:3"_s });

    // Keyboard: Tab from the field reaches the list, Enter opens the current row.
    page->list()->setCurrentIndex(page->list()->model()->index(1, 0));
    // Row 1 was made current because row 0 is the section header. Enter on it adds the second tap
    // to the one from the click.
    page->list()->setFocus();
    QTest::keyClick(page->list(), Qt::Key_Return);
    EXPECT_EQ(tapped.size(), 2u);

    // These letters match nobody in the group, so the list gives way to the empty text.
    page->searchField()->setText(u"zs"_s);
    EXPECT_TRUE(page->list()->isHidden());
    EXPECT_FALSE(page->emptyText()->isHidden());
    EXPECT_EQ(page->emptyText()->text(), u"没有找到匹配的成员"_s);
}

TEST_F(RoomMemberPagesTest, AllMembersFallsBackToTheHandedMembers)
{
    RoomRosterMember handed;
    handed.principal = u"staff:8"_s;
    handed.displayName = u"张三"_s;
    // With no controller the page takes both its count and its rows from the members passed in.
    AllRoomMembersPage page(nullptr, { handed }, {});
    EXPECT_EQ(page.title(), u"全部群成员（1）"_s);
    EXPECT_EQ(rowKeys(page.list()), (QStringList { u"section:Z"_s, u"all-member:staff:8"_s }));
}

TEST_F(RoomMemberPagesTest, AMembersPhotoIsDrawnInItsPaintedRow)
{
    // The picture is one solid colour, so a single pixel at the avatar's centre tells whether it
    // was drawn.
    const QColor blue(0x20, 0x80, 0xE0);
    http.route("GET", u"/faces/z.png"_s, FakeHttpReply::text(200, test::pngBytes(QSize(64, 64), blue), "image/png"));
    HttpClient client;
    NetworkImageCache cache(&client);
    // Placed on the window before the page is pushed, so the list inside that window can find the
    // cache.
    auto* scope = new NetworkImageCacheScope(&cache, &window);
    RoomRosterMember withPhoto;
    withPhoto.principal = u"staff:8"_s;
    withPhoto.displayName = u"张三"_s;
    withPhoto.avatarUrl = http.url(u"/faces/z.png"_s).toString();
    RoomRosterMember without;
    without.principal = u"staff:9"_s;
    without.displayName = u"李四"_s;
    auto* page = new AllRoomMembersPage(nullptr, { withPhoto, without }, {});
    push(page);
    MemberListView* list = page->list();
    const auto avatarCentre = [&](const QString& key) {
        const QRect row = list->rectOfKey(key);
        const auto& rows = list->rows();
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const MemberListRow& r) { return r.key == key; });
        const auto g = memberRowGeometry(row.width(), *it, PaintContext::forWidget(list));
        // The geometry is relative to the row, so the row's own position in the viewport is added.
        return row.topLeft() + g.avatar.center().toPoint();
    };
    const auto shown = [&](const QString& key) {
        // The grabbed image is in device pixels: at a ratio of 2, the point (30, 20) is read at
        // (60, 40).
        return list->viewport()->grab().toImage().pixelColor(avatarCentre(key) * list->devicePixelRatioF());
    };
    // The photo arrives from the loopback server and the row draws it; the other keeps its initial.
    ASSERT_TRUE(test::runUntil([&] { return shown(u"all-member:staff:8"_s) == blue; }))
        << shown(u"all-member:staff:8"_s).name().toStdString();
    EXPECT_NE(shown(u"all-member:staff:9"_s), blue);
    EXPECT_EQ(list->photos()->loaderCount(), 1) << "a row without a URL loads nothing";
    // The cache is a local variable and the window belongs to the fixture. Left to the window, the
    // scope would outlive the cache it points to.
    delete scope;
}

TEST_F(RoomMemberPagesTest, RemoveTicksInOrderAndSendsOnlyWhoRemains)
{
    auto& c = openGroup();
    auto* page = new RemoveRoomMembersPage(&c);
    // Becomes null when the page is destroyed, which is how the test sees that it has closed.
    QPointer<RemoveRoomMembersPage> alive(page);
    push(page);
    const auto& rows = page->list()->rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].trailing, u"群主"_s);
    EXPECT_TRUE(rows[0].dimmed) << "the owner cannot be removed";
    EXPECT_EQ(rows[1].trailing, u"管理员"_s);
    // Rows follow the roster's order, not the view's: row 2 is customer:9, which the view lists
    // last.
    EXPECT_EQ(rows[2].subtitle, u"外部成员"_s);
    EXPECT_EQ(rows[3].subtitle, u"内部成员"_s);

    // A click on a dimmed row selects nothing, so the button stays disabled.
    clickRow(page->list(), removeMemberRowKey(u"staff:1"_s));
    EXPECT_TRUE(page->selection().isEmpty());
    EXPECT_FALSE(page->submitBar()->button()->isEnabled());
    clickRow(page->list(), removeMemberRowKey(u"staff:3"_s));
    clickRow(page->list(), removeMemberRowKey(u"customer:9"_s));
    clickRow(page->list(), removeMemberRowKey(u"staff:4"_s));
    // The second click on staff:4 takes the tick away again. The other two keep the order in which
    // they were ticked.
    clickRow(page->list(), removeMemberRowKey(u"staff:4"_s));
    EXPECT_EQ(page->selection(), (QStringList { u"staff:3"_s, u"customer:9"_s }));
    EXPECT_EQ(page->submitBar()->summary(), u"已选 2 人"_s);

    // staff:3 leaves before the question is answered.
    view.members.erase(view.members.begin() + 2);
    // Index 2 was staff:3, which is still ticked on the page. The new reply has to be served
    // before the refresh.
    serveView();
    test::await(c.refreshMembers());
    EXPECT_EQ(page->submitBar()->summary(), u"已选 2 人"_s) << "the selection is not pruned";

    http.route("POST", u"/im/member.batch.remove"_s, batchAnswer(0, 1));
    QTest::mouseClick(page->submitBar()->button(), Qt::LeftButton);
    auto* ask = question();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(page->list()->rows()[2].dimmed) << "locked while asking";
    ask->confirmButton()->click();
    // A finished batch closes the page even when its one target failed; the outcome is left in the
    // controller's command message.
    ASSERT_TRUE(test::runUntil([&] { return !alive; }));
    const auto sent = requestsOf(u"/im/member.batch.remove"_s);
    ASSERT_EQ(sent.size(), 1);
    const Json body = Json::parse(sent[0].body.toStdString());
    // Two were ticked, but staff:3 is no longer in the roster when the request is built, so
    // customer:9 goes alone.
    ASSERT_EQ(body["targets"].size(), 1u);
    EXPECT_EQ(body["targets"][0]["principal"], "customer:9");
    EXPECT_EQ(c.managementCommand().message, u"移出失败，未移出任何成员"_s) << "every failure still closes";
}

TEST_F(RoomMemberPagesTest, RemoveStaysOnAFailureAndLockedWithoutAnswer)
{
    auto& c = openGroup();
    auto* page = new RemoveRoomMembersPage(&c);
    QPointer<RemoveRoomMembersPage> alive(page);
    push(page);
    clickRow(page->list(), removeMemberRowKey(u"staff:4"_s));
    http.route("POST", u"/im/member.batch.remove"_s, FakeHttpReply::json(500, "{}"));
    spawn(page->submit());
    question()->confirmButton()->click();
    // Both conditions are needed: the controller has to finish its command and the page has to
    // unlock before its state is checked.
    ASSERT_TRUE(test::runUntil([&] { return !c.managementBusy() && !page->submitting(); }));
    ASSERT_TRUE(alive);
    EXPECT_FALSE(page->status()->isHidden());
    // The fallback makes the comparison fail if the controller left no message, unless the page
    // shows that very text.
    EXPECT_EQ(page->status()->text(), c.managementCommand().message.value_or(u"?"_s));
    EXPECT_TRUE(page->submitBar()->button()->isEnabled()) << "may submit again";

    // Nothing left to send: no request, the page unlocks.
    view.members.erase(view.members.begin() + 3);
    // Index 3 was staff:4, the one member still ticked, so the next submit has no target left.
    serveView();
    test::await(c.refreshMembers());
    const int before = requestsTo(u"/im/member.batch.remove"_s);
    spawn(page->submit());
    question()->confirmButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return !page->submitting(); }));
    EXPECT_EQ(requestsTo(u"/im/member.batch.remove"_s), before);

    // A refused command answers nothing: the page stays locked.
    view.members.push_back(view.members.back());
    // A copy of customer:9, so staff:6 may be removed as far as its own actions go. What is
    // withdrawn below is the capability for the whole room.
    view.members.back().principal = u"staff:6"_s;
    view.capabilities.canRemoveMembers = false;
    serveView();
    test::await(c.refreshMembers());
    clickRow(page->list(), removeMemberRowKey(u"staff:6"_s));
    spawn(page->submit());
    question()->confirmButton()->click();
    // Waits for the message, because submitting() stays true here and would never end the wait.
    ASSERT_TRUE(test::runUntil([&] { return c.managementCommand().message == u"权限信息已变化，请刷新后重试"_s; }));
    test::drainEvents();
    EXPECT_TRUE(alive);
    EXPECT_TRUE(page->submitting());
    EXPECT_FALSE(page->submitBar()->button()->isEnabled());
}

TEST_F(RoomMemberPagesTest, TransferNeverListsTheCallerAndConfirmsFirst)
{
    auto& c = openGroup();
    auto* page = new TransferOwnerPage(&c);
    QPointer<TransferOwnerPage> alive(page);
    push(page);
    // The caller, who is the owner, has no row at all, where the removal page shows a dimmed one.
    EXPECT_EQ(page->list()->indexOfKey(transferOwnerRowKey(u"staff:1"_s)), -1);
    EXPECT_EQ(page->submitBar()->summary(), u"请选择一名新群主"_s);
    clickRow(page->list(), transferOwnerRowKey(u"staff:4"_s));
    EXPECT_EQ(page->submitBar()->summary(), u"已选择新群主"_s);

    spawn(page->submit());
    auto* ask = question();
    ASSERT_TRUE(ask);
    ask->cancelButton()->click();
    test::drainEvents();
    // Cancelling sends nothing and unlocks the page, so the same selection can be submitted again
    // below.
    EXPECT_EQ(requestsTo(u"/im/room.owner.transfer"_s), 0);
    EXPECT_FALSE(page->submitting());

    http.route("POST", u"/im/room.owner.transfer"_s, FakeHttpReply::json(500, "{}"));
    spawn(page->submit());
    question()->confirmButton()->click();
    ASSERT_TRUE(test::runUntil([&] {
        // The request count keeps the wait from ending too early: before the request goes out, the
        // controller is idle as well.
        return requestsTo(u"/im/room.owner.transfer"_s) == 1 && !c.managementBusy() && !page->submitting();
    }));
    EXPECT_TRUE(alive) << "a failure stays";
}

TEST(RoomMemberBadges, FirstMatchWins)
{
    // A null role leaves the member without management data. The agent flag attaches a source
    // member whose role is agent, independently of the group role.
    auto entry = [](QString principal, const char* role, bool agent) {
        RoomRosterMember m;
        m.principal = std::move(principal);
        if (role) {
            m.fromGovernance = true;
            m.groupRole = QString::fromUtf8(role);
        }
        if (agent) {
            ImMember source;
            source.role = u"agent"_s;
            m.member = source;
        }
        return m;
    };
    // Both the owner role and the agent flag are set here, and the owner badge wins.
    EXPECT_EQ(roomMemberBadgeOf(entry(u"staff:1"_s, "owner", true))->label, u"群主"_s);
    EXPECT_EQ(roomMemberBadgeOf(entry(u"staff:1"_s, "admin", false))->label, u"管理员"_s);
    EXPECT_EQ(roomMemberBadgeOf(entry(u"agent:a"_s, nullptr, true))->label, u"Agent"_s);
    // With neither role nor agent flag, the prefix of the principal decides, as for svc: here and
    // team: below. A plain staff member gets no badge.
    EXPECT_EQ(roomMemberBadgeOf(entry(u"svc:x"_s, nullptr, false))->label, u"服务"_s);
    EXPECT_EQ(roomMemberBadgeOf(entry(u"team:x"_s, nullptr, false))->label, u"团队"_s);
    EXPECT_FALSE(roomMemberBadgeOf(entry(u"staff:2"_s, "member", false)));
    RoomMemberAvatarWithBadge avatar(entry(u"staff:1"_s, "owner", false), 40);
    // The badge adds to the height alone: an avatar of 40 takes 40 by 47.
    EXPECT_EQ(avatar.size(), QSize(40, 47));
}

} // namespace
} // namespace pelican
