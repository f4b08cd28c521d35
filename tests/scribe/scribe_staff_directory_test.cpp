/*
 * Checks how picked people become scribe participants and back, and how the signed-in person is
 * looked up as a first choice. The lookup tests script the server's replies in order: the person's
 * own record, then a list of departments, then the gateway's department id. They count requests as
 * well as results, because skipping a needless call and remembering an answer are part of the
 * behaviour.
 */
#include "auth/signin/vantor_identity_api.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_staff_directory.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

TEST(ScribeStaffDirectoryTest, StaffSelectionKeepsOnlyPositiveStaffPrincipals)
{
    const QList<ImPersonOption> options {
        { u"staff:12"_s, u"张一"_s, {}, std::nullopt },
        { u" staff:12 "_s, u"张二"_s, {}, std::nullopt },
        { u"agent:5"_s, u"助手"_s, {}, std::nullopt },
        { u"staff:0"_s, u"零"_s, {}, std::nullopt },
        { u"staff:9"_s, u" "_s, {}, std::nullopt },
        { u"staff:x"_s, u"坏"_s, {}, std::nullopt },
    };
    // Principals are trimmed, so both 12s are one person, who keeps the first place but takes the
    // later name. The agent, the zero and the non-numeric id are dropped, and a blank name falls
    // back to the id, giving "9".
    EXPECT_EQ(scribeStaffSelection(options), (QList<ScribeParticipant> { { 12, u"张二"_s }, { 9, u"9"_s } }));
    const QList<ImPersonOption> seeded = scribePreselectedPeople({ { 3, u"王五"_s } });
    ASSERT_EQ(seeded.size(), 1);
    EXPECT_EQ(seeded[0].principal, u"staff:3"_s);
    EXPECT_TRUE(seeded[0].subtitle.isEmpty());
}

class ScribeSelfSeedTest : public ::testing::Test {
protected:
    ScribeSelfSeedTest() { renew(); }

    // Wraps data in the identity service's success envelope, which has a success flag besides the
    // code.
    static FakeHttpReply identityOk(const QByteArray& data)
    {
        return FakeHttpReply::json(200, R"({"code":0,"success":true,"data":)" + data + "}");
    }
    // The name carries spaces on purpose, since the seed is expected to trim it. An empty
    // department means that there is none to look up.
    static QByteArray me(const char* department)
    {
        return QByteArray(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42,"name":" 李雷 ","dep_name":")")
            + department + R"("},"roles":["staff"],"capabilities":{"im":true,"compass":false}})";
    }
    // The %1 is filled in with QString::arg for each department.
    static constexpr const char* kDepartment
        = R"({"department_id":"%1","name":"面料部","path":["总部","面料部"],"has_children":false})";
    /// A fresh client object (the lookups are kept per client) with its directory.
    void renew()
    {
        // The directory is built on the client and the identity service, so it goes before either
        // is replaced.
        directory.reset();
        client.reset();
        const QUrl gateway = server.url(test::kScribeGatewayPath);
        client = std::make_unique<ScribeClient>(
            u"sess-1"_s, gateway, [] { return true; }, u"staff:42"_s, test::scribeLoopbackHosts(server));
        identity = std::make_unique<VantorIdentityApi>(u"sess-1"_s, gateway.toString());
        directory = std::make_unique<ScribeStaffDirectory>(*client, *identity);
    }
    std::optional<ScribeSelfSeed> seed()
    {
        // The directory comes in as a parameter, which the coroutine keeps in its own frame; a
        // capture would live in the temporary lambda instead.
        return test::await([](ScribeStaffDirectory* d) -> Task<std::optional<ScribeSelfSeed>> {
            co_return co_await d->selfSeed();
        }(directory.get()));
    }

    test::FakeClock clock;
    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    std::unique_ptr<ScribeClient> client;
    std::unique_ptr<VantorIdentityApi> identity;
    std::unique_ptr<ScribeStaffDirectory> directory;
};

TEST_F(ScribeSelfSeedTest, OwnDepartmentIsToldByNameThenByTheGatewayDepId)
{
    struct Case {
        const char* name;
        QList<QByteArray> departments;
        bool nextPage;
        std::optional<QString> departmentId;
        int requests;
    };
    // One match on a complete list is enough, so two requests do. With two matches the gateway is
    // asked and its d-9 settles it. In the last case the list goes on, so the gateway is asked as
    // well, but its d-9 is not the d-7 that was listed and no id is given.
    const Case cases[] = {
        { "one match on one page", { "d-7" }, false, u"d-7"_s, 2 },
        { "two of the same name", { "d-7", "d-9" }, false, u"d-9"_s, 3 },
        { "one match with a further page", { "d-7" }, true, std::nullopt, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray list;
        for (const QByteArray& id : c.departments)
            list += (list.isEmpty() ? "" : ",") + QString::fromUtf8(kDepartment).arg(QString::fromUtf8(id)).toUtf8();
        const QByteArray page = "{\"list\":[" + list + "]" + (c.nextPage ? ",\"next_cursor\":\"c-2\"}" : "}");
        server.routeSequence("POST", test::kScribeGatewayPath,
            { identityOk(me("面料部")), identityOk(page), test::scribeOk(R"({"depId":"d-9"})") });
        // A fresh client object each round: the cache is per client.
        renew();
        // The server counts across rounds, so each case measures the difference from here.
        const int opened = server.requestCount();
        const std::optional<ScribeSelfSeed> found = seed();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->option.principal, u"staff:42"_s);
        EXPECT_EQ(found->option.name, u"李雷"_s);
        EXPECT_EQ(found->option.subtitle, u"面料部"_s);
        EXPECT_EQ(found->departmentId, c.departmentId);
        EXPECT_EQ(server.requestCount() - opened, c.requests);
    }
}

TEST_F(ScribeSelfSeedTest, AFailedLookupIsTriedAgainAndAFoundOneIsKept)
{
    // The failure is a code inside an HTTP 200 reply. It gives no seed and is not remembered.
    server.routeSequence("POST", test::kScribeGatewayPath,
        { FakeHttpReply::json(200, R"({"code":500,"msg":"busy"})"), identityOk(me("")) });
    EXPECT_FALSE(seed());
    const int afterFailure = server.requestCount();
    const std::optional<ScribeSelfSeed> found = seed();
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->departmentId);
    // One request is enough, as an empty department needs no list. The third call adds none,
    // because the found seed is kept.
    EXPECT_EQ(server.requestCount(), afterFailure + 1);
    EXPECT_TRUE(seed());
    EXPECT_EQ(server.requestCount(), afterFailure + 1);
}

} // namespace
} // namespace pelican
