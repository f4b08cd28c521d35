/*
 * Drives a room chat controller through group management commands against faked HTTP answers and a
 * hand-moved clock: renames, owner transfer, batch member changes, leaving, disbanding, enterprise
 * clears, agent changes and the announcement. A shared fixture holds a management view. Tests
 * adjust that view first, then open the group, which serves it as JSON and waits until the
 * controller has loaded it. After that they route an answer, issue a command, and compare the
 * recorded command state with the requests sent. Commands that must pause midway run in the
 * background and leave their outcome in a shared record, so the test can move the clock, change
 * the membership or release a held answer meanwhile.
 */
#include "state/room/room_chat_controller.h"

#include "core/spawn.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_external_person_client.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_group_management_view.h"
#include "room_chat_fixture.h"
#include "room_upload_fakes.h"
#include "state/room/group_announcement_controller.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using CommandPhase = RoomManagementCommandPhase;

/// A command left running while the test goes on; its failure is kept.
template <typename T> struct RoomGovernanceRun {
    // Set last, after the outcome is stored, so a test that waits for it can read the other fields
    // at once.
    bool done = false;
    // Stays empty both when the command answers with nothing and when it throws; the failure
    // fields tell the two apart.
    std::optional<T> result;
    std::optional<ImApiException> failure;
    /// Another exception reached the caller.
    bool failedOtherwise = false;
};

// Starts the task and returns at once with the record it will fill. Test and coroutine share
// ownership of the record, so neither depends on the other living longer.
template <typename T> std::shared_ptr<RoomGovernanceRun<T>> roomGovernanceStart(Task<std::optional<T>> task)
{
    auto run = std::make_shared<RoomGovernanceRun<T>>();
    // Task and record are passed as parameters rather than captured: parameters are moved into the
    // coroutine frame, while captures would die with this temporary lambda at the first
    // suspension.
    spawn([](Task<std::optional<T>> t, std::shared_ptr<RoomGovernanceRun<T>> r) -> Task<> {
        try {
            r->result = co_await std::move(t);
        } catch (const ImApiException& e) {
            r->failure = e;
        } catch (const std::exception&) {
            r->failedOtherwise = true;
        }
        // Reached after success and after either handler, so waiting for the flag also ends when
        // the command fails.
        r->done = true;
    }(std::move(task), run));
    return run;
}

QByteArray roomGovernanceJson(const Json& json)
{
    return QByteArray::fromStdString(json.dump());
}

// Holds the management view that the fake server hands out. A test changes the view before it
// opens the group; later changes are seen only if the route is set again.
class RoomChatGovernanceTest : public test::RoomChatFixture {
protected:
    // Builds the common starting point: staff:1 calls and owns the group, staff:2 to staff:4 are
    // removable members, and everyone has membership epoch 3. Tests therefore pass 3 as the
    // current epoch and 2 as a stale one.
    RoomChatGovernanceTest()
    {
        view.schemaVersion = 1;
        view.roomId = u"r1"_s;
        view.caller.principal = u"staff:1"_s;
        view.caller.membershipEpoch = 3;
        view.ownership.ownerVersion = 5;
        view.capabilities.canRename = true;
        view.capabilities.hasCanRename = true;
        view.capabilities.canRemoveMembers = true;
        view.capabilities.canTransferOwner = true;
        view.capabilities.canLeave = true;
        view.capabilities.canDisband = true;
        view.capabilities.canPromoteAdmin = true;
        for (const auto& principal : { u"staff:1"_s, u"staff:2"_s, u"staff:3"_s, u"staff:4"_s }) {
            ImGroupManagementMember m;
            m.principal = principal;
            m.displayNameSnapshot = u"名"_s + principal;
            m.groupRole = principal == u"staff:1"_s ? u"owner"_s : u"member"_s;
            m.membershipEpoch = 3;
            m.actions.canRemove = true;
            view.members.push_back(m);
        }
    }

    /// A group with its management view loaded and the live channel connected.
    RoomChatController& openGroup()
    {
        // The view is turned into JSON here, so this answer is a fixed copy of its present values.
        http.route("GET", u"/im/group.management.get"_s, FakeHttpReply::json(200, roomGovernanceJson(view.toJson())));
        auto s = setup();
        s.governanceClient = governance;
        s.roomStateApi = membership;
        s.externalPersonApi = external;
        s.enterpriseApi = external;
        // Records the room id instead of hiding anything, so a test can count how often the
        // controller asked for it.
        s.hideRoomLocally = [this](QString roomId) { hidden.push_back(roomId); };
        auto& c = make(s);
        attachConnected();
        // Commands are checked against the loaded view, so no test may start one earlier. This is
        // an EXPECT because a gtest ASSERT returns without a value and cannot stand in a function
        // that returns a reference.
        EXPECT_TRUE(test::runUntil([&] { return c.governanceLoaded() && !c.rosterLoading(); }));
        return c;
    }

    // Builds the "still applying" answer with a server hint, in milliseconds, for when to ask
    // again. Its request id is not the one sent, and the rename tests expect the command to go on
    // regardless.
    static FakeHttpReply renameApplying(qint64 retryAfterMs)
    {
        return FakeHttpReply::json(200,
            roomGovernanceJson(imPendingAnswerJson(1, u"ignored"_s, u"applying"_s, retryAfterMs)));
    }
    static FakeHttpReply renamed(QString title)
    {
        ImRoomRenameResult r;
        r.schemaVersion = 1;
        r.clientRequestId = u"ignored"_s;
        r.roomId = u"r1"_s;
        r.title = std::move(title);
        r.roomSeq = 40;
        r.managementEventId = u"me-1"_s;
        return FakeHttpReply::json(200, roomGovernanceJson(r.toJson()));
    }
    // Builds a finished batch answer whose total is the sum of both counts: 2 succeeded and 1
    // failed gives the summary 3, 2, 1. The test for adding staff uses it too, although the
    // operation named is a removal.
    static FakeHttpReply batchDone(qint64 succeeded, qint64 failed)
    {
        ImBatchMutationResult r;
        r.schemaVersion = 1;
        r.clientRequestId = u"ignored"_s;
        r.operation = u"member_batch_remove"_s;
        r.requestStatus = u"finalized"_s;
        r.summary = { succeeded + failed, succeeded, failed };
        return FakeHttpReply::json(200, roomGovernanceJson(r.toJson()));
    }

