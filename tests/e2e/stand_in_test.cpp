// The stand-in servers driven by the client's own classes over real sockets: what they serve
// must be what the client reads, or the road tests built on them prove nothing.

#include "auth/credentials/beacon_hub_credential.h"
#include "auth/identity/auth_build_settings.h"
#include "auth/identity/hub_config.h"
#include "auth/identity/login_result.h"
#include "auth/signin/auth_api.h"
#include "auth/signin/identity_api_exception.h"
#include "auth/signin/vantor_identity_api.h"
#include "auth/tokens/service_token_cache.h"
#include "auth/tokens/service_token_scopes.h"
#include "core/http_client.h"
#include "core/json_read.h"
#include "log/log.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/vod_sign.h"
#include "model/markdown/md_block_parser.h"
#include "model/markdown/mermaid_flowchart.h"
#include "net/assistant/hub_beacon_assistant_service.h"
#include "net/beacon/beacon_hub_client.h"
#include "net/im/im_client.h"
#include "net/im/im_config.h"
#include "net/im/im_live_room_channel.h"
#include "net/im/im_message_client.h"
#include "net/im/im_reaction_client.h"
#include "net/im/im_room_client.h"
#include "protocol/assistant/assistant_exception.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_conversation_group_client.h"
#include "net/im/im_profile_client.h"
#include "net/im/im_sticker_client.h"
#include "net/im/im_governance_client.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_meeting_record.h"
#include "net/im/im_agent_client.h"
#include "net/im/im_external_person_client.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_agent_invocation.h"
#include "protocol/im/im_external_person.h"
#include "net/push/im_push_client.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_batch_mutation_response.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_governance_results.h"
#include "protocol/im/im_group_announcement.h"
#include "protocol/im/im_operation_results.h"
#include "protocol/im/im_room_rename_response.h"
#include "protocol/push/push_installation.h"
#include "protocol/directory/directory_department_page.h"
#include "protocol/directory/directory_department_search_request.h"
#include "protocol/directory/directory_person.h"
#include "protocol/directory/directory_selection_request.h"
#include "protocol/directory/directory_selection_snapshot.h"
#include "protocol/im/im_bundle_detail.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_message.h"
#include "protocol/workbench/sdui_deep_link.h"
#include "stand_in/stand_in_reports.h"
#include "stand_in/stand_in_samples.h"
#include "stand_in/stand_in_server.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::StandInServer;

/// The outcome of a call the test does not wait for at once.
struct Outcome {
    // Set only once the task has ended, by result or by exception. A test polls it through
    // runUntil and reads error afterwards.
    bool done = false;
    // Null after a normal end, so a null error means success only once done is true.
    std::exception_ptr error;
};

// Runs the task beside the test, which can then move the fake clock or release a stall while the
// call is still pending. The wrapper coroutine's own Task is dropped, so this depends on a Task
// starting when called and running on without an owner. The shared state is what the test and the
// coroutine have in common, and it lives as long as either needs it.
template <typename T> std::shared_ptr<Outcome> watch(Task<T>&& task)
{
    auto state = std::make_shared<Outcome>();
    // The lambda captures nothing and takes both values as parameters. Parameters are moved into
    // the coroutine frame, while captures would sit in a temporary closure that dies at the end of
    // this statement, before the coroutine resumes.
    [](Task<T> t, std::shared_ptr<Outcome> s) -> Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        // Comes after the catch block, so whoever sees done also finds the error already stored.
        s->done = true;
    }(std::move(task), state);
    return state;
}

// Rethrows the stored exception to read its kind. The error must not be null, because rethrowing a
// null pointer is undefined, so callers wait for done on a call they expect to fail. An exception
// of a type other than E passes through and fails the test.
template <typename E> auto kindOf(const std::exception_ptr& error) -> decltype(std::declval<E>().kind())
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.kind();
    }
}

// Reads the message of an E. Any other exception type is swallowed and answered with a fixed text,
// so a comparison fails with readable words where kindOf would let the exception escape.
template <typename E> QString messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.message();
    } catch (...) {
    }
    return u"no such failure"_s;
}

// Awaits a call that has to fail and hands back its exception by value, so the caller can check
// several properties of it. Exceptions of other types leave the helper untouched and end the test.
template <typename E, typename T> E failureOf(Task<T>&& task)
{
    try {
        test::await(std::move(task), 60000);
    } catch (const E& e) {
        return e;
    }
    // There is no E to return when the call succeeds, so the success itself is turned into an
    // exception, which ends the test as failed.
    throw std::runtime_error("the call did not fail as expected");
}

/// What a room channel delivered.
struct Heard {
    // Kept in delivery order and unfiltered: a message delivered twice is here twice, which the
    // dropped-socket test counts on, and a recall arrives as a further entry.
    QList<ImMessage> messages;
    // One entry per message, empty where a message has no corrId, so positions match those in
    // messages.
    QStringList corrIds() const
    {
        QStringList out;
        for (const ImMessage& m : messages)
            out.append(m.corrId.value_or(QString()));
        return out;
    }
};

// Gives each test its own server and client. The members signIn fills (login, identity, tokens,
// im) are unset until it runs, so a test that uses them or openRoom must call it first.
class StandInTest : public ::testing::Test {
protected:
    // Starts the log afresh, so that the destructor's scan of pending lines is about this test and
    // not about one that ran earlier in the same process.
    StandInTest() { Log::resetForTesting(); }

    // Client timeouts, reconnect waits and agent answers are reached by advancing this clock
    // instead of waiting. Being the first member, it is built before the server and the client and
    // destroyed after them.
    test::FakeClock clock;
    StandInServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // The client side, made by `signIn`; declared after the server so it goes first.
    std::optional<LoginResult> login;
    std::shared_ptr<VantorIdentityApi> identity;
    std::shared_ptr<ServiceTokenCache> tokens;
    std::shared_ptr<ImClient> im;
    // Every channel openRoom made, held until the destructor so that each is closed while the
    // client and the server still exist.
    std::vector<std::shared_ptr<ImRoomChannel>> channels;

