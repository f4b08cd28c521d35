/*
 * Drives the room, message, profile and sticker clients against a fake HTTP server and checks both
 * halves of an exchange: the request that was posted or queried, and the value or exception made
 * from the canned reply. A test registers a reply with answer(), awaits a client call, then
 * compares the result and the server's last request. The reply has to be registered before the
 * call that needs it, and the last request has to be read before another call replaces it. The
 * clients share one core connection, and the fixture is rebuilt for each test, so routes and
 * request counts do not carry over.
 */
#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "net/im/im_client.h"
#include "net/im/im_message_client.h"
#include "net/im/im_profile_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_sticker_client.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Members initialise in declaration order, and that order matters here: core needs the server's
// URL, the token cache and the HTTP client, and the four clients need core.
class ImOperationsTest : public ::testing::Test {
protected:
    test::FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // The coroutine answers with a fixed token, so no test has to serve a token request. The
    // audience is taken by value, which keeps it alive in the coroutine frame.
    std::shared_ptr<ServiceTokenCache> tokens
        = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
              co_return ServiceToken { u"tok"_s, audience, 3600, {} };
          });
    std::shared_ptr<ImClient> core
        = ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt, tokens, http);
    ImRoomClient rooms { core };
    ImMessageClient messages { core };
    ImProfileClient profile { core };
    ImStickerClient stickers { core };

    // Registers a JSON reply for a path given relative to /im, the same prefix core was built
    // with. Answering the same method and path again puts the new reply in place of the old one,
    // which many tests rely on to try several replies in turn.
    void answer(const char* method, const char* path, QByteArray body, int status = 200)
    {
        server.route(method, u"/im"_s + QString::fromLatin1(path),
            FakeHttpReply::json(status, std::move(body)));
    }
    // Returns the raw text of the last request, so comparisons are exact: key order and spacing
    // count, not just the JSON values.
    QString lastBody() const { return QString::fromUtf8(server.lastRequest().body); }
};

TEST_F(ImOperationsTest, RoomReadsSendTheirQueriesAndDecode)
{
    answer("GET", "/room.list.v2", R"({"schema_version":2,"server_time":"t","rooms":[]})");
    EXPECT_EQ(test::await(rooms.roomListV2()).schemaVersion, 2);
    EXPECT_EQ(server.lastRequest().method, "GET");

    answer("GET", "/history.paginate",
        R"({"messages":[{"room_seq":3,"msg_type":"text","content":"早"}],"has_more":true})");
    // The space in the room id is there to prove percent-encoding: "r 1" has to arrive as r%201.
    // The arguments are limit then sequence, while the query carries before_seq ahead of limit.
    const auto page = test::await(rooms.historyPaginate(u"r 1"_s, 20, 44));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].roomSeq, 3);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(server.lastRequest().query, "room_id=r%201&before_seq=44&limit=20");
    // The route registered above still answers; only the query is of interest. Without a sequence,
    // before_seq must be left out altogether rather than sent empty.
    test::await(rooms.historyPaginate(u"r1"_s, 50, std::nullopt));
    EXPECT_EQ(server.lastRequest().query, "room_id=r1&limit=50")
        << "the newest page names no sequence";

    answer("GET", "/message.forward.bundle.detail", R"({"title":"聊天记录","count":0,"items":[]})");
    EXPECT_EQ(test::await(rooms.bundleDetail(901)).title, u"聊天记录"_s);
    EXPECT_EQ(server.lastRequest().query, "message_id=901");

    // The second array element is a bare 7, not an object. It is dropped and the valid member
    // kept, hence a size of 1 instead of a failure.
    answer("GET", "/member.list", R"([{"principal":"staff:7","role":"team","status":0},7])");
    const auto members = test::await(rooms.memberList(u"r1"_s));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].principal, u"staff:7"_s);
    EXPECT_EQ(server.lastRequest().query, "room_id=r1");
}