    // Lists the request ids in the order the bodies were sent, which lets a test tell a repeated
    // request from a new one.
    QStringList requestIdsOf(const QString& path) const
    {
        QStringList out;
        for (const auto& r : requestsOf(path))
            out.append(QString::fromStdString(Json::parse(r.body.toStdString())["client_request_id"].get<std::string>()));
        return out;
    }
    // The default epoch matches the view, so these targets count as current; another value makes
    // them stale.
    std::vector<ImBatchRemoveTarget> targets(std::initializer_list<const char*> principals, qint64 epoch = 3) const
    {
        std::vector<ImBatchRemoveTarget> out;
        for (const char* p : principals)
            out.push_back({ QString::fromLatin1(p), epoch });
        return out;
    }

    /// Applying answers of enterprise clears read so far (each starts a wait).
    static int clearWaits()
    {
        // Counting log lines tells a test that the controller has read an answer and begun its
        // wait. Moving the clock before that would pass the time with no timer set, and the later
        // wait would never run out.
        int n = 0;
        for (const QString& line : Log::pendingLines())
            n += line.contains(u"enterprise clear applying"_s) ? 1 : 0;
        return n;
    }

    ImGroupManagementView view;
    // Rooms the controller asked to hide, in call order; a repeated call shows up as a second
    // entry.
    std::vector<QString> hidden;
    std::shared_ptr<ImExternalPersonClient> external = std::make_shared<ImExternalPersonClient>(core);
};

// Covers the local title check first, then a rename the server answers with "applying" twice
// before it finishes, with both retry hints outside the range the controller accepts.
TEST_F(RoomChatGovernanceTest, RenameRefusesBadTitlesAndWaitsOutApplyingAnswers)
{
    auto& c = openGroup();
    // 81 characters is one more than the 80 code points accepted below.
    const QString tooLong = QString(81, u'长');
    for (const QString& title : { u"面料群"_s, u"  "_s, tooLong }) {
        EXPECT_FALSE(test::await(c.renameGroup(title)));
        EXPECT_EQ(c.managementCommand().phase, CommandPhase::Failed);
        EXPECT_EQ(c.managementCommand().message, u"权限信息已变化，请刷新后重试"_s);
        // A refused title never becomes a command: it gets no request id, and the count after the
        // loop shows that nothing was sent.
        EXPECT_FALSE(c.managementCommand().clientRequestId);
    }
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 0);

    // 80 emoji are 160 UTF-16 units but 80 code points: allowed.
    QString emoji;
    for (int i = 0; i < 80; ++i)
        emoji += u"😀"_s;
    // The answers are used up in order, one per request. The hints 20 and 9000 fall below and
    // above the limits, so the waits become 100 ms and 5000 ms.
    http.routeSequence("POST", u"/im/room.rename"_s, { renameApplying(20), renameApplying(9000), renamed(emoji) });
    const auto notes = countNotifications(c);
    // Run in the background because the command sleeps on the fake clock; awaiting it here would
    // leave nobody to move that clock.
    const auto run = roomGovernanceStart(c.renameGroup(emoji));
    // Each applying answer notifies once, just before its wait starts.
    int seen = *notes;
    ASSERT_TRUE(test::runUntil([&] { return *notes > seen; }));
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Applying);
    EXPECT_EQ(c.managementCommand().message, u"正在修改群聊名称…"_s);
    EXPECT_TRUE(c.managementBusy());
    // Stops one millisecond short of the raised wait, so the single step further down pins the
    // limit at exactly 100 ms.
    fakeClock.advance(99);
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 1) << "20 ms is raised to 100";
    // Read before the clock moves, since the resend and its notification may follow from that
    // step; reading it afterwards could miss the change and wait in vain.
    seen = *notes;
    fakeClock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return *notes > seen; }));
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 2);
    fakeClock.advance(4999);
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 2) << "9000 ms is lowered to 5000";
    fakeClock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return run->done; }));
    ASSERT_TRUE(run->result);
    // A constant id over all three sends is what lets the server see them as one rename rather
    // than three.
    const QStringList ids = requestIdsOf(u"/im/room.rename"_s);
    ASSERT_EQ(ids.size(), 3);
    EXPECT_TRUE(ids[0].startsWith(u"mobile-governance-"_s));
    EXPECT_EQ(ids.count(ids[0]), 3) << "the same request each time";
    EXPECT_EQ(c.title(), emoji);
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Succeeded);
    EXPECT_FALSE(c.managementBusy());
    EXPECT_EQ(c.managementSuccessPrompt(), u"群聊名称已修改"_s);
    // When the notice runs out the entire command state returns to its default, not just the
    // prompt.
    fakeClock.advance(RoomChatController::kManagementNoticeMs);
    EXPECT_FALSE(c.managementSuccessPrompt());
    EXPECT_EQ(c.managementCommand(), RoomManagementCommandState {});
}

// The server never finishes here. The controller has to give up after a fixed number of requests
// without reporting a failure, and keep the command so that the user can repeat it.
TEST_F(RoomChatGovernanceTest, AnEndlessApplyingRenameStopsAndLeavesTheRetryToTheUser)
{
    auto& c = openGroup();
    http.route("POST", u"/im/room.rename"_s, renameApplying(20));
    const auto notes = countNotifications(c);
    const auto run = roomGovernanceStart(c.renameGroup(u"新名字"_s));
    int seen = *notes;
    // The loop covers the waits between requests, one fewer than the requests. With a limit of 3
    // it would move the clock after answers 1 and 2, and answer 3 would end the run without a
    // further wait.
    for (int round = 1; round < RoomChatController::kMaxApplyingRounds; ++round) {
        ASSERT_TRUE(test::runUntil([&] { return *notes > seen; }));
        EXPECT_EQ(requestsTo(u"/im/room.rename"_s), round);
        seen = *notes;
        // The hint of 20 ms is raised to 100, so this is precisely one wait.
        fakeClock.advance(100);
    }
    ASSERT_TRUE(test::runUntil([&] { return run->done; }));
    EXPECT_FALSE(run->result);
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), RoomChatController::kMaxApplyingRounds);
    // The phase still says applying while the busy flag is already cleared, so the phase alone
    // does not tell whether a command is running.
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Applying);
    EXPECT_TRUE(c.managementCommand().retryable);
    EXPECT_FALSE(c.managementBusy()) << "other commands of the room are free again";

    // The user's retry repeats the same request.
    http.route("POST", u"/im/room.rename"_s, renamed(u"新名字"_s));
    test::await(c.retryManagementCommand());
    const QStringList ids = requestIdsOf(u"/im/room.rename"_s);
    // Compares every id with the first, covering the automatic rounds and the user's retry alike.
    EXPECT_EQ(ids.count(ids[0]), ids.size());
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Succeeded);
    EXPECT_EQ(c.title(), u"新名字"_s);
}

