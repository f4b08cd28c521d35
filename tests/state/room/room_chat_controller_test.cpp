/*
 * Drives a room chat controller through its life: building, attaching, loading history, receiving
 * live messages, ending, detaching and disposing. Tests script HTTP pages and socket frames, then
 * read back rows, seqs, acknowledgements and recorded requests. Time moves through a fake clock,
 * and network work is awaited by running the event loop until a condition holds. Replies can be
 * held, so that a reset or a disposal falls between a request and its answer. One test swaps in a
 * hand-driven channel to separate the start of a close from its end.
 */
#include "state/room/room_chat_controller.h"

#include "protocol/im/im_governance_results.h"
#include "room_chat_fixture.h"
#include "core/completer.h"
#include "core/spawn.h"
#include "net/im/im_room_channel.h"
#include "state/room/room_reactions_controller.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::roomChatText;

/// A room channel the test connects, and whose close ends when the test says so.
class HeldCloseChannel final : public ImRoomChannel {
public:
    // Drops the content and reports only whether the channel is connected.
    bool send(QString, QString, std::vector<ImMention>, std::optional<QString>, std::optional<qint64>) override
    {
        return m_connected;
    }
    void ack(qint64) override { }
    // The channel counts as disconnected from the first moment, but the caller stays suspended
    // until the test completes closing.
    Task<> close() override
    {
        m_connected = false;
        co_await closing.future();
    }
    bool connected() const override { return m_connected; }
    // The flag is set before the signal, so a listener that asks connected() gets the new state.
    void connectNow()
    {
        m_connected = true;
        Q_EMIT connectedChanged(true);
    }
    Completer<> closing;

private:
    bool m_connected = false;
};

class RoomChatControllerTest : public test::RoomChatFixture {
protected:
    // Builds on a plain text message, then takes out the content and puts the event in its place.
    // The event id is derived from the seq, so seq 2 gives ev-2.
    ImMessage managementEvent(qint64 seq, QString type, QString actor, std::vector<ImManagementEventTarget> targets = {})
    {
        auto m = roomChatText(seq, {}, actor);
        m.content.reset();
        m.msgType = u"management_event"_s;
        m.hasManagementEventKey = true;
        ImManagementEvent event;
        event.eventId = u"ev-%1"_s.arg(seq);
        event.eventType = std::move(type);
        event.actor = ImPrincipalSnapshot { actor, u"管理员"_s };
        // The count must be read before the targets are moved away on the next line.
        event.targetCount = qint64(targets.size());
        event.targets = std::move(targets);
        event.occurredAt = u"2026-01-01T12:00:00Z"_s;
        m.managementEvent = std::move(event);
        return m;
    }
};

TEST_F(RoomChatControllerTest, ConstructionTakesTitleAndPeerFromTheSummaryWhenNoneIsHanded)
{
    auto s = setup();
    // A title of blanks counts as none, so the summary's title is used, trimmed, with its last seq
    // as the title's seq.
    s.title = u"  "_s;
    s.titleSeq = 0;
    ImRoomSummaryV2 summary;
    summary.roomId = u"r1"_s;
    summary.title = u" 面料群 "_s;
    summary.lastSeq = 9;
    summary.membershipEpoch = 2;
    summary.directPeerPrincipal = u"staff:9"_s;
    s.summary = summary;
    auto& c = make(s);
    EXPECT_EQ(c.title(), u"面料群"_s);
    EXPECT_EQ(c.titleSeq(), 9);
    EXPECT_EQ(c.membershipEpoch(), 2);
    EXPECT_EQ(c.directPeerPrincipal(), u"staff:9"_s);

    // Without a summary the title comes from the setup, and there is no membership epoch.
    auto& bare = make(setup());
    EXPECT_EQ(bare.title(), u"面料群"_s);
    EXPECT_FALSE(bare.membershipEpoch());
    EXPECT_EQ(bare.maxSeq(), 0);
}

