/*
 * Drives the announcement controller of room "r1" through ImAnnouncementClient, ImClient and
 * HttpClient against a fake server, with time taken from a virtual clock. A test sets the replies
 * for the read and the write path, starts a refresh or a submit, runs the event loop until a
 * request arrives or a future finishes, and then checks snapshot, permission, error text and
 * request counts. Held replies keep a call open, so that a second refresh, an invalidate or a
 * dispose can fall into the middle of it. Time-outs and poll waits pass when a test advances the
 * clock.
 */
#include "core/json_object.h"
#include "state/room/group_announcement_controller.h"

#include "auth/tokens/service_token_cache.h"
#include "core/shared_task.h"
#include "core/http_client.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_client.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

const QString kGetPath = QStringLiteral("/im/group.announcement.get");
const QString kSetPath = QStringLiteral("/im/group.announcement.set");

// Gives the members of a snapshot without the outer braces, because a read reply consists of them
// alone while a write reply puts its own fields in front. A null content yields
// "announcement":null, the form of a deleted announcement. The content is pasted in unescaped, so
// it must not hold quotes or backslashes.
QByteArray snapshotJson(qint64 revision, bool canManage = true, const char* content = "周五盘点")
{
    const QByteArray announcement = content
        ? QByteArrayLiteral(R"({"content":")") + content
            + R"(","publisher_principal":"staff:1","publisher_display":"王芳","published_at":"2026-01-02T03:04:05.000Z"})"
        : QByteArrayLiteral("null");
    return QByteArrayLiteral(R"("room_id":"r1","available":true,"can_manage":)") + (canManage ? "true" : "false")
        + R"(,"revision":)" + QByteArray::number(revision) + R"(,"announcement":)" + announcement;
}

FakeHttpReply snapshotReply(qint64 revision, bool canManage = true)
{
    return FakeHttpReply::json(200, "{" + snapshotJson(revision, canManage) + "}");
}

// Without retryMs the field is left out altogether, which is the case where the controller falls
// back to its own wait of 1000 ms.
FakeHttpReply applyingReply(std::optional<qint64> retryMs = std::nullopt, const char* id = "c1")
{
    QByteArray body = QByteArrayLiteral(R"({"schema_version":1,"client_request_id":")") + id
        + R"(","request_status":"applying")";
    if (retryMs)
        body += R"(,"retry_after_ms":)" + QByteArray::number(*retryMs);
    return FakeHttpReply::json(200, body + "}");
}

// The id has to equal the one the controller sent, otherwise the answer counts as a failed save.
// The snapshot in it states can_manage as true, which matters when a read made meanwhile says the
// opposite.
FakeHttpReply finalizedReply(qint64 revision, const char* content = "新品到店", const char* id = "c1")
{
    return FakeHttpReply::json(200,
        QByteArrayLiteral(R"({"schema_version":1,"client_request_id":")") + id
            + R"(","request_status":"finalized","room_seq":9,"management_event_id":"me",)"
            + snapshotJson(revision, true, content) + "}");
}

/// The outcome of a submit started earlier with `shareTask`.
Task<bool> outcomeOf(SharedFuture<bool> submit)
{
    co_return co_await submit;
}