// A rename belongs to the membership it was started under. When the epoch moves from 3 to 9 during
// the wait, the command must end in a failure and must not be sent again.
TEST_F(RoomChatGovernanceTest, AMembershipChangeEndsTheApplyingRename)
{
    auto& c = openGroup();
    http.route("POST", u"/im/room.rename"_s, renameApplying(1000));
    const auto run = roomGovernanceStart(c.renameGroup(u"新名字"_s));
    ASSERT_TRUE(test::runUntil([&] { return c.managementCommand().phase == CommandPhase::Applying; }));
    ImRoomSummaryV2 active;
    active.roomId = u"r1"_s;
    active.phase = u"active"_s;
    active.membershipEpoch = 9;
    test::await(c.applyRoomSummary(active));
    // Runs out the full wait, which gives a resend its chance; the request count staying at 1
    // shows that the membership is checked before sending.
    fakeClock.advance(1000);
    ASSERT_TRUE(test::runUntil([&] { return run->done; }));
    ASSERT_TRUE(run->failure);
    EXPECT_EQ(run->failure->kind(), ImErrorKind::CapabilityDenied);
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 1);
    EXPECT_FALSE(c.managementBusy());
    // Offering a retry would repeat a request made under the old membership.
    EXPECT_FALSE(c.managementCommand().retryable);
}

// A transfer that fails by rate limit is kept and repeated by the user under its first id. The
// local refusals come before it, to show that they send nothing.
TEST_F(RoomChatGovernanceTest, RetriableFailuresResendTheSameRequestId)
{
    auto& c = openGroup();
    // The first request gets the 429 and the retry gets the success, so exactly two requests are
    // expected.
    http.routeSequence("POST", u"/im/room.owner.transfer"_s,
        { FakeHttpReply::json(429, "{}"), FakeHttpReply::json(200, roomGovernanceJson({ { "schema_version", 1 },
                                                  { "client_request_id", "x" }, { "room_id", "r1" },
                                                  { "owner_principal", "staff:2" }, { "owner_display_name_snapshot", "李" },
                                                  { "owner_version", 6 }, { "management_event_id", "me-2" } })) });
    EXPECT_FALSE(test::await(c.transferOwner(3, u"staff:1"_s))) << "not to oneself";
    EXPECT_FALSE(test::await(c.transferOwner(2, u"staff:2"_s))) << "a stale epoch";
    EXPECT_EQ(requestsTo(u"/im/room.owner.transfer"_s), 0);

    // The failure does two things: it is thrown to the caller, and it is recorded in the command
    // state together with the permission to retry.
    EXPECT_THROW(test::await(c.transferOwner(3, u"staff:2"_s)), ImApiException);
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Failed);
    EXPECT_EQ(c.managementCommand().message, roomErrorText(ImErrorKind::RateLimited));
    EXPECT_TRUE(c.managementCommand().retryable);
    EXPECT_FALSE(c.managementBusy());
    // Opening the group has already read the view, so the refresh after the transfer is measured
    // against this count.
    const int views = requestsTo(u"/im/group.management.get"_s);
    test::await(c.retryManagementCommand());
    const QStringList ids = requestIdsOf(u"/im/room.owner.transfer"_s);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Succeeded);
    EXPECT_EQ(c.managementCommand().message, u"群主已转让"_s);
    EXPECT_GT(requestsTo(u"/im/group.management.get"_s), views) << "the roster is refreshed";
    EXPECT_FALSE(c.managementSuccessPrompt()) << "only renames and whole batches show the notice";

    // The role command does not accept "owner", even with a current epoch; it is refused with the
    // same message as other outdated permissions.
    EXPECT_FALSE(test::await(c.setMemberRole(3, u"owner"_s, u"staff:2"_s)));
    EXPECT_EQ(c.managementCommand().message, u"权限信息已变化，请刷新后重试"_s);
}

// Checks how the counts in a batch answer choose the phase, and that batches, unlike renames, are
// not repeated on their own while the server is still applying them.
TEST_F(RoomChatGovernanceTest, BatchRemovalOutcomes)
{
    auto& c = openGroup();
    struct Case {
        qint64 succeeded;
        qint64 failed;
        CommandPhase phase;
        QString message;
    };
    // Both counts above zero give a partial failure, no success gives a failure, and no failure
    // gives a success. The texts carry the counts, as in 2 removed and 1 failed.
    const Case cases[] = {
        { 2, 1, CommandPhase::PartialFailure, u"已成功移出 2 人，1 人移出失败"_s },
        { 0, 3, CommandPhase::Failed, u"移出失败，未移出任何成员"_s },
        { 3, 0, CommandPhase::Succeeded, u"已成功移出 3 人"_s },
    };
    for (const auto& k : cases) {
        http.route("POST", u"/im/member.batch.remove"_s, batchDone(k.succeeded, k.failed));
        // Even when nobody was removed the call returns the answer and does not throw, because the
        // request itself was handled.
        const auto response = test::await(c.removeMembers(targets({ "staff:2", "staff:3", "staff:4" })));
        ASSERT_TRUE(response);
        EXPECT_EQ(c.managementCommand().phase, k.phase) << k.message.toStdString();
        EXPECT_EQ(c.managementCommand().message, k.message);
        ASSERT_TRUE(c.managementCommand().result);
        EXPECT_EQ(c.managementCommand().result->summary.succeeded, k.succeeded);
        EXPECT_FALSE(c.managementCommand().retryable);
    }
    // The prompt comes from the last case, the only one in which the whole batch went through.
    EXPECT_EQ(c.managementSuccessPrompt(), u"已成功移出 3 人"_s);

    // One stale epoch refuses the whole batch.
    auto mixed = targets({ "staff:2" });
    // Epoch 2 against the 3 in the view makes this one target stale, while staff:2 is current.
    mixed.push_back({ u"staff:3"_s, 2 });
    // Earlier cases have already sent removals, so later checks compare with this count instead of
    // zero.
    const int sent = requestsTo(u"/im/member.batch.remove"_s);
    EXPECT_FALSE(test::await(c.removeMembers(mixed)));
    EXPECT_EQ(requestsTo(u"/im/member.batch.remove"_s), sent);
    EXPECT_EQ(c.managementCommand().message, u"权限信息已变化，请刷新后重试"_s);

    // Applying: left to the user, no roster refresh.
    http.route("POST", u"/im/member.batch.remove"_s,
        FakeHttpReply::json(200, roomGovernanceJson(imPendingAnswerJson(1, u"x"_s, u"applying"_s, 20))));
    const int views = requestsTo(u"/im/group.management.get"_s);
    // Can be awaited directly: the command returns the pending answer to the caller instead of
    // sleeping on the clock.
    const auto applying = test::await(c.removeMembers(targets({ "staff:2" })));
    ASSERT_TRUE(applying);
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Applying);
    EXPECT_EQ(c.managementCommand().message, u"正在处理，请稍候"_s);
    EXPECT_TRUE(c.managementCommand().retryable);
    EXPECT_FALSE(c.managementBusy());
    EXPECT_EQ(requestsTo(u"/im/group.management.get"_s), views);
    // Far beyond the 20 ms hint and the raised minimum of 100 ms, so a timed resend would have
    // shown up by now.
    fakeClock.advance(1000);
    EXPECT_EQ(requestsTo(u"/im/member.batch.remove"_s), sent + 1) << "no timer re-sends it";
}