    // The order matters: channels close while their client still works, then the client is
    // disposed, then queued events run, and only then is the log read. Scanning earlier would
    // leave out whatever the shutdown itself logs.
    ~StandInTest() override
    {
        for (const auto& channel : channels)
            test::await(channel->close());
        // Null in tests that never sign in, such as the ones about faults and server names.
        if (im)
            im->dispose();
        test::drainEvents();
        // Whatever the road did, the client's log lines name none of the secrets it handled.
        for (const QString& line : Log::pendingLines()) {
            // Each pending line is compared with each secret the server handed out during the
            // test, so a new log statement that prints a token or session fails whichever test
            // reaches it.
            for (const QString& secret : server.issuedSecrets())
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
        Log::resetForTesting();
    }

    QString mobile() const { return server.signInPerson().mobile; }

    // Each step feeds the next: the code login gives the session and the identity address, these
    // give the identity client, that feeds the token cache, and the IM client draws its bearer
    // tokens from the cache. It dereferences the optional session and address, so it works only
    // for a login that carries both.
    void signIn()
    {
        AuthApi auth(server.origin(), u"19999999999"_s, http);
        test::await(auth.sendCaptcha(mobile()));
        login = test::await(auth.login(mobile(), QString::fromLatin1(StandInServer::kSignInCode)));
        identity = std::make_shared<VantorIdentityApi>(*login->appSession, *login->identityApiUrl, http);
        tokens = sharedServiceTokenCache(identity, login->me);
        im = ImClient::bearer(server.imBaseUrl(), std::nullopt, tokens, http);
    }

    /// A room channel of `roomId` after `resumeFrom`, connected.
    std::shared_ptr<ImRoomChannel> openRoom(const QString& roomId, qint64 resumeFrom, Heard& heard)
    {
        // The callback writes into the caller's Heard by reference, so the caller's object has to
        // be there whenever the channel delivers.
        auto channel = ImLiveRoomChannel::open(
            im, roomId, resumeFrom, [&heard](const ImMessage& m) { heard.messages.append(m); }, {});
        // Stored before the connection is checked, so a channel that never connects is still
        // closed by the destructor.
        channels.push_back(channel);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a channel.
        EXPECT_TRUE(test::runUntil([&] { return channel->connected(); }));
        return channel;
    }
};

TEST_F(StandInTest, SignsInWithTheOneCodeAndServesTheIdentity)
{
    AuthApi auth(server.origin(), u"19999999999"_s, http);
    // One refused call: captcha chooses between asking for a code and logging in, and code is read
    // only for a login, which is why the first row leaves it empty.
    struct Refusal {
        const char* name;
        bool captcha;
        QString mobile;
        QString code;
        QString text;
    };
    // Both login rows expect the same text, whether the code is wrong or the number unknown. Only
    // the request for a code answers an unknown number with a text of its own.
    const QList<Refusal> refusals {
        { "unknown number", true, u"13900000000"_s, {}, u"该手机号无法登录"_s },
        { "wrong code", false, mobile(), u"135790"_s, u"验证码不正确或已过期"_s },
        { "code of nobody", false, u"13900000000"_s, QString::fromLatin1(StandInServer::kSignInCode), u"验证码不正确或已过期"_s },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const AuthException e = r.captcha ? failureOf<AuthException>(auth.sendCaptcha(r.mobile))
                                          : failureOf<AuthException>(auth.login(r.mobile, r.code));
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_EQ(e.message(), r.text);
    }

    signIn();
    ASSERT_TRUE(login->isV2());
    EXPECT_EQ(*login->identityApiUrl, server.identityApiUrl());
    EXPECT_EQ(login->me.principal.staffId, server.signInPerson().staffId);
    EXPECT_EQ(login->me.principal.name, server.signInPerson().name);
    EXPECT_TRUE(login->me.capabilities.im);
    // This kind of login points the client to the identity address instead of carrying a hub
    // configuration.
    EXPECT_FALSE(login->hubConfig);
    // Asking again with the issued session has to give exactly what the login answer held, as the
    // client may use either.
    EXPECT_EQ(test::await(identity->me()), login->me);
    // Every audience of the road exchanges with the scopes the client insists on.
    for (const QString& audience : { u"room-service"_s, u"beacon-hub"_s }) {
        const ServiceToken token = test::await(tokens->tokenFor(audience));
        EXPECT_FALSE(token.accessToken.isEmpty()) << audience.toStdString();
    }
    // A session the server never issued is refused as unauthorised.
    VantorIdentityApi stranger(u"as-forged"_s, server.identityApiUrl(), http);
    EXPECT_EQ(failureOf<IdentityApiException>(stranger.me()).kind(), IdentityApiErrorKind::Unauthorized);
}

TEST_F(StandInTest, ListsRoomsPagesHistoryAndKeepsReadMarksAndRecalls)
{
    signIn();
    ImRoomClient rooms(im);
    const ImRoomListV2 list = test::await(rooms.roomListV2());
    ASSERT_EQ(list.rooms.size(), 3u);
    EXPECT_EQ(list.rooms[0].roomId, u"r-fabric"_s);
    EXPECT_EQ(list.rooms[0].unreadMessageCount, 2);
    EXPECT_EQ(list.rooms[1].directPeerPrincipal, u"staff:1002"_s);

    // Two pages of at most 50 reach back to the first message, none twice.
    const ImHistoryPage newest = test::await(rooms.historyPaginate(u"r-fabric"_s, 50, std::nullopt));
    // The room holds seq 1 to 58. The newest 50 are therefore 9 to 58, and the remaining 8 are 1
    // to 8, which is where the sizes below come from.
    ASSERT_EQ(newest.messages.size(), 50u);
    EXPECT_TRUE(newest.hasMore);
    EXPECT_EQ(newest.messages.back().roomSeq, 58);
    // The cursor is the oldest seq already held, here 9, and it is exclusive: the older page ends
    // at 8. An inclusive cursor would bring message 9 twice.
    const ImHistoryPage older = test::await(rooms.historyPaginate(u"r-fabric"_s, 50, newest.messages.front().roomSeq));
    EXPECT_FALSE(older.hasMore);
    ASSERT_EQ(older.messages.size(), 8u);
    EXPECT_EQ(older.messages.front().roomSeq, 1);
    EXPECT_EQ(older.messages.back().roomSeq + 1, newest.messages.front().roomSeq);

    const ImRoomReadResult read = test::await(rooms.roomRead(u"r-fabric"_s, 58));
    EXPECT_EQ(read.unreadMessageCount, 0);
    EXPECT_EQ(test::await(rooms.roomListV2()).rooms[0].unreadMessageCount, 0);
    // 99 lies beyond the last message, 58. The mark is refused rather than pulled back to the end
    // of the room.
    EXPECT_EQ(failureOf<ImApiException>(rooms.roomRead(u"r-fabric"_s, 99)).kind(), ImErrorKind::InvalidReadCursor);

    // Only one's own message is recalled; the room's sockets hear it.
    ImMessageClient messages(im);
    // The page starts at seq 9, so seq n sits at index n - 9: 57 is at 48, and 48 is at 39. The
    // variable holds the other person's message, which is why its recall is refused; the signed-in
    // person's message is the one called mine.
    const ImMessage own = newest.messages[size_t(57 - 9)]; // seq 57 is 王芳's, 48 is 李明's
    ASSERT_EQ(own.roomSeq, 57);
    EXPECT_EQ(failureOf<ImApiException>(messages.recallMessage(u"r-fabric"_s, *own.msgId, u"req-1"_s)).kind(),
        ImErrorKind::MessageNotRecallable);
    const ImMessage mine = newest.messages[size_t(48 - 9)];
    ASSERT_EQ(mine.senderPrincipal, u"staff:1001"_s);
    Heard heard;
    // Opened before the recall and resumed after 58, the last message, so nothing is replayed and
    // the first thing heard must be the recall. It arrives as the old message, with the same msgId
    // and recalled set, although its seq 48 lies before the resume point.
    openRoom(u"r-fabric"_s, 58, heard);
    const ImMessageRecallResult recalled = test::await(messages.recallMessage(u"r-fabric"_s, *mine.msgId, u"req-2"_s));
    EXPECT_TRUE(recalled.recalled);
    ASSERT_TRUE(recalled.message);
    EXPECT_TRUE(recalled.message->recalled);
    ASSERT_TRUE(test::runUntil([&] { return !heard.messages.isEmpty(); }));
    EXPECT_EQ(heard.messages[0].msgId, mine.msgId);
    EXPECT_TRUE(heard.messages[0].recalled);

    // The room page's other calls: members (the two people, then the room's removed agent),
    // and settings the list then shows.
    const std::vector<ImMember> members = test::await(rooms.memberList(u"r-sample"_s));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[1].shortLabel(), u"陈刚"_s);
    EXPECT_TRUE(members[1].isActive());
    ImRoomSettingChange mute;
    mute.muted = true;
    EXPECT_TRUE(test::await(rooms.roomSetting(u"r-sample"_s, mute)).muted);
    // The list order is r-fabric, r-wang, r-sample, so index 2 is the room just muted. Reading the
    // list again shows that the server kept the setting and did not merely echo it.
    EXPECT_TRUE(test::await(rooms.roomListV2()).rooms[2].muted);

    // Rooms of others stay closed.
    EXPECT_EQ(failureOf<ImApiException>(rooms.historyPaginate(u"r-nobody"_s, 20, std::nullopt)).kind(), ImErrorKind::NotMember);
}

TEST_F(StandInTest, SendSettlesOnTheEchoPeersArriveLiveAndResumeReplays)
{
    signIn();
    Heard heard;
    auto channel = openRoom(u"r-wang"_s, 1, heard);
    // resume_from_seq 1: the two later messages come first.
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 2; }));
    EXPECT_EQ(heard.messages[0].roomSeq, 2);

    // A true result says only that the channel took the text. The message counts as sent when the
    // echo with the same corrId comes back, carrying the seq the server gave it: 4, after the
    // three already stored.
    ASSERT_TRUE(channel->send(u"你好"_s, u"c-1"_s, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 3; }));
    EXPECT_EQ(heard.messages[2].corrId, u"c-1"_s);
    EXPECT_EQ(heard.messages[2].roomSeq, 4);
    EXPECT_EQ(heard.messages[2].content, u"你好"_s);
    EXPECT_EQ(heard.messages[2].senderPrincipal, u"staff:1001"_s);

    server.postFromPeer(u"r-wang"_s, 1002, u"收到，马上看"_s);
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 4; }));
    EXPECT_EQ(heard.messages[3].senderPrincipal, u"staff:1002"_s);
    ImRoomClient rooms(im);
    // One's own message 4 does not count as unread; only the peer's message 5 does.
    EXPECT_EQ(test::await(rooms.roomListV2()).rooms[1].unreadMessageCount, 1);
    // An ack brings no answer to wait for, so the test polls the server's read mark before it
    // reads the list again.
    channel->ack(5);
    ASSERT_TRUE(test::runUntil([&] { return server.lastReadSeq(u"r-wang"_s) == 5; }));
    EXPECT_EQ(test::await(rooms.roomListV2()).rooms[1].unreadMessageCount, 0);
}

