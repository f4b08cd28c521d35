/*
 * Drives VantorIdentityApi through an HttpClient against a fake server and checks both directions:
 * the exact form bytes that leave, and the value or IdentityApiException kind an answer turns
 * into. A test puts an answer on the one POST route, starts a call on the lazily built fixture
 * client, awaits its task and then looks at the server's last request or request count. The route
 * therefore has to be set before the call starts. Refused arguments surface as ArgumentError and
 * send nothing. The last tests leave the fixture aside and check the exception's text, the error
 * code mapping and the size limit of sendBounded.
 */
#include "auth/signin/bounded_http_send.h"
#include "auth/signin/identity_api_exception.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"
#include "auth/identity/identity_fixtures.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;
using IdentityKind = IdentityApiErrorKind;
using Code = DirectoryActionErrorCode;

// Ends in api.do because the client's constructor refuses a URL whose path ends otherwise.
const QString kPath = u"/gw/api.do"_s;
// The smallest data a people search accepts. It carries a total, while the department counterpart
// below does without one.
constexpr auto kEmptyPeople = R"({"list":[],"total":0})";
constexpr auto kEmptyDepartments = R"({"list":[]})";

/// The exact form body of one action.
QByteArray formOf(const char* action, const char* jsonParam)
{
    // Compared byte for byte with the request body, so the key order and spacing inside jsonParam
    // count as much as the values.
    return "apiKey=" + formEncode(QString::fromUtf8(action))
        + "&jsonParam=" + formEncode(QString::fromUtf8(jsonParam));
}

// Wraps data as a successful answer. The argument is pasted in as raw JSON, so it must be a
// complete JSON value of its own.
QByteArray envelope(const char* data) { return QByteArray(R"({"code":0,"data":)") + data + "}"; }

// Members are destroyed in reverse order: the client under test first, then the HttpClient, then
// the manager it points to by raw pointer, and the server last. Moving m_api or http above manager
// would break that order.
class VantorIdentityApiTest : public ::testing::Test {
protected:
    VantorIdentityApi& api()
    {
        // Built on first use and kept for the rest of the test, so a test can create its FakeClock
        // or set its route first. The space in "sess 1" makes the form encoding visible in the
        // request bodies compared below.
        if (!m_api)
            m_api = std::make_unique<VantorIdentityApi>(
                u"sess 1"_s, server.url(kPath).toString(), http);
        return *m_api;
    }
    // Calling this again makes later requests get the new reply, which is how one test walks
    // through several answers with the same client.
    void answer(FakeHttpReply reply) { server.route("POST", kPath, std::move(reply)); }
    void answerData(const char* data) { answer(FakeHttpReply::json(200, envelope(data))); }

    // Takes over the task and yields its IdentityApiException, or an empty optional that
    // ASSERT_TRUE can catch.
    template <typename T> std::optional<IdentityApiException> failure(Task<T>&& task)
    {
        return test::failureOf<IdentityApiException>(std::move(task));
    }

    FakeHttpServer server;
    QNetworkAccessManager manager;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(&manager);
    std::unique_ptr<VantorIdentityApi> m_api;
};