// While one command is under way a second is turned away without touching its state. If the
// membership then changes, the answer that arrives late must not be recorded as a success.
TEST_F(RoomChatGovernanceTest, OneCommandAtATimeAndScopeChangesFailTheBatch)
{
    auto& c = openGroup();
    auto held = batchDone(1, 0);
    // The answer stays back until the release below, which keeps the command in its submitting
    // phase as long as the test needs.
    held.held();
    http.route("POST", u"/im/member.batch.remove"_s, held);
    const auto run = roomGovernanceStart(c.removeMembers(targets({ "staff:2" })));
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/member.batch.remove"_s) == 1; }));
    // A copy, so the comparison after the refused rename covers the complete state and not only
    // the phase.
    const RoomManagementCommandState running = c.managementCommand();
    EXPECT_EQ(running.phase, CommandPhase::Submitting);
    EXPECT_FALSE(test::await(c.renameGroup(u"别的名字"_s)));
    EXPECT_EQ(c.managementCommand(), running) << "a second command changes nothing";
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 0);

    ImRoomSummaryV2 active;
    active.roomId = u"r1"_s;
    active.phase = u"active"_s;
    active.membershipEpoch = 9;
    test::await(c.applyRoomSummary(active));
    // Released only after the new epoch has been applied, so the answer reaches a controller that
    // has already been reset.
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return run->done; }));
    ASSERT_TRUE(run->failure);
    // A batch whose answer comes in after the change fails as a network error with its own code,
    // whereas a rename waiting to resend fails as a denied capability.
    EXPECT_EQ(run->failure->kind(), ImErrorKind::Network);
    EXPECT_EQ(run->failure->code(), u"MEMBERSHIP_SCOPE_CHANGED"_s);
    EXPECT_FALSE(c.managementBusy());
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Idle) << "the reset's idle state stays";
}

// Leaving ends the room for the caller with a terminal state built from the answer. That answer
// names no terminal event, so there is nothing to acknowledge afterwards.
TEST_F(RoomChatGovernanceTest, LeavingAndDisbandingEndTheRoomAndAcknowledging)
{
    auto& c = openGroup();
    http.route("POST", u"/im/member.leave"_s,
        FakeHttpReply::json(200, roomGovernanceJson({ { "schema_version", 1 }, { "client_request_id", "x" },
                                     { "room_id", "r1" }, { "leave_seq", 12 }, { "management_event_id", "me-3" },
                                     { "hidden_from_room_list", false } })));
    page({}, false);
    ASSERT_TRUE(test::await(c.leaveGroup()));
    // The epoch sent is the caller's own from the loaded view, which lets the server refuse a
    // leave based on an outdated membership.
    EXPECT_EQ(Json::parse(requestsOf(u"/im/member.leave"_s)[0].body.toStdString())["expected_membership_epoch"], 3);
    ASSERT_TRUE(c.terminal());
    EXPECT_EQ(c.terminal()->kind, u"left"_s);
    EXPECT_EQ(c.terminal()->leaveSeq, 12);
    EXPECT_FALSE(c.terminal()->terminalEventId);
    EXPECT_EQ(c.fatalKind(), ImErrorKind::NotMember);
    EXPECT_EQ(c.managementCommand().message, u"已退出群聊"_s);
    EXPECT_FALSE(test::await(c.acknowledgeTerminal())) << "an own leave has no event to acknowledge";
    EXPECT_EQ(requestsTo(u"/im/terminal.ack"_s), 0);
    EXPECT_FALSE(test::await(c.leaveGroup())) << "nothing but the acknowledgement runs once ended";
    EXPECT_EQ(requestsTo(u"/im/member.leave"_s), 1);
}