TEST_F(StandInTest, ReactionsAnnounceTheirRevisionOnTheRoomSocket)
{
    signIn();
    Heard heard;
    auto channel = openRoom(u"r-sample"_s, 2, heard);
    QList<qint64> revisions;
    // Connected before the first reaction is posted, so no announcement can slip by. The channel
    // is also the context object, which ends the connection when the channel is destroyed.
    QObject::connect(channel.get(), &ImRoomChannel::reactionRevisionAnnounced, channel.get(),
        [&revisions](qint64 revision) { revisions.append(revision); });
    const qint64 msgId = server.messages(u"r-sample"_s).first().msgId;
    server.reactFromPeer(u"r-sample"_s, 1003, msgId, u"👍"_s);
    // Compares the whole list, so an extra or repeated announcement fails as well. The peer's
    // reaction makes revision 1 and the signed-in person's makes revision 2.
    ASSERT_TRUE(test::runUntil([&] { return revisions == QList<qint64> { 1 }; }));

    ImReactionClient reactions(im);
    const ImReactionSnapshot mine = test::await(reactions.setReaction(u"r-sample"_s, msgId, u"text"_s, u"收到"_s, std::nullopt, true, std::nullopt));
    EXPECT_EQ(mine.revision, 2);
    ASSERT_TRUE(test::runUntil([&] { return revisions.size() == 2; }));
    const auto listed = test::await(reactions.listReactions(u"r-sample"_s, { msgId }));
    // The answer is grouped by message: one entry for the one id asked about, holding both
    // people's reactions in the order they were made.
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].reactions.size(), 2u);
    EXPECT_EQ(listed[0].reactions[0].principal, u"staff:1003"_s);
    EXPECT_EQ(listed[0].reactions[1].content, u"收到"_s);
}

TEST_F(StandInTest, ADroppedRoomSocketLosesNoMessageAndStoresNoneTwice)
{
    signIn();
    // What each moment of dropping leads to: storedAfterDrop is the number of copies the server
    // holds once the socket is gone, and heardBeforeRetry is the number the resumed channel
    // replays before the retry's echo.
    struct Case {
        const char* name;
        StandInServer::SendFault fault;
        int storedAfterDrop;
        qsizetype heardBeforeRetry;
    };
    const QList<Case> cases {
        { "dropped before it was kept", StandInServer::SendFault::DropBeforeStore, 0, 0 },
        { "dropped after it was kept", StandInServer::SendFault::DropAfterStore, 1, 1 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a room of its own, so what the first one leaves behind cannot be replayed
        // in the second. The room is chosen before n is raised on the next line: the first case
        // gets r-sample with c-drop-1, the second r-wang with c-drop-2.
        const QString room = n == 0 ? u"r-sample"_s : u"r-wang"_s;
        const QString corrId = u"c-drop-%1"_s.arg(++n);
        // Counts the server's copies of this send; each comparison adds 0 or 1. It is a lambda
        // because the count is taken twice, after the drop and after the retry.
        const auto stored = [&] {
            int count = 0;
            for (const auto& m : server.messages(room))
                count += m.corrId == corrId;
            return count;
        };
        Heard heard;
        // Resumes at the last stored message, so the channel starts with nothing to replay and
        // everything heard belongs to this case.
        auto channel = openRoom(room, server.messages(room).last().roomSeq, heard);
        // Armed only once the channel is connected, and spent by the next send, so the retry
        // further down goes through.
        server.failNextSend(c.fault);
        ASSERT_TRUE(channel->send(u"样品寄出了吗"_s, corrId, {}, std::nullopt, std::nullopt));
        ASSERT_TRUE(test::runUntil([&] { return !channel->connected(); }));
        EXPECT_EQ(stored(), c.storedAfterDrop);

        // The channel comes back after its first wait and resumes after what it delivered: a
        // message kept before the drop comes now. The client's retry of it is kept once and
        // echoed either way (after the replay, which goes out first).
        clock.advance(ImLiveRoomChannel::kInitialBackoffMs);
        // Waits for both ends: the client has to be connected again, and the server has to count
        // exactly one socket, so the old one is gone and the retry's echo can arrive only once.
        ASSERT_TRUE(test::runUntil([&] { return channel->connected() && server.openRoomSockets(room) == 1; }));
        ASSERT_TRUE(channel->send(u"样品寄出了吗"_s, corrId, {}, std::nullopt, std::nullopt));
        // Dropped before storing: no replay plus one echo makes 1 heard. Dropped after storing:
        // one replay plus one echo makes 2 heard. The server keeps one copy either way, because
        // the retry uses the same corrId.
        ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == c.heardBeforeRetry + 1; }));
        EXPECT_EQ(heard.corrIds().count(corrId), c.heardBeforeRetry + 1);
        EXPECT_EQ(stored(), 1);
    }
}

TEST_F(StandInTest, AStallEndsInTheClientsTimeouts)
{
    signIn();
    ImRoomClient rooms(im);
    Heard heard;
    // The token and the room socket are at hand: the stall hits the calls themselves.
    auto channel = openRoom(u"r-sample"_s, 2, heard);
    server.setStalled(true);

    // Watched instead of awaited: the answer is held back, and the call can end only when the test
    // advances the clock.
    auto listing = watch(rooms.roomListV2());
    // The held answer proves that the request is under way. Advancing the clock before that could
    // pass the moment by before the client's timeout has begun.
    ASSERT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 1; }));
    clock.advance(ImClient::kBearerTimeoutMs);
    ASSERT_TRUE(test::runUntil([&] { return listing->done; }));
    EXPECT_EQ(kindOf<ImApiException>(listing->error), ImErrorKind::Network);

    AuthApi auth(server.origin(), u"19999999999"_s, http);
    auto signingIn = watch(auth.login(mobile(), QString::fromLatin1(StandInServer::kSignInCode)));
    // The count goes to 2 because the room list's answer is still held, although its client has
    // already given up.
    ASSERT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 2; }));
    clock.advance(AuthApi::kTimeoutMs);
    ASSERT_TRUE(test::runUntil([&] { return signingIn->done; }));
    // A timeout during sign-in reaches the user as the general network message, carried by an
    // AuthException like any other refusal.
    EXPECT_EQ(messageOf<AuthException>(signingIn->error), u"网络异常，请检查网络后重试"_s);

    // A send into the stalled room socket is answered once the stall ends.
    ASSERT_TRUE(channel->send(u"领口改好了"_s, u"c-stall"_s, {}, std::nullopt, std::nullopt));
    // Shows that the frame has reached the server, so the empty list checked next means the echo
    // is held back and not that the send is still on its way.
    ASSERT_TRUE(test::runUntil([&] { return server.ws().received().size() >= 1; }));
    EXPECT_TRUE(heard.messages.isEmpty());
    server.setStalled(false);
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 1; }));
    EXPECT_EQ(heard.messages[0].corrId, u"c-stall"_s);
    // Ending the stall also lets go of the answers whose callers timed out; none may stay counted.
    EXPECT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 0; }));
}

TEST_F(StandInTest, TheAssistantAnswersWithATableAFlowchartAndALink)
{
    signIn();
    const QString staff = QString::number(server.signInPerson().staffId);
    // Builds hub clients that differ in nothing but the token, so the refusal of the forged one
    // can be due to the token alone.
    const auto hubFor = [&](const QString& token) {
        return std::make_shared<BeaconHubClient>(BeaconHubCredential::make(
            u"pelican-staff-"_s + staff, server.beaconHubUrl(), u"inst-1"_s, staff, token));
    };
    // Only a token the identity service issued for the hub opens it.
    auto forged = hubFor(u"st-forged"_s);
    // The way the request ends is left open; what matters is that it ends and that the client then
    // knows its credential was rejected.
    auto refused = watch(forged->request(u"status_request"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return refused->done; }));
    EXPECT_TRUE(forged->isAuthRejected());
    test::await(forged->close());

    auto hub = hubFor(test::await(tokens->tokenFor(u"beacon-hub"_s)).accessToken);
    // The service asks this function for its transport. Whatever flag it passes, it gets the same
    // hub, so the whole conversation runs over one connection.
    HubBeaconAssistantService service(
        [hub](bool) -> Task<std::shared_ptr<BeaconHubTransport>> { co_return hub; });
    AssistantRequest request;
    request.clientMessageId = u"cm-1"_s;
    request.conversationId = u"c-1"_s;
    request.text = u"本周面料到货怎么样？"_s;
    request.generateTitle = true;
    const AssistantReply reply = test::await(service.respond(request));
    EXPECT_EQ(reply.markdown(), StandInServer::assistantAnswer(request.text));
    EXPECT_EQ(server.assistantTurns(), 1);

    // What the client draws of it: a table, a flowchart it can lay out, a link.
    const MdTable* table = nullptr;
    const MdCode* chart = nullptr;
    QString prose;
    const QList<MdBlock> blocks = parseMdBlocks(reply.markdown());
    // The pointers gathered here point into blocks, which has to stay unchanged while they are
    // used. If the answer held two tables or two charts, the later one would win.
    for (const MdBlock& block : blocks) {
        if (const auto* t = std::get_if<MdTable>(&block))
            table = t;
        // Code in any other language is passed over; only a mermaid block is parsed as a
        // flowchart.
        if (const auto* c = std::get_if<MdCode>(&block); c && c->language == u"mermaid"_s)
            chart = c;
        if (const auto* p = std::get_if<MdParagraph>(&block))
            prose += p->text;
    }
    ASSERT_TRUE(table);
    EXPECT_EQ(table->header.size(), 3);
    EXPECT_EQ(table->rows.size(), 3);
    ASSERT_TRUE(chart);
    const MermaidFlowchart flowchart = parseMermaidFlowchart(chart->text);
    EXPECT_EQ(flowchart.nodes.size(), 4);
    EXPECT_EQ(flowchart.edges.size(), 3);
    // Paragraph text still contains its inline markdown, so the link is looked for in its written
    // form.
    EXPECT_TRUE(prose.contains(u"](https://docs.orbel.example/fabric-check)"_s));

    // The turn is in the hub's history, under the title it made.
    const QList<AssistantConversation> conversations = test::await(service.listConversations());
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations[0].title, u"本周面料到货怎么样？"_s);
    // One turn is two messages, the question and the reply.
    EXPECT_EQ(test::await(service.loadConversationMessages(u"c-1"_s)).size(), 2);
    // The service goes before the hub it talks through, so it never closes over a transport that
    // is already gone.
    test::await(service.close());
    test::await(hub->close());
}