// Holds one controller with its server and clock for each test. The controller is declared last
// and so destroyed first, while the counters that its callbacks reach through this still exist.
class GroupAnnouncementControllerTest : public ::testing::Test {
protected:
    // The token callback answers on the spot without a request, so the server's request count
    // covers announcement calls alone.
    GroupAnnouncementControllerTest()
    {
        auto core = ImClient::bearer(server.url(QStringLiteral("/im")).toString(), std::nullopt,
            std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
                co_return ServiceToken { QStringLiteral("tok"), audience, 3600, {} };
            }),
            std::make_shared<HttpClient>());
        GroupAnnouncementSettings settings;
        // Makes the ids predictable: the first new mutation gets "c1", the next "c2". Setting
        // idsMade back to 0 starts again at "c1".
        settings.requestIdFactory = [this] { return QStringLiteral("c%1").arg(++idsMade); };
        controller = std::make_unique<GroupAnnouncementController>(
            std::make_shared<ImAnnouncementClient>(core), QStringLiteral("r1"), std::move(settings));
        QObject::connect(controller.get(), &ChangeNotifier::changed, controller.get(), [this] { ++notifications; });
    }

    // Counts from the start of the test, so the read made by loadManaged is included: after it,
    // the next refresh brings the count for kGetPath to 2.
    int requestsTo(const QString& path) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // Looks at the newest request of either path, so it has to be called before another refresh or
    // submit goes out.
    Json lastBody() const { return Json::parse(server.lastRequest().body.toStdString()); }

    /// Loads revision `revision` with the right to maintain it.
    void loadManaged(qint64 revision = 3)
    {
        // The route stays in force after the load, so a later refresh gets this revision again
        // unless the test sets another reply. A failed ASSERT here leaves just this helper, and
        // the calling test goes on.
        server.route("POST", kGetPath, snapshotReply(revision));
        auto done = controller->refresh();
        ASSERT_TRUE(test::runUntil([&] { return done.isFinished(); }));
        ASSERT_TRUE(controller->canEdit());
    }

    /// Runs the submit until it ends, moving virtual time only while it waits between polls.
    /// Gives the waits seen, in ms.
    std::vector<qint64> runSubmit(Task<bool> task, bool& result)
    {
        // Each pass waits for one of three events: the submit ends, a new request reaches the
        // server, or a poll wait is armed. Real time never has to pass, since the clock is moved
        // by exactly the wait that was found. If none of the three occurs, the test is marked as
        // failed and result keeps the caller's value.
        std::vector<qint64> waits;
        const auto submit = shareTask(std::move(task));
        const auto finishedNow = [&] { return submit.isFinished(); };
        int seen = server.requestCount();
        while (!finishedNow()) {
            if (!test::runUntil([&] { return finishedNow() || server.requestCount() > seen || pollWaitArmed(); })) {
                ADD_FAILURE() << "submit stalled";
                return waits;
            }
            if (finishedNow())
                break;
            // A new request is noted before any timer is looked at. The loop then goes round
            // again, so that its reply can arrive and either end the submit or arm the next wait.
            if (server.requestCount() > seen) {
                seen = server.requestCount();
                continue;
            }
            // The clock reports microseconds but is advanced in milliseconds: a timer due 100000
            // µs from now is recorded and skipped as 100.
            const qint64 wait = (clock.nextDueMicros() - clock.nowMicros()) / 1000;
            waits.push_back(wait);
            clock.advance(wait);
        }
        result = test::await(outcomeOf(submit));
        return waits;
    }

    /// A wait other than the 15 s call limit is due.
    bool pollWaitArmed() const
    {
        // While a call is open its limit is exactly 15 s away, as the clock stands still, and the
        // strict comparison leaves it out. A poll wait of 5000 ms is 5000000 µs away and counts. A
        // negative due time means that no timer is armed.
        const qint64 due = clock.nextDueMicros();
        return due >= 0 && due - clock.nowMicros() < 15000 * 1000;
    }

    // Declared first so that it is destroyed last, after the server and the controller whose
    // timers run on it.
    test::FakeClock clock;
    FakeHttpServer server;
    int idsMade = 0;
    int notifications = 0;
    std::unique_ptr<GroupAnnouncementController> controller;
};