// The URL may hold a user and password and the session is a credential, so the error names the
// argument and the rule but shows "<redacted>" as the value.
TEST_F(VantorIdentityApiTest, ConstructionRefusesBadAddressesAndSessionsWithoutShowingThem)
{
    // One broken rule per entry: a query, a path going on after api.do, user info, a fragment, a
    // scheme other than http(s), an empty host, a last segment that is not api.do, and a relative
    // URL.
    const char* badUrls[] = { "https://id.example.com/gw/api.do?x=1",
        "https://id.example.com/api.do/x", "https://u:p@id.example.com/api.do",
        "https://id.example.com/api.do#f", "ftp://id.example.com/api.do", "https:///api.do",
        "https://id.example.com/gw", "api.do" };
    for (const auto* url : badUrls) {
        try {
            VantorIdentityApi(u"s"_s, QString::fromUtf8(url));
            ADD_FAILURE() << url;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), u"identityApiUrl"_s);
            EXPECT_EQ(e.message(),
                u"must be an absolute http(s) api.do URL without user info/query/fragment"_s);
            EXPECT_EQ(e.value(), u"<redacted>"_s);
            // The whole text form is searched as well, since the address could leak through it
            // even when value() is redacted.
            EXPECT_FALSE(e.toString().contains(u"example"_s)) << url;
        }
    }
    // Empty, leading space, trailing newline and trailing ideographic space (U+3000): whitespace
    // at either end is refused, including non-ASCII whitespace.
    for (const auto& session : { u""_s, u" s"_s, u"s\n"_s, u"s\u3000"_s }) {
        try {
            VantorIdentityApi(session, u"https://id.example.com/gw/api.do"_s);
            ADD_FAILURE() << session.toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), u"appSession"_s);
            EXPECT_EQ(e.message(), u"must be non-empty"_s);
            EXPECT_EQ(e.value(), u"<redacted>"_s);
        }
    }
    // The counterpart to the refusals: a space inside the session is fine, plain http is accepted,
    // and api.do may sit directly under the root.
    EXPECT_NO_THROW(VantorIdentityApi(u"a b"_s, u"http://id.example.com/api.do"_s));
}

TEST_F(VantorIdentityApiTest, MePostsTheExactFormAndReadsTheIdentity)
{
    answerData(test::kTeamMeJson);
    const Me me = test::await(api().me());
    EXPECT_EQ(me.principal.sub, u"staff:42"_s);
    EXPECT_TRUE(me.capabilities.compass);

    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(request.header("accept"), "application/json");
    // The session travels inside jsonParam of the form body, and the action name goes into apiKey.
    EXPECT_EQ(request.body, formOf("obn-vantor-auth-me", R"({"app_session":"sess 1"})"));
}

TEST_F(VantorIdentityApiTest, IdentityTheModelRefusesIsContract)
{
    // The envelope is fine and its code is 0, but the identity has only a sub. The model's refusal
    // has to reach the caller as an IdentityApiException of kind Contract, not as a parsing error
    // of its own type.
    answerData(R"({"principal":{"sub":"staff:1"}})");
    EXPECT_EQ(failure(api().me())->kind(), IdentityKind::Contract);
}

// One answer with the outcome expected from two kinds of call, which differ in how strictly they
// read the envelope.
struct EnvelopeCase {
    int status;
    const char* body;
    /// none: accepted
    std::optional<IdentityKind> plain;
    // Empty means accepted here too. It is often stricter than plain: an unknown extra key or a
    // msg of the wrong type is ignored by the plain call but is Contract here.
    std::optional<IdentityKind> directory;
    // Compared for both calls, but only where the expected kind is not Contract.
    std::optional<qint64> actionCode = std::nullopt;
    // Expected from the directory call only. The plain call must leave it empty even for the same
    // answer.
    std::optional<Code> directoryCode = std::nullopt;
    // The size the server reports with code 46005, again expected from the directory call only.
    std::optional<qint64> uniqueTotal = std::nullopt;
};