// Each server's fault, switched from outside, reaches that server's answers only and ends when
// switched off: the stalls reach the Birch and Sable assistants too.
TEST_F(StandInTest, AServersFaultReachesItsAnswersOnlyUntilSwitchedOff)
{
    struct Case {
        const char* server;
        QByteArray method;
        const char16_t* path;
        /// The status the path answers without a fault (no session or token given).
        int healthy;
    };
    // For im and birch the healthy answer is itself a 401, so in those rows it is the 503 that
    // tells the fault from the normal refusal.
    const Case cases[] = {
        { "update", "GET", u"/crm/pelican/windows/latest.json", 200 },
        { "im", "GET", u"/im/room.list.v2", 401 },
        { "sable", "POST", u"/api/chat", 400 },
        { "birch", "GET", u"/api/sse/stream", 401 },
        { "usercenter", "POST", u"/confc/api.do", 200 },
        { "doc", "GET", u"/doc/v3/urls.do", 200 },
    };
    // Builds a new request at each call, because sending moves it away and every row sends
    // several.
    const auto send = [&](const Case& c) {
        HttpRequest request;
        request.method = c.method;
        request.url = QUrl(server.origin() + QString::fromUtf16(c.path));
        request.responseTimeoutMs = 0;
        return http->send(std::move(request));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        const QString name = QString::fromLatin1(c.server);
        // The name found for the path is the same name setFault takes; if the two drifted apart,
        // the fault would be set on one server and looked for on another.
        EXPECT_EQ(StandInServer::serverOfPath(QString::fromUtf16(c.path)), name);
        EXPECT_EQ(test::await(send(c)).status, c.healthy);

        server.setFault(name, StandInServer::Fault::ServerError);
        EXPECT_EQ(test::await(send(c)).status, 503);
        // Another server goes on answering.
        EXPECT_EQ(test::await(send(name == u"update"_s ? cases[5] : cases[0])).status, 200);
        // A new fault replaces the one before it; nothing has to be switched off in between.
        server.setFault(name, StandInServer::Fault::Unauthorized);
        EXPECT_EQ(test::await(send(c)).status, 401);
        // A dropped connection gives no status to compare, so the call has to end in an exception,
        // which watch keeps.
        server.setFault(name, StandInServer::Fault::Drop);
        auto dropped = watch(send(c));
        ASSERT_TRUE(test::runUntil([&] { return dropped->done; }));
        EXPECT_TRUE(dropped->error) << "a broken answer fails";

        server.setFault(name, StandInServer::Fault::Stall);
        auto stalled = watch(send(c));
        ASSERT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 1; }));
        EXPECT_FALSE(stalled->done);
        // Switching off releases the held answer, and the waiting call then completes normally. It
        // also leaves this server healthy for the next rows, which use the update server for
        // comparison and wait for exactly one held answer.
        server.setFault(name, StandInServer::Fault::None);
        ASSERT_TRUE(test::runUntil([&] { return stalled->done; }));
        EXPECT_FALSE(stalled->error);
        EXPECT_EQ(server.stalledAnswers(), 0);
    }
}

TEST_F(StandInTest, FaultWordsAndServerNamesAreTheCommandLines)
{
    EXPECT_EQ(StandInServer::faultNamed(u"stall"_s), StandInServer::Fault::Stall);
    EXPECT_EQ(StandInServer::faultNamed(u"drop"_s), StandInServer::Fault::Drop);
    EXPECT_EQ(StandInServer::faultNamed(u"401"_s), StandInServer::Fault::Unauthorized);
    EXPECT_EQ(StandInServer::faultNamed(u"5xx"_s), StandInServer::Fault::ServerError);
    // Off is a fault word like the others and yields a value, None. An unknown word yields no
    // value at all, so the two can be told apart.
    EXPECT_EQ(StandInServer::faultNamed(u"off"_s), StandInServer::Fault::None);
    EXPECT_FALSE(StandInServer::faultNamed(u"slow"_s));
    // Every server a path belongs to is one the command line names.
    for (const char16_t* path : { u"/auth/login", u"/vantor/api.do", u"/confc/api.do", u"/im/history.paginate", u"/ws",
             u"/doc/v3/upload.do", u"/wf/api/wb/apps", u"/api/v1/scribe-app/items", u"/api/v1/create-meeting/transcribe",
             u"/api/chat", u"/api/sse/messages", u"/crm/pelican/windows/latest.json" }) {
        const QString server = StandInServer::serverOfPath(QString::fromUtf16(path));
        EXPECT_TRUE(StandInServer::serverNames().contains(server)) << QString::fromUtf16(path).toStdString();
    }
    // A path that belongs to no server gives an empty name instead of falling to some default
    // server.
    EXPECT_TRUE(StandInServer::serverOfPath(u"/nowhere"_s).isEmpty());
}

// The directory the organisation page and the person picker read: the department tree level by
// level, a search, and a department resolved into its people.
TEST_F(StandInTest, TheDirectoryServesDepartmentsStaffAndSelections)
{
    signIn();
    const DirectoryDepartmentPage top = test::await(identity->departmentSearch(DirectoryDepartmentSearchRequest::make()));
    ASSERT_EQ(top.departments.size(), 1);
    EXPECT_EQ(top.departments[0].name, u"鹈鹕服饰"_s);
    // Giving a parent id asks for the level right below it; the first request, without one, gets
    // the top of the tree.
    const DirectoryDepartmentPage children = test::await(
        identity->departmentSearch(DirectoryDepartmentSearchRequest::make(std::nullopt, top.departments[0].departmentId)));
    QStringList names;
    for (const DirectoryDepartment& d : children.departments)
        names.append(d.path.join(u'/'));
    EXPECT_EQ(names, (QStringList { u"鹈鹕服饰/采购部"_s, u"鹈鹕服饰/打样间"_s }));

    const QList<DirectoryPerson> found = test::await(identity->directorySearch(u"王"_s));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name, u"王芳"_s);

    // The purchasing department with what lies below it: the signed-in person and the fabric team.
    auto request = DirectorySelectionRequest::make(
        10, { DirectoryDepartmentSelection::make(children.departments[0].departmentId, true) });
    const DirectorySelectionSnapshot snapshot = test::await(identity->selectionResolve(std::move(request)));
    QList<qint64> staff;
    for (const auto& m : snapshot.members)
        staff.append(m.staffId);
    EXPECT_EQ(staff, (QList<qint64> { 1001, 1002 }));
}

