/*
 * Drives the hub-backed assistant service with a scripted transport in place of a hub and a fake
 * clock in place of real waiting. A test starts a turn, waits until its question is pending on the
 * transport, then plays the hub's part by replying to the send and emitting events, and checks how
 * the turn ends. Events find their turn through an id derived from the client message id, so the
 * tests spell that id out. The transport pointer is shared with the service's acquire callback,
 * which replaces it once closed, so a test that still needs the old one must keep its own copy.
 */
#include "net/assistant/hub_beacon_assistant_service.h"

#include "net/beacon/beacon_hub_test_support.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace hub_beacon_assistant_service_test {

using test::ScriptedBeaconTransport;

// Sixty-four hex digits, the length of a SHA-256 digest written in hex.
const char* const kBeaconTestSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Goes through the real descriptor's toJson, so the events carry the same field names the type
// itself writes.
Json artifactJson(const char* id)
{
    return ArtifactDescriptorV1(QString::fromLatin1(id), u"图.png"_s, u"image/png"_s, 10,
        QString::fromLatin1(kBeaconTestSha), ArtifactRenderType::Image, { ArtifactCapability::Download })
        .toJson();
}

Json docFileJson()
{
    return AssistantDocFileV1(u"d1"_s, u"周报.xlsx"_s, u"application/vnd.ms-excel"_s, 2048,
        QString::fromLatin1(kBeaconTestSha), u"https://docs.orbel.example/d1"_s)
        .toJson();
}

// Turns a stored exception into a value whose kind can be compared. The pointer must hold an
// exception, because rethrowing a null exception_ptr is undefined, so callers first check that the
// turn is done.
AssistantException assistantFailureOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AssistantException& e) {
        return e;
    } catch (...) {
    }
    // Reached when something other than an AssistantException was thrown. No test here expects
    // Unknown, so a foreign exception shows up as a wrong kind.
    return AssistantException(AssistantErrorKind::Unknown, false, u"not an assistant failure"_s);
}

// Members are destroyed in reverse order, so the service goes first, while the transport, the
// counters and the clock its callback may reach through this still exist.
class HubBeaconAssistantServiceTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    std::shared_ptr<ScriptedBeaconTransport> hub = std::make_shared<ScriptedBeaconTransport>();
    // The force flag of each acquire, in call order. Its size tells how often the service asked
    // for a borrower, its values whether it asked for a replacement.
    QList<bool> acquires;
    // How many of the next acquires still answer with a null borrower, which stands for a
    // credential that is not there yet. Each such acquire counts it down by one.
    int noBorrowerFor = 0;
    std::unique_ptr<HubBeaconAssistantService> service = std::make_unique<HubBeaconAssistantService>(
        [this](bool force) -> Task<std::shared_ptr<BeaconHubTransport>> {
            acquires.append(force);
            if (noBorrowerFor > 0) {
                --noBorrowerFor;
                co_return std::shared_ptr<BeaconHubTransport> {};
            }
            // A closed transport is swapped for a new one before it is handed out. Afterwards the
            // fixture's pointer means the new transport, and the scripted answers and recorded
            // calls of the old one are no longer seen through it.
            if (hub->closed)
                hub = std::make_shared<ScriptedBeaconTransport>();
            co_return std::shared_ptr<BeaconHubTransport>(hub);
        });

    // The default id holds a colon on purpose: the turn id made from cm:1 is turn_compass_cm_1.
    // The text has blanks around it to show whether they survive on the way to the hub.
    static AssistantRequest request(const QString& id = u"cm:1"_s, const QString& conversation = u"c1"_s)
    {
        AssistantRequest r;
        r.clientMessageId = id;
        r.conversationId = conversation;
        r.text = u"  问题 "_s;
        return r;
    }

    /// Starts a turn and waits until its question is on the hub.
    std::shared_ptr<test::Outcome<AssistantReply>> ask(AssistantRequest r = request())
    {
        // The wait also ends when the turn is already done, because a turn that fails before
        // sending, as with a broken subscription, never puts a question on the hub.
        auto outcome = test::watch(service->respond(std::move(r)));
        EXPECT_TRUE(test::runUntil([&] { return outcome->done || hub->pendingCalls(u"beacon_chat_send"_s) > 0; }));
        return outcome;
    }
    // Answers the pending send with success. An ASSERT in a helper returns from the helper only,
    // so the calling test carries on after a failure here.
    void accept() { ASSERT_TRUE(hub->reply(u"beacon_chat_send"_s, true)); }
    // Wraps rows in the shape of a history result, keeping their order. The list is taken by value
    // so that its rows can be moved out.
    Json history(QList<Json> rows)
    {
        Json list = Json::array();
        for (Json& row : rows)
            list.push_back(std::move(row));
        return Json { { "messages", std::move(list) } };
    }
    // A row that the history lookup accepts as an answer: outbound, sent and carrying the turn id.
    // Tests spoil one field at a time to get rows that must be passed over.
    static Json outboundRow(const char* turnId, const char* content)
    {
        return Json { { "id", 5 }, { "direction", "outbound" }, { "turnId", turnId }, { "status", "sent" },
            { "content", content }, { "occurredAt", "2026-03-01T08:00:00Z" } };
    }
};