/// Every row runs once as a plain call (people search) and once as a directory call
/// (department search); `{D}` stands for data both accept.
const EnvelopeCase kEnvelopes[] = {
    { 200, R"({"code":0,"data":{D}})", {}, {} },
    { 200,
        R"({"code":0,"success":true,"msg":null,"msgId":"m","reqSn":"r","time":1,"globalId":"g","data":{D}})",
        {}, {} },
    { 200, R"({"code":0,"data":{D},"extra":1})", {}, IdentityKind::Contract },
    { 200, R"({"code":0,"success":false,"data":{D}})", {}, IdentityKind::Contract },
    { 200, R"({"code":0,"success":"true","data":{D}})", {}, IdentityKind::Contract },
    { 200, R"({"code":0,"msg":5,"data":{D}})", {}, IdentityKind::Contract },
    { 200, R"({"code":0,"msgId":[],"data":{D}})", {}, IdentityKind::Contract },
    { 200, R"({"code":"0","data":{D}})", IdentityKind::Contract, IdentityKind::Contract },
    { 200, R"({"code":0.0,"data":{D}})", IdentityKind::Contract, IdentityKind::Contract },
    { 200, R"({"code":0})", IdentityKind::Contract, IdentityKind::Contract },
    { 200, R"({"code":0,"data":[]})", IdentityKind::Contract, IdentityKind::Contract },
    { 200, R"({"data":{D}})", IdentityKind::Contract, IdentityKind::Contract },
    { 200, R"([])", IdentityKind::Contract, IdentityKind::Contract },
    { 200, "not json", IdentityKind::Contract, IdentityKind::Contract },
    { 200, "", IdentityKind::Contract, IdentityKind::Contract },
    { 200, "{\"code\":0,\"msg\":\"\xff\xfe\",\"data\":{D}}", {}, {} },
    { 200, "{\"code\":0,\"data\":{D}}\xff", IdentityKind::Contract, IdentityKind::Contract },
    { 200, R"({"code":46101})", IdentityKind::Unauthorized, IdentityKind::Unauthorized, 46101 },
    { 200, R"({"code":46101,"success":false,"data":{"a":1}})", IdentityKind::Unauthorized,
        IdentityKind::Unauthorized, 46101 },
    { 200, R"({"code":7,"msg":"busy"})", IdentityKind::Rejected, IdentityKind::Contract, 7 },
    { 200, R"({"code":46999})", IdentityKind::Rejected, IdentityKind::Contract, 46999 },
    { 200, R"({"code":46006,"data":{}})", IdentityKind::Rejected, IdentityKind::Rejected, 46006,
        Code::EmptySelection },
    { 200, R"({"code":46006,"data":null})", IdentityKind::Rejected, IdentityKind::Rejected, 46006,
        Code::EmptySelection },
    { 200, R"({"code":46007})", IdentityKind::Rejected, IdentityKind::Rejected, 46007, Code::DirectoryUnavailable },
    { 200, R"({"code":46006,"data":{"a":1}})", IdentityKind::Rejected, IdentityKind::Contract, 46006 },
    { 200, R"({"code":46005,"data":{"unique_total":240}})", IdentityKind::Rejected, IdentityKind::Rejected, 46005,
        Code::SelectionTooLarge, 240 },
    { 200, R"({"code":46005,"data":{"unique_total":240,"x":1}})", IdentityKind::Rejected, IdentityKind::Contract,
        46005 },
    { 200, R"({"code":46005,"data":{"unique_total":0}})", IdentityKind::Rejected, IdentityKind::Contract, 46005 },
    { 200, R"({"code":46005,"data":{"unique_total":9007199254740992}})", IdentityKind::Rejected,
        IdentityKind::Contract, 46005 },
    { 200, R"({"code":46005})", IdentityKind::Rejected, IdentityKind::Contract, 46005 },
};

