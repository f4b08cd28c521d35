/*
 * Drives a host and the directory name cache against a fake HTTP server and checks what a caller
 * can see: the payload and pending page, forms held by id, the chain of app visits, and names
 * found for ids. The fixtures give a test its own server and a rig built on it, so routes and
 * request counts start from nothing. The pending log lines and the directory cache are reached
 * through static calls and outlive a test, so the fixtures reset them. Replies arrive through the
 * event loop, so a test awaits a future or runs the loop before it counts requests.
 */
#include "state/workbench/sdui_host.h"

#include "log/log.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_fakes.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::parse;

class SduiHostTest : public ::testing::Test {
protected:
    // The visit test searches the pending log lines, so a line left by an earlier test could
    // satisfy it wrongly.
    void SetUp() override { Log::resetForTesting(); }

    test::FakeHttpServer server;
    // Initialised from `server`, so it must stay declared after it; members are destroyed in
    // reverse order, which lets the rig go first.
    test::HostRig rig { server };
};

TEST_F(SduiHostTest, StartsWithTheEmptyPage)
{
    const auto& payload = rig.host->payload();
    EXPECT_EQ(payload.pageId, u""_s);
    EXPECT_EQ(payload.root, nullptr);
    // The data pointer can be dereferenced even before the first page: it holds an empty object,
    // whereas the root is null.
    EXPECT_EQ(*payload.data, Json::object());
    EXPECT_TRUE(payload.actions.empty());
    EXPECT_EQ(rig.host->pendingPageId(), std::nullopt);
    EXPECT_TRUE(rig.host->visits().isFinished());
    EXPECT_TRUE(rig.host->desktopLayout());

    int changes = 0;
    QObject::connect(rig.host.get(), &SduiHost::changed, rig.host.get(), [&] { ++changes; });
    rig.host->setPayload(SduiPagePayload::parse(parse(R"({"page_id": "p"})")));
    rig.host->setPendingPageId(u"q"_s);
    // Setting the same pending id again emits nothing. The payload and the first "q" make up the 2
    // changes expected below.
    rig.host->setPendingPageId(u"q"_s);
    EXPECT_EQ(rig.host->payload().pageId, u"p"_s);
    EXPECT_EQ(changes, 2);
}

TEST_F(SduiHostTest, FormsByIdWithoutKeepingThemAlive)
{
    auto older = std::make_shared<test::FakeForm>(Json::object());
    auto newer = std::make_shared<test::FakeForm>(Json::object());
    EXPECT_EQ(rig.host->registerForm(u"main"_s, older), older);
    rig.host->registerForm(u"main"_s, newer);
    // The older form leaving after the newer took its id leaves the newer one.
    rig.host->unregisterForm(u"main"_s, older.get());
    EXPECT_EQ(rig.host->form(u"main"_s), newer);
    rig.host->unregisterForm(u"main"_s, newer.get());
    EXPECT_EQ(rig.host->form(u"main"_s), nullptr);

    rig.host->registerForm(u"f"_s, older);
    // The host keeps no share of the form, so this drops the last owner. A lookup then gives null,
    // just as for an id that was never registered.
    older.reset();
    EXPECT_EQ(rig.host->form(u"f"_s), nullptr);
    EXPECT_EQ(rig.host->form(u"none"_s), nullptr);
}

TEST_F(SduiHostTest, VisitFailuresAreLoggedAndTheChainGoesOn)
{
    server.route("POST", u"/wf/api/wb/apps/ok/visit"_s, FakeHttpReply::json(200, "{}"));
    rig.host->recordAppVisit(u"broken"_s); // 404 here
    // A missing or empty app id makes no request, so only "broken" and "ok" reach the server, 2 in
    // all.
    rig.host->recordAppVisit(std::nullopt);
    rig.host->recordAppVisit(u""_s);
    rig.host->recordAppVisit(u"ok"_s);
    // Awaited before anything is counted: the visits run as a chain, and the failure is logged
    // only once the 404 has come back.
    test::await(test::settled(rig.host->visits()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].path, u"/wf/api/wb/apps/ok/visit"_s);
    bool logged = false;
    for (const QString& line : Log::pendingLines())
        logged = logged || line.contains(u"W [sdui] app visit unavailable kind=SduiRequestException"_s);
    EXPECT_TRUE(logged);
}