// Disbanding yields a terminal event, so here the acknowledgement is possible; whether the room
// disappears locally depends on the server's answer.
TEST_F(RoomChatGovernanceTest, DisbandNamesTheCallerAndTheAcknowledgementHidesTheRoom)
{
    auto& c = openGroup();
    http.route("POST", u"/im/room.disband"_s,
        FakeHttpReply::json(200, roomGovernanceJson({ { "schema_version", 1 }, { "client_request_id", "x" },
                                     { "room_id", "r1" }, { "phase", "disbanded" }, { "owner_version", 6 },
                                     { "terminal_event_id", "te-1" }, { "management_event_id", "me-4" } })));
    page({}, false);
    ASSERT_TRUE(test::await(c.disbandGroup()));
    ASSERT_TRUE(c.terminal());
    EXPECT_EQ(c.terminal()->kind, u"disbanded"_s);
    EXPECT_EQ(c.terminal()->terminalEventId, u"te-1"_s);
    ASSERT_TRUE(c.terminal()->actor);
    // The answer to the disband holds no name. This one matches the snapshot that the view keeps
    // for the caller.
    EXPECT_EQ(c.terminal()->actor->displayNameSnapshot, u"名staff:1"_s);
    EXPECT_EQ(c.fatalKind(), ImErrorKind::RoomDisbanded);

    // The first answer does not hide the room, so it stays unacknowledged and nothing is recorded
    // as hidden. That leaves the second call able to finish the job and hide it once.
    for (const bool hide : { false, true }) {
        http.route("POST", u"/im/terminal.ack"_s,
            FakeHttpReply::json(200, roomGovernanceJson({ { "schema_version", 1 }, { "terminal_event_id", "te-1" },
                                         { "acked_at", "2026-01-01T12:00:00Z" }, { "hidden_from_room_list", hide } })));
        ASSERT_TRUE(test::await(c.acknowledgeTerminal()));
        EXPECT_EQ(c.terminal()->acknowledged, hide);
        EXPECT_EQ(hidden.size(), hide ? 1u : 0u);
        EXPECT_EQ(c.managementCommand().message, u"已查看"_s);
    }
    EXPECT_EQ(hidden, std::vector<QString> { u"r1"_s });
}

// Uses one controller per block, since a finished command leaves either a notice or a retry
// behind, and disposing must remove both.
TEST_F(RoomChatGovernanceTest, DisposeDropsTheSuccessNoticeAndTheRetry)
{
    {
        auto& c = openGroup();
        http.route("POST", u"/im/room.rename"_s, renamed(u"新名字"_s));
        ASSERT_TRUE(test::await(c.renameGroup(u"新名字"_s)));
        ASSERT_TRUE(c.managementSuccessPrompt());
        // Other timers may be running too, so the test compares the number before and after
        // instead of expecting none.
        const int timers = fakeClock.pendingTimers();
        c.dispose();
        EXPECT_FALSE(c.managementSuccessPrompt());
        EXPECT_LT(fakeClock.pendingTimers(), timers) << "the notice's timer goes with it";
    }
    {
        auto& c = openGroup();
        http.route("POST", u"/im/room.owner.transfer"_s, FakeHttpReply::json(429, "{}"));
        EXPECT_THROW(test::await(c.transferOwner(3, u"staff:2"_s)), ImApiException);
        ASSERT_TRUE(c.hasRetryCommand());
        c.dispose();
        EXPECT_FALSE(c.hasRetryCommand());
        // Retrying after disposal must do nothing; the count stays at the one request that was
        // rate limited.
        test::await(c.retryManagementCommand());
        EXPECT_EQ(requestsTo(u"/im/room.owner.transfer"_s), 1);
    }
}

// Adding staff has two steps: a prepared request fixes the targets and the request id, and
// submitting sends it if it still belongs to this room.
TEST_F(RoomChatGovernanceTest, StaffAddsDropRepeatsAndSubmitOnlyForThisRoom)
{
    view.capabilities.canAddMembers = true;
    auto& c = openGroup();
    // Three names with staff:1 given twice become two targets, in the order of their first
    // appearance.
    auto request = c.prepareAddMembersRequest({ u"staff:1"_s, u"staff:2"_s, u"staff:1"_s }, true);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->targets.size(), 2u);
    EXPECT_EQ(request->targets[0].principal, u"staff:1"_s);
    EXPECT_EQ(request->targets[1].principal, u"staff:2"_s);
    EXPECT_TRUE(request->shareRecentHistory);

    auto elsewhere = *request;
    elsewhere.roomId = u"r2"_s;
    EXPECT_FALSE(test::await(c.submitAddMembersRequest(elsewhere)));
    EXPECT_EQ(requestsTo(u"/im/member.batch.add"_s), 0);

    http.route("POST", u"/im/member.batch.add"_s, batchDone(1, 1));
    ASSERT_TRUE(test::await(c.submitAddMembersRequest(*request)));
    EXPECT_EQ(c.managementCommand().message, u"已成功加入 1 人，1 人加入失败"_s);
    // Exactly one request went out, under the id fixed during preparation; the refused copy for
    // another room left no trace.
    EXPECT_EQ(requestIdsOf(u"/im/member.batch.add"_s), QStringList { request->clientRequestId });
}

// The person must be bound to the enterprise the group is tied to, here 200. The right to add
// someone also depends on a roster that is not being reloaded.
TEST_F(RoomChatGovernanceTest, ExternalPeopleNeedTheRightAndTheGroupsEnterprise)
{
    view.capabilities.canAddMembers = true;
    view.externalEnterpriseSn = u"200"_s;
    auto& c = openGroup();
    EXPECT_TRUE(c.canAddExternalPerson());
    ImExternalPerson person;
    person.state = u"eligible"_s;
    person.targetRef = u"ref-1"_s;
    person.enterprises = { ImExternalEnterprise { u"100"_s, u"甲"_s, { u"boss"_s } } };
    person.boundEnterpriseSn = u"100"_s;
    person.selectedEnterpriseSn = u"100"_s;
    // Overrides the caller's wish: history sharing is requested as true below, yet the prepared
    // request has it off.
    person.historySharingAllowed = false;
    EXPECT_THROW(c.prepareExternalAdd(person, true), ImApiException) << "bound to another enterprise";
    person.enterprises.push_back(ImExternalEnterprise { u"200"_s, u"乙"_s, { u"staff"_s } });
    person.boundEnterpriseSn = u"200"_s;
    person.selectedEnterpriseSn = u"200"_s;
    const ImExternalAddRequest request = c.prepareExternalAdd(person, true);
    EXPECT_EQ(request.targetRef, u"ref-1"_s);
    EXPECT_FALSE(request.shareRecentHistory) << "the person does not share history";

    // While the roster reloads the right is unknown.
    auto heldView = FakeHttpReply::json(200, roomGovernanceJson(view.toJson()));
    heldView.held();
    http.route("GET", u"/im/group.management.get"_s, heldView);
    // Wraps the refresh so that it fits the record, which expects an optional result. The
    // controller is handed over as a parameter for the same lifetime reason as in the helper.
    const auto refresh = roomGovernanceStart<bool>([](RoomChatController& ctl) -> Task<std::optional<bool>> {
        co_await ctl.refreshMembers();
        co_return true;
    }(c));
    ASSERT_TRUE(test::runUntil([&] { return c.rosterLoading(); }));
    EXPECT_FALSE(c.canAddExternalPerson());
    http.release();
    // Waits for the refresh to finish, because the coroutine still refers to the controller that
    // goes away after the test.
    ASSERT_TRUE(test::runUntil([&] { return refresh->done; }));
}

