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
#include "log/log.h"
#include "media/upload/doc_upload_client.h"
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

#include <QNetworkProxy>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::StandInServer;

/// The outcome of a call the test does not wait for at once.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

template <typename T> std::shared_ptr<Outcome> watch(Task<T>&& task)
{
    auto state = std::make_shared<Outcome>();
    [](Task<T> t, std::shared_ptr<Outcome> s) -> Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    return state;
}

template <typename E> auto kindOf(const std::exception_ptr& error) -> decltype(std::declval<E>().kind())
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.kind();
    }
}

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

template <typename E, typename T> E failureOf(Task<T>&& task)
{
    try {
        test::await(std::move(task), 60000);
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the call did not fail as expected");
}

/// What a room channel delivered.
struct Heard {
    QList<ImMessage> messages;
    QStringList corrIds() const
    {
        QStringList out;
        for (const ImMessage& m : messages)
            out.append(m.corrId.value_or(QString()));
        return out;
    }
};

class StandInTest : public ::testing::Test {
protected:
    StandInTest() { Log::resetForTesting(); }

    test::FakeClock clock;
    StandInServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // The client side, made by `signIn`; declared after the server so it goes first.
    std::optional<LoginResult> login;
    std::shared_ptr<VantorIdentityApi> identity;
    std::shared_ptr<ServiceTokenCache> tokens;
    std::shared_ptr<ImClient> im;
    std::vector<std::shared_ptr<ImRoomChannel>> channels;

    ~StandInTest() override
    {
        for (const auto& channel : channels)
            test::await(channel->close());
        if (im)
            im->dispose();
        test::drainEvents();
        // Whatever the road did, the client's log lines name none of the secrets it handled.
        for (const QString& line : Log::pendingLines()) {
            for (const QString& secret : server.issuedSecrets())
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
        Log::resetForTesting();
    }

    QString mobile() const { return server.signInPerson().mobile; }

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
        auto channel = ImLiveRoomChannel::open(
            im, roomId, resumeFrom, [&heard](const ImMessage& m) { heard.messages.append(m); }, {});
        channels.push_back(channel);
        EXPECT_TRUE(test::runUntil([&] { return channel->connected(); }));
        return channel;
    }
};

TEST_F(StandInTest, SignsInWithTheOneCodeAndServesTheIdentity)
{
    AuthApi auth(server.origin(), u"19999999999"_s, http);
    struct Refusal {
        const char* name;
        bool captcha;
        QString mobile;
        QString code;
        QString text;
    };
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
    EXPECT_FALSE(login->hubConfig);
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
    ASSERT_EQ(newest.messages.size(), 50u);
    EXPECT_TRUE(newest.hasMore);
    EXPECT_EQ(newest.messages.back().roomSeq, 58);
    const ImHistoryPage older = test::await(rooms.historyPaginate(u"r-fabric"_s, 50, newest.messages.front().roomSeq));
    EXPECT_FALSE(older.hasMore);
    ASSERT_EQ(older.messages.size(), 8u);
    EXPECT_EQ(older.messages.front().roomSeq, 1);
    EXPECT_EQ(older.messages.back().roomSeq + 1, newest.messages.front().roomSeq);

    const ImRoomReadResult read = test::await(rooms.roomRead(u"r-fabric"_s, 58));
    EXPECT_EQ(read.unreadMessageCount, 0);
    EXPECT_EQ(test::await(rooms.roomListV2()).rooms[0].unreadMessageCount, 0);
    EXPECT_EQ(failureOf<ImApiException>(rooms.roomRead(u"r-fabric"_s, 99)).kind(), ImErrorKind::InvalidReadCursor);

    // Only one's own message is recalled; the room's sockets hear it.
    ImMessageClient messages(im);
    const ImMessage own = newest.messages[size_t(57 - 9)]; // seq 57 is 王芳's, 48 is 李明's
    ASSERT_EQ(own.roomSeq, 57);
    EXPECT_EQ(failureOf<ImApiException>(messages.recallMessage(u"r-fabric"_s, *own.msgId, u"req-1"_s)).kind(),
        ImErrorKind::MessageNotRecallable);
    const ImMessage mine = newest.messages[size_t(48 - 9)];
    ASSERT_EQ(mine.senderPrincipal, u"staff:1001"_s);
    Heard heard;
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
    EXPECT_EQ(test::await(rooms.roomListV2()).rooms[1].unreadMessageCount, 1);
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
    QObject::connect(channel.get(), &ImRoomChannel::reactionRevisionAnnounced, channel.get(),
        [&revisions](qint64 revision) { revisions.append(revision); });
    const qint64 msgId = server.messages(u"r-sample"_s).first().msgId;
    server.reactFromPeer(u"r-sample"_s, 1003, msgId, u"👍"_s);
    ASSERT_TRUE(test::runUntil([&] { return revisions == QList<qint64> { 1 }; }));

    ImReactionClient reactions(im);
    const ImReactionSnapshot mine = test::await(reactions.setReaction(u"r-sample"_s, msgId, u"text"_s, u"收到"_s, std::nullopt, true, std::nullopt));
    EXPECT_EQ(mine.revision, 2);
    ASSERT_TRUE(test::runUntil([&] { return revisions.size() == 2; }));
    const auto listed = test::await(reactions.listReactions(u"r-sample"_s, { msgId }));
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].reactions.size(), 2u);
    EXPECT_EQ(listed[0].reactions[0].principal, u"staff:1003"_s);
    EXPECT_EQ(listed[0].reactions[1].content, u"收到"_s);
}

