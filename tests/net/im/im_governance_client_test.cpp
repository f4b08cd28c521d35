/*
 * Runs the governance, agent, announcement and external-person clients against a fake HTTP server.
 * The tests check that bad arguments are refused before a request goes out, and that accepted
 * calls send the expected body or query and read the answer correctly. The fixture owns the server
 * and one ImClient core; a test sets its routes, wraps the core in the client it needs and awaits
 * the returned task. Expected errors go through refusalOf, which turns an exception into a name
 * and message that can be compared. Comparing the server's request count before and after a call
 * shows whether anything was sent.
 */
#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_write.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_client.h"
#include "net/im/im_external_person_client.h"
#include "net/im/im_governance_checks.h"
#include "net/im/im_governance_client.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;
using test::parse;

/// The argument error a call fails with; a failure of the test when it fails otherwise.
struct Refusal {
    // The argument an ArgumentError blames, which may be empty when no single one is at fault. For
    // another PelicanError it is the type name in angle brackets, such as <FormatError>, so the
    // two kinds cannot be confused.
    QString name;
    QString message;
};

// Runs the task to its end and drops its value, so an empty result means the call succeeded.
// Exceptions that match neither handler pass through to the test framework.
template<typename T>
std::optional<Refusal> refusalOf(Task<T> task)
{
    try {
        test::await(std::move(task));
    } catch (const ArgumentError& e) {
        // Handlers are tried in order, so the one that knows the argument name stands before the
        // general one.
        return Refusal { e.name(), e.message() };
    } catch (const PelicanError& e) {
        return Refusal { QStringLiteral("<%1>").arg(e.typeName()), e.message() };
    }
    return std::nullopt;
}

// Repeats a whole string, which QString's fill constructor cannot do: that repeats one UTF-16
// unit, while an emoji such as 😀 takes two.
QString repeated(const QString& piece, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Gives each test its own server and core, so routes and request counts do not carry over from one
// test to the next.
class ImGovernanceClientTest : public ::testing::Test {
protected:
    ImGovernanceClientTest()
    {
        // The base address already ends in /im, which is why the routes carry that prefix while
        // the clients' commands are named without it.
        core = ImClient::bearer(server.url(QStringLiteral("/im")).toString(), std::nullopt,
            std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
                // Answers at once with a fixed token for whatever audience is asked, so no sign-in
                // traffic reaches the server and disturbs the request counts.
                co_return ServiceToken { QStringLiteral("tok"), audience, 3600, {} };
            }),
            std::make_shared<HttpClient>());
    }

    /// Every route answers `{}` so that calls that pass their checks go out.
    void answerEverything(const QStringList& posts, const QStringList& gets = {})
    {
        for (const auto& path : posts)
            server.route("POST", QStringLiteral("/im") + path, FakeHttpReply::json(200, "{}"));
        for (const auto& path : gets)
            server.route("GET", QStringLiteral("/im") + path, FakeHttpReply::json(200, "{}"));
    }

    // Parses the newest request body, so a check can look at one field without pinning down the
    // whole text.
    Json lastBody() const { return Json::parse(server.lastRequest().body.toStdString()); }

    // Declared before core, so it is destroyed after it: the fixture drops its client reference
    // while the server still exists.
    FakeHttpServer server;
    std::shared_ptr<ImClient> core;
};

// The defaults form a valid room and request id, so a case overrides just the part it wants to
// break. With an empty principal list the request has no targets, which is itself one of the
// cases.
ImBatchAddRequest addOf(std::vector<QString> principals, QString room = QStringLiteral("r1"),
    QString clientRequestId = QStringLiteral("c1"))
{
    ImBatchAddRequest r { std::move(room), std::move(clientRequestId), {}, false };
    for (auto& p : principals)
        r.targets.push_back({ std::move(p) });
    return r;
}

// Numbers the principals from 1 so that all are distinct; otherwise a test of the row limit could
// run into the duplicate check instead.
std::vector<QString> principals(int count)
{
    std::vector<QString> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(QStringLiteral("staff:%1").arg(i));
    return out;
}