TEST_F(RoomChatControllerTest, AttachLoadsTheNewestPageAndDetachAcknowledgesBeforeClosing)
{
    // The page arrives out of order and says that older messages exist; the rows must still be
    // sorted by seq.
    page({ roomChatText(2, u"二"_s), roomChatText(1, u"一"_s), roomChatText(3, u"三"_s) }, true);
    auto& c = make();
    attachConnected();
    EXPECT_EQ(c.maxSeq(), 3);
    EXPECT_TRUE(c.historyLoaded());
    EXPECT_FALSE(c.reachedOldest());
    ASSERT_EQ(c.rows()->size(), 3u);
    EXPECT_EQ(c.rows()->at(0)->seq, 1);
    const auto history = requestsOf(u"/im/history.paginate"_s);
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].query, "room_id=r1&limit=50");
    // The live channel continues after the highest seq in the page.
    EXPECT_EQ(resumes, (std::vector<qint64> { 3 }));
    EXPECT_TRUE(ws.requestUrl().toString().contains(u"resume_from_seq=3"_s));

    // Within 2 s of the opening's acknowledgement nothing is acknowledged on arrival.
    live(roomChatText(4, u"四"_s));
    // Seqs 1 to 3 hold the indexes 0 to 2, so message 4 is one insert at index 3.
    ASSERT_EQ(c.rowChanges().steps().size(), 1u);
    EXPECT_EQ(c.rowChanges().steps()[0], (ListChangeSet::Step { ListChangeSet::Kind::Insert, 3, 1 }));
    EXPECT_EQ(sunk, (std::vector<qint64> { 4 }));
    EXPECT_TRUE(acks().empty());

    test::await(c.detach());
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(flushes, 1);
    // The acknowledgement may reach the server only after the detach has returned, so the test
    // waits for it.
    ASSERT_TRUE(test::runUntil([&] { return !acks().empty(); }));
    EXPECT_EQ(acks(), (std::vector<qint64> { 4 }));
    EXPECT_EQ(c.rows()->size(), 4u);

    // Attaching again resumes from the held messages without another history page.
    test::await(c.attach());
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), 1);
    EXPECT_EQ(resumes, (std::vector<qint64> { 3, 4 }));

    // Repeated lifecycle calls do nothing.
    test::await(c.attach());
    EXPECT_EQ(resumes.size(), 2u);
    // After disposal the calls still return, and the history count below shows that the reload
    // asked for nothing.
    c.dispose();
    c.dispose();
    test::await(c.detach());
    test::await(c.reload());
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), 1);
}

TEST_F(RoomChatControllerTest, ADetachWhoseCloseEndsAfterTheNextAttachLeavesTheNewChannelConnected)
{
    // Holding the channels here keeps the first one alive so that its close can be finished after
    // the controller has opened another.
    std::vector<std::shared_ptr<HeldCloseChannel>> channels;
    auto s = setup();
    s.openRoom = [&](QString, qint64, std::function<void(const ImMessage&)>, std::function<void(ImErrorKind)>) {
        channels.push_back(std::make_shared<HeldCloseChannel>());
        return std::static_pointer_cast<ImRoomChannel>(channels.back());
    };
    auto& c = make(s);
    test::await(c.attach());
    ASSERT_EQ(channels.size(), 1u);
    channels[0]->connectNow();
    EXPECT_TRUE(c.connected());

    // Back in the room before the old channel finished closing; the new one comes up first.
    spawn(c.detach());
    test::await(c.attach());
    ASSERT_EQ(channels.size(), 2u);
    channels[1]->connectNow();
    EXPECT_TRUE(c.connected());
    channels[0]->closing.complete();
    test::drainEvents();
    EXPECT_TRUE(c.connected()) << "the old close does not speak for the new channel";

    // A detach that stays detached still ends connected.
    spawn(c.detach());
    channels[1]->closing.complete();
    test::drainEvents();
    EXPECT_FALSE(c.connected());
}

TEST_F(RoomChatControllerTest, TheWorkspaceDrivesItThroughItsPort)
{
    page({ roomChatText(1, u"一"_s) }, true);
    auto& c = make();
    ImRoomControllerPort& port = c;
    EXPECT_EQ(port.roomId(), c.roomId());
    // The cast compares addresses of the same base type, as a base can sit at an offset within the
    // object.
    EXPECT_EQ(&port.changes(), static_cast<ChangeNotifier*>(&c));
    test::await(port.attach());
    ASSERT_TRUE(test::runUntil([&] { return c.connected(); }));
    EXPECT_EQ(c.maxSeq(), 1);
    test::await(port.detach());
    EXPECT_FALSE(c.connected());
    port.dispose();
}