TEST_F(GroupAnnouncementControllerTest, RefreshesCoalesceIntoOneMoreReadAndOneNotification)
{
    // The first read is held open so that the later calls find it running. Its revision 3 is
    // followed by 4 for the one extra read.
    server.routeSequence("POST", kGetPath, { snapshotReply(3).held(), snapshotReply(4) });
    auto first = controller->refresh();
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(controller->loading());
    EXPECT_FALSE(controller->permissionConfirmed());
    // Taken while the read is already running, so a notification sent at its start does not enter
    // the count below.
    const int atStart = notifications;

    auto second = controller->refresh();
    auto third = controller->refresh();
    // The returned future is dropped on purpose here: a caller that does not wait must not cause a
    // further read either.
    controller->refresh();
    EXPECT_FALSE(second.isFinished());
    EXPECT_EQ(notifications, atStart);

    server.release();
    // The first future ends after the extra read, not after its own answer. Four calls therefore
    // make two requests, and the step from revision 3 to 4 is announced once.
    ASSERT_TRUE(test::runUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(second.isFinished());
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(requestsTo(kGetPath), 2);
    EXPECT_EQ(notifications, atStart + 1);
    ASSERT_TRUE(controller->snapshot());
    EXPECT_EQ(controller->snapshot()->revision, 4);
    EXPECT_TRUE(controller->canEdit());
    EXPECT_FALSE(controller->error());
}

TEST_F(GroupAnnouncementControllerTest, FailedReadsKeepOrDropTheSnapshot)
{
    // timesOut marks the case that needs the clock moved to end the read. keepsSnapshot tells
    // whether revision 3 is still held after the failure.
    struct Case {
        const char* what;
        FakeHttpReply reply;
        bool timesOut;
        bool keepsSnapshot;
    };
    // An answer that cannot be used, or none at all, leaves the old snapshot in place, while 403
    // and 401 remove it. The foreign room and the timed-out reply carry revision 9, above the held
    // 3, so they are not turned down for their revision.
    const Case cases[] = {
        { "lower revision", snapshotReply(2), false, true },
        { "foreign room", FakeHttpReply::json(200, R"({"room_id":"r2","available":true,"can_manage":true,"revision":9,"announcement":null})"), false, true },
        { "time-out", snapshotReply(9).held(), true, true },
        { "server error", FakeHttpReply::json(500, "{}"), false, true },
        { "forbidden", FakeHttpReply::json(403, R"({"code":"OTHER"})"), false, false },
        { "signed out", FakeHttpReply::json(401, "{}"), false, false },
    };
    for (const auto& c : cases) {
        // Works after both kinds of round: a kept snapshot has the same revision 3, which is not
        // lower and so is accepted, and a dropped one is simply loaded again.
        loadManaged(3);
        server.route("POST", kGetPath, c.reply);
        const int sent = server.requestCount();
        auto done = controller->refresh();
        if (c.timesOut) {
            // The clock may move only once the request is out, so that the call's 15 s limit is
            // already running when it is skipped over.
            ASSERT_TRUE(test::runUntil([&] { return server.requestCount() > sent; })) << c.what;
            clock.advance(15000);
        }
        ASSERT_TRUE(test::runUntil([&] { return done.isFinished(); })) << c.what;
        EXPECT_EQ(controller->error(), QStringLiteral("群公告加载失败，请重试")) << c.what;
        EXPECT_FALSE(controller->permissionConfirmed()) << c.what;
        EXPECT_FALSE(controller->loading()) << c.what;
        EXPECT_EQ(controller->snapshot().has_value(), c.keepsSnapshot) << c.what;
        if (c.keepsSnapshot) {
            EXPECT_EQ(controller->snapshot()->revision, 3) << c.what;
        }
        if (c.timesOut)
            server.release();
    }
}

TEST_F(GroupAnnouncementControllerTest, InvalidateDuringAReadIgnoresTheLateAnswer)
{
    loadManaged(3);
    server.routeSequence("POST", kGetPath, { snapshotReply(7).held(), snapshotReply(5).held() });
    auto stale = controller->refresh();
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(kGetPath) == 2; }));
    const auto before = controller->lifecycleGeneration();
    // Sets the two time limits apart. The first read started at 0 s and ends at 15 s; the second
    // starts at 5 s and would end at 20 s. Advancing by another 10 s later reaches the first limit
    // alone.
    clock.advance(5000);

    controller->invalidate();
    EXPECT_GT(controller->lifecycleGeneration(), before);
    EXPECT_FALSE(controller->loading());
    EXPECT_FALSE(controller->snapshot());

    // The next refresh reads at once; the old read ending late (by its time limit) must not
    // end this one or touch the state.
    auto fresh = controller->refresh();
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(kGetPath) == 3; }));
    clock.advance(10000);
    ASSERT_TRUE(test::runUntil([&] { return stale.isFinished(); }));
    EXPECT_TRUE(controller->loading());
    EXPECT_FALSE(controller->snapshot());
    EXPECT_FALSE(controller->error());

    server.release(2);
    ASSERT_TRUE(test::runUntil([&] { return fresh.isFinished(); }));
    ASSERT_TRUE(controller->snapshot());
    // The revision is 5, that of the second read. The 7 meant for the first read has not been
    // taken over, although it is higher.
    EXPECT_EQ(controller->snapshot()->revision, 5);
    EXPECT_TRUE(controller->canEdit());
}