TEST_F(HubBeaconAssistantServiceTest, SendsTheQuestionAndTakesTheAnswerHeardBeforeTheResult)
{
    // Long and full of colons, to exercise both changes made for the turn id: colons become
    // underscores and the id is cut to 40 characters.
    AssistantRequest r = request(u"id:with:colons-and-more-than-forty-characters-in-all"_s);
    r.generateTitle = true;
    r.inputArtifactIds = { u"a1"_s };
    auto turn = ask(r);
    ASSERT_EQ(hub->calls.size(), 1u);
    EXPECT_EQ(hub->subscribeCalls, 1);
    const Json& payload = hub->calls[0].payload;
    // Comparing the dumped text pins the key order as well as the values. The client message id
    // goes out whole with its colons, and the question keeps its blanks; only the turn id is
    // altered.
    EXPECT_EQ(payload.dump(),
        R"({"conversation_id":"c1","text":"  问题 ","content_format":"text","client_message_id":"id:with:colons-and-more-than-forty-characters-in-all","generate_title":true,"input_artifact_ids":["a1"]})");
    const QString turnId = u"turn_compass_id_with_colons-and-more-than-forty-chara"_s;
    // The prefix turn_compass_ has 13 characters and the cut id 40, which makes 53.
    ASSERT_EQ(turnId.size(), 13 + 40);
    // Same conversation but another turn, so it must not become this turn's answer.
    hub->emitEvent(u"message"_s, u"c1"_s, u"other-turn"_s, Json { { "message", "not ours" } });
    hub->emitEvent(u"message"_s, u"c1"_s, turnId,
        Json { { "message", " 答案 " }, { "artifacts", Json::array({ artifactJson("a1") }) } });
    // The answer has been heard but the send has no result yet, so the turn has to hold the answer
    // back until the hub accepts the question.
    EXPECT_FALSE(turn->done);
    accept();
    ASSERT_TRUE(turn->done);
    ASSERT_TRUE(turn->value);
    // Blanks around the answer are trimmed, unlike those around the question.
    EXPECT_EQ(turn->value->markdown(), u"答案"_s);
    EXPECT_EQ(turn->value->clientMessageId(), r.clientMessageId);
    EXPECT_EQ(turn->value->artifacts().size(), 1);
    EXPECT_EQ(turn->value->sourceLabels(), QStringList { u"Personal Beacon"_s });
}

