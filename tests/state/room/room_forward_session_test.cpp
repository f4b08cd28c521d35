/*
 * Drives a forward session against a fake HTTP server and checks both the outcome a submit returns
 * and the request it sent. A test routes an answer for a path, submits, then reads the outcome,
 * the last request or what the session's callbacks recorded. The cases cover when the request id
 * is kept or replaced, how refusals become titles and droppable items, which submits stay on the
 * client, and what closing changes. Each test gets its own fixture, so request counts and the
 * session's id start fresh.
 */
#include "state/room/room_forward_session.h"

#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "net/im/im_client.h"
#include "net/im/im_message_client.h"
#include "protocol/im/im_api_exception.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

/// Keeps a submit's outcome once it arrives.
Task<> collect(Task<RoomForwardOutcome> submit, std::optional<RoomForwardOutcome>& into)
{
    // The result is written through a reference, so the caller's optional has to outlive the
    // spawned task.
    into = co_await std::move(submit);
}

class RoomForwardSessionTest : public ::testing::Test {
protected:
    // Declaration order matters here: the server's address goes into core, core into messages, and
    // messages into the session. Destruction runs the other way, so the session goes first.
    test::FakeHttpServer server;
    std::shared_ptr<ImClient> core = ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt,
        std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            // The token is made locally for whatever audience is asked, so getting one sends
            // nothing to the server and the request count sees forwards alone.
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        }),
        std::make_shared<HttpClient>());
    std::shared_ptr<ImMessageClient> messages = std::make_shared<ImMessageClient>(core);
    std::vector<ImForwardInvalidItem> invalidSeen;
    int refreshes = 0;
    // Both callbacks write to the members declared above through this, so the session must stay
    // below them.
    RoomForwardSession session { messages, u"r1"_s,
        [this](const std::vector<ImForwardInvalidItem>& items) { invalidSeen = items; },
        [this]() -> Task<> {
            ++refreshes;
            co_return;
        } };

    // Routing a path again replaces its earlier answer, which the tests use to turn a failure into
    // a success. The "/im" prefix matches the client's base address.
    void answer(const char* path, int status, QByteArray body)
    {
        server.route("POST", u"/im"_s + QString::fromLatin1(path), FakeHttpReply::json(status, std::move(body)));
    }
    // A body that can't be parsed gives an empty string. Two of those would compare equal, which
    // is why the first test also checks the id's shape.
    QString requestIdOfLast() const
    {
        const auto body = json::parseJson(server.lastRequest().body);
        return body ? json::stringText((*body)["request_id"]) : QString();
    }
    // Returns only once the task has finished, so a test that must act while a request is under
    // way spawns the submit instead.
    RoomForwardOutcome submit(RoomForwardKind kind, std::vector<qint64> ids, QString target = u"r2"_s)
    {
        return test::await(session.submit(kind, std::move(ids), std::move(target)));
    }
};