TEST_F(RoomChatControllerTest, AcknowledgesAtMostEveryTwoSecondsWithoutATrailingTimer)
{
    auto& c = make();
    attachConnected();
    // Steps past the two seconds that follow the opening's acknowledgement, so message 1 is
    // acknowledged on arrival.
    fakeClock.advance(2500);
    // Messages come 100 ms apart, so the tenth is 900 ms after the first acknowledgement and still
    // inside the two seconds.
    for (qint64 seq = 1; seq <= 10; ++seq) {
        live(roomChatText(seq, u"第%1条"_s.arg(seq)));
        fakeClock.advance(100);
    }
    ASSERT_TRUE(test::runUntil([&] { return !acks().empty(); }));
    EXPECT_EQ(acks(), (std::vector<qint64> { 1 }));
    fakeClock.advance(5000);
    EXPECT_EQ(acks(), (std::vector<qint64> { 1 })) << "no timer acknowledges the rest";
    // The next arrival after the pause triggers an acknowledgement with its own seq, passing over
    // the skipped 2 to 10.
    live(roomChatText(11, u"晚到"_s));
    ASSERT_TRUE(test::runUntil([&] { return acks().size() == 2; }));
    EXPECT_EQ(acks().back(), 11);
    EXPECT_EQ(c.rows()->size(), 11u);
}

TEST_F(RoomChatControllerTest, OlderPagesAskBeforeTheLowestHeldSeqUntilTheOldest)
{
    std::vector<ImMessage> newest;
    // Fifty messages, the size of one full page, with 51 as the lowest held seq.
    for (qint64 seq = 51; seq <= 100; ++seq)
        newest.push_back(roomChatText(seq, u"m"_s));
    page(newest, true);
    auto& c = make();
    test::await(c.loadOlder());
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), 0) << "no older page before the newest";
    test::await(c.attach());
    // The older page overlaps at 51 and declares itself the last: 50 held plus 1 new gives 51
    // rows, and a further loadOlder() sends no third request.
    page({ roomChatText(50, u"旧"_s), roomChatText(51, u"重复"_s) }, false);
    test::await(c.loadOlder());
    const auto history = requestsOf(u"/im/history.paginate"_s);
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[1].query, "room_id=r1&before_seq=51&limit=50");
    EXPECT_TRUE(c.reachedOldest());
    EXPECT_EQ(c.rows()->size(), 51u) << "a held seq is replaced, not repeated";
    EXPECT_EQ(c.rows()->at(1)->text, u"重复"_s);
    test::await(c.loadOlder());
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), 2);
}

TEST_F(RoomChatControllerTest, HistoryFailuresBecomeTextsOrEndTheRoom)
{
    // A 503 is shown as the text for AuthUnavailable, and the history still counts as not loaded.
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(503, "{}"));
    auto& c = make();
    test::await(c.attach());
    EXPECT_EQ(c.error(), roomErrorText(ImErrorKind::AuthUnavailable));
    EXPECT_FALSE(c.historyLoaded());
    EXPECT_FALSE(c.loading());

    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(200, "{\"messages\":[7]}"));
    page({ roomChatText(1, u"好了"_s) }, false);
    test::await(c.reload());
    EXPECT_FALSE(c.error());
    EXPECT_TRUE(c.historyLoaded());

    // The seq is a string instead of a number, so decoding fails after a successful reply; the
    // shown text stays general and the log names the error.
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(200, R"({"messages":[{"room_seq":"x"}]})"));
    test::await(c.reload());
    EXPECT_EQ(c.error(), u"消息加载失败，可重试"_s);
    bool logged = false;
    for (const auto& line : Log::pendingLines())
        logged = logged || line.contains(u"history failed room=r1 err=FormatError"_s);
    EXPECT_TRUE(logged);
}