TEST_F(SduiHostTest, QueuedVisitsOutliveTheHost)
{
    // Held back, so the crm visit is still open while the erp visit waits its turn in the chain.
    server.route("POST", u"/wf/api/wb/apps/crm/visit"_s, FakeHttpReply::json(200, "{}").held());
    server.route("POST", u"/wf/api/wb/apps/erp/visit"_s, FakeHttpReply::json(200, "{}"));
    rig.host->recordAppVisit(u"crm"_s);
    rig.host->recordAppVisit(u"erp"_s);
    // Copied out before the host goes, because afterwards the host can no longer be asked for the
    // chain to wait on.
    const auto visits = rig.host->visits();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The host goes with one visit unanswered and another queued behind it. Both must still
    // complete, which gives the 2 requests at the end.
    rig.host.reset();
    server.release();
    test::await(test::settled(visits));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(SduiHostTest, DisposedHostsDoNothing)
{
    rig.host->dispose();
    rig.host->openPage(rig.context(), u"p"_s, false);
    rig.host->back(rig.context());
    rig.host->recordAppVisit(u"crm"_s);
    // A disposed host still returns a future that finishes, so a caller awaiting the refresh does
    // not hang.
    test::await(rig.host->refresh());
    EXPECT_TRUE(rig.events.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(rig.host->openNative(rig.context(), u"scribe"_s, {}));
    EXPECT_EQ(rig.host->staffPicker(), nullptr);
}

TEST(SduiViewContextTest, MountedWhileItsElementLives)
{
    EXPECT_FALSE(SduiViewContext().isMounted());
    auto element = std::make_unique<QObject>();
    const SduiViewContext byObject(element.get());
    LifeGuard guard;
    // With a token as well, both the element and the token must be alive. Killing the guard
    // unmounts `both` while the element still exists and `byObject` stays mounted.
    const SduiViewContext both(element.get(), guard.token());
    EXPECT_TRUE(byObject.isMounted());
    EXPECT_TRUE(both.isMounted());
    guard.kill();
    EXPECT_FALSE(both.isMounted());
    // The context follows the object without owning it: once it is destroyed, element() gives null
    // instead of a dangling pointer.
    element.reset();
    EXPECT_FALSE(byObject.isMounted());
    EXPECT_EQ(byObject.element(), nullptr);
}

class SduiDirectoryCacheTest : public ::testing::Test {
protected:
    // A name kept from another test would be answered without a request and upset the request
    // counts.
    void SetUp() override { SduiDirectoryCache::clearForTesting(); }
    void TearDown() override { SduiDirectoryCache::clearForTesting(); }

    test::FakeHttpServer server;
    test::HostRig rig { server };
};

TEST_F(SduiDirectoryCacheTest, ResolvesOnceByExactId)
{
    // The entry for 190 comes first and also starts with 19, so taking the first item or matching
    // a prefix would give the wrong name.
    server.route("GET", u"/wf/api/wf/directory/staff"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "190", "name": "别人"}, {"id": "19", "name": "王芳"}]})"));
    EXPECT_EQ(test::await(SduiDirectoryCache::resolve(rig.client, u"staff"_s, u"19"_s)), u"王芳"_s);
    EXPECT_EQ(server.lastRequest().query, "q=19");
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"19"_s), u"王芳"_s);
    // Known names answer without asking.
    EXPECT_EQ(test::await(SduiDirectoryCache::resolve(rig.client, u"staff"_s, u"19"_s)), u"王芳"_s);
    EXPECT_EQ(server.requestCount(), 1);
    // Names are kept per kind: staff 19 says nothing about dept 19.
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"dept"_s, u"19"_s), std::nullopt);
}

TEST_F(SduiDirectoryCacheTest, AnswersNothingWithoutAnExactHitOrOnFailure)
{
    // Here 19 occurs only in the name, while the id is 7, so the reply holds no hit.
    server.route("GET", u"/wf/api/wf/directory/staff"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "7", "name": "含 19 的名字"}]})"));
    EXPECT_EQ(test::await(SduiDirectoryCache::resolve(rig.client, u"staff"_s, u"19"_s)), std::nullopt);
    server.route("GET", u"/wf/api/wf/directory/staff"_s, FakeHttpReply::json(500, "{}"));
    EXPECT_EQ(test::await(SduiDirectoryCache::resolve(rig.client, u"staff"_s, u"19"_s)), std::nullopt);
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"19"_s), std::nullopt);
    // A null client is accepted. An unknown name gives nothing, and a remembered one is still
    // answered, as the last line of this test shows.
    EXPECT_EQ(test::await(SduiDirectoryCache::resolve(nullptr, u"staff"_s, u"19"_s)), std::nullopt);

    SduiDirectoryCache::remember(u"customer"_s, SduiDirectoryEntry { u"c1"_s, u"丽华服饰"_s, std::nullopt });
    SduiDirectoryCache::rememberName(u"staff"_s, u"19"_s, u"王芳"_s);
    EXPECT_EQ(SduiDirectoryCache::keyOf(u"customer"_s, u"c1"_s), u"customer:c1"_s);
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"customer"_s, u"c1"_s), u"丽华服饰"_s);
    EXPECT_EQ(test::await(SduiDirectoryCache::resolve(nullptr, u"staff"_s, u"19"_s)), u"王芳"_s);
}

} // namespace
} // namespace pelican