TEST_F(StandInTest, ADroppedRoomSocketLosesNoMessageAndStoresNoneTwice)
{
    signIn();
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
        const QString room = n == 0 ? u"r-sample"_s : u"r-wang"_s;
        const QString corrId = u"c-drop-%1"_s.arg(++n);
        const auto stored = [&] {
            int count = 0;
            for (const auto& m : server.messages(room))
                count += m.corrId == corrId;
            return count;
        };
        Heard heard;
        auto channel = openRoom(room, server.messages(room).last().roomSeq, heard);
        server.failNextSend(c.fault);
        ASSERT_TRUE(channel->send(u"样品寄出了吗"_s, corrId, {}, std::nullopt, std::nullopt));
        ASSERT_TRUE(test::runUntil([&] { return !channel->connected(); }));
        EXPECT_EQ(stored(), c.storedAfterDrop);

        // The channel comes back after its first wait and resumes after what it delivered: a
        // message kept before the drop comes now. The client's retry of it is kept once and
        // echoed either way (after the replay, which goes out first).
        clock.advance(ImLiveRoomChannel::kInitialBackoffMs);
        ASSERT_TRUE(test::runUntil([&] { return channel->connected() && server.openRoomSockets(room) == 1; }));
        ASSERT_TRUE(channel->send(u"样品寄出了吗"_s, corrId, {}, std::nullopt, std::nullopt));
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

    auto listing = watch(rooms.roomListV2());
    ASSERT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 1; }));
    clock.advance(ImClient::kBearerTimeoutMs);
    ASSERT_TRUE(test::runUntil([&] { return listing->done; }));
    EXPECT_EQ(kindOf<ImApiException>(listing->error), ImErrorKind::Network);

    AuthApi auth(server.origin(), u"19999999999"_s, http);
    auto signingIn = watch(auth.login(mobile(), QString::fromLatin1(StandInServer::kSignInCode)));
    ASSERT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 2; }));
    clock.advance(AuthApi::kTimeoutMs);
    ASSERT_TRUE(test::runUntil([&] { return signingIn->done; }));
    EXPECT_EQ(messageOf<AuthException>(signingIn->error), u"网络异常，请检查网络后重试"_s);

    // A send into the stalled room socket is answered once the stall ends.
    ASSERT_TRUE(channel->send(u"领口改好了"_s, u"c-stall"_s, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(test::runUntil([&] { return server.ws().received().size() >= 1; }));
    EXPECT_TRUE(heard.messages.isEmpty());
    server.setStalled(false);
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 1; }));
    EXPECT_EQ(heard.messages[0].corrId, u"c-stall"_s);
    EXPECT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 0; }));
}