TEST_F(GroupAnnouncementControllerTest, PollsUntilFinalizedWithClampedWaits)
{
    loadManaged(3);
    // Covers both ends of the clamp and the default: 20 becomes 100, 9000 becomes 5000, and a
    // missing value becomes 1000. Six waits of 400 follow, so nine applying answers and the final
    // one make ten requests.
    QList<FakeHttpReply> replies { applyingReply(20), applyingReply(9000), applyingReply() };
    for (int i = 0; i < 6; ++i)
        replies.append(applyingReply(400));
    replies.append(finalizedReply(4));
    server.routeSequence("POST", kSetPath, replies);

    bool result = false;
    // The text is given with spaces around it, and the body checked below shows that it is sent
    // trimmed.
    const auto waits = runSubmit(controller->submit(QStringLiteral("  新品到店 "), 3), result);
    EXPECT_TRUE(result);
    EXPECT_EQ(waits, (std::vector<qint64> { 100, 5000, 1000, 400, 400, 400, 400, 400, 400 }));
    EXPECT_EQ(requestsTo(kSetPath), 10);
    EXPECT_EQ(lastBody()["content"], "新品到店");
    EXPECT_EQ(lastBody()["client_request_id"], "c1");
    EXPECT_EQ(controller->snapshot()->revision, 4);
    EXPECT_EQ(controller->snapshot()->announcement->content, QStringLiteral("新品到店"));
    EXPECT_FALSE(controller->submitting());
    EXPECT_FALSE(controller->error());
}

TEST_F(GroupAnnouncementControllerTest, StillApplyingKeepsTheMutationForConfirmation)
{
    loadManaged(3);
    server.route("POST", kSetPath, applyingReply());
    // Starts as true so that the check below proves the helper really stored a false outcome.
    bool result = true;
    const auto waits = runSubmit(controller->submit(QStringLiteral("新品到店"), 3), result);
    EXPECT_FALSE(result);
    // Ten requests have nine waits between them. After the tenth applying answer the submit gives
    // up at once instead of waiting again.
    EXPECT_EQ(waits.size(), 9u);
    EXPECT_EQ(requestsTo(kSetPath), 10);
    EXPECT_EQ(controller->error(), QStringLiteral("群公告仍在处理中，请稍后重试确认结果"));

    // The same text against the same revision confirms the same mutation.
    server.route("POST", kSetPath, finalizedReply(4));
    EXPECT_TRUE(test::await(controller->submit(QStringLiteral("新品到店 "), 3)));
    EXPECT_EQ(lastBody()["client_request_id"], "c1");

    // A changed text is a new mutation and must be based on the held revision.
    EXPECT_FALSE(test::await(controller->submit(QStringLiteral("新品到店!"), 3)));
    // The confirmed submit raised the held revision to 4, so a new text based on 3 is refused. The
    // refusal uses up no id, which is why the next submit is "c2" and not "c3".
    EXPECT_EQ(controller->error(), QStringLiteral("群公告已被修改，请查看最新公告后重新编辑"));
    server.route("POST", kSetPath, finalizedReply(5, "新品到店!", "c2"));
    EXPECT_TRUE(test::await(controller->submit(QStringLiteral("新品到店!"), 4)));
    EXPECT_EQ(lastBody()["client_request_id"], "c2");
}