// Builds a request whose compact JSON is exactly the given size. It measures the JSON with an
// empty room id, then fills the room id with the difference: if the framing took 100 bytes, a size
// of 65,536 would need 65,436 letters. This works because 'r' is one byte in UTF-8 and needs no
// JSON escape. The size must be at least that of the framing.
ImMemberLeaveRequest leaveWithBodyBytes(qsizetype bytes)
{
    ImMemberLeaveRequest r { QString(), QStringLiteral("c1"), 1 };
    const qsizetype framing = json::writeCompact(r.toJson()).size();
    r.roomId = QString(bytes - framing, u'r');
    return r;
}

// Several rows break more than one rule on purpose, to fix the order of the checks. An epoch of 0
// is reported before the bad role "x", a padded target before both, and the target epoch before
// the owner version. Reordering checks in the client changes which argument is reported and fails
// these rows.
TEST_F(ImGovernanceClientTest, EachCommandReportsItsFirstFailingCheckAndSendsNothing)
{
    // Every command in the table needs a route, since the rows at the accepted side of a limit
    // really are sent and must get an answer.
    answerEverything({ QStringLiteral("/member.batch.add"), QStringLiteral("/member.batch.remove"),
        QStringLiteral("/member.role.set"), QStringLiteral("/room.owner.transfer"), QStringLiteral("/member.leave"),
        QStringLiteral("/room.disband"), QStringLiteral("/room.rename"), QStringLiteral("/terminal.ack") });
    ImGovernanceClient client(core);
    const QString room = QStringLiteral("r1");
    const QString id = QStringLiteral("c1");
    struct Case {
        const char* what;
        // Wrapped in a function so that the call runs inside the loop, between the two readings of
        // the request count, and not while the table is being built.
        std::function<std::optional<Refusal>()> call;
        const char* name; ///< nullptr: the command is sent
        const char* message;
    };
    // The room, id, target and epoch 2 are all valid here, so only the role can be refused. The
    // comparison is case-sensitive: "member" passes and "Admin" does not.
    const auto role = [&](QString newRole) {
        return refusalOf(client.memberRoleSet({ room, id, QStringLiteral("staff:9"), 2, std::move(newRole) }));
    };
    // Title length is counted in code points, not UTF-16 units: 80 emoji are 160 units and still
    // pass, while 81 Chinese characters are 81 units and fail.
    const auto rename = [&](QString title) { return refusalOf(client.roomRename({ room, std::move(title), id })); };
    // Limits are tested from both sides. The request id is measured in UTF-8 bytes: U+4E2D takes
    // three, so 43 of them make 129 bytes and fail, while 42 make 126 and pass. Target counts of 0
    // and 51 fail and 50 passes. A body may have 65,536 bytes (64 × 1024) but not one more. In the
    // padded-and-duplicated row, the padded first principal is reported although a duplicate
    // follows.
    const Case cases[] = {
        { "129-byte request id", [&] { return refusalOf(client.memberBatchAdd(addOf(principals(1), room, QString(43, QChar(0x4E2D))))); },
            "clientRequestId", "must contain 1..128 UTF-8 bytes" },
        { "126-byte request id", [&] { return refusalOf(client.memberBatchAdd(addOf(principals(1), room, QString(42, QChar(0x4E2D))))); },
            nullptr, nullptr },
        { "room id before request id", [&] { return refusalOf(client.memberBatchAdd(addOf(principals(1), QStringLiteral(" r1"), QString()))); },
            "roomId", "must be non-empty and unpadded" },
        { "no targets", [&] { return refusalOf(client.memberBatchAdd(addOf({}))); }, "targets", "must contain 1..50 rows" },
        { "51 targets", [&] { return refusalOf(client.memberBatchAdd(addOf(principals(51)))); }, "targets",
            "must contain 1..50 rows" },
        { "50 targets", [&] { return refusalOf(client.memberBatchAdd(addOf(principals(50)))); }, nullptr, nullptr },
        { "padded before duplicated",
            [&] { return refusalOf(client.memberBatchAdd(addOf({ QStringLiteral(" staff:1"), QStringLiteral("staff:2"), QStringLiteral("staff:2") }))); },
            "target.principal", "must be non-empty and unpadded" },
        { "duplicated", [&] { return refusalOf(client.memberBatchAdd(addOf({ QStringLiteral("staff:1"), QStringLiteral("staff:1") }))); },
            "target.principal", "must not be duplicated" },
        { "remove epoch 0",
            [&] { return refusalOf(client.memberBatchRemove({ room, id, { { QStringLiteral("staff:1"), 0 } } })); },
            "target.expectedMembershipEpoch", "must be positive" },
        { "role owner", [&] { return role(QStringLiteral("owner")); }, "newGroupRole", "must be admin or member" },
        { "role Admin", [&] { return role(QStringLiteral("Admin")); }, "newGroupRole", "must be admin or member" },
        { "role member", [&] { return role(QStringLiteral("member")); }, nullptr, nullptr },
        { "role set padded target",
            [&] { return refusalOf(client.memberRoleSet({ room, id, QStringLiteral("staff:9 "), 0, QStringLiteral("x") })); },
            "targetPrincipal", "must be non-empty and unpadded" },
        { "role set epoch",
            [&] { return refusalOf(client.memberRoleSet({ room, id, QStringLiteral("staff:9"), 0, QStringLiteral("x") })); },
            "expectedMembershipEpoch", "must be positive" },
        { "transfer target epoch",
            [&] { return refusalOf(client.roomOwnerTransfer({ room, id, QStringLiteral("staff:9"), 0, 0 })); },
            "expectedTargetMembershipEpoch", "must be positive" },
        { "transfer owner version",
            [&] { return refusalOf(client.roomOwnerTransfer({ room, id, QStringLiteral("staff:9"), 1, 0 })); },
            "expectedOwnerVersion", "must be positive" },
        { "leave epoch", [&] { return refusalOf(client.memberLeave({ room, id, -1 })); }, "expectedMembershipEpoch",
            "must be positive" },
        { "disband version", [&] { return refusalOf(client.roomDisband({ room, id, 0 })); }, "expectedOwnerVersion",
            "must be positive" },
        { "title with trailing blank", [&] { return rename(QStringLiteral("面料群 ")); }, "newTitle",
            "must be trimmed and contain 1 to 80 Unicode characters" },
        { "empty title", [&] { return rename(QString()); }, "newTitle",
            "must be trimmed and contain 1 to 80 Unicode characters" },
        { "81 code points", [&] { return rename(QString(81, QChar(0x9762))); }, "newTitle",
            "must be trimmed and contain 1 to 80 Unicode characters" },
        { "80 Chinese characters", [&] { return rename(QString(80, QChar(0x9762))); }, nullptr, nullptr },
        { "80 emoji", [&] { return rename(repeated(QStringLiteral("😀"), 80)); }, nullptr, nullptr },
        { "terminal ack event id",
            [&] { return refusalOf(client.terminalAck({ room, QStringLiteral("te 1 "), QString() })); },
            "terminalEventId", "must be non-empty and unpadded" },
        { "body of 65,536 bytes", [&] { return refusalOf(client.memberLeave(leaveWithBodyBytes(65536))); }, nullptr,
            nullptr },
        { "body of 65,537 bytes", [&] { return refusalOf(client.memberLeave(leaveWithBodyBytes(65537))); }, "request",
            "must not exceed 64 KiB" },
    };
    for (const auto& c : cases) {
        const int before = server.requestCount();
        const auto refusal = c.call();
        if (!c.name) {
            EXPECT_FALSE(refusal) << c.what << ": " << (refusal ? refusal->message.toStdString() : "");
            // Exactly one more request: an accepted command must be neither held back nor sent
            // twice.
            EXPECT_EQ(server.requestCount(), before + 1) << c.what;
            // An accepted row has no refusal, so the comparisons below, which dereference it, must
            // be skipped.
            continue;
        }
        // Fatal, because the next lines dereference the refusal; a missing one ends the whole
        // test, not just this row.
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_EQ(refusal->name, QString::fromLatin1(c.name)) << c.what;
        EXPECT_EQ(refusal->message, QString::fromLatin1(c.message)) << c.what;
        EXPECT_EQ(server.requestCount(), before) << c.what << " sent a request";
    }
}