TEST_F(StandInTest, TheAssistantAnswersWithATableAFlowchartAndALink)
{
    signIn();
    const QString staff = QString::number(server.signInPerson().staffId);
    const auto hubFor = [&](const QString& token) {
        return std::make_shared<BeaconHubClient>(BeaconHubCredential::make(
            u"pelican-staff-"_s + staff, server.beaconHubUrl(), u"inst-1"_s, staff, token));
    };
    // Only a token the identity service issued for the hub opens it.
    auto forged = hubFor(u"st-forged"_s);
    auto refused = watch(forged->request(u"status_request"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return refused->done; }));
    EXPECT_TRUE(forged->isAuthRejected());
    test::await(forged->close());

    auto hub = hubFor(test::await(tokens->tokenFor(u"beacon-hub"_s)).accessToken);
    HubBeaconAssistantService service(
        [hub](bool) -> Task<std::shared_ptr<BeaconHubTransport>> { co_return hub; });
    AssistantRequest request;
    request.clientMessageId = u"cm-1"_s;
    request.conversationId = u"c-1"_s;
    request.text = u"本周面料到货怎么样？"_s;
    request.generateTitle = true;
    const AssistantReply reply = test::await(service.respond(request));
    EXPECT_EQ(reply.markdown(), StandInServer::assistantAnswer());
    EXPECT_EQ(server.assistantTurns(), 1);

    // What the client draws of it: a table, a flowchart it can lay out, a link.
    const MdTable* table = nullptr;
    const MdCode* chart = nullptr;
    QString prose;
    const QList<MdBlock> blocks = parseMdBlocks(reply.markdown());
    for (const MdBlock& block : blocks) {
        if (const auto* t = std::get_if<MdTable>(&block))
            table = t;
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
    EXPECT_TRUE(prose.contains(u"](https://docs.orbel.example/fabric-check)"_s));

    // The turn is in the hub's history, under the title it made.
    const QList<AssistantConversation> conversations = test::await(service.listConversations());
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations[0].title, u"本周面料到货怎么样？"_s);
    EXPECT_EQ(test::await(service.loadConversationMessages(u"c-1"_s)).size(), 2);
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
    const Case cases[] = {
        { "update", "GET", u"/crm/pelican/windows/latest.json", 200 },
        { "im", "GET", u"/im/room.list.v2", 401 },
        { "sable", "POST", u"/api/chat", 400 },
        { "birch", "GET", u"/api/sse/stream", 401 },
        { "usercenter", "POST", u"/confc/api.do", 200 },
        { "doc", "GET", u"/doc/v3/urls.do", 200 },
    };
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
        EXPECT_EQ(StandInServer::serverOfPath(QString::fromUtf16(c.path)), name);
        EXPECT_EQ(test::await(send(c)).status, c.healthy);

        server.setFault(name, StandInServer::Fault::ServerError);
        EXPECT_EQ(test::await(send(c)).status, 503);
        // Another server goes on answering.
        EXPECT_EQ(test::await(send(name == u"update"_s ? cases[5] : cases[0])).status, 200);
        server.setFault(name, StandInServer::Fault::Unauthorized);
        EXPECT_EQ(test::await(send(c)).status, 401);
        server.setFault(name, StandInServer::Fault::Drop);
        auto dropped = watch(send(c));
        ASSERT_TRUE(test::runUntil([&] { return dropped->done; }));
        EXPECT_TRUE(dropped->error) << "a broken answer fails";

        server.setFault(name, StandInServer::Fault::Stall);
        auto stalled = watch(send(c));
        ASSERT_TRUE(test::runUntil([&] { return server.stalledAnswers() == 1; }));
        EXPECT_FALSE(stalled->done);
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
    EXPECT_EQ(StandInServer::faultNamed(u"off"_s), StandInServer::Fault::None);
    EXPECT_FALSE(StandInServer::faultNamed(u"slow"_s));
    // Every server a path belongs to is one the command line names.
    for (const char16_t* path : { u"/auth/login", u"/vantor/api.do", u"/confc/api.do", u"/im/history.paginate", u"/ws",
             u"/doc/v3/upload.do", u"/wf/api/wb/apps", u"/api/v1/scribe-app/items", u"/api/v1/create-meeting/transcribe",
             u"/api/chat", u"/api/sse/messages", u"/crm/pelican/windows/latest.json" }) {
        const QString server = StandInServer::serverOfPath(QString::fromUtf16(path));
        EXPECT_TRUE(StandInServer::serverNames().contains(server)) << QString::fromUtf16(path).toStdString();
    }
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
    AuthApi auth(server.origin(), u"19999999999"_s, http);
    test::await(auth.sendCaptcha(wang.mobile));
    const LoginResult other = test::await(auth.login(wang.mobile, QString::fromLatin1(StandInServer::kSignInCode)));
    auto otherIdentity = std::make_shared<VantorIdentityApi>(*other.appSession, *other.identityApiUrl, http);
    auto otherTokens = sharedServiceTokenCache(otherIdentity, other.me);
    auto [otherHub, otherService] = serviceFor(wang.staffId, test::await(otherTokens->tokenFor(u"beacon-hub"_s)).accessToken);
    EXPECT_TRUE(test::await(otherService->listConversations()).isEmpty());
    EXPECT_TRUE(test::await(otherService->loadConversationMessages(u"c-1"_s)).isEmpty());
    test::await(otherService->close());
    test::await(otherHub->close());
}

