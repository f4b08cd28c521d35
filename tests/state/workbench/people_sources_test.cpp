/*
 * Exercises the people lookups behind the staff pickers: directory search, recent contacts from
 * direct chats, and the picker bundle for workbench pages. Requests go to the fixture's local
 * server, whose held replies let a test observe how many are in flight and change the session
 * while a call is pending. The lookups read the shared `home` state, so ending the IM session or
 * moving the identity changes what they return.
 */
#include "state/workbench/people_sources.h"

#include "auth/signin/vantor_identity_api.h"
#include "state/im/im_session_fixture.h"
#include "state/workbench/sdui_staff_picker.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::imRoomJson;

// Wraps `data` in a success envelope. It is inserted as raw text, so it must itself be a complete
// JSON value.
FakeHttpReply identityData(const char* data)
{
    return FakeHttpReply::json(200, QByteArray(R"({"code":0,"data":)") + data + "}");
}

class PeopleSourcesTest : public test::ImSessionFixture {
protected:
    PeopleSourcesTest()
    {
        // The directory must exist before the session starts, because `home` keeps only a raw
        // pointer to it.
        directory = std::make_unique<ImDirectoryStore>(*home.ns);
        home.names = directory.get();
        startSession();
    }
    std::shared_ptr<VantorIdentityApi> api()
    {
        return std::make_shared<VantorIdentityApi>(u"sess-1"_s, server.url(u"/gw/api.do"_s).toString(), http);
    }
    /// Direct chats with staff:2..staff:(1+n); the list names none of the peers.
    void directChats(int n)
    {
        std::vector<Json> rooms;
        // Room i is "d" + i with seconds 10 + i, so d7 is stamped 10:00:17 and higher numbers are
        // newer. The seconds stay valid up to i = 49.
        for (int i = 0; i < n; ++i)
            rooms.push_back(imRoomJson(u"d"_s + QString::number(i), "direct", "chat",
                { { "title", "同事" + std::to_string(i) }, { "updated_at", "2026-01-01T10:00:" + std::to_string(10 + i) + "Z" } }));
        listRooms(std::move(rooms));
    }

    PeopleSources people { home };
    std::unique_ptr<ImDirectoryStore> directory;
};

TEST_F(PeopleSourcesTest, AStaffPrincipalAsksForOneProfileAndBlankNamesAreFilledIn)
{
    server.route("POST", u"/gw/api.do"_s,
        identityData(R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":1,)"
                     R"("members":[{"principal":"staff:7","staff_id":7,"name":"李雷","dep_name":"面料部",)"
                     R"("department_path":[],"is_team_member":true}]})"));
    const auto found = test::await(people.searchImPeople(api(), u"staff:7"_s));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0], (ImPersonOption { u"staff:7"_s, u"李雷"_s, u"面料部"_s, {} }));
    // Both lookups post to the same path, so the request body is what tells a single-profile
    // resolve from a directory search.
    EXPECT_TRUE(server.lastRequest().body.contains("selectionResolve"));

    server.route("POST", u"/gw/api.do"_s,
        identityData(R"({"list":[{"staff_id":8,"name":"  ","is_team_member":false},)"
                     R"({"staff_id":9,"name":"王芳","dep_name":"版房","is_team_member":false}],"total":2})"));
    const auto searched = test::await(people.searchImPeople(api(), u"王"_s));
    EXPECT_TRUE(server.lastRequest().body.contains("directory-search"));
    ASSERT_EQ(searched.size(), 2);
    // A name of only spaces counts as blank and is replaced by one built from the staff id; the
    // absent department becomes an empty string.
    EXPECT_EQ(searched[0], (ImPersonOption { u"staff:8"_s, u"员工 8"_s, QString(), {} }));
    EXPECT_EQ(searched[1], (ImPersonOption { u"staff:9"_s, u"王芳"_s, u"版房"_s, {} }));
    // Found names may reach the directory after the search has returned, so this waits for them.
    ASSERT_TRUE(test::runUntil([&] { return directory->nameOf(u"staff:8"_s).has_value(); }));
    EXPECT_EQ(directory->nameOf(u"staff:8"_s), u"员工 8"_s);
    EXPECT_EQ(directory->nameOf(u"staff:7"_s), u"李雷"_s);

    auto moved = people.searchImPeople(api(), u"王"_s);
    // Moved after the search was created but before its result is awaited, so the people found for
    // the old identity must be dropped.
    ++home.epoch;
    EXPECT_TRUE(test::await(std::move(moved)).isEmpty()) << "the identity moved during the search";
}