TEST_F(ImOperationsTest, RoomReadIsCompletedFromWhatWasPosted)
{
    // With an empty reply the result falls back to the posted room and sequence: r1 and 40, with 0
    // unread and no value in the optional fields.
    answer("POST", "/room.read", "");
    const auto read = test::await(rooms.roomRead(u"r1"_s, 40));
    EXPECT_EQ(read, (ImRoomReadResult { u"r1"_s, 40, 0, std::nullopt, std::nullopt }));
    EXPECT_EQ(lastBody(), uR"({"room_id":"r1","seq":40})"_s);

    // Here the reply wins over the posted 40. The fractional 38.9 is cut down to 38; rounding
    // would give 39.
    answer("POST", "/room.read",
        R"({"room_id":"r1","last_read_seq":38.9,"unread_message_count":2,"mention_me_unread_seq":39})");
    const auto partial = test::await(rooms.roomRead(u"r1"_s, 40));
    EXPECT_EQ(partial.lastReadSeq, 38);
    EXPECT_EQ(partial.unreadMessageCount, 2);
    EXPECT_EQ(partial.mentionMeUnreadSeq, 39);
}

TEST_F(ImOperationsTest, RoomSettingSendsOnlyWhatChanges)
{
    answer("POST", "/room.setting", R"({"room_id":"r1","muted":true,"hidden":true})");
    // The change lists pinned, muted, hidden and the observed sequence, in that order; body is the
    // exact JSON expected for it.
    struct Case {
        ImRoomSettingChange change;
        QString body;
    };
    // An unset optional is omitted, while an explicit false is sent, so "leave alone" and "turn
    // off" stay distinct. Sequence 0 is a real value too and must not be mistaken for unset.
    const Case cases[] = {
        { { std::nullopt, std::nullopt, true, 0 },
            uR"({"room_id":"r1","hidden":true,"observed_last_seq":0})"_s },
        { { std::nullopt, true, std::nullopt, std::nullopt },
            uR"({"room_id":"r1","muted":true})"_s },
        { { false, false, false, std::nullopt },
            uR"({"room_id":"r1","pinned":false,"muted":false,"hidden":false})"_s },
    };
    // The same reply serves every row. The last row posts muted as false and still reads back
    // true, so the result comes from the reply, not from the request.
    for (const auto& c : cases) {
        const auto setting = test::await(rooms.roomSetting(u"r1"_s, c.change));
        EXPECT_TRUE(setting.muted);
        EXPECT_EQ(lastBody(), c.body);
    }
}

TEST_F(ImOperationsTest, GroupCreationTrimsAndDropsRepeatedMembers)
{
    answer("POST", "/group.create", R"({"room_id":"r9","phase":"active","created_at":"t"})");
    // Trimming comes before the duplicate check: " a " becomes "a", the second "a" is then a
    // repeat, and a, b remain in first-seen order. The request id is trimmed as well.
    const auto created = test::await(
        rooms.roomCreateHumanGroup(u"面料组"_s, { u" a "_s, u"a"_s, u"b"_s }, u" req-1 "_s));
    EXPECT_EQ(created.roomId, u"r9"_s);
    EXPECT_EQ(
        lastBody(), uR"({"title":"面料组","members":["a","b"],"client_request_id":"req-1"})"_s);

    // The HTTP status is still 200; the phase alone makes the call throw.
    answer("POST", "/group.create", R"({"room_id":"r9","phase":"provisioning"})");
    try {
        test::await(rooms.roomCreateHumanGroup(u"t"_s, { u"a"_s }, u"req-2"_s));
        // Without this line a call that returned normally would skip the catch block and the test
        // would pass unnoticed.
        ADD_FAILURE() << "a room that is not active was accepted";
    } catch (const ImApiException& e) {
        EXPECT_EQ(e.kind(), ImErrorKind::Unknown);
        EXPECT_EQ(e.error(), u"unexpected group phase"_s);
    }

    answer("POST", "/direct.ensure", R"({"room_id":"r2","created":true})");
    EXPECT_EQ(test::await(rooms.directEnsure(u"staff:8"_s)), (ImDirectRoom { u"r2"_s, true }));
    EXPECT_EQ(lastBody(), uR"({"target":"staff:8"})"_s);
}