// The filled room of the program's stand-in, read by the client's own decoders: every message
// kind, its files on the document hosts, the bundle's detail, the person's sticker, groups,
// announcement and profile.
TEST(StandInSamplesTest, TheFilledRoomsAnswersAreWhatTheClientReads)
{
    test::FakeClock clock;
    StandInServer::Options options;
    options.samples = true;
    // The files lie on the document hosts this build takes files from.
    options.documentBase = DocUploadClient::defaultBaseUrls().front().toString();
    StandInServer server(options);
    auto http = std::make_shared<HttpClient>();
    AuthApi auth(server.origin(), u"19999999999"_s, http);
    const LoginResult login
        = test::await(auth.login(server.signInPerson().mobile, QString::fromLatin1(StandInServer::kSignInCode)));
    auto identity = std::make_shared<VantorIdentityApi>(*login.appSession, *login.identityApiUrl, http);
    auto im = ImClient::bearer(server.imBaseUrl(), std::nullopt, sharedServiceTokenCache(identity, login.me), http);
    const auto disposed = qScopeGuard([&] {
        im->dispose();
        test::drainEvents();
    });
    ImRoomClient rooms(im);
    const auto page = test::await(rooms.historyPaginate(QString::fromLatin1(test::StandInSamples::kRoomId), 50, std::nullopt));
    QStringList kinds;
    std::optional<qint64> bundleId;
    for (const ImMessage& m : page.messages) {
        if (m.msgType == u"file"_s) {
            const auto meta = ImFileMeta::fromContent(m.content.value_or(QString()));
            ASSERT_TRUE(meta) << m.content.value_or(QString()).toStdString();
            kinds.append(meta->isSticker() ? u"sticker"_s : meta->isVoice() ? u"voice"_s : meta->mime.section(u'/', 0, 0));
            EXPECT_EQ(server.document(meta->docId).size(), meta->size);
        } else {
            kinds.append(m.msgType);
        }
        if (m.msgType == u"agent"_s && m.systemNotice()) {
            // The workbench's notice: each action opens a workbench page.
            ASSERT_EQ(m.systemNotice()->effectiveActions().size(), 2u);
            for (const ImSystemNoticeAction& action : m.systemNotice()->effectiveActions())
                EXPECT_TRUE(sduiPageIdFromDeepLink(action.target)) << action.target.toStdString();
        } else if (m.msgType == u"agent"_s) {
            ASSERT_TRUE(m.reportRef()) << "the report's card carries its share";
            EXPECT_EQ(m.reportRef()->title, QString::fromUtf8(test::StandInReports::kTitle));
        }
        if (m.msgType == u"forward_bundle"_s) {
            EXPECT_EQ(m.bundlePreview.size(), 2u);
            bundleId = m.msgId;
        }
    }
    EXPECT_EQ(kinds, (QStringList { u"text"_s, u"image"_s, u"application"_s, u"voice"_s, u"video"_s, u"sticker"_s,
                         u"text"_s, u"forward_bundle"_s, u"text"_s, u"agent"_s, u"agent"_s }));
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
    EXPECT_FALSE(test::await(ImAnnouncementClient(im).groupAnnouncementGet(u"r-wang"_s)).available);
    EXPECT_EQ(test::await(ImProfileClient(im).profileGet()).principal, server.signInPerson().principal());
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
    auto channel = ImLiveRoomChannel::open(im, u"r-wang"_s, 3, [&heard](const ImMessage& m) { heard.messages.append(m); }, {});
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    ASSERT_TRUE(channel->send(u"你好"_s, u"c-proxy"_s, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(test::runUntil([&] { return heard.messages.size() == 1; }));
    EXPECT_EQ(heard.messages[0].corrId, u"c-proxy"_s);
    test::await(channel->close());
    im->dispose();
    test::drainEvents();
}

} // namespace
} // namespace pelican