// Rules the rows pin down: code must be an integer, so "0" and 0.0 are both Contract; code 0 needs
// an object as data; bad UTF-8 is tolerated inside a string but not after the closing brace.
// Directory calls also refuse codes they do not know, such as 7 or 46999. For 46006 they accept
// empty or null data but no content. For 46005 they need exactly unique_total, which may be
// neither 0 nor 9007199254740992 (2^53).
TEST_F(VantorIdentityApiTest, EnvelopesOfPlainAndDirectoryCalls)
{
    for (const auto& c : kEnvelopes) {
        for (const bool directory : { false, true }) {
            QByteArray body(c.body);
            // The placeholder's braces are replaced along with the D, so "data":{D} becomes
            // "data":{"list":[],"total":0} for the plain call. Rows without the placeholder go out
            // unchanged.
            body.replace("{D}", directory ? kEmptyDepartments : kEmptyPeople);
            answer(FakeHttpReply::json(c.status, body));
            const auto expected = directory ? c.directory : c.plain;
            // Added to every check, because the loop covers many rows twice and a bare failure
            // would not tell which one broke.
            const std::string where
                = std::string(c.body) + (directory ? " (directory)" : " (plain)");
            std::optional<IdentityApiException> error;
            // An accepted row is done once the call returns without throwing. The checks further
            // down need an error to look into.
            if (!expected) {
                if (directory)
                    EXPECT_NO_THROW(test::await(
                        api().departmentSearch(DirectoryDepartmentSearchRequest::make())))
                        << where;
                else
                    EXPECT_NO_THROW(test::await(api().directorySearch(u"x"_s))) << where;
                continue;
            }
            error = directory
                ? failure(api().departmentSearch(DirectoryDepartmentSearchRequest::make()))
                : failure(api().directorySearch(u"x"_s));
            // ASSERT rather than EXPECT: the lines below dereference the optional.
            ASSERT_TRUE(error) << where;
            EXPECT_EQ(error->kind(), *expected) << where;
            // These rows all answer with HTTP 200, so the error stems from the envelope and must
            // not carry a status.
            EXPECT_FALSE(error->statusCode()) << where;
            // A row's codes describe its non-Contract outcome. For {"code":7,"msg":"busy"} the
            // plain call is Rejected with action code 7 while the directory call is Contract, so
            // comparing codes there would apply the wrong expectation.
            if (*expected == IdentityKind::Contract)
                continue;
            EXPECT_EQ(error->actionCode(), c.actionCode) << where;
            // Code 46006 gives EmptySelection on the directory call, but on the plain call only
            // the number 46006 is reported.
            EXPECT_EQ(error->directoryCode(), directory ? c.directoryCode : std::nullopt) << where;
            EXPECT_EQ(error->uniqueTotal(), directory ? c.uniqueTotal : std::nullopt) << where;
        }
    }
}

// Outside 200 the status alone decides. The body sent here is a valid envelope with code 0 that
// would be accepted under 200, so a client that read it first would miss the error.
TEST_F(VantorIdentityApiTest, HttpStatusesGiveTheirKindsAndIgnoreTheBody)
{
    // 401, 403 and 429 have kinds of their own and the 5xx entries share Unavailable. The rest,
    // including the redirect 302, come out as Rejected.
    const std::pair<int, IdentityKind> cases[] = { { 401, IdentityKind::Unauthorized }, { 403, IdentityKind::Forbidden },
        { 429, IdentityKind::RateLimited }, { 500, IdentityKind::Unavailable }, { 503, IdentityKind::Unavailable },
        { 404, IdentityKind::Rejected }, { 302, IdentityKind::Rejected }, { 400, IdentityKind::Rejected } };
    for (const auto& [status, kind] : cases) {
        answer(FakeHttpReply::json(status, envelope(kEmptyDepartments)));
        const auto error
            = failure(api().departmentSearch(DirectoryDepartmentSearchRequest::make()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), kind) << status;
        EXPECT_EQ(error->statusCode(), status);
        // The body does hold "code":0, so an action code showing up here would mean that it was
        // read.
        EXPECT_FALSE(error->actionCode());
    }
}

TEST_F(VantorIdentityApiTest, NoAnswerIsNetwork)
{
    // A second client on the same HttpClient, because the fixture's client is tied to the fake
    // server's address.
    VantorIdentityApi refused(u"s"_s, test::refusedUrl(kPath).toString(), http);
    const auto error = failure(refused.me());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IdentityKind::Network);
    EXPECT_FALSE(error->statusCode());

    // The envelope is one the call could use, so the kind has to come from the broken transfer and
    // not from the content.
    answer(FakeHttpReply::broken(envelope(test::kStaffMeJson)));
    EXPECT_EQ(failure(api().me())->kind(), IdentityKind::Network);
}

TEST_F(VantorIdentityApiTest, OversizedAnswerIsContract)
{
    // The padding alone already has kMaxAnswerBytes bytes. The JSON around it pushes the body past
    // the limit, so the test holds whatever value the constant has.
    QByteArray huge = R"({"code":0,"msg":")" + QByteArray(VantorIdentityApi::kMaxAnswerBytes, 'x')
        + R"(","data":{}})";
    answer(FakeHttpReply::json(200, huge));
    EXPECT_EQ(failure(api().me())->kind(), IdentityKind::Contract);
}