// The Beacon hub keeps each person's conversations: the next account sees nothing of the last.
TEST_F(StandInTest, TheAssistantsConversationsAreThoseOfWhoAsks)
{
    signIn();
    // Returns the hub along with the service, because the test has to close both itself, the
    // service first.
    const auto serviceFor = [&](qint64 staffId, const QString& token) {
        const QString staff = QString::number(staffId);
        auto hub = std::make_shared<BeaconHubClient>(
            BeaconHubCredential::make(u"pelican-staff-"_s + staff, server.beaconHubUrl(), u"inst-1"_s, staff, token));
        return std::pair { hub,
            std::make_shared<HubBeaconAssistantService>(
                [hub](bool) -> Task<std::shared_ptr<BeaconHubTransport>> { co_return hub; }) };
    };
    auto [hub, service] = serviceFor(server.signInPerson().staffId, test::await(tokens->tokenFor(u"beacon-hub"_s)).accessToken);
    AssistantRequest request;
    request.clientMessageId = u"cm-1"_s;
    request.conversationId = u"c-1"_s;
    request.text = u"本周面料到货怎么样？"_s;
    test::await(service->respond(request));
    EXPECT_EQ(test::await(service->listConversations()).size(), 1);
    test::await(service->close());
    test::await(hub->close());

    // The next person signs in on the same hub.
    const test::StandInPerson wang = test::StandInFixture::standard().others[0];
    // The second sign-in uses objects of its own against the same server, so the fixture's login
    // and tokens stay with the first person.
    AuthApi auth(server.origin(), u"19999999999"_s, http);
    test::await(auth.sendCaptcha(wang.mobile));
    const LoginResult other = test::await(auth.login(wang.mobile, QString::fromLatin1(StandInServer::kSignInCode)));
    auto otherIdentity = std::make_shared<VantorIdentityApi>(*other.appSession, *other.identityApiUrl, http);
    auto otherTokens = sharedServiceTokenCache(otherIdentity, other.me);
    auto [otherHub, otherService] = serviceFor(wang.staffId, test::await(otherTokens->tokenFor(u"beacon-hub"_s)).accessToken);
    EXPECT_TRUE(test::await(otherService->listConversations()).isEmpty());
    // Naming the first person's conversation id gives an empty list, not a refusal, so the answer
    // does not reveal that the conversation exists.
    EXPECT_TRUE(test::await(otherService->loadConversationMessages(u"c-1"_s)).isEmpty());
    test::await(otherService->close());
    test::await(otherHub->close());
}

/// The program's stand-in with its filled room, and the IM client of its signed-in person.
struct FilledStandIn {
    test::FakeClock clock;
    // The members are initialised in declaration order and depend on it: signing in needs the
    // server and the HTTP client, and the IM client needs the login. Moving one above what it uses
    // would read an object that is not built yet.
    StandInServer server { filledOptions() };
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    LoginResult login = signIn(server, http);
    std::shared_ptr<ImClient> im = ImClient::bearer(server.imBaseUrl(), std::nullopt,
        sharedServiceTokenCache(std::make_shared<VantorIdentityApi>(*login.appSession, *login.identityApiUrl, http), login.me),
        http);

    // The body runs before any member is destroyed, so the client is disposed and its last events
    // are handled while the server still stands.
    ~FilledStandIn()
    {
        im->dispose();
        test::drainEvents();
    }
    static StandInServer::Options filledOptions()
    {
        StandInServer::Options options;
        options.samples = true;
        // The files lie on the document hosts this build takes files from.
        options.documentBase = DocUploadClient::defaultBaseUrls().front().toString();
        return options;
    }
    // Logs in without asking for a code first: this sign-in server takes the fixed code as it is.
    // Static, because it runs while the object's members are still being built, and it uses only
    // what it is given.
    static LoginResult signIn(StandInServer& server, const std::shared_ptr<HttpClient>& http)
    {
        AuthApi auth(server.origin(), u"19999999999"_s, http);
        return test::await(auth.login(server.signInPerson().mobile, QString::fromLatin1(StandInServer::kSignInCode)));
    }
};

// The filled room of the program's stand-in, read by the client's own decoders: every message
// kind, its files on the document hosts, the bundle's detail, the person's sticker, groups,
// announcement and profile.
TEST(StandInSamplesTest, TheFilledRoomsAnswersAreWhatTheClientReads)
{
    FilledStandIn filled;
    StandInServer& server = filled.server;
    const std::shared_ptr<ImClient>& im = filled.im;
    ImRoomClient rooms(im);
    // The room has 22 messages, fewer than the 50 asked for, so one page holds all of them and the
    // list compared below covers the whole room.
    const auto page = test::await(rooms.historyPaginate(QString::fromLatin1(test::StandInSamples::kRoomId), 50, std::nullopt));
    QStringList kinds;
    std::optional<qint64> bundleId;
    // Each message adds exactly one entry to kinds. The later branches replace that last entry
    // with something more exact, such as an event type, and never add a second, so the list keeps
    // the room's order.
    for (const ImMessage& m : page.messages) {
        if (m.msgType == u"file"_s) {
            const auto meta = ImFileMeta::fromContent(m.content.value_or(QString()));
            ASSERT_TRUE(meta) << m.content.value_or(QString()).toStdString();
            // Sticker and voice are asked about before the mime type, whose first part would only
            // give a broad kind. For other files that part is the entry: a mime of application/pdf
            // would give application.
            kinds.append(meta->isSticker() ? u"sticker"_s : meta->isVoice() ? u"voice"_s : meta->mime.section(u'/', 0, 0));
            // The size stated in the message has to be the size of the stored document, or a
            // client that checks its download would reject the file.
            EXPECT_EQ(server.document(meta->docId).size(), meta->size);
        } else {
            kinds.append(m.msgType);
        }
        // Messages of type agent come in three shapes: a notice with actions, a report reference
        // and a plain reply. Only the report gets an entry of its own; the other two stay as
        // agent.
        if (m.msgType == u"agent"_s && m.systemNotice()) {
            // The workbench's notice: each action opens a workbench page.
            ASSERT_EQ(m.systemNotice()->effectiveActions().size(), 2u);
            for (const ImSystemNoticeAction& action : m.systemNotice()->effectiveActions())
                EXPECT_TRUE(sduiPageIdFromDeepLink(action.target)) << action.target.toStdString();
        } else if (m.msgType == u"agent"_s && m.reportRef()) {
            EXPECT_EQ(m.reportRef()->title, QString::fromUtf8(test::StandInReports::kTitle));
            kinds.last() = u"report"_s;
        }
        if (m.msgType == u"forward_bundle"_s) {
            EXPECT_EQ(m.bundlePreview.size(), 2u);
            bundleId = m.msgId;
        }
        if (m.msgType == u"management_event"_s) {
            ASSERT_TRUE(m.managementEvent);
            kinds.last() = m.managementEvent->eventType;
            if (m.managementEvent->eventType == u"room_renamed"_s) {
                ASSERT_TRUE(m.managementEvent->roomTitleChange);
                EXPECT_EQ(m.managementEvent->roomTitleChange->title, u"春季订货会筹备"_s);
            }
        }
        if (m.msgType == u"system"_s) {
            // Each system message decodes as a valid event of its kind: dropped ones would not show.
            if (m.agentMembership) {
                EXPECT_TRUE(m.agentMembership->valid() && m.agentMembership->added());
                kinds.last() = u"agent_added"_s;
            } else {
                ASSERT_TRUE(m.agentStatus);
                EXPECT_TRUE(m.agentStatus->valid());
                // A status event names the message that triggered it twice, by room seq and by
                // message id as decimal text. The message is found by the first and checked
                // against the second, so the two cannot point to different messages.
                const auto trigger = std::find_if(page.messages.begin(), page.messages.end(),
                    [&](const ImMessage& t) { return t.roomSeq == m.agentStatus->triggerRoomSeq; });
                ASSERT_NE(trigger, page.messages.end());
                EXPECT_EQ(QString::number(trigger->msgId.value_or(0)), m.agentStatus->triggerEventId);
                kinds.last() = m.agentStatus->state;
            }
        }
    }
    // The first mention runs its course: text, thinking, agent, done. The second stops at
    // thinking, with no done after it; the agent and report entries that follow are the notice and
    // the report. The invocation test relies on the same two states.
    EXPECT_EQ(kinds, (QStringList { u"text"_s, u"image"_s, u"application"_s, u"voice"_s, u"video"_s, u"sticker"_s,
                         u"text"_s, u"forward_bundle"_s, u"text"_s, u"member_added"_s, u"member_left"_s,
                         u"room_renamed"_s, u"room_announcement_updated"_s, u"agent_added"_s, u"text"_s,
                         u"thinking"_s, u"agent"_s, u"done"_s, u"text"_s, u"thinking"_s, u"agent"_s, u"report"_s }));
    ASSERT_TRUE(bundleId);
    const ImBundleDetail bundle = test::await(rooms.bundleDetail(*bundleId));
    ASSERT_EQ(bundle.items.size(), 2u);
    ASSERT_TRUE(bundle.items[0].fileMeta());
    EXPECT_TRUE(bundle.items[0].fileMeta()->mime.startsWith(u"image/"_s));

    EXPECT_EQ(test::await(ImStickerClient(im).listStickerFavorites()).entries.size(), 1u);
    const ConversationGroupSnapshot groups = test::await(ImConversationGroupClient(im).getConversationGroups());
    ASSERT_EQ(groups.groups.size(), 1u);
    EXPECT_EQ(groups.assignments.value(QString::fromLatin1(test::StandInSamples::kRoomId)), QStringList { u"cg-order"_s });
    const auto announcement
        = test::await(ImAnnouncementClient(im).groupAnnouncementGet(QString::fromLatin1(test::StandInSamples::kRoomId)));
    ASSERT_TRUE(announcement.announcement);
    EXPECT_TRUE(announcement.canManage);
    // A room that offers no announcements still answers, with available false, so the client need
    // not treat it as an error.
    EXPECT_FALSE(test::await(ImAnnouncementClient(im).groupAnnouncementGet(u"r-wang"_s)).available);
    EXPECT_EQ(test::await(ImProfileClient(im).profileGet()).principal, server.signInPerson().principal());

    // The room's channel brings the others' talk as it is said.
    Heard heard;
    auto channel = ImLiveRoomChannel::open(im, QString::fromLatin1(test::StandInSamples::kRoomId),
        page.messages.back().roomSeq, [&heard](const ImMessage& m) { heard.messages.append(m); }, {});
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    // Posted only once the channel is connected after the page's last message, so exactly these
    // two lines are heard. They come from two different people, neither of them the one signed in.
    server.postSampleChatter();
    server.postSampleChatter();
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 2; }));
    EXPECT_EQ(heard.messages[0].content, test::StandInSamples::chatterLine(0));
    EXPECT_NE(heard.messages[0].senderPrincipal, heard.messages[1].senderPrincipal);
    EXPECT_NE(heard.messages[0].senderPrincipal, server.signInPerson().principal());
    test::await(channel->close());
}