// Clearing the enterprise binding needs a version above 0, waits a default time if the server
// gives no hint, and stops once the membership changes.
TEST_F(RoomChatGovernanceTest, EnterpriseClearWaitsOutApplyingAndEndsWithTheMembership)
{
    view.canClearExternalEnterprise = true;
    view.externalEnterpriseSn = u"1001"_s;
    view.externalEnterpriseVersion = 0;
    {
        auto& c = openGroup();
        EXPECT_FALSE(c.canClearExternalEnterprise()) << "version 0";
        EXPECT_THROW(test::await(c.clearExternalEnterprise()), ImApiException);
        EXPECT_EQ(c.managementCommand().phase, CommandPhase::Idle) << "nothing recorded";
    }
    // Drops the first controller before the view changes; opening the group again then routes the
    // view with version 4.
    controller.reset();
    view.externalEnterpriseVersion = 4;
    auto& c = openGroup();
    ASSERT_TRUE(c.canClearExternalEnterprise());
    http.route("POST", u"/im/room.enterprise.clear"_s,
        FakeHttpReply::json(200, R"({"schema_version":1,"request_status":"applying"})"));
    const auto run = roomGovernanceStart(c.clearExternalEnterprise());
    ASSERT_TRUE(test::runUntil([&] { return clearWaits() == 1; }));
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"wait_ms=300"_s));
    fakeClock.advance(299);
    EXPECT_EQ(requestsTo(u"/im/room.enterprise.clear"_s), 1) << "300 ms without a hint";
    fakeClock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/room.enterprise.clear"_s) == 2; }));
    // The body repeats the version and enterprise from the view, so the server can tell whether
    // the binding has changed since it was read.
    const Json body = Json::parse(requestsOf(u"/im/room.enterprise.clear"_s)[0].body.toStdString());
    EXPECT_EQ(body["expected_governance_version"], 4);
    EXPECT_EQ(body["external_enterprise_sn"], "1001");

    ImRoomSummaryV2 active;
    active.roomId = u"r1"_s;
    active.phase = u"active"_s;
    active.membershipEpoch = 9;
    test::await(c.applyRoomSummary(active));
    fakeClock.advance(300);
    ASSERT_TRUE(test::runUntil([&] { return run->done; }));
    ASSERT_TRUE(run->failure);
    EXPECT_EQ(run->failure->kind(), ImErrorKind::CapabilityDenied);
    EXPECT_EQ(c.managementCommand().message, u"清除企业绑定失败，请重试"_s);
    EXPECT_FALSE(c.managementBusy());
    // Two requests were seen before the membership changed; the bound leaves room for one more but
    // rules out a continuing loop.
    EXPECT_LE(requestsTo(u"/im/room.enterprise.clear"_s), 3);
}

// Follows the limit for endless renames, but for the clear: the run ends without an exception and
// remains open to a retry by the user.
TEST_F(RoomChatGovernanceTest, AnEndlessApplyingEnterpriseClearStops)
{
    view.canClearExternalEnterprise = true;
    view.externalEnterpriseSn = u"1001"_s;
    view.externalEnterpriseVersion = 4;
    auto& c = openGroup();
    http.route("POST", u"/im/room.enterprise.clear"_s,
        FakeHttpReply::json(200, R"({"schema_version":1,"request_status":"applying","retry_after_ms":100})"));
    const auto run = roomGovernanceStart(c.clearExternalEnterprise());
    for (int round = 1; round < RoomChatController::kMaxApplyingRounds; ++round) {
        // Each round waits for its own log line, so the clock moves only once that round's timer
        // exists.
        ASSERT_TRUE(test::runUntil([&] { return clearWaits() == round; }));
        fakeClock.advance(100);
    }
    ASSERT_TRUE(test::runUntil([&] { return run->done; }));
    EXPECT_FALSE(run->failure);
    EXPECT_EQ(requestsTo(u"/im/room.enterprise.clear"_s), RoomChatController::kMaxApplyingRounds);
    EXPECT_EQ(c.managementCommand().phase, CommandPhase::Applying);
    EXPECT_TRUE(c.managementCommand().retryable);
    EXPECT_FALSE(c.managementBusy());
}