// Runs the shapes in which a message event may carry its text, and the rules for what may stand
// beside it. Content wins over text inside a message object, files push out artifacts, and a
// report together with artifacts leaves neither. Blank text still makes an answer when a file
// comes with it.
TEST_F(HubBeaconAssistantServiceTest, MessageFormsAndTheirExtras)
{
    struct Case {
        const char* name;
        Json data;
        QString text;
        int artifacts;
        int files;
        // Whether the reply is expected to keep a report reference.
        bool report;
    };
    const QList<Case> cases {
        { "object content", Json { { "message", Json { { "content", "甲" }, { "text", "乙" } } } }, u"甲"_s, 0, 0, false },
        { "object text", Json { { "message", Json { { "text", "乙" } } } }, u"乙"_s, 0, 0, false },
        { "data content", Json { { "content", "丙" } }, u"丙"_s, 0, 0, false },
        { "files replace artifacts",
            Json { { "message", Json { { "content", "丁" }, { "artifacts", Json::array({ artifactJson("a1") }) },
                                      { "assistant_files", Json::array({ docFileJson() }) } } } },
            u"丁"_s, 0, 1, false },
        { "report beside artifacts keeps nothing",
            Json { { "message", "戊" }, { "report_ref", Json { { "report_id", "r1" } } },
                { "artifacts", Json::array({ artifactJson("a1") }) } },
            u"戊"_s, 0, 0, false },
        { "report in metadata", Json { { "message", Json { { "content", "己" }, { "metadata", Json { { "reportRef", Json { { "report_id", "r1" } } } } } } } },
            u"己"_s, 0, 0, true },
        { "extras alone", Json { { "message", "  " }, { "assistantFiles", Json::array({ docFileJson() }) } }, QString(), 0, 1, false },
    };
    // The cases share one service, so each needs its own message id, from m1 up to m7, to get its
    // own turn id.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = u"m%1"_s.arg(++n);
        auto turn = ask(request(id));
        accept();
        hub->emitEvent(u"message"_s, u"c1"_s, u"turn_compass_"_s + id, c.data);
        // Nothing runs the event loop in between, so the turn must be complete by the time
        // emitEvent returns.
        ASSERT_TRUE(turn->done);
        ASSERT_TRUE(turn->value);
        EXPECT_EQ(turn->value->markdown(), c.text);
        EXPECT_EQ(turn->value->artifacts().size(), c.artifacts);
        EXPECT_EQ(turn->value->assistantFiles().size(), c.files);
        EXPECT_EQ(turn->value->reportRef().has_value(), c.report);
    }
}

TEST_F(HubBeaconAssistantServiceTest, DoneLooksTheAnswerUpInTheHistory)
{
    // A blank message completes nothing; "done" then reads the history row of the turn.
    auto turn = ask();
    accept();
    hub->emitEvent(u"message"_s, u"c1"_s, u"turn_compass_cm_1"_s, Json { { "message", "   " } });
    hub->emitEvent(u"done"_s, u"c1"_s, u"turn_compass_cm_1"_s);
    // The done event brings no text, so the turn stays open while the history call it caused is
    // pending.
    EXPECT_FALSE(turn->done);
    ASSERT_EQ(hub->pendingCalls(u"beacon_chat_history"_s), 1);
    EXPECT_EQ(hub->calls.back().payload, (Json { { "conversation_id", "c1" }, { "limit", 100 } }));
    // Both spoiled rows carry the right turn id and stand before the good one. A lookup that
    // matched on the turn id alone would return the user's question or the unfinished draft.
    Json inbound = outboundRow("turn_compass_cm_1", "问");
    inbound["direction"] = "inbound";
    Json pending = outboundRow("turn_compass_cm_1", "草稿");
    pending["status"] = "pending";
    hub->reply(u"beacon_chat_history"_s, true,
        history({ inbound, pending, outboundRow("turn_compass_cm_1", "历史答案") }));
    ASSERT_TRUE(turn->done);
    ASSERT_TRUE(turn->value);
    EXPECT_EQ(turn->value->markdown(), u"历史答案"_s);

    // Without such a row the turn fails badResponse.
    auto second = ask(request(u"cm-2"_s));
    accept();
    // The hyphen of cm-2 stays as it is in the turn id; compare the colon of cm:1, which becomes
    // an underscore.
    hub->emitEvent(u"done"_s, u"c1"_s, u"turn_compass_cm-2"_s);
    // The only row is a fine answer to the earlier turn, which must not be handed to this one.
    hub->reply(u"beacon_chat_history"_s, true, history({ outboundRow("turn_compass_cm_1", "别的") }));
    ASSERT_TRUE(second->done);
    const AssistantException failure = assistantFailureOf(second->error);
    EXPECT_EQ(failure.kind(), AssistantErrorKind::BadResponse);
    // The hub did answer, but without anything for this turn, and that is not offered for a retry.
    EXPECT_FALSE(failure.retriable());
}