/// The server code of the IM call's refusal; empty when it did not fail.
template <typename T> QString imRefusal(Task<T>&& task)
{
    try {
        (void)test::await(std::move(task));
    } catch (const ImApiException& e) {
        // A refusal without a code gets a text of its own, so it cannot be confused with the empty
        // string that stands for no failure.
        return e.code().value_or(u"(no code)"_s);
    }
    return {};
}

// The IM calls besides the room list and history, each through the client's own operation and
// decoder: forwards, voice, profile, stickers, governance, announcements, terminal events, push.
TEST(StandInImTest, TheClientsOtherImCallsAreAnsweredAsTheServerDoes)
{
    FilledStandIn filled;
    StandInServer& server = filled.server;
    const std::shared_ptr<ImClient>& im = filled.im;
    const QString order = QString::fromLatin1(test::StandInSamples::kRoomId);
    const test::StandInPerson chen = test::StandInFixture::standard().others[1];
    ImMessageClient messages(im);

    // Forwards: one message, the same again (replayed, nothing new), and two as a bundle.
    const QList<test::StandInMessage> fabric = server.messages(u"r-fabric"_s);
    // Taken before the forwards, for the total checked after them: one message for fw-1, none for
    // its repeat, one for the bundle and two for the batch, which makes 4.
    const qsizetype before = server.messages(u"r-wang"_s).size();
    const ImForwardResult one = test::await(messages.forwardMessage(u"r-fabric"_s, fabric.last().msgId, u"r-wang"_s, u"fw-1"_s));
    EXPECT_FALSE(one.replayed);
    EXPECT_EQ(server.messages(u"r-wang"_s).last().text, fabric.last().text);
    EXPECT_EQ(server.messages(u"r-wang"_s).last().msgId, one.targetMessageId);
    // The last argument identifies the request. Sending fw-1 again gets the earlier result marked
    // as replayed, so a client may repeat a forward after a lost answer without doubling it.
    EXPECT_TRUE(test::await(messages.forwardMessage(u"r-fabric"_s, fabric.last().msgId, u"r-wang"_s, u"fw-1"_s)).replayed);
    const ImForwardResult bundle = test::await(
        messages.forwardBundle(u"r-fabric"_s, { fabric[0].msgId, fabric[1].msgId }, u"r-wang"_s, u"fw-2"_s));
    ASSERT_TRUE(bundle.bundleId);
    EXPECT_EQ(test::await(ImRoomClient(im).bundleDetail(bundle.targetMessageId)).items.size(), 2u);
    const ImForwardBatchResult batch = test::await(
        messages.forwardBatch(u"r-fabric"_s, { fabric[2].msgId, fabric[3].msgId }, u"r-wang"_s, u"fw-3"_s));
    EXPECT_EQ(batch.targetMessageIds.size(), 2u);
    EXPECT_EQ(server.messages(u"r-wang"_s).size(), before + 4);
    EXPECT_EQ(imRefusal(messages.forwardMessage(u"r-fabric"_s, 1, u"r-wang"_s, u"fw-4"_s)), u"FORWARD_INVALID_ITEMS"_s);

    // The sample voice message: its transcript and its listened mark.
    const QList<test::StandInMessage> samples = server.messages(order);
    const auto voice = std::find_if(samples.begin(), samples.end(),
        [](const test::StandInMessage& m) { return m.msgType == u"file"_s && m.text.contains(u"\"voice\""_s); });
    ASSERT_NE(voice, samples.end());
    const ImVoiceTranscript transcript = test::await(messages.voiceTranscript(voice->msgId));
    EXPECT_EQ(transcript.status, u"ok"_s);
    EXPECT_FALSE(transcript.text.isEmpty());
    EXPECT_TRUE(test::await(messages.markVoiceListened(voice->msgId)));
    EXPECT_EQ(imRefusal(messages.voiceTranscript(fabric.last().msgId)), u"NOT_FOUND"_s);

    // Profile and stickers: the change is what the next read shows; a stale sticker change conflicts.
    ImProfileClient profile(im);
    // The spaces around the text are gone in the answer and in the next read, so the client should
    // show what comes back rather than what it sent.
    EXPECT_EQ(test::await(profile.profileSignatureSet(u" 春季订货会筹备中 "_s)), std::optional<QString>(u"春季订货会筹备中"_s));
    EXPECT_EQ(test::await(profile.profileGet()).signature, std::optional<QString>(u"春季订货会筹备中"_s));
    ImStickerClient stickers(im);
    const StickerCloudSnapshot cloud = test::await(stickers.listStickerFavorites());
    ASSERT_EQ(cloud.entries.size(), 1u);
    const QString stickerId = cloud.entries[0].id;
    // The change states the revision it is based on, and each attempt carries a mutation id of its
    // own.
    const auto removal = [&](qint64 revision, const char* mutation) {
        return Json { { "id", json::toStd(stickerId) }, { "mutation_id", mutation }, { "expected_revision", revision },
            { "present", false } };
    };
    // Taking a favourite away keeps its entry, with present false and the revision raised from 1
    // to 2, so other devices can learn of the removal.
    const StickerCloudSnapshot removed = test::await(stickers.setStickerFavorite(removal(1, "m1")));
    ASSERT_EQ(removed.entries.size(), 1u);
    EXPECT_FALSE(removed.entries[0].present);
    EXPECT_EQ(removed.entries[0].revision, 2);
    // Still based on revision 1 while the entry is now at 2, so it conflicts. Its new mutation id
    // keeps it from passing as a repeat of the first change.
    EXPECT_EQ(imRefusal(stickers.setStickerFavorite(removal(1, "m2"))), u"sticker_conflict"_s);

    // Governance of the sample group, which the signed-in person owns.
    ImGovernanceClient governance(im);
    const ImRoomRenameResponse renamed = test::await(governance.roomRename({ order, u"春季订货会"_s, u"g-1"_s }));
    ASSERT_TRUE(renamed.isFinalized());
    EXPECT_EQ(renamed.result->title, u"春季订货会"_s);
    EXPECT_EQ(server.messages(order).last().msgType, u"management_event"_s);
    const ImBatchMutationResponse gone
        = test::await(governance.memberBatchRemove({ order, u"g-2"_s, { { chen.principal(), 1 } } }));
    ASSERT_TRUE(gone.isFinalized());
    EXPECT_EQ(gone.result->summary.succeeded, 1);
    // A batch is judged person by person: the one just removed is added again and the unknown one
    // fails, while the request as a whole is still finalised. A caller has to read the summary,
    // not only the phase.
    const ImBatchMutationResponse back
        = test::await(governance.memberBatchAdd({ order, u"g-3"_s, { { chen.principal() }, { u"staff:404"_s } }, true }));
    ASSERT_TRUE(back.isFinalized());
    EXPECT_EQ(back.result->summary.succeeded, 1);
    EXPECT_EQ(back.result->summary.failed, 1);
    EXPECT_EQ(imRefusal(governance.memberLeave({ order, u"g-4"_s, 1 })), u"OWNER_CANNOT_LEAVE"_s);
    ImAnnouncementClient announcements(im);
    // Based on revision 1, the publication makes revision 2. The next attempt is based on 1 again
    // and is refused, leaving the newer text in place.
    const ImGroupAnnouncementSetResponse published
        = test::await(announcements.groupAnnouncementSet({ order, u"订货会改到周四上午"_s, 1, u"g-5"_s, std::nullopt }));
    ASSERT_TRUE(published.snapshot && published.snapshot->announcement);
    EXPECT_EQ(published.snapshot->revision, 2);
    EXPECT_EQ(test::await(announcements.groupAnnouncementGet(order)).announcement->content, u"订货会改到周四上午"_s);
    EXPECT_EQ(imRefusal(announcements.groupAnnouncementSet({ order, u"旧版本"_s, 1, u"g-6"_s, std::nullopt })),
        u"ANNOUNCEMENT_REVISION_CONFLICT"_s);

    // The sample group's assistant: its invocations follow the room's status events (answered, still
    // running, one mention nobody answers waits); removed by the owner, it leaves the room.
    ImAgentClient agents(im);
    std::vector<qint64> triggers;
    // The messages that mention someone are the ones that set an assistant going, so their ids are
    // what the status call is asked about.
    for (const test::StandInMessage& m : server.messages(order)) {
        if (!m.mentions.isEmpty())
            triggers.push_back(m.msgId);
    }
    ASSERT_EQ(triggers.size(), 2u);
    // The answers are read in the order of the triggers: the first mention has its reply, the
    // second is still running.
    const std::vector<ImAgentInvocation> invocations = test::await(agents.agentInvocationStatus(order, triggers));
    ASSERT_EQ(invocations.size(), 2u);
    EXPECT_EQ(invocations[0].statusKind(), ImAgentInvocationStatusKind::Succeeded);
    EXPECT_TRUE(invocations[0].replyMsgId.has_value());
    EXPECT_TRUE(invocations[1].needsPolling());
    EXPECT_EQ(imRefusal(agents.agentInvocationRetry(invocations[0].invocationId, 1)), u"INVOCATION_NOT_RETRYABLE"_s);
    EXPECT_TRUE(test::await(agents.agentRoomRemove(order, u"pelican-bridge"_s, 1)).removed);
    EXPECT_EQ(imRefusal(agents.agentRoomRemove(order, u"pelican-bridge"_s, 1)), u"AGENT_NOT_MEMBER"_s);
    // The direct room has to appear in the room list as well, since that is where the client would
    // open it from.
    const ImAgentDirectResult direct = test::await(agents.agentDirectEnsure(u"hub-mini-e2e-v1"_s));
    const ImRoomListV2 listed = test::await(ImRoomClient(im).roomListV2());
    EXPECT_TRUE(std::any_of(listed.rooms.begin(), listed.rooms.end(), [&](const auto& r) { return r.roomId == direct.room.roomId; }));

    // An external customer is found by mobile and added once; the room's enterprise binding then clears.
    ImExternalPersonClient externals(im);
    // An unknown number is a normal answer with a state, not a failure, so the client decides by
    // state or canAdd.
    EXPECT_EQ(test::await(externals.externalPersonLookup(order, u"13900000000"_s, std::nullopt)).state, u"not_eligible"_s);
    const ImExternalPerson customer = test::await(externals.externalPersonLookup(order, u"13900139000"_s, std::nullopt));
    ASSERT_TRUE(customer.canAdd());
    const ImBatchMutationResponse added
        = test::await(externals.externalMemberAdd({ order, customer.targetRef, u"g-9"_s, false }));
    ASSERT_TRUE(added.isFinalized());
    EXPECT_EQ(added.result->summary.succeeded, 1);
    // Parsed with exceptions turned off: malformed text gives a discarded value, and the
    // comparison below fails instead of a parse error ending the test.
    const Json event = Json::parse(server.messages(order).last().extraJson.toStdString(), nullptr, false);
    EXPECT_EQ(json::fieldOrNull(event, "management_event")["targets"][0]["display_name_snapshot"], "周建华")
        << "the room's event names the customer, not the principal";
    EXPECT_TRUE(test::await(externals.externalPersonLookup(order, u"13900139000"_s, std::nullopt)).alreadyMember);
    EXPECT_FALSE(test::await(externals.clearEnterpriseBinding({ order, u"8801"_s, u"g-10"_s, 1 })).applying);

    // Disbanding ends the room: its terminal event reads back and, acknowledged, hides the room.
    const ImRoomDisbandResult disbanded = test::await(governance.roomDisband({ u"r-sample"_s, u"g-7"_s, 1 }));
    EXPECT_EQ(disbanded.phase, u"disbanded"_s);
    const ImTerminalReceipt receipt = test::await(governance.terminalGet(disbanded.terminalEventId));
    EXPECT_EQ(receipt.kind, u"disbanded"_s);
    EXPECT_TRUE(test::await(governance.terminalAck({ u"r-sample"_s, disbanded.terminalEventId, u"g-8"_s })).hiddenFromRoomList);

    // Push installations: registered, then revoked by the lease an earlier sign-in left.
    ImPushClient push(im);
    PushInstallationUpsert upsert;
    upsert.appInstanceId = u"inst-1"_s;
    upsert.platform = u"windows"_s;
    upsert.provider = u"wns"_s;
    upsert.token = u"push-token"_s;
    upsert.packageId = u"pelican"_s;
    upsert.revokeLease = u"lease-1"_s;
    EXPECT_TRUE(test::await(push.upsertPushInstallation(upsert)).providerReady);
    // A lease that does not match is answered with false and leaves the installation registered,
    // which is why the right lease still succeeds on the next line.
    EXPECT_FALSE(test::await(push.revokePushInstallationWithLease(u"inst-1"_s, u"lease-0"_s)));
    EXPECT_TRUE(test::await(push.revokePushInstallationWithLease(u"inst-1"_s, u"lease-1"_s)));
}