TEST_F(ImOperationsTest, ArgumentErrorsSendNothing)
{
    struct Case {
        const char* what;
        // Each lambda has its own type, so std::function is what lets them share a table. They
        // capture by reference and run within this test body, while the fixture is alive.
        std::function<void()> call;
        QString name;
        QString message;
    };
    // Each row breaks one rule and names the argument and message expected. Blank text counts as
    // empty, and a blank member rejects the whole group rather than being dropped like a
    // duplicate.
    const std::vector<Case> cases = {
        { "hidden without sequence",
            [&] {
                test::await(
                    rooms.roomSetting(u"r1"_s, { std::nullopt, std::nullopt, true, std::nullopt }));
            },
            u"observedLastSeq"_s, u"is required when hidden=true"_s },
        { "negative sequence",
            [&] {
                // A sequence is present, so the "is required" check passes and the range check is
                // the one that fires. Zero is allowed, as the room setting test shows.
                test::await(rooms.roomSetting(u"r1"_s, { std::nullopt, std::nullopt, true, -1 }));
            },
            u"observedLastSeq"_s, u"must be non-negative"_s },
        { "sequence while shown",
            [&] {
                test::await(rooms.roomSetting(u"r1"_s, { std::nullopt, std::nullopt, false, 5 }));
            },
            u"observedLastSeq"_s, u"is only valid when hidden=true"_s },
        { "blank member",
            [&] {
                test::await(rooms.roomCreateHumanGroup(u"t"_s, { u"a"_s, u" "_s }, u"q"_s));
            },
            u"member"_s, u"must not be empty"_s },
        { "no members", [&] { test::await(rooms.roomCreateHumanGroup(u"t"_s, {}, u"q"_s)); },
            u"members"_s, u"must not be empty"_s },
        { "blank request id",
            [&] { test::await(rooms.roomCreateHumanGroup(u"t"_s, { u"a"_s }, u" "_s)); },
            u"clientRequestId"_s, u"must not be empty"_s },
        { "recall id 0", [&] { test::await(messages.recallMessage(u"r1"_s, 0, u"q"_s)); },
            u"messageId"_s, u"must be positive"_s },
        { "recall blank room", [&] { test::await(messages.recallMessage(u" "_s, 5, u"q"_s)); },
            u"roomId"_s, u"must not be empty"_s },
        { "forward blank target",
            [&] { test::await(messages.forwardMessage(u"r1"_s, 5, u""_s, u"q"_s)); },
            u"targetRoomId"_s, u"must not be empty"_s },
        { "batch without ids",
            [&] { test::await(messages.forwardBatch(u"r1"_s, {}, u"r2"_s, u"q"_s)); },
            u"sourceMsgIds"_s, u"must contain 1..100 ids"_s },
        { "bundle of one",
            [&] { test::await(messages.forwardBundle(u"r1"_s, { 5 }, u"r2"_s, u"q"_s)); },
            u"sourceMsgIds"_s, u"must contain 2..100 ids"_s },
        { "bundle of 101",
            [&] {
                // The parentheses matter: they build 101 copies of id 5, one over the limit.
                // Braces would build a list of two ids, 101 and 5, which is an acceptable length.
                test::await(
                    messages.forwardBundle(u"r1"_s, std::vector<qint64>(101, 5), u"r2"_s, u"q"_s));
            },
            u"sourceMsgIds"_s, u"must contain 2..100 ids"_s },
        { "transcript id 0", [&] { test::await(messages.voiceTranscript(0)); }, u"messageId"_s,
            u"must be positive"_s },
        { "listened id -1", [&] { test::await(messages.markVoiceListened(-1)); }, u"messageId"_s,
            u"must be positive"_s },
    };
    // Only ArgumentError is caught, so an exception of another type escapes and fails the test.
    // The row's label in each message tells which case went wrong.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no argument error";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), c.name) << c.what;
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
    // Checked once after the loop, this covers all rows: the arguments were rejected before a
    // request went out, not by the server's answer.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ImOperationsTest, RecallAndForwardBodies)
{
    answer("POST", "/message.recall",
        R"({"room_id":"r1","message_id":5,"room_seq":9,"recalled":true})");
    // The padded room id is posted as "r1", so trimming applies to the value sent and not merely
    // to the blank check.
    EXPECT_TRUE(test::await(messages.recallMessage(u" r1 "_s, 5, u"q-1"_s)).recalled);
    EXPECT_EQ(lastBody(), uR"({"room_id":"r1","message_id":5,"request_id":"q-1"})"_s);

    answer(
        "POST", "/message.forward", R"({"target_message_id":901,"room_seq":44,"replayed":false})");
    EXPECT_EQ(
        test::await(messages.forwardMessage(u"r1"_s, 5, u"r2"_s, u"q-2"_s)).targetMessageId, 901);
    EXPECT_EQ(lastBody(),
        uR"({"source_room_id":"r1","source_msg_id":5,"target_room_id":"r2","request_id":"q-2"})"_s);

    answer("POST", "/message.forward.batch",
        R"({"target_message_ids":[11],"first_room_seq":7,"replayed":false})");
    EXPECT_EQ(
        test::await(messages.forwardBatch(u"r1"_s, { 5 }, u"r2"_s, u"q-3"_s)).targetMessageIds,
        std::vector<qint64> { 11 })
        << "one message is a batch";
    EXPECT_EQ(lastBody(),
        uR"({"source_room_id":"r1","source_msg_ids":[5],"target_room_id":"r2","request_id":"q-3"})"_s);

    answer("POST", "/message.forward.bundle",
        R"({"target_message_id":902,"room_seq":45,"bundle_id":12})");
    // Two ids are the shortest list a bundle accepts, whereas a batch takes one.
    EXPECT_EQ(
        test::await(messages.forwardBundle(u"r1"_s, { 5, 6 }, u"r2"_s, u"q-4"_s)).bundleId, 12);
    EXPECT_EQ(lastBody(),
        uR"({"source_room_id":"r1","source_msg_ids":[5,6],"target_room_id":"r2","request_id":"q-4"})"_s);
}

TEST_F(ImOperationsTest, VoiceMessages)
{
    answer("POST", "/message.transcript", R"({"status":"done","text":"明天见"})");
    EXPECT_EQ(
        test::await(messages.voiceTranscript(7)), (ImVoiceTranscript { u"done"_s, u"明天见"_s }));
    EXPECT_EQ(lastBody(), uR"({"msg_id":7})"_s);
    // An empty array is valid JSON but not an object, so it raises an error instead of yielding a
    // blank transcript.
    answer("POST", "/message.transcript", "[]");
    try {
        test::await(messages.voiceTranscript(7));
        ADD_FAILURE();
    } catch (const ImApiException& e) {
        EXPECT_EQ(e.kind(), ImErrorKind::Unknown);
        EXPECT_EQ(e.error(), u"invalid voice transcript response"_s);
    }

    answer("POST", "/message.listen", R"({"listened":true})");
    EXPECT_TRUE(test::await(messages.markVoiceListened(7)));
    // The string "true" is not a boolean. It reads as false and does not throw.
    answer("POST", "/message.listen", R"({"listened":"true"})");
    EXPECT_FALSE(test::await(messages.markVoiceListened(7)));
}

TEST_F(ImOperationsTest, ProfileSignatureAndAvatar)
{
    answer(
        "GET", "/profile.get", R"({"principal":"staff:7","avatar_url":null,"signature":"在忙"})");
    EXPECT_EQ(test::await(profile.profileGet()).signature, u"在忙"_s);

    // A non-empty failure is the message expected from a throwing call, and stored is then
    // ignored. An empty failure means the call must succeed and return stored.
    struct Case {
        QByteArray answer;
        std::optional<QString> stored;
        QString failure;
    };
    // The stored signature comes back trimmed, and null or blank both mean none. A missing key and
    // a reply that is not an object share one error, while a value of the wrong type has its own.
    const Case cases[] = {
        { R"({"signature":"  出差中 "})", u"出差中"_s, {} },
        { R"({"signature":null})", std::nullopt, {} },
        { R"({"signature":"   "})", std::nullopt, {} },
        { R"({})", std::nullopt, u"profile.signature.set missing signature"_s },
        { R"("ok")", std::nullopt, u"profile.signature.set missing signature"_s },
        { R"({"signature":5})", std::nullopt, u"profile.signature.set invalid signature"_s },
    };
    for (const auto& c : cases) {
        answer("POST", "/profile.signature.set", c.answer);
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(test::messageOf([&] { test::await(profile.profileSignatureSet(u"x"_s)); }),
                c.failure)
                << c.answer.constData();
            continue;
        }
        // The leading space is posted untouched; trimming happens only on the signature read from
        // the reply.
        EXPECT_EQ(test::await(profile.profileSignatureSet(u" 出差中"_s)), c.stored)
            << c.answer.constData();
        EXPECT_EQ(lastBody(), uR"({"signature":" 出差中"})"_s);
    }

    // A number is no usable URL, so the result falls back to the one that was posted. The next
    // reply holds a string, which takes precedence over the posted URL.
    answer("POST", "/profile.avatar.set", R"({"avatar_url":7})");
    EXPECT_EQ(test::await(profile.profileAvatarSet(u"https://a/x.png"_s)), u"https://a/x.png"_s);
    answer("POST", "/profile.avatar.set", R"({"avatar_url":"https://a/y.png"})");
    EXPECT_EQ(test::await(profile.profileAvatarSet(u"https://a/x.png"_s)), u"https://a/y.png"_s);
    EXPECT_EQ(lastBody(), uR"({"avatar_url":"https://a/x.png"})"_s);
}

TEST_F(ImOperationsTest, StickerFavoritesOverTheWire)
{
    const QString id(64, u'a');
    // The entry is marked not present, yet its revision 2 must still be found below: entries that
    // are no longer favorites keep their revision.
    const QString snapshot = uR"({"entries":[{"id":"%1","revision":2,"present":false}]})"_s.arg(id);
    answer("POST", "/sticker.favorite.list", snapshot.toUtf8());
    const auto listed = test::await(stickers.listStickerFavorites());
    EXPECT_EQ(listed.revisionOf(id), 2);
    EXPECT_EQ(lastBody(), u"{}"_s);

    answer("POST", "/sticker.favorite.set", snapshot.toUtf8());
    // The keys are not in alphabetical order, so the body check below also proves that the change
    // is posted with its key order intact.
    const auto change
        = test::parse(R"({"id":"x","mutation_id":"m","expected_revision":0,"present":false})");
    test::await(stickers.setStickerFavorite(change));
    EXPECT_EQ(
        lastBody(), uR"({"id":"x","mutation_id":"m","expected_revision":0,"present":false})"_s);

    // Unlike room.read, an empty body here has nothing to fall back on, so the call fails instead
    // of returning an empty list.
    answer("POST", "/sticker.favorite.list", "");
    EXPECT_EQ(test::messageOf([&] { test::await(stickers.listStickerFavorites()); }),
        u"Invalid sticker snapshot"_s)
        << "no answer is no snapshot";
}

} // namespace
} // namespace pelican