TEST_F(GroupAnnouncementControllerTest, RefusesBeforeSendingAndDeletesWithoutRichContent)
{
    // While a read runs the permission is not confirmed.
    loadManaged(3);
    server.route("POST", kGetPath, snapshotReply(3).held());
    auto reading = controller->refresh();
    EXPECT_FALSE(test::await(controller->submit(QStringLiteral("a"), 3)));
    EXPECT_EQ(controller->error(), QStringLiteral("群公告权限尚未确认，请刷新后重试"));
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return reading.isFinished(); }));

    // One character above the limit of 2000.
    const QString tooLong(2001, u'字');
    struct Case {
        QString content;
        qint64 revision;
        std::optional<ImAnnouncementRichContent> rich;
        const char* error;
    };
    // Checked against a held revision of 3. A negative revision gets the same message as a bad
    // text. Rich content must match the plain text, so "旧品" is refused both next to "新品" and next
    // to an empty text. Revision 2 is valid in itself but no longer the held one.
    const Case cases[] = {
        { tooLong, 3, std::nullopt, "群公告最多支持 2000 个字符，且不能含空字符" },
        { QStringLiteral("a") + QChar(0) + QStringLiteral("b"), 3, std::nullopt, "群公告最多支持 2000 个字符，且不能含空字符" },
        { QStringLiteral("a"), -1, std::nullopt, "群公告最多支持 2000 个字符，且不能含空字符" },
        { QStringLiteral("新品"), 3, ImAnnouncementRichContent::fromPlainText(QStringLiteral("旧品")),
            "公告格式无效或超出限制，请调整后重试" },
        { QString(), 3, ImAnnouncementRichContent::fromPlainText(QStringLiteral("旧品")),
            "公告格式无效或超出限制，请调整后重试" },
        { QStringLiteral("新品"), 2, std::nullopt, "群公告已被修改，请查看最新公告后重新编辑" },
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(test::await(controller->submit(c.content, c.revision, c.rich))) << c.error;
        EXPECT_EQ(controller->error(), QString::fromUtf8(c.error));
    }
    // Covers the refusal during the read as well as the whole table.
    EXPECT_EQ(requestsTo(kSetPath), 0);

    // This answer has no request_status and is still taken as final. Its id "c1" also shows that
    // the refused submits above drew no id.
    server.route("POST", kSetPath,
        FakeHttpReply::json(200, R"({"schema_version":1,"client_request_id":"c1","room_seq":9,"management_event_id":"me",)" + snapshotJson(4, true, nullptr) + "}"));
    // Text that is blank after trimming means deletion: the content goes out as an empty string
    // and the matching blank rich content is left out of the body.
    EXPECT_TRUE(test::await(controller->submit(QStringLiteral("  "), 3, ImAnnouncementRichContent::fromPlainText(QStringLiteral(" ")))));
    EXPECT_EQ(lastBody()["content"], "");
    EXPECT_FALSE(lastBody().contains("rich_content"));
    EXPECT_FALSE(controller->snapshot()->announcement);
}