TEST_F(VantorIdentityApiTest, TimeOutAbortsTheExchangeAndIsNetwork)
{
    // Created before api() builds the client and before the call starts, so that the time-out runs
    // on this clock.
    test::FakeClock clock;
    answer(FakeHttpReply::json(200, envelope(test::kStaffMeJson)).held());
    auto task = api().me();
    // Time may move only once the server holds the request. Otherwise the test could time out a
    // call that has not gone out yet.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));

    // The limit is 15000 ms: at 14999 the call is still pending, and one more millisecond ends it.
    clock.advance(14999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(failure(std::move(task))->kind(), IdentityKind::Network);
    // The reply object may go away only when pending events run, so they are drained before the
    // manager's children are counted.
    test::drainEvents();
    // The exchange does not run on: no reply of the manager is left.
    EXPECT_TRUE(manager.findChildren<QNetworkReply*>().isEmpty());
}

TEST_F(VantorIdentityApiTest, DestroyedClientAbortsItsCall)
{
    answer(FakeHttpReply::json(200, envelope(test::kStaffMeJson)).held());
    auto task = api().me();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The client goes while its request is held by the server. The task is a local of the test and
    // outlives it, so it has to end with an error instead of hanging or touching the destroyed
    // client.
    m_api.reset();
    EXPECT_EQ(failure(std::move(task))->kind(), IdentityKind::Network);
    test::drainEvents();
    EXPECT_TRUE(manager.findChildren<QNetworkReply*>().isEmpty());
}

// --- token exchange ---

TEST_F(VantorIdentityApiTest, TokenExchangeChecksTheAnswerAgainstTheExpectedScopes)
{
    answerData(
        R"({"access_token":"t-1","audience":"room-service","expires_in":900,"scope":"im.read im.write"})");
    const auto token
        = test::await(api().tokenExchange(u"room-service"_s, { u"im.read"_s, u"im.write"_s }));
    // The space-separated scope string comes back as a list, and the expiry stays a number of
    // seconds.
    EXPECT_EQ(token,
        (ServiceToken { u"t-1"_s, u"room-service"_s, 900, { u"im.read"_s, u"im.write"_s } }));
    // The text form gives the number of scopes and hides the token, so it can be logged without
    // giving the token away.
    EXPECT_EQ(token.toString(),
        u"ServiceToken(audience: room-service, expiresIn: 900, scopes: 2, accessToken: <redacted>)"_s);
    // The expected scopes are not sent. They serve only to check the answer.
    EXPECT_EQ(server.lastRequest().body,
        formOf("obn-vantor-auth-tokenExchange",
            R"({"app_session":"sess 1","audience":"room-service"})"));

    // Each entry departs from the accepted answer in one point: scopes swapped, two spaces between
    // them, expiry 0, expiry as a string, a space in the token, an empty token, another audience,
    // no scope at all. The scope text must thus equal the expected scopes joined by single spaces,
    // in the given order.
    const char* refused[] = {
        R"({"access_token":"t-1","audience":"room-service","expires_in":900,"scope":"im.write im.read"})",
        R"({"access_token":"t-1","audience":"room-service","expires_in":900,"scope":"im.read  im.write"})",
        R"({"access_token":"t-1","audience":"room-service","expires_in":0,"scope":"im.read im.write"})",
        R"({"access_token":"t-1","audience":"room-service","expires_in":"900","scope":"im.read im.write"})",
        R"({"access_token":"t 1","audience":"room-service","expires_in":900,"scope":"im.read im.write"})",
        R"({"access_token":"","audience":"room-service","expires_in":900,"scope":"im.read im.write"})",
        R"({"access_token":"t-1","audience":"beacon-hub","expires_in":900,"scope":"im.read im.write"})",
        R"({"access_token":"t-1","audience":"room-service","expires_in":900})",
    };
    for (const auto* data : refused) {
        answerData(data);
        const auto error
            = failure(api().tokenExchange(u"room-service"_s, { u"im.read"_s, u"im.write"_s }));
        ASSERT_TRUE(error) << data;
        EXPECT_EQ(error->kind(), IdentityKind::Contract) << data;
    }
}

TEST_F(VantorIdentityApiTest, BadTokenArgumentsSendNothing)
{
    // The route does have an answer, so a request that went out by mistake would reach the server
    // and show in the count below.
    answerData(R"({})");
    // Audience, scopes and the name of the argument to be blamed. The audience must be one token
    // without whitespace. The scopes must be present, without duplicates, and may not start with a
    // dot, contain a space or use non-ASCII characters.
    const std::tuple<QString, QStringList, QString> cases[] = {
        { u""_s, { u"a"_s }, u"audience"_s },
        { u" room-service"_s, { u"a"_s }, u"audience"_s },
        { u"room service"_s, { u"a"_s }, u"audience"_s },
        { u"room-service"_s, {}, u"expectedScopes"_s },
        { u"room-service"_s, { u"a"_s, u"a"_s }, u"expectedScopes"_s },
        { u"room-service"_s, { u".a"_s }, u"expectedScopes"_s },
        { u"room-service"_s, { u"a b"_s }, u"expectedScopes"_s },
        { u"room-service"_s, { u"读"_s }, u"expectedScopes"_s },
    };
    for (const auto& [audience, scopes, name] : cases) {
        // The error has to arrive through the task. The call is evaluated before failureOf gets
        // control, so an exception thrown directly by tokenExchange would escape the helper.
        const auto error = test::failureOf<ArgumentError>(api().tokenExchange(audience, scopes));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->name(), name) << audience.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 0);

    // The accepting side of the same limits: a dot, underscore, colon and hyphen are fine after
    // the first character, and an expiry of 1 is enough where 0 was refused.
    answerData(R"({"access_token":"t","audience":"a","expires_in":1,"scope":"A9._:-z"})");
    EXPECT_EQ(test::await(api().tokenExchange(u"a"_s, { u"A9._:-z"_s })).accessToken, u"t"_s);
}