TEST_F(RoomChatControllerTest, ARemovalEventEndsTheRoomAndItsRefusedReloadIsNotRepeated)
{
    page({ roomChatText(1, u"一"_s) }, false);
    auto& c = make();
    attachConnected();
    const int before = requestsTo(u"/im/history.paginate"_s);
    // The server now refuses the room's history: this user is no longer a member.
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(403, "{}"));
    // The target is this user, whose membership epoch 4 and the event's seq 2 become the epoch and
    // the leave seq of the end state.
    ws.sendText(test::roomChatFrame(managementEvent(2, u"member_removed"_s, u"staff:9"_s,
        { ImManagementEventTarget { u"staff:1"_s, u"我"_s, 4 } })));
    ASSERT_TRUE(test::runUntil([&] { return c.terminal().has_value() && !c.loading(); }));
    EXPECT_EQ(c.terminal()->kind, u"kicked"_s);
    EXPECT_EQ(c.terminal()->membershipEpoch, 4);
    EXPECT_EQ(c.terminal()->leaveSeq, 2);
    EXPECT_EQ(c.fatalKind(), ImErrorKind::NotMember);
    EXPECT_FALSE(c.connected());
    // Give a loop every chance to show itself.
    for (int i = 0; i < 20; ++i)
        fakeClock.advance(100);
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), before + 1);
    EXPECT_TRUE(c.terminal().has_value());
    EXPECT_FALSE(c.loading());
    // Message 1 is no longer held either, because the refused reload brought nothing to put back.
    ASSERT_EQ(c.rows()->size(), 1u) << "the end-state row stands for the missing event";
    EXPECT_EQ(c.rows()->at(0)->managementEvent->eventType, u"member_removed"_s);
}

TEST_F(RoomChatControllerTest, TheEndingEventInTheReloadedTimelineDoesNotEndTheRoomAgain)
{
    auto& c = make();
    attachConnected();
    const auto removal = managementEvent(
        2, u"member_removed"_s, u"staff:9"_s, { ImManagementEventTarget { u"staff:1"_s, u"我"_s, 4 } });
    // The reload brings the removal back together with a message after it; the rows stop at the
    // leave seq 2.
    page({ roomChatText(1, u"一"_s), removal, roomChatText(3, u"之后"_s) }, false);
    const int before = requestsTo(u"/im/history.paginate"_s);
    ws.sendText(test::roomChatFrame(removal));
    ASSERT_TRUE(test::runUntil([&] { return c.terminal().has_value() && c.historyLoaded() && !c.loading(); }));
    for (int i = 0; i < 20; ++i)
        fakeClock.advance(100);
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), before + 1);
    EXPECT_EQ(c.maxSeq(), 2) << "nothing after the end";
    ASSERT_EQ(c.rows()->size(), 2u) << "the event's own row, no fallback";
    EXPECT_EQ(c.rows()->at(1)->managementEvent->eventId, u"ev-2"_s);
}

TEST_F(RoomChatControllerTest, EndEventsNameTheUserOrChangeNothing)
{
    auto& c = make();
    attachConnected();
    // Both events concern staff:5, first as target and then as actor, so this user's room stays
    // open.
    live(managementEvent(1, u"member_removed"_s, u"staff:9"_s, { ImManagementEventTarget { u"staff:5"_s, {}, 1 } }));
    live(managementEvent(2, u"member_left"_s, u"staff:5"_s));
    EXPECT_FALSE(c.terminal());
    EXPECT_TRUE(c.connected());
    page({}, false);
    ws.sendText(test::roomChatFrame(managementEvent(3, u"member_left"_s, u"staff:1"_s)));
    ASSERT_TRUE(test::runUntil([&] { return c.terminal().has_value(); }));
    // A leave is matched by its actor, and it counts as acknowledged at once.
    EXPECT_EQ(c.terminal()->kind, u"left"_s);
    EXPECT_TRUE(c.terminal()->acknowledged);
    // Nothing after the end is taken, whatever page it comes in.
    page({ managementEvent(3, u"member_left"_s, u"staff:1"_s), roomChatText(4, u"之后"_s) }, false);
    test::await(c.reload());
    EXPECT_EQ(c.maxSeq(), 0) << "reload refuses while the room is ended";
}