TEST_F(GroupAnnouncementControllerTest, SetFailuresSayWhatHappened)
{
    // keepsPending tells whether the same text is sent again under its old id, keepsPermission
    // whether the controller still regards the right to edit as confirmed, and keepsSnapshot
    // whether revision 3 is still held.
    struct Case {
        const char* what;
        FakeHttpReply reply;
        const char* error;
        bool keepsPending;
        bool keepsPermission;
        bool keepsSnapshot;
    };
    // A clear refusal by the server ends the mutation. After a 503 or an unusable answer it is
    // unknown whether the write took effect, so the mutation and its id are kept for a repeat. The
    // last case answers with revision 3 for a submit based on 3, which cannot be the result of a
    // change.
    const Case cases[] = {
        { "rich format", FakeHttpReply::json(409, R"({"code":"ANNOUNCEMENT_RICH_FORMAT_REQUIRED"})"),
            "该公告包含富文本格式，请刷新公告或升级客户端后再编辑", false, false, true },
        { "unchanged", FakeHttpReply::json(409, R"({"code":"ANNOUNCEMENT_UNCHANGED"})"), "公告内容没有变化", false, true, true },
        { "conflict", FakeHttpReply::json(409, R"({"code":"ANNOUNCEMENT_CONFLICT"})"),
            "群公告已被修改，请查看最新公告后重新编辑", false, true, true },
        { "denied", FakeHttpReply::json(403, R"({"code":"OTHER"})"), "当前已无权维护群公告，请刷新后重试", false, false, false },
        { "server error", FakeHttpReply::json(503, "{}"), "群公告保存失败，草稿已保留，请重试", true, true, true },
        { "foreign answer", finalizedReply(4, "新品到店", "other"), "群公告保存失败，草稿已保留，请重试", true, true, true },
        { "revision not above the expected one", finalizedReply(3), "群公告保存失败，草稿已保留，请重试", true, true, true },
    };
    for (const auto& c : cases) {
        // The previous round ended with revision 4, and a read of 3 would be turned down as lower.
        // Invalidating drops that snapshot together with any kept mutation.
        controller->invalidate();
        loadManaged(3);
        idsMade = 0;
        server.route("POST", kSetPath, c.reply);
        EXPECT_FALSE(test::await(controller->submit(QStringLiteral("新品到店"), 3))) << c.what;
        EXPECT_EQ(controller->error(), QString::fromUtf8(c.error)) << c.what;
        EXPECT_FALSE(controller->submitting()) << c.what;
        EXPECT_EQ(controller->permissionConfirmed(), c.keepsPermission) << c.what;
        EXPECT_EQ(controller->snapshot().has_value(), c.keepsSnapshot) << c.what;

        // A kept mutation is repeated with its id; a cleared one gets a new one.
        server.route("POST", kSetPath, finalizedReply(4, "新品到店", c.keepsPending ? "c1" : "c2"));
        // Needed after the rich format and denied cases, which lose the permission: without a new
        // read the submit would be refused before sending.
        if (!controller->canEdit())
            loadManaged(3);
        EXPECT_TRUE(test::await(controller->submit(QStringLiteral("新品到店"), 3))) << c.what;
        EXPECT_EQ(lastBody()["client_request_id"], c.keepsPending ? "c1" : "c2") << c.what;
    }
}

TEST_F(GroupAnnouncementControllerTest, AReadDuringASubmitDecidesThePermissions)
{
    loadManaged(3);
    server.route("POST", kSetPath, finalizedReply(4).held());
    const auto submit = shareTask(controller->submit(QStringLiteral("新品到店"), 3));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(kSetPath) == 1; }));

    // Meanwhile the user lost the right to maintain the announcement.
    server.route("POST", kGetPath, snapshotReply(3, false));
    auto reading = controller->refresh();
    ASSERT_TRUE(test::runUntil([&] { return reading.isFinished(); }));
    // Released after the read has ended, so the write's answer comes last. It supplies revision 4
    // and the new text, but its can_manage of true does not override the false from the read.
    server.release();
    EXPECT_TRUE(test::await(outcomeOf(submit)));
    ASSERT_TRUE(controller->snapshot());
    EXPECT_EQ(controller->snapshot()->revision, 4);
    EXPECT_EQ(controller->snapshot()->announcement->content, QStringLiteral("新品到店"));
    EXPECT_FALSE(controller->snapshot()->canManage);
    EXPECT_FALSE(controller->canEdit());
}