// --- directory ---

TEST_F(VantorIdentityApiTest, DirectoryCallsSendTheirParametersInOrder)
{
    answerData(R"({"list":[{"staff_id":7,"name":"王芳","is_team_member":false}],"total":1})");
    // The query is trimmed before it is sent: "  王 " goes out as "王", as the body below shows.
    const auto people = test::await(api().directorySearch(u"  王 "_s));
    ASSERT_EQ(people.size(), 1);
    EXPECT_EQ(people[0].name, u"王芳"_s);
    EXPECT_EQ(server.lastRequest().body,
        formOf("obn-vantor-directory-search", R"({"app_session":"sess 1","query":"王"})"));

    answerData(kEmptyDepartments);
    // A query of spaces only is left out of the parameters altogether instead of being sent as an
    // empty string. The limit of 50 is filled in without being asked for.
    test::await(api().departmentSearch(DirectoryDepartmentSearchRequest::make(u"   "_s)));
    EXPECT_EQ(server.lastRequest().body,
        formOf("obn-vantor-directory-departmentSearch", R"({"app_session":"sess 1","limit":50})"));

    answerData(R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":1,)"
               R"("members":[{"principal":"staff:7","staff_id":7,"name":"王芳","dep_name":"",)"
               R"("department_path":[],"is_team_member":false}]})");
    // At most 2 members, one department with its descendants, and one explicit principal. The
    // exclusions are not given, yet they are sent as an empty list.
    const auto snapshot = test::await(api().selectionResolve(DirectorySelectionRequest::make(
        2, { DirectoryDepartmentSelection::make(u"d-1"_s, true) }, { u"staff:7"_s })));
    EXPECT_EQ(snapshot.members.size(), 1);
    EXPECT_EQ(server.lastRequest().body,
        formOf("obn-vantor-directory-selectionResolve",
            R"({"app_session":"sess 1","departments":[{"department_id":"d-1","include_descendants":true}],)"
            R"("explicit_principals":["staff:7"],"excluded_principals":[],"max_members":2})"));
}