TEST_F(RoomChatControllerTest, SummariesMoveBetweenEndStatesAndNewMemberships)
{
    auto s = setup();
    s.roomStateApi = membership;
    ImRoomSummaryV2 summary;
    summary.roomId = u"r1"_s;
    summary.phase = u"disbanded"_s;
    summary.terminal = ImTerminalSummary { u"te-9"_s, u"disbanded"_s, { u"staff:9"_s, u"王"_s }, u"2026-01-01T12:00:00Z"_s };
    s.summary = summary;
    // The summary only says that the room ended; the receipt supplies the leave seq, and 1 cuts
    // message 2 off the page.
    ImTerminalReceipt receipt;
    receipt.terminalEventId = u"te-9"_s;
    receipt.roomId = u"r1"_s;
    receipt.kind = u"disbanded"_s;
    receipt.membershipEpoch = 3;
    receipt.leaveSeq = 1;
    receipt.occurredAt = u"2026-01-01T12:00:00Z"_s;
    http.route("GET", u"/im/terminal.get"_s, FakeHttpReply::json(200, QByteArray::fromStdString(receipt.toJson().dump())));
    page({ roomChatText(1, u"最后一条"_s), roomChatText(2, u"不该有"_s) }, false);
    auto& c = make(s);
    test::await(c.attach());
    ASSERT_TRUE(test::runUntil([&] { return c.historyLoaded() && !c.loading(); }));
    ASSERT_TRUE(c.terminal());
    EXPECT_EQ(c.terminal()->leaveSeq, 1);
    EXPECT_EQ(c.fatalKind(), ImErrorKind::RoomDisbanded);
    EXPECT_EQ(c.maxSeq(), 1);
    EXPECT_TRUE(resumes.empty()) << "no channel in an end state";
    EXPECT_EQ(requestsTo(u"/im/member.list"_s), 0);

    // The same end again changes nothing; a new active membership starts over.
    const int pages = requestsTo(u"/im/history.paginate"_s);
    test::await(c.applyRoomSummary(summary));
    EXPECT_EQ(requestsTo(u"/im/history.paginate"_s), pages);
    ImRoomSummaryV2 active;
    active.roomId = u"r1"_s;
    active.phase = u"active"_s;
    // Epoch 4 follows the receipt's 3, and this new membership clears the end state, loads history
    // again and opens a channel from seq 5.
    active.membershipEpoch = 4;
    page({ roomChatText(5, u"重新加入"_s) }, false);
    test::await(c.applyRoomSummary(active));
    EXPECT_FALSE(c.terminal());
    EXPECT_FALSE(c.fatalKind());
    EXPECT_EQ(c.membershipEpoch(), 4);
    EXPECT_EQ(c.maxSeq(), 5);
    EXPECT_EQ(resumes, (std::vector<qint64> { 5 }));

    // Gone from the authoritative list: not a member, without a reload.
    http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"schema_version":2,"rooms":[]})"));
    test::await(c.refreshRoomState());
    EXPECT_EQ(c.fatalKind(), ImErrorKind::NotMember);
    // The held messages are dropped as well.
    EXPECT_EQ(c.maxSeq(), 0);
    EXPECT_EQ(roomErrorText(*c.fatalKind()), u"你已不在这个房间"_s);
}

TEST_F(RoomChatControllerTest, AMembershipResetVoidsAPageInFlight)
{
    holdPage({ roomChatText(1, u"旧成员的"_s) });
    auto& c = make();
    // attach() cannot finish while its page is held, so it is spawned and not awaited.
    spawn(c.attach());
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    EXPECT_TRUE(c.loading());
    c.applyAuthoritativeRoomDisappearance();
    EXPECT_FALSE(c.loading());
    // Counting starts after the reset, so its own notifications are left out and a late page would
    // show.
    const auto notified = countNotifications(c);
    http.release();
    for (int i = 0; i < 10; ++i)
        fakeClock.advance(10);
    EXPECT_EQ(c.maxSeq(), 0);
    EXPECT_FALSE(c.loading());
    EXPECT_EQ(*notified, 0);
}

TEST_F(RoomChatControllerTest, TitlesFollowSeqsAndTheirLimits)
{
    auto& c = make();
    attachConnected();
    const auto rename = [&](qint64 seq, QString title) {
        auto m = managementEvent(seq, u"room_renamed"_s, u"staff:9"_s);
        m.managementEvent->roomTitleChange = ImRoomTitleChange { std::move(title) };
        live(m);
    };
    // Eighty characters are accepted and eighty-one are ignored, which leaves the title seq at 4.
    // Seq 6 then wins, and seq 2 is too old to change the title.
    rename(4, QString(80, u'料'));
    EXPECT_EQ(c.title(), QString(80, u'料'));
    EXPECT_EQ(c.titleSeq(), 4);
    rename(5, QString(81, u'料'));
    EXPECT_EQ(c.titleSeq(), 4);
    rename(6, u"新群名"_s);
    EXPECT_EQ(c.title(), u"新群名"_s);
    rename(2, u"更早"_s);
    EXPECT_EQ(c.title(), u"新群名"_s);
    EXPECT_TRUE(storeTitles.empty()) << "renames from the timeline do not go to the store";
}