TEST_F(RoomForwardSessionTest, RequestIdIsKeptForTheSameForwardAndMintedForAnyChange)
{
    const QRegularExpression shape(u"^mobile-forward-[0-9a-f]{32}$"_s);
    answer("/message.forward.batch", 503, R"({"error":"busy"})");
    EXPECT_FALSE(submit(RoomForwardKind::Separate, { 5, 6 }).success);
    const QString first = requestIdOfLast();
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_FALSE(submit(RoomForwardKind::Separate, { 5, 6 }).success);
    EXPECT_EQ(requestIdOfLast(), first) << "a retry of the same forward is idempotent";

    struct Change {
        const char* what;
        RoomForwardKind kind;
        std::vector<qint64> ids;
        QString target;
    };
    // Each row changes one thing against the request just before it, not against the first one:
    // the target from r2 to r3, then the order of the ids, then the kind.
    const Change changes[] = {
        { "other target", RoomForwardKind::Separate, { 5, 6 }, u"r3"_s },
        { "other order", RoomForwardKind::Separate, { 6, 5 }, u"r3"_s },
        { "other kind", RoomForwardKind::Bundle, { 6, 5 }, u"r3"_s },
    };
    answer("/message.forward.bundle", 503, R"({"error":"busy"})");
    // Collecting the ids also catches a change that brings back one from an earlier forward, not
    // just the previous one.
    QSet<QString> seen { first };
    for (const auto& c : changes) {
        submit(c.kind, c.ids, c.target);
        const QString id = requestIdOfLast();
        EXPECT_FALSE(seen.contains(id)) << c.what;
        seen.insert(id);
    }

    answer("/message.forward.bundle", 200, R"({"target_message_id":902,"room_seq":45,"bundle_id":12})");
    // Read before the next submit, since that becomes the last request. The failed bundle above
    // has the same ids and target, so the successful retry must carry this id.
    const QString beforeSuccess = requestIdOfLast();
    EXPECT_TRUE(submit(RoomForwardKind::Bundle, { 6, 5 }, u"r3"_s).success);
    EXPECT_EQ(requestIdOfLast(), beforeSuccess);
    EXPECT_FALSE(session.requestId()) << "success drops the id";
    // The refresh may still be under way when the submit answers, so the test waits for it.
    EXPECT_TRUE(test::runUntil([&] { return refreshes == 1; }));
    submit(RoomForwardKind::Bundle, { 6, 5 }, u"r3"_s);
    EXPECT_NE(requestIdOfLast(), beforeSuccess) << "the next forward after a success is new";

    session.reset();
    answer("/message.forward.bundle", 503, R"({"error":"busy"})");
    const QString afterSuccess = requestIdOfLast();
    submit(RoomForwardKind::Bundle, { 6, 5 }, u"r3"_s);
    EXPECT_NE(requestIdOfLast(), afterSuccess) << "reset drops the id";
}

TEST_F(RoomForwardSessionTest, InvalidItemsAndWhetherTheyMayBeDropped)
{
    struct Case {
        const char* what;
        RoomForwardKind kind;
        std::vector<qint64> ids;
        std::vector<qint64> invalid;
        bool canDrop;
    };
    // Dropping is offered when enough valid items remain for the kind. A bundle needs two: 4 - 3 =
    // 1 is too few, 4 - 2 = 2 will do. A separate forward needs one, so 2 - 1 = 1 is enough, while
    // a single one has 1 - 1 = 0 left.
    const Case cases[] = {
        { "bundle, 3 of 4 invalid", RoomForwardKind::Bundle, { 1, 2, 3, 4 }, { 1, 2, 3 }, false },
        { "bundle, 2 of 4 invalid", RoomForwardKind::Bundle, { 1, 2, 3, 4 }, { 1, 2 }, true },
        { "separate, 1 of 2 invalid", RoomForwardKind::Separate, { 1, 2 }, { 2 }, true },
        { "single", RoomForwardKind::Single, { 1 }, { 1 }, false },
    };
    for (const auto& c : cases) {
        Json items = Json::array();
        for (qint64 id : c.invalid)
            items.push_back(Json { { "source_msg_id", id }, { "reason_code", "recalled" } });
        const QByteArray body = QByteArray::fromStdString(
            Json { { "error", "invalid" }, { "code", "invalid_items" }, { "invalid_items", items } }.dump());
        // All three paths get the same refusal, so a row needs to name only its kind.
        for (const char* path : { "/message.forward", "/message.forward.batch", "/message.forward.bundle" })
            answer(path, 422, body);
        // Cleared for each row; otherwise the items of the previous row would hide a callback that
        // did not run.
        invalidSeen.clear();
        const auto outcome = submit(c.kind, c.ids);
        EXPECT_FALSE(outcome.success) << c.what;
        EXPECT_EQ(outcome.title, u"部分消息不可转发"_s) << c.what;
        EXPECT_EQ(outcome.detail, u"已保留当前选择和目标会话。"_s) << c.what;
        EXPECT_EQ(outcome.canDropInvalid, c.canDrop) << c.what;
        EXPECT_EQ(outcome.invalidMessageIds.size(), qsizetype(c.invalid.size())) << c.what;
        EXPECT_EQ(invalidSeen.size(), c.invalid.size()) << c.what;
    }
}