// A reconcile event that names no conversation concerns the running turn too, and makes it look
// for its answer in the history. Further ones must not pile up calls while that lookup is pending.
TEST_F(HubBeaconAssistantServiceTest, ReconcileWithoutConversationLooksUpOnce)
{
    auto turn = ask();
    accept();
    hub->emitEvent(u"reconcile"_s, std::nullopt, std::nullopt, Json { { "reason", "connection_restored" } });
    hub->emitEvent(u"reconcile"_s);
    // Names a conversation other than c1, so it gives this turn no reason to look anything up.
    hub->emitEvent(u"reconcile"_s, u"other"_s);
    EXPECT_EQ(hub->pendingCalls(u"beacon_chat_history"_s), 1);
    hub->reply(u"beacon_chat_history"_s, true, history({ outboundRow("turn_compass_cm_1", "补回") }));
    ASSERT_TRUE(turn->done);
    EXPECT_EQ(turn->value->markdown(), u"补回"_s);
}

// Lets one accepted turn end in each of six ways and checks the kind and whether a retry is
// offered. Only closing the service itself is final; the other five may be tried again. A
// connection error counts even when it names a different conversation, whereas messages are
// matched by turn.
TEST_F(HubBeaconAssistantServiceTest, FailuresOfARunningTurn)
{
    struct Case {
        const char* name;
        // Runs once the question is accepted and the turn is waiting for its answer.
        std::function<void()> act;
        AssistantErrorKind kind;
        bool retriable;
    };
    const QList<Case> cases {
        { "another conversation's connection error",
            [this] { hub->emitEvent(u"connection_error"_s, u"elsewhere"_s); },
            AssistantErrorKind::Unavailable, true },
        { "error of the turn", [this] { hub->emitEvent(u"error"_s, u"c1"_s, u"turn_compass_cm_1"_s); },
            AssistantErrorKind::Unavailable, true },
        { "cancel", [this] { service->cancelRequest(u"cm:1"_s); }, AssistantErrorKind::Interrupted, true },
        { "borrower closed under it", [this] { test::await(hub->close()); },
            AssistantErrorKind::Unavailable, true },
        { "no answer in 300 s", [this] { clock.advance(HubBeaconAssistantService::kReplyTimeoutMs); },
            AssistantErrorKind::Timeout, true },
        { "service closed", [this] { test::await(service->close()); }, AssistantErrorKind::Unavailable, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases close the transport or the service, so each starts with a new pair. This
        // callback reads the fixture's pointer when it is called, and neither records acquires nor
        // replaces a closed transport.
        hub = std::make_shared<ScriptedBeaconTransport>();
        service = std::make_unique<HubBeaconAssistantService>([this](bool) -> Task<std::shared_ptr<BeaconHubTransport>> {
            co_return std::shared_ptr<BeaconHubTransport>(hub);
        });
        auto turn = ask();
        accept();
        hub->emitEvent(u"message"_s, u"c1"_s, u"turn_compass_other"_s, Json { { "message", "别人的" } });
        // The message of another turn in the same conversation has left this one running, so the
        // end seen below comes from the case's own action.
        EXPECT_FALSE(turn->done);
        c.act();
        // Some of these endings may need the event loop to run, so the test waits here instead of
        // expecting the turn to be over at once.
        ASSERT_TRUE(test::runUntil([&] { return turn->done; }));
        const AssistantException failure = assistantFailureOf(turn->error);
        EXPECT_EQ(failure.kind(), c.kind);
        EXPECT_EQ(failure.retriable(), c.retriable);
    }
    // Closing the service closed only its borrower; a cancel after the end does nothing.
    EXPECT_EQ(hub->closeCount, 1);
    // The id belongs to a turn that has ended on a service that is closed, and the call must
    // simply return.
    service->cancelRequest(u"cm:1"_s);
}

// The same refusal is read in two ways. With an image in the request it becomes the reason
// image_unsupported; without one no reason is given, because there is no image to blame.
TEST_F(HubBeaconAssistantServiceTest, RefusedSendNamesRefusedImages)
{
    AssistantRequest r = request();
    r.attachments = { AssistantInputImageV1 { u"img"_s, u"image/png"_s } };
    auto turn = ask(r);
    hub->reply(u"beacon_chat_send"_s, false, std::nullopt, u"unsupported_attachment"_s);
    ASSERT_TRUE(turn->done);
    AssistantException failure = assistantFailureOf(turn->error);
    EXPECT_EQ(failure.kind(), AssistantErrorKind::Unavailable);
    EXPECT_EQ(failure.reasonCode(), u"image_unsupported"_s);
    auto plain = ask(request(u"cm-2"_s));
    hub->reply(u"beacon_chat_send"_s, false, std::nullopt, u"unsupported_attachment"_s);
    ASSERT_TRUE(plain->done);
    EXPECT_FALSE(assistantFailureOf(plain->error).reasonCode());
}

// A missing borrower is polled for, not reported at once. The first half lets the credential turn
// up in time, the second lets the wait run out.
TEST_F(HubBeaconAssistantServiceTest, WaitsUpToFiveSecondsForTheCredential)
{
    // Acquires one to three come back empty: the first at once, the next two on polls. The third
    // poll makes the fourth acquire, which gets the transport.
    noBorrowerFor = 3;
    auto turn = test::watch(service->respond(request()));
    for (int i = 0; i < 3; ++i)
        clock.advance(HubBeaconAssistantService::kCredentialPollMs);
    ASSERT_TRUE(test::runUntil([&] { return hub->pendingCalls(u"beacon_chat_send"_s) == 1; }));
    EXPECT_EQ(acquires.size(), 4);

    // From here no acquire ever yields a borrower. This callback does not record its calls, so the
    // count checked above is not touched.
    service = std::make_unique<HubBeaconAssistantService>(
        [](bool) -> Task<std::shared_ptr<BeaconHubTransport>> { co_return std::shared_ptr<BeaconHubTransport> {}; });
    auto never = test::watch(service->respond(request()));
    // Stops 100 ms short of the limit to show that the turn is still waiting; the next step lands
    // exactly on it.
    clock.advance(HubBeaconAssistantService::kCredentialWaitMs - 100);
    EXPECT_FALSE(never->done);
    clock.advance(100);
    ASSERT_TRUE(test::runUntil([&] { return never->done; }));
    const AssistantException failure = assistantFailureOf(never->error);
    EXPECT_EQ(failure.kind(), AssistantErrorKind::Unavailable);
    // The credential may still come later, so the failure offers a retry.
    EXPECT_TRUE(failure.retriable());
}

TEST_F(HubBeaconAssistantServiceTest, ClosingEndsTheCredentialWaitAtOnce)
{
    // No time moves: a close, or the service going, must not leave a wait for the next poll.
    noBorrowerFor = 1000;
    auto listing = test::watch(service->listConversations());
    auto turn = test::watch(service->respond(request()));
    // Lets both calls reach their wait for a borrower, so that the close below really interrupts a
    // wait.
    test::drainEvents();
    EXPECT_FALSE(listing->done || turn->done);
    test::await(service->close());
    ASSERT_TRUE(test::runUntil([&] { return listing->done && turn->done; }));
    EXPECT_EQ(assistantFailureOf(listing->error).kind(), AssistantErrorKind::Unavailable);
    // A closed service does not come back, so unlike a wait that ran out this failure offers no
    // retry.
    EXPECT_FALSE(assistantFailureOf(listing->error).retriable());

    service = std::make_unique<HubBeaconAssistantService>(
        [](bool) -> Task<std::shared_ptr<BeaconHubTransport>> { co_return std::shared_ptr<BeaconHubTransport> {}; });
    auto orphan = test::watch(service->listConversations());
    test::drainEvents();
    // Destroys the service while a listing still waits inside it. The listing must end with a
    // failure of its own instead of hanging.
    service.reset();
    ASSERT_TRUE(test::runUntil([&] { return orphan->done; }));
    EXPECT_EQ(assistantFailureOf(orphan->error).kind(), AssistantErrorKind::Unavailable);
}

// A failed subscription is cured by a new borrower only while no turn depends on the present one.
// Otherwise the replacement would cut off the running turn, so the new turn fails instead.
TEST_F(HubBeaconAssistantServiceTest, FailedSubscriptionReplacesAnIdleBorrower)
{
    // Keeps the first transport within reach, since the acquire callback points the fixture at a
    // new one as soon as this one is closed.
    const auto first = hub;
    first->subscribeError = std::make_exception_ptr(BeaconHubClientException(BeaconHubClientFailure::Unavailable));
    auto turn = ask();
    // The ordinary acquire gave the transport that could not subscribe; the forced one followed
    // after it was closed.
    EXPECT_EQ(acquires, (QList<bool> { false, true }));
    EXPECT_EQ(first->closeCount, 1);
    ASSERT_NE(hub, first);
    EXPECT_EQ(hub->subscribeCalls, 1);
    EXPECT_EQ(hub->pendingCalls(u"beacon_chat_send"_s), 1);
    EXPECT_FALSE(turn->done);

    // While a turn uses the borrower, its failing subscription fails the next turn instead.
    hub->subscribeError = first->subscribeError;
    auto second = ask(request(u"cm-2"_s));
    ASSERT_TRUE(second->done);
    EXPECT_EQ(assistantFailureOf(second->error).kind(), AssistantErrorKind::Unavailable);
    // Still the two acquires from before, so no replacement was asked for while the first turn was
    // running.
    EXPECT_EQ(acquires.size(), 2);
}

// The service asks separately for archived and active conversations and joins the results. The
// rows hold untidy values to show how they are put right, and the second half shows that one bad
// row fails the whole listing.
TEST_F(HubBeaconAssistantServiceTest, ListsConversationsActiveFirst)
{
    hub->answer = [](const QString& kind, const Json& payload) -> std::optional<BeaconHubCommandResult> {
        if (kind != u"beacon_chat_conversation_list"_s)
            return std::nullopt;
        // The archived row has a count of 2.7, which is cut to 2, and a title of 30 characters,
        // which is shortened to 23 and an ellipsis.
        if (payload["archived"].get<bool>()) {
            return test::beaconResult(kind, true, Json { { "conversations", Json::array({ Json {
                { "conversationId", "old" }, { "updatedAt", "2026-01-01T00:00:00Z" }, { "messageCount", 2.7 },
                { "title", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十" },
                { "archivedAt", "2026-01-02T00:00:00Z" } } }) } });
        }
        // The active row has blanks around its id, which are trimmed, a count of -3, which becomes
        // 0, and no title, so the default one is used. Its null archive time is accepted.
        return test::beaconResult(kind, true, Json { { "conversations", Json::array({ Json {
            { "conversationId", " new " }, { "lastOccurredAt", "2026-02-01T00:00:00Z" },
            { "messageCount", -3 }, { "archivedAt", nullptr }, { "historyRevision", 4 } } }) } });
    };
    const QList<AssistantConversation> list = test::await(service->listConversations());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, u"new"_s);
    EXPECT_EQ(list[0].title, u"新对话"_s);
    EXPECT_EQ(list[0].messageCount, 0);
    EXPECT_EQ(list[0].historyRevision, 4);
    // A listing carries no messages, so the conversation must not claim to have them.
    EXPECT_FALSE(list[0].messagesLoaded);
    EXPECT_EQ(list[1].id, u"old"_s);
    EXPECT_EQ(list[1].messageCount, 2);
    EXPECT_EQ(list[1].title, u"一二三四五六七八九十一二三四五六七八九十一二三…"_s);
    EXPECT_TRUE(list[1].isArchived());

    // An archived conversation without its time breaks the listing.
    hub->answer = [](const QString& kind, const Json& payload) -> std::optional<BeaconHubCommandResult> {
        // Both rows lack an archive time. That is right for the active row b but not for the
        // archived row a.
        Json row = Json { { "conversationId", payload["archived"].get<bool>() ? "a" : "b" },
            { "updatedAt", "2026-01-01T00:00:00Z" }, { "messageCount", 1 } };
        return test::beaconResult(kind, true, Json { { "conversations", Json::array({ row }) } });
    };
    try {
        test::await(service->listConversations());
        ADD_FAILURE();
    } catch (const AssistantException& e) {
        EXPECT_EQ(e.kind(), AssistantErrorKind::BadResponse);
    }
}

// Checks which history rows and attachments become messages, then which archive requests and
// results are accepted.
TEST_F(HubBeaconAssistantServiceTest, HistoryRowsAndArchiveChecks)
{
    hub->answer = [](const QString& kind, const Json&) -> std::optional<BeaconHubCommandResult> {
        if (kind != u"beacon_chat_history"_s)
            return std::nullopt;
        Json rows = Json::array();
        // Of the three attachments two survive: the image, and the file v1 whose size of 0 is
        // taken as unknown. The file v2 has only a blank name and is dropped.
        rows.push_back(Json { { "id", "u1" }, { "direction", "inbound" }, { "content", "问" },
            { "occurredAt", "2026-03-01T08:00:00Z" }, { "clientMessageId", "cm-1" },
            { "attachments", Json::array({ Json { { "kind", "image" }, { "docId", "img" } },
                                 Json { { "kind", "file" }, { "vod_file_id", "v1" }, { "file_name", "a.mp4" }, { "size_bytes", 0 } },
                                 Json { { "kind", "file" }, { "vod_file_id", "v2" }, { "name", "  " } } }) } });
        // A numeric id, the direction robot and the time under another key are all accepted, and
        // the row becomes an assistant message.
        rows.push_back(Json { { "id", 7 }, { "direction", "robot" }, { "content", "答" },
            { "sourceCreatedAt", "2026-03-01T08:00:01Z" }, { "turnId", "turn_compass_cm-1" } });
        // Has neither text nor attachments, so it gives no message; the bare string after it is
        // skipped instead of failing the load.
        rows.push_back(Json { { "id", "x" }, { "direction", "outbound" }, { "content", "" },
            { "occurredAt", "2026-03-01T08:00:02Z" } });
        rows.push_back("not a row");
        return test::beaconResult(kind, true, Json { { "messages", rows } });
    };
    const QList<AssistantMessage> messages = test::await(service->loadConversationMessages(u" c1 "_s));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].id, u"beacon-u1"_s);
    EXPECT_EQ(messages[0].role, AssistantMessageRole::User);
    EXPECT_FALSE(messages[0].replyMeta);
    // The blanks around the requested id are gone, so messages carry the plain conversation id.
    EXPECT_EQ(messages[0].conversationId, u"c1"_s);
    ASSERT_EQ(messages[0].images.size(), 1);
    ASSERT_EQ(messages[0].files.size(), 1);
    EXPECT_EQ(messages[0].files[0].name, u"a.mp4"_s);
    EXPECT_FALSE(messages[0].files[0].sizeBytes);
    EXPECT_EQ(messages[1].id, u"beacon-7"_s);
    EXPECT_EQ(messages[1].role, AssistantMessageRole::Assistant);
    EXPECT_EQ(messages[1].requestId, u"turn_compass_cm-1"_s);
    ASSERT_TRUE(messages[1].replyMeta);
    EXPECT_EQ(messages[1].replyMeta->sourceLabels, QStringList { u"Personal Beacon"_s });

    const size_t before = hub->calls.size();
    // Archiving is stricter than loading: a leading blank is refused, not trimmed, and so are an
    // empty id and one of 192 characters. The call count checked afterwards proves that none of
    // them reached the hub.
    for (const QString& id : { u" x"_s, QString(), QString(192, u'x') }) {
        try {
            test::await(service->setConversationArchived(id, true));
            ADD_FAILURE();
        } catch (const AssistantException& e) {
            EXPECT_EQ(e.kind(), AssistantErrorKind::BadResponse);
        }
    }
    EXPECT_EQ(hub->calls.size(), before);
    // The scripted answer returns nothing for this kind of call, so it stays pending until the
    // reply below.
    auto archiving = test::watch(service->setConversationArchived(u"c1"_s, true));
    hub->reply(u"beacon_chat_conversation_archive_set"_s, true,
        Json { { "conversationId", "c1" }, { "archived", true }, { "archivedAt", "2026-03-01T08:00:00Z" } });
    ASSERT_TRUE(archiving->done);
    ASSERT_TRUE(archiving->value);
    EXPECT_TRUE(archiving->value->archivedAt);
    // The result says the conversation is not archived yet still gives an archive time. The two
    // contradict each other, so the result is refused.
    auto restoring = test::watch(service->setConversationArchived(u"c1"_s, false));
    hub->reply(u"beacon_chat_conversation_archive_set"_s, true,
        Json { { "conversationId", "c1" }, { "archived", false }, { "archivedAt", "2026-03-01T08:00:00Z" } });
    ASSERT_TRUE(restoring->done);
    EXPECT_EQ(assistantFailureOf(restoring->error).kind(), AssistantErrorKind::BadResponse);
}