// Some refusals mean that the loaded members are out of date, so the roster is read again; a
// mismatched enterprise says nothing about the members and triggers no read.
TEST_F(RoomChatGovernanceTest, AChangedMembershipRefusingTheEnterpriseClearRereadsTheRoster)
{
    view.canClearExternalEnterprise = true;
    view.externalEnterpriseSn = u"1001"_s;
    view.externalEnterpriseVersion = 4;
    auto& c = openGroup();
    const struct {
        const char* code;
        bool rereads;
    } cases[] = { { "MEMBERS_CHANGED", true }, { "EXTERNAL_MEMBERS_PRESENT", true }, { "ENTERPRISE_MISMATCH", false } };
    for (const auto& k : cases) {
        http.route("POST", u"/im/room.enterprise.clear"_s,
            FakeHttpReply::json(409, QByteArrayLiteral(R"({"code":")") + k.code + R"("})"));
        // Taken anew in each case, because reads by earlier cases add to the total.
        const int views = requestsTo(u"/im/group.management.get"_s);
        EXPECT_THROW(test::await(c.clearExternalEnterprise()), ImApiException) << k.code;
        EXPECT_EQ(requestsTo(u"/im/group.management.get"_s), views + (k.rereads ? 1 : 0)) << k.code;
        EXPECT_EQ(c.managementCommand().phase, CommandPhase::Failed) << k.code;
        EXPECT_EQ(c.managementCommand().message, u"清除企业绑定失败，请重试"_s) << k.code;
        EXPECT_FALSE(c.managementBusy()) << k.code;
    }
}

// An add that fails keeps its request id for the next attempt, and a confirmed add gives it up.
// Removal is then checked against a member list that lags behind.
TEST_F(RoomChatGovernanceTest, AgentAddsReuseTheirRequestIdUntilConfirmed)
{
    ImMember agentMember;
    agentMember.principal = u"agent:a1"_s;
    agentMember.role = u"agent"_s;
    agentMember.status = std::make_shared<const Json>(0);
    agentMember.membershipEpoch = 3;
    http.route("GET", u"/im/member.list"_s,
        FakeHttpReply::json(200, roomGovernanceJson(Json::array({ agentMember.toJson() }))));
    ImAgent agent;
    agent.agentId = u"a1"_s;
    agent.displayName = u"小鹈"_s;
    {
        page({}, false);
        auto& early = make(setup());
        EXPECT_FALSE(test::await(early.addAgent(agent))) << "the member list is not loaded";
        controller.reset();
    }
    auto& c = openGroup();
    ASSERT_TRUE(c.membersLoaded());
    EXPECT_FALSE(test::await(c.addAgent(agent))) << "not shared";
    EXPECT_EQ(requestsTo(u"/im/agent.room.add"_s), 0);

    agent.shared = true;
    // Three answers for three adds: a rate limit, the confirmation of the repeated add, and a
    // separate later add with a new epoch.
    http.routeSequence("POST", u"/im/agent.room.add"_s,
        { FakeHttpReply::json(429, "{}"), FakeHttpReply::json(200, R"({"agent_membership_epoch":3,"join_seq":51})"),
            FakeHttpReply::json(200, R"({"agent_membership_epoch":4,"join_seq":60})") });
    EXPECT_THROW(test::await(c.addAgent(agent)), ImApiException);
    EXPECT_EQ(c.agentError(), roomErrorText(ImErrorKind::RateLimited));
    // The id passed here is ignored: the earlier failure may still have reached the server, and
    // only the same id lets both attempts count as one.
    ASSERT_TRUE(test::await(c.addAgent(agent, u"given-later"_s)));
    EXPECT_FALSE(c.agentError());
    ASSERT_TRUE(test::await(c.addAgent(agent)));
    const QStringList ids = requestIdsOf(u"/im/agent.room.add"_s);
    ASSERT_EQ(ids.size(), 3);
    EXPECT_TRUE(ids[0].startsWith(u"mobile-agent-add-"_s));
    EXPECT_EQ(ids[1], ids[0]) << "a kept id wins over a newly given one";
    // The confirmation released the first id, so this add is a request of its own.
    EXPECT_NE(ids[2], ids[0]);

    // The list keeps showing the removed agent's epoch: mentions stop until it catches up.
    http.route("POST", u"/im/agent.room.remove"_s, FakeHttpReply::json(200, R"({"removed":true,"leave_seq":52})"));
    const int lists = requestsTo(u"/im/member.list"_s);
    ASSERT_TRUE(c.canRemoveAgents());
    ASSERT_TRUE(test::await(c.removeAgent(agentMember)));
    // The list route still returns the agent with epoch 3, the one just removed. The first refresh
    // sees it, one repeat sees it again, and the controller then marks the list as not loaded.
    EXPECT_EQ(requestsTo(u"/im/member.list"_s), lists + 2) << "one refresh more";
    EXPECT_FALSE(c.membersLoaded());
    EXPECT_EQ(c.membersError(), u"Agent 已移除，成员列表尚未更新，请刷新重试"_s);
    EXPECT_FALSE(test::await(c.removeAgent(agentMember))) << "needs a loaded member list";
}

// An avatar change may include an upload that takes a while, so the agent is reserved until it
// ends. The test goes through the default, a custom image, a version conflict and a failed upload.
TEST_F(RoomChatGovernanceTest, AgentAvatarChangesRunOneAtATimePerAgent)
{
    auto& c = openGroup();
    test::FakeRoomUploads uploads;
    test::RoomUploadFiles files;
    c.setUploadersFactory(uploads.factory());
    const QByteArray answer = R"({"room_id":"r1","agent_id":"a1","effective_avatar_url":"https://cdn/a.png",)"
                              R"("customized":true,"profile_version":8,"system_room_seq":70,"replayed":false})";
    // Used up in order by the change to the default, the custom avatar and the conflicting change;
    // calls refused locally take none of them.
    http.routeSequence("POST", u"/im/agent.room.avatar.set"_s,
        { FakeHttpReply::json(200, answer), FakeHttpReply::json(200, answer), FakeHttpReply::json(409, "{}") });
    EXPECT_FALSE(test::await(c.setAgentAvatar(u"a1"_s, 0))) << "no avatar client was handed over";
    controller.reset();
    auto s = setup();
    s.governanceClient = governance;
    s.agentProfileApi = agents;
    auto& room = make(s);
    room.setUploadersFactory(uploads.factory());
    attachConnected();
    // A negative version and a blank agent id are both turned down before anything is sent.
    EXPECT_FALSE(test::await(room.setAgentAvatar(u"a1"_s, -1)));
    EXPECT_FALSE(test::await(room.setAgentAvatar(u"  "_s, 0)));
    EXPECT_EQ(requestsTo(u"/im/agent.room.avatar.set"_s), 0);

    // Back to the default: no upload, no URL.
    const int lists = requestsTo(u"/im/member.list"_s);
    // Version 7 is the one the caller knows, and the answer reports 8, which the next change
    // passes on as its expected version.
    const auto plain = test::await(room.setAgentAvatar(u"a1"_s, 7));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->profileVersion, 8);
    EXPECT_GT(requestsTo(u"/im/member.list"_s), lists) << "the roster is read again";
    Json body = Json::parse(requestsOf(u"/im/agent.room.avatar.set"_s).last().body.toStdString());
    EXPECT_EQ(body["mode"], "default");
    EXPECT_FALSE(body.contains("avatar_url"));
    EXPECT_TRUE(QString::fromStdString(body["client_request_id"].get<std::string>()).startsWith(u"mobile-agent-avatar-"_s));

    // A custom avatar is uploaded first; the same agent is refused meanwhile, another is not held up.
    auto custom = roomGovernanceStart(room.setAgentAvatar(u"a1"_s, 8, files.make(u"a.png"_s, u"image/png"_s)));
    // The fake upload stays open until the test completes it, which holds the command between
    // upload and request.
    ASSERT_TRUE(test::runUntil([&] { return uploads.docs.size() == 1; }));
    EXPECT_EQ(uploads.docs[0]->request.fileName, u"a.png"_s);
    EXPECT_FALSE(uploads.docs[0]->request.cancelToken);
    EXPECT_FALSE(test::await(room.setAgentAvatar(u"a1"_s, 8)));
    uploads.docs[0]->done.complete(DocUploadResult { u"d1"_s, u"https://doc/a.png"_s });
    ASSERT_TRUE(test::runUntil([&] { return custom->done; }));
    ASSERT_TRUE(custom->result);
    // The address sent is the one the upload returned, so the request can only go out after the
    // upload has finished.
    body = Json::parse(requestsOf(u"/im/agent.room.avatar.set"_s).last().body.toStdString());
    EXPECT_EQ(body["mode"], "custom");
    EXPECT_EQ(body["avatar_url"], "https://doc/a.png");
    EXPECT_EQ(body["expected_version"], 8);

    // A stale version is a conflict: the error is shown and the roster read again.
    const int before = requestsTo(u"/im/member.list"_s);
    EXPECT_THROW(test::await(room.setAgentAvatar(u"a1"_s, 8)), ImApiException);
    EXPECT_EQ(room.agentError(), roomErrorText(ImErrorKind::Conflict));
    EXPECT_GT(requestsTo(u"/im/member.list"_s), before);

    // A failed upload sends nothing and frees the agent.
    const int sets = requestsTo(u"/im/agent.room.avatar.set"_s);
    auto failing = roomGovernanceStart(room.setAgentAvatar(u"a1"_s, 8, files.make(u"b.png"_s, u"image/png"_s)));
    ASSERT_TRUE(test::runUntil([&] { return uploads.docs.size() == 2; }));
    const DocUploadException refused(u"doc_upload_rejected"_s, std::nullopt, false, 413);
    uploads.docs[1]->failWith(refused);
    ASSERT_TRUE(test::runUntil([&] { return failing->done; }));
    EXPECT_TRUE(failing->failedOtherwise) << "the upload failure reaches the caller";
    EXPECT_EQ(room.agentError(), docUploadFailureText(refused));
    EXPECT_EQ(requestsTo(u"/im/agent.room.avatar.set"_s), sets);
    // The prepared sequence is used up, so a lasting answer replaces it; that this change goes
    // through shows the failed upload no longer reserves the agent.
    http.route("POST", u"/im/agent.room.avatar.set"_s, FakeHttpReply::json(200, answer));
    EXPECT_TRUE(test::await(room.setAgentAvatar(u"a1"_s, 8)));
}