// Meetings booked with the meeting-minutes service are listed, read and deleted like its records.
TEST(StandInScribeTest, ABookedMeetingIsListedReadAndDeleted)
{
    FilledStandIn filled;
    ScribeClient scribe(*filled.login.appSession, QUrl(*filled.login.identityApiUrl), [] { return true; },
        filled.server.signInPerson().principal());
    // Fetches the list anew at each call, so every count reflects what the service holds at that
    // moment.
    const auto rows = [&] { return test::await(scribe.call(u"list"_s, Json { { "page", 1 } }))["rows"].size(); };
    ASSERT_EQ(rows(), 1u);
    const Json booking { { "title", "春季订货复盘" }, { "location", "3F 大会议室" }, { "meetingTime", "2026-12-20 10:00:00" },
        { "meetingEndTime", "2026-12-20 11:00:00" }, { "autoSend", true }, { "participantStaffIds", Json::array({ 1002 }) } };
    const qint64 id = test::await(scribe.call(u"create"_s, booking))["id"].get<qint64>();
    EXPECT_EQ(rows(), 2u);
    const auto detail = [&](qint64 record) {
        return ScribeMeetingRecord::fromJson(test::await(scribe.call(u"detail"_s, Json { { "id", record } })));
    };
    const ScribeMeetingRecord booked = detail(id);
    EXPECT_EQ(booked.title, u"春季订货复盘"_s);
    EXPECT_EQ(booked.processStatus, 4);
    // The detail keeps the participants, so the edit form saves them back.
    ASSERT_EQ(booked.participants.size(), 1);
    EXPECT_EQ(booked.participants[0].staffId.value_or(0), 1002);
    EXPECT_FALSE(booked.participants[0].name.isEmpty());
    Json nobody = booking;
    nobody["participantStaffIds"] = Json::array();
    // Booking needs at least one participant, while the update below may leave none. The two rules
    // differ, so the same empty list is refused here and accepted there.
    EXPECT_THROW(test::await(scribe.call(u"create"_s, nobody)), ScribeException);
    Json edit = nobody;
    edit["meetingRecordId"] = id;
    edit["title"] = "春季订货复盘（改）";
    test::await(scribe.call(u"update"_s, edit));
    EXPECT_EQ(detail(id).title, u"春季订货复盘（改）"_s) << "an edit may drop every participant";
    EXPECT_TRUE(detail(id).participants.isEmpty());

    // A recording of the booked meeting, then one of its own: each transcribing at first, then
    // with minutes; shares need someone to share with.
    const Json upload { { "docId", "doc-audio-1" }, { "title", "订货复盘录音" }, { "durationSec", 95 }, { "meetingRecordId", id } };
    // Naming the booked meeting attaches the recording to it and returns the same id, so no row is
    // added. The later upload without that field makes a record of its own, and the rows go from 2
    // to 3.
    EXPECT_EQ(test::await(scribe.call(u"upload"_s, upload))["id"], id);
    // Reading moves the record on: the first detail after the upload shows 2, transcribing, and
    // the next shows 1, with minutes. A further read placed between the two would break the second
    // check.
    EXPECT_EQ(detail(id).processStatus, 2);
    EXPECT_EQ(detail(id).processStatus, 1);
    const qint64 own = test::await(scribe.call(u"upload"_s,
        Json { { "docId", "doc-audio-2" }, { "title", "导入的录音" }, { "durationSec", 30 } }))["id"].get<qint64>();
    EXPECT_NE(own, id);
    EXPECT_EQ(rows(), 3u);
    EXPECT_THROW(test::await(scribe.call(u"upload"_s, Json { { "title", "无文件" }, { "durationSec", 3 } })), ScribeException);
    test::await(scribe.call(u"share"_s, Json { { "meetingRecordId", id }, { "staffIds", Json::array({ 1002 }) } }));
    EXPECT_THROW(test::await(scribe.call(u"share"_s, Json { { "meetingRecordId", id }, { "staffIds", Json::array() } })),
        ScribeException);

    // The list page deletes by "meetingRecordId".
    test::await(scribe.call(u"delete"_s, Json { { "meetingRecordId", id } }));
    test::await(scribe.call(u"delete"_s, Json { { "meetingRecordId", own } }));
    // Only the record that was there at the start remains, so the refused bookings and uploads
    // left nothing behind either.
    EXPECT_EQ(rows(), 1u);
    EXPECT_THROW(test::await(scribe.call(u"nonsense"_s, Json::object())), ScribeException);
    EXPECT_FALSE(test::await(scribe.call(u"identity"_s, Json::object()))["staffId"].is_null());
}