// An "applying" answer leaves the outcome open. The caller settles it by repeating the request
// with the same client request id until a finalized answer arrives, so both sends must carry
// identical bodies.
TEST_F(ImGovernanceClientTest, ApplyingBatchIsSettledBySendingTheSameRequestAgain)
{
    // The replies are handed out in order: the first send gets "applying" with a wait of 800 ms,
    // the second gets the finalized result.
    server.routeSequence("POST", QStringLiteral("/im/member.batch.add"),
        { FakeHttpReply::json(200, R"({"schema_version":1,"client_request_id":"c7","request_status":"applying","retry_after_ms":800})"),
            FakeHttpReply::json(200, R"({"schema_version":1,"client_request_id":"c7","operation":"member_batch_add",
                "request_status":"finalized","summary":{"requested":1,"succeeded":1,"failed":0},
                "succeeded":[{"principal":"staff:9","display_name_snapshot":"李雷","membership_epoch":1,"join_seq":12}],
                "failed":[],"management_event_id":"me-1"})") });
    ImGovernanceClient client(core);
    auto request = addOf({ QStringLiteral("staff:9") }, QStringLiteral("r1"), QStringLiteral("c7"));
    request.shareRecentHistory = true;
    const auto first = test::await(client.memberBatchAdd(request));
    EXPECT_TRUE(first.isApplying());
    EXPECT_EQ(first.retryAfterMs, 800);
    // The request object is reused unchanged; a new client request id here would make it a
    // different command.
    const auto second = test::await(client.memberBatchAdd(request));
    // Fatal, because the result is dereferenced on the next line.
    ASSERT_TRUE(second.isFinalized());
    EXPECT_EQ(second.result->succeeded.at(0).joinSeq, 12);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].body, requests[1].body);
    // The exact text also fixes the key order, and shows that serialising adds schema_version,
    // which the request built above does not set.
    EXPECT_EQ(QString::fromUtf8(requests[0].body),
        QStringLiteral(R"({"schema_version":1,"room_id":"r1","client_request_id":"c7","targets":[{"principal":"staff:9"}],"share_recent_history":true})"));
}