TEST_F(VantorIdentityApiTest, BrokenDirectoryDataIsContract)
{
    // A staff id of 0 is refused. The missing name is not the point here.
    answerData(R"({"list":[{"staff_id":0,"is_team_member":false}],"total":1})");
    EXPECT_EQ(failure(api().directorySearch(u"x"_s))->kind(), IdentityKind::Contract);
    // A cursor that is absent is accepted, as the empty department answer shows, but one that is
    // present and null is not.
    answerData(R"({"list":[],"next_cursor":null})");
    EXPECT_EQ(failure(api().departmentSearch(DirectoryDepartmentSearchRequest::make()))->kind(),
        IdentityKind::Contract);
    // The total of 3 fits neither the empty member list nor the maximum of 2 in the request below.
    answerData(
        R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":3,"members":[]})");
    EXPECT_EQ(
        failure(api().selectionResolve(DirectorySelectionRequest::make(2, {}, { u"staff:7"_s })))
            ->kind(),
        IdentityKind::Contract);
}

TEST_F(VantorIdentityApiTest, ProfileOfTheSignedInStaffMemberNeedsNoRequest)
{
    // The identity is of staff member 12, the same person the call below asks for. No route is
    // set, so the result can be built only from this object.
    Me me = Me::fromJsonStrict(Json::parse(
        R"({"principal":{"sub":"staff:12","principal_type":"staff","staff_id":12,"name":"王芳",)"
        R"("dep_name":"面料部","compass_user_id":"u-12"},"roles":["staff","team_member"],)"
        R"("capabilities":{"im":true,"compass":true}})"));
    const auto self = test::await(api().directoryProfile(u"staff:12"_s, me));
    EXPECT_EQ(self, (DirectoryPerson { 12, u"王芳"_s, u"面料部"_s, true }));
    EXPECT_EQ(server.requestCount(), 0);

    // The leading zero is refused as a bad argument. It is neither read as 12, which would match
    // the signed-in person, nor passed on to the directory.
    EXPECT_THROW(test::await(api().directoryProfile(u"staff:012"_s, me)), ArgumentError);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(VantorIdentityApiTest, ProfileOfAnotherPersonAsksTheDirectory)
{
    answerData(R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":1,)"
               R"("members":[{"principal":"staff:7","staff_id":7,"name":"李雷","dep_name":"",)"
               R"("department_path":["总部"],"is_team_member":true}]})");
    // Without an identity to compare with, the lookup becomes a selection of exactly one explicit
    // principal with max_members 1. The answer's department path has no place in the resulting
    // person.
    const auto person = test::await(api().directoryProfile(u"staff:7"_s));
    EXPECT_EQ(person, (DirectoryPerson { 7, u"李雷"_s, u""_s, true }));
    EXPECT_EQ(server.lastRequest().body,
        formOf("obn-vantor-directory-selectionResolve",
            R"({"app_session":"sess 1","departments":[],"explicit_principals":["staff:7"],)"
            R"("excluded_principals":[],"max_members":1})"));

    // An empty selection means that the person was not found. This one directory error turns into
    // an empty result instead of an exception.
    answer(FakeHttpReply::json(200, R"({"code":46006,"data":{}})"));
    EXPECT_FALSE(test::await(api().directoryProfile(u"staff:7"_s)));

    // Other directory errors still reach the caller with their code, so "not found" cannot hide a
    // refused lookup.
    answer(FakeHttpReply::json(200, R"({"code":46004})"));
    EXPECT_EQ(failure(api().directoryProfile(u"staff:7"_s))->directoryCode(),
        Code::DepartmentNotFoundOrForbidden);

    // A well-formed answer with one member, but for staff:8 instead of the requested staff:7.
    // Returning it would show the wrong person's profile, so it counts as Contract.
    answerData(R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":1,)"
               R"("members":[{"principal":"staff:8","staff_id":8,"name":"李雷","dep_name":"",)"
               R"("department_path":[],"is_team_member":true}]})");
    EXPECT_EQ(failure(api().directoryProfile(u"staff:7"_s))->kind(), IdentityKind::Contract);
}

TEST(IdentityApiExceptionTest, TextFormShowsOnlyWhatIsPresent)
{
    // Fields without a value are left out of the text entirely, not printed as empty.
    EXPECT_EQ(IdentityApiException(IdentityKind::Network).toString(),
        u"IdentityApiException(kind: IdentityApiErrorKind.network)"_s);
    EXPECT_EQ(
        IdentityApiException(IdentityKind::Rejected, std::nullopt, 46005, Code::SelectionTooLarge, 240)
            .toString(),
        u"IdentityApiException(kind: IdentityApiErrorKind.rejected, actionCode: 46005, "
        u"directoryCode: DIRECTORY_SELECTION_TOO_LARGE, uniqueTotal: 240)"_s);
    EXPECT_EQ(IdentityApiException(IdentityKind::Unavailable, 503).toString(),
        u"IdentityApiException(kind: IdentityApiErrorKind.unavailable, statusCode: 503)"_s);
    EXPECT_TRUE(isRetryable(Code::DirectoryUnavailable));
    EXPECT_FALSE(isRetryable(Code::SelectionTooLarge));
    // 46003 is a known directory code, while 46008 is not and gives an empty optional.
    EXPECT_EQ(directoryActionErrorCodeFrom(46003), Code::CursorInvalid);
    EXPECT_FALSE(directoryActionErrorCodeFrom(46008));
}

// --- the bounded read every sign-in and identity call goes through ---

constexpr qint64 kBoundedSendLimit = 64 * 1024;

// The bound is inclusive: a body of exactly 65536 bytes is returned and one of 65537 fails. This
// holds for error statuses as well, so a large error page cannot be read without limit.
TEST(SendBoundedTest, EveryStatusIsReadUpToTheBoundAndNoFurther)
{
    struct Case {
        const char* name;
        int status;
        // Size in bytes of the first chunk, and of the whole body in the cases that stay at the
        // bound.
        qint64 firstPiece;
        bool tooLarge;
    };
    const Case cases[] = {
        { "success at the bound", 200, kBoundedSendLimit, false },
        { "error at the bound", 503, kBoundedSendLimit, false },
        { "success past the bound", 200, kBoundedSendLimit + 1, true },
        { "error past the bound", 500, kBoundedSendLimit + 1, true },
        { "error far past the bound", 404, 8 * kBoundedSendLimit, true },
    };
    for (const Case& c : cases) {
        // A fresh server per case, so the connection held back by one case cannot affect the next.
        test::FakeHttpServer server;
        // A bound answer ends without the held rest: the client stops by itself. (The pieces go
        // out uncompressed: the fake server compresses JSON and would hold them back.)
        FakeHttpReply reply = FakeHttpReply::chunked({ QByteArray(c.firstPiece, 'x'), "tail" });
        reply.status = c.status;
        // Past the bound, the tail is held, so the call can end only if the client gives up after
        // the first chunk. At the bound, the tail is removed, as its 4 bytes would take the body
        // over the limit.
        if (c.tooLarge)
            reply.heldBetweenChunks();
        else
            reply.chunks.removeLast();
        server.route("POST", u"/a"_s, reply);
        auto http = std::make_shared<HttpClient>();
        std::optional<HttpResponse> response;
        bool bounded = false;
        try {
            HttpRequest request = HttpRequest::post(server.url(u"/a"_s));
            request.setJsonBody(Json::object());
            response = test::await(sendBounded(http, request, kBoundedSendLimit));
        } catch (const FormatError& e) {
            // Only this message counts as hitting the bound. A FormatError for some other reason
            // leaves the flag false and fails the check below.
            bounded = e.message() == u"response body too large"_s;
        }
        EXPECT_EQ(bounded, c.tooLarge) << c.name;
        // An error status such as 503 comes back as a normal response with its body. Turning it
        // into an error is left to the caller.
        if (!c.tooLarge) {
            ASSERT_TRUE(response) << c.name;
            EXPECT_EQ(response->status, c.status) << c.name;
            EXPECT_EQ(response->body.size(), c.firstPiece) << c.name;
        }
    }
}

} // namespace
} // namespace pelican