// A mentioned agent of a room answers a few seconds later; a failed attempt asked for is retried
// once and then answered, and only the last attempt of a failed invocation may be retried.
TEST(StandInAgentsTest, AMentionedAgentAnswersLaterAndAFailedAttemptIsRetried)
{
    FilledStandIn filled;
    const QString order = QString::fromLatin1(test::StandInSamples::kRoomId);
    Heard heard;
    // Resumes after the last sample message, so the replies already in the room are not replayed
    // and answers() starts at 0.
    auto channel = ImLiveRoomChannel::open(filled.im, order, filled.server.messages(order).last().roomSeq,
        [&heard](const ImMessage& m) { heard.messages.append(m); }, {});
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    ImAgentClient agents(filled.im);
    // Sends a mention and waits for its echo, the only place where the client learns the message
    // id. That id is the trigger by which the invocation is looked up afterwards.
    const auto ask = [&](const QString& text, const QString& corrId) {
        const ImMention bridge { u"agent"_s, u"pelican-bridge"_s, u"鹈鹕助手"_s };
        EXPECT_TRUE(channel->send(u"@鹈鹕助手 "_s + text, corrId, { bridge }, std::nullopt, std::nullopt));
        std::optional<qint64> id;
        EXPECT_TRUE(test::runUntil([&] {
            for (const ImMessage& m : heard.messages)
                if (m.corrId == corrId)
                    id = m.msgId;
            return id.has_value();
        }));
        // Zero is returned only when the echo never came, and the expectation above has then
        // already failed.
        return id.value_or(0);
    };
    // Asks about a single trigger. An empty answer makes at() throw, so the test ends there
    // instead of reading past the vector.
    const auto statusOf = [&](qint64 trigger) { return test::await(agents.agentInvocationStatus(order, { trigger })).at(0); };
    // Counts replies only: thinking and done arrive as system messages and are left out.
    const auto answers = [&] {
        return std::count_if(heard.messages.begin(), heard.messages.end(), [](const ImMessage& m) { return m.msgType == u"agent"_s; });
    };

    const qint64 first = ask(u"汇总本周到货"_s, u"c-a1"_s);
    EXPECT_TRUE(statusOf(first).needsPolling());
    filled.clock.advance(StandInServer::kAgentAnswerMs);
    ASSERT_TRUE(test::runUntil([&] { return answers() == 1; }));
    const ImAgentInvocation answered = statusOf(first);
    EXPECT_EQ(answered.statusKind(), ImAgentInvocationStatusKind::Succeeded);
    EXPECT_TRUE(answered.replyMsgId.has_value());
    EXPECT_EQ(imRefusal(agents.agentInvocationRetry(answered.invocationId, 1)), u"INVOCATION_NOT_RETRYABLE"_s);

    // Armed before the question is asked, so it hits the next answer; the retry then succeeds
    // without anything being reset.
    filled.server.failNextAgentAnswer();
    const qint64 second = ask(u"再汇总一次"_s, u"c-a2"_s);
    filled.clock.advance(StandInServer::kAgentAnswerMs);
    ASSERT_TRUE(test::runUntil([&] { return statusOf(second).statusKind() == ImAgentInvocationStatusKind::Failed; }));
    const ImAgentInvocation failed = statusOf(second);
    EXPECT_TRUE(failed.canRetry());
    // A failed attempt puts no reply into the room, so the count stays at the first question's
    // answer.
    EXPECT_EQ(answers(), 1);
    EXPECT_EQ(imRefusal(agents.agentInvocationRetry(failed.invocationId, 2)), u"INVOCATION_NOT_RETRYABLE"_s)
        << "an attempt that is not the last one";
    // The retry names the attempt it follows, 1, and starts attempt 2. Naming 2 was refused above
    // because that attempt did not exist yet, so a stale or early click cannot start another run.
    const ImAgentInvocationRetryResult retried = test::await(agents.agentInvocationRetry(failed.invocationId, 1));
    EXPECT_TRUE(retried.applied);
    EXPECT_EQ(retried.invocation.attempt, 2);
    EXPECT_TRUE(retried.invocation.needsPolling());
    // The retry takes the same delay as a first attempt, so the clock has to move on once more.
    filled.clock.advance(StandInServer::kAgentAnswerMs);
    ASSERT_TRUE(test::runUntil([&] { return answers() == 2; }));
    EXPECT_EQ(statusOf(second).statusKind(), ImAgentInvocationStatusKind::Succeeded);
    test::await(channel->close());
}

// The video signature endpoint answers a signature the client's reader takes, valid for a day.
TEST(StandInVodTest, TheVideoSignatureIsOneTheClientReads)
{
    test::FakeClock clock;
    StandInServer server;
    HttpClient http;
    const HttpResponse answer
        = test::await(http.send(HttpRequest::get(QUrl(server.origin() + u"/api.do?apiKey=obn-txCloudSign-getSign"_s))));
    ASSERT_EQ(answer.status, 200);
    const QString signature = parseVodSignResponse(QString::fromUtf8(answer.body));
    const auto expires = parseVodSignExpireTime(signature);
    ASSERT_TRUE(expires);
    // Measured against the system's time, not the fake clock. An hour ahead is enough to show that
    // the signature is not about to expire.
    EXPECT_GT(*expires, QDateTime::currentSecsSinceEpoch() + 3600);
}

// A client built for the real servers (this build's settings) reaches the stand-in through its
// proxy: the road's in-process tests need no build of their own.
TEST(StandInProxyTest, AClientOfTheBuildsOwnAddressesSignsInAndReadsItsRooms)
{
    test::FakeClock clock;
    const QString hubUrl = AuthBuildSettings::defaultAgentHubUrl();
    const QString imBase = ImConfig::fromBuildDefine().baseUrl;
    StandInServer::Options options;
    options.tlsHosts = { QUrl(hubUrl).host(), QUrl(imBase).host() };
    StandInServer server(options);
    // This setting holds for the whole process, so it is undone by the guard on the next line. The
    // guard also runs when an ASSERT leaves the test early, and before the server goes, so later
    // tests do not send through a closed proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, server.proxyPort()));
    const auto direct = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });

    auto http = std::make_shared<HttpClient>();
    AuthApi auth(HubConfig::authBaseFrom(hubUrl), AuthBuildSettings::appReviewMobile(), http);
    const LoginResult login = test::await(auth.login(server.signInPerson().mobile, QString::fromLatin1(StandInServer::kSignInCode)));
    auto identity = std::make_shared<VantorIdentityApi>(*login.appSession, *login.identityApiUrl, http);
    auto im = ImClient::bearer(imBase, std::nullopt, sharedServiceTokenCache(identity, login.me), http);
    ImRoomClient rooms(im);
    EXPECT_EQ(test::await(rooms.roomListV2()).rooms.size(), 3u);
    Heard heard;
    // r-wang holds three messages, so resuming after 3 replays nothing and the echo of the send is
    // the first message heard.
    auto channel = ImLiveRoomChannel::open(im, u"r-wang"_s, 3, [&heard](const ImMessage& m) { heard.messages.append(m); }, {});
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    ASSERT_TRUE(channel->send(u"你好"_s, u"c-proxy"_s, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 1; }));
    EXPECT_EQ(heard.messages[0].corrId, u"c-proxy"_s);
    // There is no fixture here, so the test shuts down by hand in the usual order: the channel,
    // then the client, then the queued events.
    test::await(channel->close());
    im->dispose();
    test::drainEvents();
}

} // namespace
} // namespace pelican