TEST_F(RoomForwardSessionTest, ServerCodeDecidesBeforeTheKind)
{
    struct Case {
        int status;
        const char* code;
        QString title;
    };
    // A known code wins over the status: 409 with "too_large" differs from 409 with "x", and 400
    // with "rate_limited" reads like a plain 429. The unknown code "x" leaves the choice to the
    // status.
    const Case cases[] = {
        { 409, "too_large", u"选择的消息内容过大，请减少条数后重试"_s },
        { 400, "rate_limited", u"操作过于频繁，请稍后再试"_s },
        { 409, "target_unavailable", u"目标会话暂时不可用"_s },
        { 429, "x", u"操作过于频繁，请稍后再试"_s },
        { 409, "x", u"这次转发的内容已变化，请重新选择"_s },
        { 403, "NOT_MEMBER", u"你不在目标会话中"_s },
        { 404, "x", u"消息不可转发"_s },
        { 401, "x", u"登录已失效，请重新登录"_s },
        { 500, "x", u"转发失败，请重试"_s },
    };
    for (const auto& c : cases) {
        answer("/message.forward", c.status,
            QByteArray::fromStdString(Json { { "error", "no" }, { "code", c.code } }.dump()));
        const auto outcome = submit(RoomForwardKind::Single, { 7 });
        EXPECT_EQ(outcome.title, c.title) << c.status << " " << c.code;
        EXPECT_EQ(outcome.detail, u"已保留当前选择和目标会话。"_s);
        EXPECT_FALSE(outcome.canDropInvalid);
    }
}

TEST_F(RoomForwardSessionTest, TooFewIdsAndArgumentErrorsNeverReachTheServer)
{
    // One id is too few for a bundle, and none is too few for a separate forward.
    EXPECT_EQ(submit(RoomForwardKind::Bundle, { 5 }), RoomForwardSession::tooFewOutcome());
    EXPECT_EQ(submit(RoomForwardKind::Separate, {}), RoomForwardSession::tooFewOutcome());
    EXPECT_EQ(submit(RoomForwardKind::Single, { 5 }, u" "_s), RoomForwardSession::unexpectedOutcome())
        << "the client's own argument error is an unexpected failure";
    // The count covers all three submits above, as the server is new for this test.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RoomForwardSessionTest, AnAcceptedForwardFinishingAfterCloseStillAnswersSuccess)
{
    // The held reply keeps the request open until release(), which leaves room to close the
    // session in between.
    server.route("POST", u"/im/message.forward"_s,
        FakeHttpReply::json(200, R"({"target_message_id":901,"room_seq":44,"replayed":false})").held());
    std::optional<RoomForwardOutcome> outcome;
    spawn(collect(session.submit(RoomForwardKind::Single, { 7 }, u"r2"_s), outcome));
    // Waiting until the server holds the request ensures that the close comes after the forward
    // was sent.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    session.close();
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->success) << "the server took it; a failure would invite a duplicate";
    EXPECT_EQ(refreshes, 0) << "the closed page's follow-ups are skipped";
    EXPECT_EQ(submit(RoomForwardKind::Single, { 7 }), RoomForwardSession::closedOutcome());

    // A refusal after close stays the closed outcome.
    RoomForwardSession other { messages, u"r1"_s, {}, {} };
    // This takes the place of the 200 answer on the same path, and is held too so that the refusal
    // arrives after the close.
    server.route("POST", u"/im/message.forward"_s, FakeHttpReply::json(404, R"({"error":"no"})").held());
    std::optional<RoomForwardOutcome> refused;
    spawn(collect(other.submit(RoomForwardKind::Single, { 7 }, u"r2"_s), refused));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    other.close();
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return refused.has_value(); }));
    // On an open session a 404 gives the title for a message that can't be forwarded; after close
    // that detail gives way to the closed outcome.
    EXPECT_EQ(*refused, RoomForwardSession::closedOutcome());
}

} // namespace
} // namespace pelican