TEST_F(ImGovernanceClientTest, ViewRenameAndTerminalOverTheWire)
{
    // The blank inside "r 1" is allowed, as the room id rule refuses padding at the ends only. It
    // is used here to exercise query encoding.
    server.route("GET", QStringLiteral("/im/group.management.get"),
        FakeHttpReply::json(200, R"({"schema_version":1,"room_id":"r 1","ownership":{"owner_principal":"staff:1","owner_version":5}})"));
    server.route("POST", QStringLiteral("/im/room.rename"), FakeHttpReply::json(200, R"({"request_status":"applying","retry_after_ms":500})"));
    server.route("GET", QStringLiteral("/im/terminal.get"), FakeHttpReply::json(200, R"([1,2])"));
    ImGovernanceClient client(core);

    const auto view = test::await(client.groupManagementGet(QStringLiteral("r 1")));
    EXPECT_EQ(view.ownership.ownerVersion, 5);
    // The blank must travel as %20, not as a plus sign.
    EXPECT_EQ(server.lastRequest().query, "room_id=r%201");

    const auto rename = test::await(client.roomRename({ QStringLiteral("r1"), QStringLiteral("新名"), QStringLiteral("c2") }));
    EXPECT_TRUE(rename.isApplying());
    // The request names no operation; the body gains it when it is serialised.
    EXPECT_EQ(lastBody()["operation"], "rename");

    const auto receipt = test::await(client.terminalGet(QStringLiteral("te-1")));
    EXPECT_EQ(receipt, ImTerminalReceipt {}) << "an answer that is not an object reads as an empty one";
    EXPECT_EQ(server.lastRequest().query, "terminal_event_id=te-1");
    EXPECT_EQ(refusalOf(client.terminalGet(QStringLiteral(" te")))->name, QStringLiteral("terminalEventId"));
}