// The announcement controller is created on request, only for a well-formed staff principal, and
// lives with the room: it is read on attach, dropped and read again on a new membership, and
// disposed with it.
TEST_F(RoomChatGovernanceTest, TheAnnouncementIsMadeOnceForStaffAndFollowsTheRoom)
{
    const QByteArray snapshot = R"({"room_id":"r1","available":true,"can_manage":true,"revision":2,"announcement":null})";
    http.route("POST", u"/im/group.announcement.get"_s, FakeHttpReply::json(200, snapshot));
    auto announcements = std::make_shared<ImAnnouncementClient>(core);
    const auto gets = [&] { return requestsTo(u"/im/group.announcement.get"_s); };

    struct Case {
        const char* principal;
        bool made;
    };
    // Only a positive number without leading zero or sign counts as a staff id, so 12 passes while
    // 0, 012 and +12 do not. An agent gets no announcement either.
    for (const Case& k : { Case { "staff:12", true }, Case { "staff:0", false }, Case { "staff:012", false },
             Case { "staff:+12", false }, Case { "agent:a1", false } }) {
        auto s = setup();
        s.myPrincipal = QString::fromLatin1(k.principal);
        s.announcementApi = announcements;
        auto& c = make(s);
        GroupAnnouncementController* first = c.groupAnnouncement();
        EXPECT_EQ(first != nullptr, k.made) << k.principal;
        // Asking twice gives the same object, or null both times, so callers may ask again without
        // creating a second one.
        EXPECT_EQ(c.groupAnnouncement(), first) << k.principal;
        controller.reset();
    }

    auto s = setup();
    s.announcementApi = announcements;
    auto& c = make(s);
    GroupAnnouncementController* announcement = c.groupAnnouncement();
    ASSERT_TRUE(announcement);
    attachConnected();
    ASSERT_TRUE(test::runUntil([&] { return announcement->snapshot().has_value(); })) << "attaching reads it";
    const int afterAttach = gets();

    // A role change reads it again.
    ImMessage promoted = test::roomChatText(4, {});
    promoted.msgType = u"management_event"_s;
    ImManagementEvent event;
    event.eventType = u"member_promoted"_s;
    promoted.managementEvent = event;
    live(promoted);
    ASSERT_TRUE(test::runUntil([&] { return gets() > afterAttach; }));

    // A membership change drops what the old membership could see.
    ImRoomSummaryV2 summary;
    summary.roomId = u"r1"_s;
    summary.phase = u"active"_s;
    summary.title = u"面料群"_s;
    summary.lastSeq = 4;
    summary.membershipEpoch = 9;
    // With the new read held back, the cleared state stays visible; an immediate answer could fill
    // the snapshot again before the test looks.
    http.route("POST", u"/im/group.announcement.get"_s, FakeHttpReply::json(200, snapshot).held());
    const quint64 generation = announcement->lifecycleGeneration();
    // Kept instead of awaited, so the test can look at the announcement between the reset and the
    // new read.
    auto applying = c.applyRoomSummary(summary);
    ASSERT_TRUE(test::runUntil([&] { return announcement->lifecycleGeneration() != generation; }));
    EXPECT_FALSE(announcement->snapshot()) << "invalidated by the reset";
    // The read again may come before or after the release: it must not be held.
    http.route("POST", u"/im/group.announcement.get"_s, FakeHttpReply::json(200, snapshot));
    http.release();
    test::await(std::move(applying));
    ASSERT_TRUE(test::runUntil([&] { return announcement->snapshot().has_value(); })) << "and read again";

    c.dispose();
    // The object can still be asked after the room is disposed, but the room no longer hands it
    // out.
    EXPECT_TRUE(announcement->disposed());
    EXPECT_FALSE(c.groupAnnouncement());
}

} // namespace
} // namespace pelican