TEST_F(RoomChatControllerTest, DisposeDropsLateResultsSilently)
{
    holdPage({ roomChatText(1, u"迟到"_s) });
    auto& c = make();
    spawn(c.attach());
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    // Here the count starts before dispose(), so neither the disposal nor the late page may
    // notify.
    const auto notified = countNotifications(c);
    c.dispose();
    http.release();
    for (int i = 0; i < 10; ++i)
        fakeClock.advance(10);
    EXPECT_EQ(c.maxSeq(), 0);
    EXPECT_EQ(*notified, 0);
    c.send(u"还在吗"_s);
    EXPECT_TRUE(c.pendingEchoes().empty());
}

TEST_F(RoomChatControllerTest, ReactionsTrackTheShownMessages)
{
    page({ roomChatText(1, u"一"_s), roomChatText(2, u"二"_s) }, false);
    http.route("POST", u"/im/message.reaction.list"_s,
        FakeHttpReply::json(200,
            R"({"room_id":"r1","revision":3,"messages":[{"msg_id":1001,"revision":3,"reactions":[{"kind":"emoji","content":"👍","principal":"staff:2","display_name":"李雷"}]}]})"));
    auto& c = make();
    attachConnected();
    ASSERT_TRUE(test::runUntil([&] { return !c.reactions().reactionsOf(1001).empty(); }));
    // Both messages are tracked, although the reply named only 1001; the ids are the seqs plus
    // 1000.
    EXPECT_EQ(c.reactions().tracked(), (QList<qint64> { 1001, 1002 }));
    test::await(c.detach());
    EXPECT_TRUE(c.reactions().tracked().isEmpty());
}

// A message created while the room is open has no reactions yet: it is tracked without a
// request. An older one arriving late, or one replayed while the (re)connection's re-fetch runs,
// may have some and is fetched.
TEST_F(RoomChatControllerTest, OnlyALiveMessageNewerThanEverythingHeldSkipsTheReactionsFetch)
{
    const QString list = u"/im/message.reaction.list"_s;
    // Collects the message ids asked for from the given request index onwards, so a step can look
    // at its own requests alone.
    const auto asked = [&](int from) {
        QList<qint64> ids;
        const auto records = requestsOf(list);
        for (int i = from; i < records.size(); ++i) {
            for (const auto& id : Json::parse(records[i].body.toStdString()).value("msg_ids", Json::array()))
                ids.append(id.get<qint64>());
        }
        return ids;
    };
    page({ roomChatText(1, u"一"_s), roomChatText(2, u"二"_s) }, false);
    auto reply = FakeHttpReply::json(200, R"({"room_id":"r1","revision":0,"messages":[]})");
    reply.holdBeforeAnswer = true;
    http.route("POST", list, reply);
    auto& c = make();
    attachConnected();
    // The first fetch is held so that message 3 arrives while it runs, which makes it a possible
    // replay and not surely new.
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    live(roomChatText(3, u"三"_s));
    http.release(10);
    ASSERT_TRUE(test::runUntil([&] { return c.reactions().idle(); }));
    EXPECT_TRUE(asked(0).contains(1003)) << "replayed during the connection's re-fetch";

    // From here the connection has settled: 6 is above everything held and causes no request,
    // while 4 is below 6 and is asked for alone.
    const int before = requestsTo(list);
    live(roomChatText(6, u"六"_s));
    ASSERT_TRUE(test::runUntil([&] { return c.reactions().idle(); }));
    EXPECT_EQ(requestsTo(list), before);
    EXPECT_TRUE(c.reactions().tracked().contains(1006));

    live(roomChatText(4, u"四"_s));
    http.release(10);
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(list) > before && c.reactions().idle(); }));
    EXPECT_EQ(asked(before), (QList<qint64> { 1004 }));

    // A newer room revision fetches every tracked message, the live one too.
    c.reactions().invalidate(5);
    http.release(10);
    ASSERT_TRUE(test::runUntil([&] { return c.reactions().idle(); }));
    // The request at index before was the one for 1004, so the search starts behind it.
    EXPECT_TRUE(asked(before + 1).contains(1006));
}

} // namespace
} // namespace pelican