TEST_F(GroupAnnouncementControllerTest, DisposeDuringASubmitEndsItQuietly)
{
    loadManaged(3);
    server.route("POST", kSetPath, finalizedReply(4).held());
    const auto submit = shareTask(controller->submit(QStringLiteral("新品到店"), 3));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(kSetPath) == 1; }));
    EXPECT_TRUE(controller->submitting());
    // Taken after the submit has started, so the later comparison covers the dispose and the late
    // answer.
    const int before = notifications;

    controller->dispose();
    // A second dispose must have no effect.
    controller->dispose();
    EXPECT_TRUE(controller->disposed());
    server.release();
    // The server did finalize the write, yet the outcome is false, since a disposed controller no
    // longer takes up answers.
    EXPECT_FALSE(test::await(outcomeOf(submit)));
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(controller->snapshot());
    EXPECT_FALSE(controller->canEdit());
    // After a dispose a refresh returns a finished future, so a caller waiting on it does not
    // hang, and a submit ends as false without a request.
    EXPECT_TRUE(controller->refresh().isFinished());
    EXPECT_FALSE(test::await(controller->submit(QStringLiteral("新品到店"), 3)));
    EXPECT_EQ(requestsTo(kSetPath), 1);
}

TEST_F(GroupAnnouncementControllerTest, DisposeDuringAReadDropsTheAnswer)
{
    server.route("POST", kGetPath, snapshotReply(3).held());
    auto reading = controller->refresh();
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 1; }));
    const int before = notifications;

    controller->dispose();
    // Loading ends with the dispose itself, before the held answer is released.
    EXPECT_FALSE(controller->loading());
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return reading.isFinished(); }));
    EXPECT_FALSE(controller->snapshot());
    EXPECT_FALSE(controller->permissionConfirmed());
    EXPECT_EQ(notifications, before);
}

TEST_F(GroupAnnouncementControllerTest, ASubmitFromBeforeAnInvalidateLeavesTheNewOneAlone)
{
    loadManaged(3);
    server.route("POST", kSetPath, finalizedReply(4).held());
    const auto oldSubmit = shareTask(controller->submit(QStringLiteral("新品到店"), 3));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(kSetPath) == 1; }));
    // Puts the limits of the two submits 5 s apart: the first ends at 15 s, the second, started at
    // 5 s, not before 20 s.
    clock.advance(5000);

    controller->invalidate();
    EXPECT_FALSE(controller->submitting());
    loadManaged(3);
    // The invalidate also forgot the pending mutation, so the same text against the same revision
    // gets the new id "c2".
    server.route("POST", kSetPath, finalizedReply(4, "新品到店", "c2").held());
    const auto newSubmit = shareTask(controller->submit(QStringLiteral("新品到店"), 3));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(kSetPath) == 2; }));

    // The first submit ends late (by its time limit): it must not end the running one.
    clock.advance(10000);
    EXPECT_FALSE(test::await(outcomeOf(oldSubmit)));
    EXPECT_TRUE(controller->submitting());
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(controller->snapshot()->revision, 3);

    server.release(2);
    EXPECT_TRUE(test::await(outcomeOf(newSubmit)));
    EXPECT_FALSE(controller->submitting());
    EXPECT_EQ(controller->snapshot()->revision, 4);
}

// Needs no fixture, because the id comes from a static function and not from the counter used in
// the other tests.
TEST(GroupAnnouncementRequestId, IsThirtyTwoLowerHexDigits)
{
    const QString a = GroupAnnouncementController::newRequestId();
    const QString b = GroupAnnouncementController::newRequestId();
    EXPECT_EQ(a.size(), 32);
    for (const QChar ch : a)
        EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f')) << a.toStdString();
    EXPECT_NE(a, b);
}

} // namespace
} // namespace pelican