TEST_F(ImGovernanceClientTest, AgentAvatarChecksAndBody)
{
    answerEverything({ QStringLiteral("/agent.room.avatar.set") });
    ImAgentClient client(core);
    const QString room = QStringLiteral("r1");
    const QString agent = QStringLiteral("a1");
    const QString id = QStringLiteral("c1");

    // In default mode a blank address counts as none, so avatar_url is left out of the body
    // altogether. Version 0 is accepted here, unlike the epochs and versions of the governance
    // commands, which must be positive.
    EXPECT_FALSE(refusalOf(client.agentRoomAvatarSet(room, agent, QStringLiteral("default"), QStringLiteral("  "), 0, id)));
    EXPECT_EQ(server.lastRequest().body,
        R"({"room_id":"r1","agent_id":"a1","mode":"default","expected_version":0,"client_request_id":"c1"})");
    // This client trims the room id and the address before sending, whereas the governance client
    // refuses a padded room id.
    EXPECT_FALSE(refusalOf(client.agentRoomAvatarSet(
        QStringLiteral(" r1 "), agent, QStringLiteral("custom"), QStringLiteral(" https://cdn/a.png "), 3, id)));
    EXPECT_EQ(server.lastRequest().body,
        R"({"room_id":"r1","agent_id":"a1","mode":"custom","avatar_url":"https://cdn/a.png","expected_version":3,"client_request_id":"c1"})");

    struct Case {
        QString mode;
        std::optional<QString> url;
        qint64 version;
        QString clientRequestId;
        const char* name;
        const char* message;
    };
    // Custom mode needs an address, and blank counts as missing; default mode must not have one.
    // The mode is case-sensitive, so "Custom" is refused. Version -1 is the first value below the
    // allowed 0. An empty name means the error blames the request as a whole, not one argument.
    const Case cases[] = {
        { QStringLiteral("custom"), QStringLiteral("  "), 0, id, "avatarUrl", "must not be empty" },
        { QStringLiteral("custom"), std::nullopt, 0, id, "avatarUrl", "must not be empty" },
        { QStringLiteral("default"), QStringLiteral("https://x"), 0, id, "avatarUrl", "must be absent" },
        { QStringLiteral("custom"), QStringLiteral("https://x"), -1, id, "", "invalid Agent avatar request" },
        { QStringLiteral("Custom"), QStringLiteral("https://x"), 0, id, "", "invalid Agent avatar request" },
        { QStringLiteral("default"), std::nullopt, 0, QStringLiteral(" "), "clientRequestId", "must not be empty" },
    };
    // Read once before the loop and compared once after it, since none of the rows may send
    // anything.
    const int sent = server.requestCount();
    for (const auto& c : cases) {
        const auto refusal = refusalOf(client.agentRoomAvatarSet(room, agent, c.mode, c.url, c.version, c.clientRequestId));
        ASSERT_TRUE(refusal) << c.message;
        EXPECT_EQ(refusal->name, QString::fromLatin1(c.name));
        EXPECT_EQ(refusal->message, QString::fromLatin1(c.message));
    }
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(ImGovernanceClientTest, AgentOperationsOverTheWire)
{
    server.route("POST", QStringLiteral("/im/agent.list"),
        FakeHttpReply::json(200, R"({"agents":[{"agent_id":"a1","display_name":"版型助手","shared":true}],"next_cursor":"n2"})"));
    // The second element is a string, not an object; it is skipped when the answer is read, which
    // is why one invocation is expected below.
    server.route("POST", QStringLiteral("/im/agent.invocation.status"),
        FakeHttpReply::json(200, R"({"invocations":[{"invocation_id":"i1","status":"running","attempt":1},"x"]})"));
    server.route("POST", QStringLiteral("/im/agent.room.remove"), FakeHttpReply::json(200, R"({"removed":true,"leave_seq":52})"));
    ImAgentClient client(core);

    // An empty query and cursor mean "not given", and both keys are left out, so the body holds
    // only the limit.
    const auto page = test::await(client.agentList(QString(), QString(), 20));
    EXPECT_EQ(page.nextCursor, QStringLiteral("n2"));
    ASSERT_EQ(page.agents.size(), 1u);
    EXPECT_EQ(server.lastRequest().body, R"({"limit":20})");
    test::await(client.agentList(QStringLiteral("版型"), QStringLiteral("n2"), 20));
    // The text is compared with its key order: query, cursor, limit. The last argument of dump
    // keeps the Chinese characters as they are instead of escaping them.
    EXPECT_EQ(lastBody().dump(-1, ' ', false), R"({"query":"版型","cursor":"n2","limit":20})");

    // The room id loses its leading blank here too. The invocation's "running" status is what
    // makes needsPolling true.
    const auto invocations = test::await(client.agentInvocationStatus(QStringLiteral(" r1"), { 88, 89 }));
    ASSERT_EQ(invocations.size(), 1u);
    EXPECT_TRUE(invocations[0].needsPolling());
    EXPECT_EQ(server.lastRequest().body, R"({"room_id":"r1","trigger_msg_ids":[88,89]})");

    const int sent = server.requestCount();
    // One id above the limit of 100. All are the same number, yet the error is about the count.
    std::vector<qint64> tooMany(101, 7);
    EXPECT_EQ(refusalOf(client.agentInvocationStatus(QStringLiteral("r1"), {}))->name, QStringLiteral("triggerMsgIds"));
    EXPECT_EQ(refusalOf(client.agentInvocationStatus(QStringLiteral("r1"), tooMany))->message,
        QStringLiteral("must contain 1..100 ids"));
    // Both ids are empty as well, but the epoch is reported, so the number is checked before the
    // strings. The retry call below does the same with its attempt.
    EXPECT_EQ(refusalOf(client.agentRoomRemove(QString(), QString(), 0))->name, QStringLiteral("expectedMembershipEpoch"));
    EXPECT_EQ(refusalOf(client.agentInvocationRetry(QString(), 0))->name, QStringLiteral("expectedAttempt"));
    EXPECT_EQ(refusalOf(client.agentRoomAdd(QStringLiteral("r1"), QStringLiteral(" "), QStringLiteral("c")))->name,
        QStringLiteral("agentId"));
    EXPECT_EQ(server.requestCount(), sent);

    // Sent after the count comparison, because this call is valid and does reach the server.
    EXPECT_TRUE(test::await(client.agentRoomRemove(QStringLiteral("r1"), QStringLiteral("a1"), 2)).removed);
    EXPECT_EQ(server.lastRequest().body, R"({"room_id":"r1","agent_id":"a1","expected_membership_epoch":2})");
}

// A valid plain-text announcement by default: revision 0, a fixed request id and no rich content.
// Cases change one part at a time.
ImGroupAnnouncementSetRequest announcementOf(QString content, qint64 revision = 0, QString room = QStringLiteral("r1"))
{
    return { std::move(room), std::move(content), revision, QStringLiteral("c1"), std::nullopt };
}

// Reaches an exact body size through the room id, as leaveWithBodyBytes does, because the content
// has a length limit of its own that would be hit first.
ImGroupAnnouncementSetRequest announcementWithBytes(qsizetype bytes)
{
    auto r = announcementOf(QStringLiteral("周五盘点"));
    // The default "r1" must be cleared before measuring. Otherwise its two bytes would count as
    // framing, and the finished body would come out two bytes short.
    r.roomId = QString();
    const qsizetype framing = json::writeCompact(r.toJson()).size();
    r.roomId = QString(bytes - framing, u'r');
    return r;
}

TEST_F(ImGovernanceClientTest, AnnouncementSetChecksAndLimits)
{
    server.route("POST", QStringLiteral("/im/group.announcement.set"),
        FakeHttpReply::json(200, R"({"schema_version":1,"client_request_id":"c1","request_status":"applying","retry_after_ms":400})"));
    ImAnnouncementClient client(core);
    // The longest content allowed: 2,000 code points, which are 4,000 UTF-16 units and 8,000 UTF-8
    // bytes. A limit counted in either of the other two would refuse it.
    const QString maxContent = repeated(QStringLiteral("😀"), 2000);

    const auto answer = test::await(client.groupAnnouncementSet(announcementOf(maxContent)));
    EXPECT_TRUE(answer.isApplying());
    EXPECT_EQ(answer.retryAfterMs, 400);
    EXPECT_EQ(lastBody()["operation"], "announcement_set");
    // Without rich content the key is absent from the body, not sent as null.
    EXPECT_FALSE(lastBody().contains("rich_content"));
    // 98,304 bytes is 96 × 1024, the largest body accepted; the table below holds the case one
    // byte larger.
    EXPECT_FALSE(refusalOf(client.groupAnnouncementSet(announcementWithBytes(98304))));

    struct Case {
        const char* what;
        ImGroupAnnouncementSetRequest request;
        const char* name;
        const char* message;
    };
    // The runs spell "words" while the content says "word". The rich content must spell exactly
    // the plain content.
    auto rich = announcementOf(QStringLiteral("word"));
    rich.richContent = ImAnnouncementRichContent::fromPlainText(QStringLiteral("words"));
    // Content and revision share one message and blame no argument, hence the empty names. One
    // letter added to the maximum gives 2,001 code points. U+D800 is half of a surrogate pair,
    // which is not a character on its own. The rich content mismatch is a FormatError rather than
    // an ArgumentError, so refusalOf reports its type in brackets.
    const Case cases[] = {
        { "2001 code points", announcementOf(maxContent + QStringLiteral("a")), "", "invalid announcement content or revision" },
        { "revision -1", announcementOf(QStringLiteral("a"), -1), "", "invalid announcement content or revision" },
        { "padded content", announcementOf(QStringLiteral("a ")), "", "invalid announcement content or revision" },
        { "lone surrogate", announcementOf(QString(QChar(0xD800))), "", "invalid announcement content or revision" },
        { "padded room", announcementOf(QStringLiteral("a"), 0, QStringLiteral("r1 ")), "roomId",
            "must be non-empty and unpadded" },
        { "rich content that spells another text", rich, "<FormatError>",
            "announcement rich content does not match content" },
        { "98,305 bytes", announcementWithBytes(98305), "", "announcement request must not exceed 96 KiB" },
    };
    const int sent = server.requestCount();
    for (const auto& c : cases) {
        const auto refusal = refusalOf(client.groupAnnouncementSet(c.request));
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_EQ(refusal->name, QString::fromLatin1(c.name)) << c.what;
        EXPECT_EQ(refusal->message, QString::fromLatin1(c.message)) << c.what;
    }
    EXPECT_EQ(server.requestCount(), sent);

    // From here on the route answers with an array, which carries no request id or status. Empty
    // content passes the checks, so this refusal comes from reading the answer, after the request
    // was sent; it therefore stands behind the count comparison.
    server.route("POST", QStringLiteral("/im/group.announcement.set"), FakeHttpReply::json(200, "[]"));
    EXPECT_EQ(refusalOf(client.groupAnnouncementSet(announcementOf(QString())))->message,
        QStringLiteral("invalid announcement mutation identity"));
}

TEST_F(ImGovernanceClientTest, AnnouncementGetAndRichContentBody)
{
    // An available announcement slot may hold none: the announcement is null while the revision is
    // still 2.
    server.route("POST", QStringLiteral("/im/group.announcement.get"),
        FakeHttpReply::json(200, R"({"room_id":"r1","available":true,"can_manage":true,"revision":2,"announcement":null})"));
    // This answer has no request_status. It carries the new state directly, which the client hands
    // back as a snapshot instead of an applying result.
    server.route("POST", QStringLiteral("/im/group.announcement.set"), FakeHttpReply::json(200,
        R"({"schema_version":1,"client_request_id":"c1","room_seq":9,"management_event_id":"me","room_id":"r1","available":true,"can_manage":true,"revision":3,
            "announcement":{"content":"新品到店","publisher_principal":"staff:1","publisher_display":"王芳","published_at":"2026-01-02T03:04:05.123456Z"}})"));
    ImAnnouncementClient client(core);
    const auto snapshot = test::await(client.groupAnnouncementGet(QStringLiteral("r1")));
    EXPECT_EQ(snapshot.revision, 2);
    EXPECT_EQ(server.lastRequest().body, R"({"room_id":"r1"})");

    // Revision 2 is the one just read, and the answer brings 3.
    auto request = announcementOf(QStringLiteral("新品到店"), 2);
    // The two runs "新品" and "到店" join to exactly the content "新品到店"; with any other text the
    // request would be refused before sending.
    request.richContent = ImAnnouncementRichContent::fromJson(
        parse(R"({"version":1,"runs":[{"text":"新品","style":{"bold":true}},{"text":"到店"}]})"));
    const auto done = test::await(client.groupAnnouncementSet(request));
    // Fatal, because both optional levels are dereferenced below.
    ASSERT_TRUE(done.snapshot && done.snapshot->announcement);
    // The microseconds must survive reading and writing; rounding to milliseconds would lose the
    // last three digits.
    EXPECT_EQ(done.snapshot->announcement->toJson()["published_at"], "2026-01-02T03:04:05.123456Z");
    EXPECT_EQ(lastBody()["rich_content"]["runs"][0]["style"]["bold"], true);
    EXPECT_EQ(refusalOf(client.groupAnnouncementGet(QString()))->name, QStringLiteral("roomId"));
}

TEST_F(ImGovernanceClientTest, ExternalPeopleOverTheWire)
{
    server.route("POST", QStringLiteral("/im/external-person.lookup"),
        FakeHttpReply::json(200, R"({"state":"not_eligible","display_name":"张三","mobile_masked":"138****0000"})"));
    // Neither this answer nor the next gives a retry_after_ms, so the client has to supply the
    // wait itself.
    server.route("POST", QStringLiteral("/im/member.external.add"), FakeHttpReply::json(200, R"({"request_status":"applying"})"));
    server.route("POST", QStringLiteral("/im/room.enterprise.clear"), FakeHttpReply::json(200, R"({"request_status":"applying"})"));
    ImExternalPersonClient client(core);

    // The mobile number is sent as typed, with its leading blank, and the missing enterprise
    // number leaves no key in the body.
    const auto person = test::await(client.externalPersonLookup(QStringLiteral("r1"), QStringLiteral(" 13800000000"), std::nullopt));
    EXPECT_EQ(person.mobileMasked, QStringLiteral("138****0000"));
    EXPECT_EQ(server.lastRequest().body, R"({"room_id":"r1","mobile":" 13800000000"})");
    test::await(client.externalPersonLookup(QStringLiteral("r1"), QStringLiteral("1"), QStringLiteral("1001")));
    EXPECT_EQ(lastBody()["enterprise_sn"], "1001");
    // The enterprise number is optional, but when given it must not be padded. The empty mobile
    // number in the same call is not what gets reported.
    EXPECT_EQ(refusalOf(client.externalPersonLookup(QStringLiteral("r1"), QString(), QStringLiteral("1001 ")))->name,
        QStringLiteral("enterpriseSN"));

    // Only the client request id is checked on these two.
    EXPECT_TRUE(test::await(client.externalMemberAdd({ QStringLiteral(" r1"), QString(), QStringLiteral("c1"), true })).isApplying());
    EXPECT_EQ(lastBody()["share_recent_history"], true);
    // With no wait in the answer, 300 ms is the value used.
    EXPECT_EQ(test::await(client.clearEnterpriseBinding({ QStringLiteral("r1"), QStringLiteral("1001"), QStringLiteral("c1"), 4 })).retryAfterMs,
        300);
    const int sent = server.requestCount();
    EXPECT_EQ(refusalOf(client.clearEnterpriseBinding({ QStringLiteral("r1"), QStringLiteral("1001"), QString(), 4 }))->name,
        QStringLiteral("clientRequestId"));
    // 129 one-byte letters, one more than the 128 bytes a request id may have.
    EXPECT_EQ(refusalOf(client.externalMemberAdd({ QStringLiteral("r1"), QString(), QString(129, u'x'), false }))->name,
        QStringLiteral("clientRequestId"));
    EXPECT_EQ(server.requestCount(), sent);
}

} // namespace
} // namespace pelican