TEST_F(HubBeaconAssistantServiceTest, TitlesOfAnyConversationArePassedOn)
{
    QList<AssistantTitleUpdate> titles;
    // Owns the connection: it is declared after the list and so destroyed before it, which
    // disconnects the lambda while the list it writes to still exists.
    QObject context;
    QObject::connect(service->titleUpdates(), &AssistantTitleFeed::titleUpdated, &context,
        [&](const AssistantTitleUpdate& u) { titles.append(u); });
    hub->answer = [](const QString& kind, const Json&) {
        return std::optional(test::beaconResult(kind, true, Json { { "messages", Json::array() } }));
    };
    // Makes the service use the hub first, so that it is listening when the title events are
    // emitted. It loads c1, while the titles are for c9.
    EXPECT_TRUE(test::await(service->loadConversationMessages(u"c1"_s)).isEmpty());
    // The id is trimmed, and the line break with its two blanks shrinks to a single space.
    hub->emitEvent(u"title"_s, u" c9 "_s, std::nullopt, Json { { "title", "周报\n  汇总" } });
    // A title without a conversation, and the next one whose title is a number, are dropped, so a
    // single update is left.
    hub->emitEvent(u"title"_s, std::nullopt, std::nullopt, Json { { "title", "无主" } });
    hub->emitEvent(u"title"_s, u"c9"_s, std::nullopt, Json { { "title", 5 } });
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0], (AssistantTitleUpdate { u"c9"_s, u"周报 汇总"_s }));
}

} // namespace hub_beacon_assistant_service_test
} // namespace pelican