TEST_F(PeopleSourcesTest, RecentContactsLoadOnceSixMemberListsAtATime)
{
    directChats(8);
    // Every member list holds the signed-in user and one peer.
    server.route("GET", u"/im/member.list"_s,
        test::imJsonReply(Json::array({ { { "principal", "staff:1" }, { "role", "member" }, { "status", 0 } },
            { { "principal", "staff:9" }, { "role", "member" }, { "status", 0 }, { "display_name_snapshot", "赵强" } } }))
            .held());
    auto browse = people.makeBrowseRecentPeople(clients, store.get());
    auto first = browse(std::nullopt, 50);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 6; }));
    // Gives a seventh request the chance to arrive; without this the count of six could pass
    // merely because it was read too early.
    test::drainEvents();
    EXPECT_EQ(server.waiting(), 6) << "the seventh waits for the first batch";
    server.release(6);
    // The remaining 8 - 6 = 2 rooms are requested once the first batch has been answered.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 2; }));
    server.release(2);
    const ImPeoplePage page = test::await(std::move(first));
    EXPECT_FALSE(page.people.isEmpty());
    EXPECT_FALSE(page.nextCursor);

    const int lists = requestsTo(u"/im/member.list"_s).size();
    EXPECT_EQ(lists, 8);
    EXPECT_EQ(test::await(browse(std::nullopt, 1)).people.size(), qsizetype(std::min<qsizetype>(1, page.people.size())));
    EXPECT_EQ(requestsTo(u"/im/member.list"_s).size(), lists) << "the same callback does not load again";
    EXPECT_TRUE(test::await(browse(u"c2"_s, 50)).people.isEmpty()) << "no second page";
}

TEST_F(PeopleSourcesTest, APageOutlivesItsDroppedCallback)
{
    // A picker or info panel that closes mid-load drops the callback while its page waits.
    directChats(1);
    server.route("GET", u"/im/member.list"_s,
        test::imJsonReply(Json::array({ { { "principal", "staff:9" }, { "role", "member" }, { "status", 0 } } })).held());
    // Kept behind a pointer so the callback can be destroyed while its page is pending. The page
    // must therefore hold whatever it still needs itself, not through the callback.
    auto browse = std::make_unique<PersonPickerPageModel::BrowseRecent>(people.makeBrowseRecentPeople(clients, store.get()));
    auto waiting = (*browse)(std::nullopt, 50);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    browse.reset();
    server.release(1);
    const ImPeoplePage page = test::await(std::move(waiting));
    EXPECT_FALSE(page.nextCursor);
}

TEST_F(PeopleSourcesTest, AFailingMemberListGivesNoPeerAndAnEndedSessionAnEmptyPage)
{
    directChats(1);
    // One room's failure is logged with its room id, and the page still completes instead of
    // throwing.
    server.route("GET", u"/im/member.list"_s, FakeHttpReply::json(500, "{}"));
    auto browse = people.makeBrowseRecentPeople(clients, store.get());
    const auto page = test::await(browse(std::nullopt, 50));
    const QStringList lines = Log::pendingLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
        [](const QString& line) { return line.contains(u"recent peer fallback failed room_id=d0 error="_s); }));
    for (const auto& person : page.people)
        EXPECT_FALSE(person.principal.isEmpty());

    // A new callback is needed because the first has already loaded its contacts and would not ask
    // again.
    auto other = people.makeBrowseRecentPeople(clients, store.get());
    home.im.reset();
    EXPECT_TRUE(test::await(other(std::nullopt, 50)).people.isEmpty());
}

TEST_F(PeopleSourcesTest, TheWorkbenchPickerNeedsASessionAndNamesTheUser)
{
    auto picker = people.resolveSduiStaffPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->me);
    EXPECT_EQ(picker->me->principal, u"staff:1"_s);
    EXPECT_EQ(picker->me->name, u"李明"_s);
    EXPECT_TRUE(picker->recentPeople && picker->peopleSearch && picker->departmentSearch && picker->selectionResolve);

    // The name is cleared in both `signedIn` and the session's copy, so the picker has none to
    // show and falls back to "我".
    home.signedIn->principal.name.reset();
    home.session->me = *home.signedIn;
    EXPECT_EQ(people.resolveSduiStaffPicker()->me->name, u"我"_s);
    // Order matters here: losing the IM session removes just the recent contacts, while losing the
    // whole session afterwards leaves no picker.
    home.im.reset();
    EXPECT_FALSE(people.resolveSduiStaffPicker()->recentPeople) << "no IM session";
    home.session.reset();
    EXPECT_FALSE(people.resolveSduiStaffPicker());
}

} // namespace
} // namespace pelican
