/*
 * Runs the session detail page against a fake server: opening, the item list, sending replies, and
 * the end of the page. Each test fills the live list, opens the page and answers its transcript
 * requests, since replies are judged by both the receipt and what the transcript later shows.
 * Receipts decide whether a draft is cleared, kept or blocked; the transcript decides when queued
 * texts and image echoes go. Timeouts come from a hand-moved clock. A page stays tied to one
 * session and one store binding, and retires when either changes.
 */
#include "session_detail_fixture.h"

#include "core/errors.h"
#include "support/test_images.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Fixture = test::SessionDetailFixture;

// The store is bound to the fixture's namespace while the page is opened with another. Opening has
// to throw, or one identity's cached data could end up on another's page. The error names both
// sides, including the bound namespace.
TEST_F(Fixture, CacheNamespacesMustMatch)
{
    live(Json::array({ sessionJson() }));
    try {
        open("claude", PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"other"_s));
        FAIL() << "opened";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().startsWith(u"SessionDetailPage cache namespaces must match: "_s));
        EXPECT_TRUE(e.message().contains(u" != "_s));
        EXPECT_TRUE(e.message().contains(kNs.toString()));
    }
}

TEST_F(Fixture, CachedOnlySessionShowsReadOnlyUntilLiveDataDropsIt)
{
    // Only a cached snapshot is applied and no live data, so the session can be shown but neither
    // controlled nor observed.
    store.applyCachedSnapshot(u"d1"_s,
        { { "device", { { "device_id", "d1" }, { "label", "Mac" } } }, { "sessions", Json::array({ sessionJson() }) } },
        1700000000);
    open();
    EXPECT_TRUE(page->showsNormalView());
    EXPECT_FALSE(page->canControlComposer());
    EXPECT_FALSE(page->canObserveTranscript());
    page->setInputText(u"hi"_s);
    // The refusal is a notice, and no frame leaves, so a cached session never gets a reply.
    page->sendReply();
    EXPECT_EQ(notices, QStringList { u"只读设备不可回话"_s });
    EXPECT_TRUE(sentOf("reply_inject").isEmpty());

    // An empty live list is authoritative and overrides the cached entry, so the normal view goes.
    // When the session comes back live, the same page becomes controllable without being reopened.
    live(Json::array());
    EXPECT_FALSE(page->showsNormalView());
    live(Json::array({ sessionJson() }));
    EXPECT_TRUE(page->showsNormalView());
    EXPECT_TRUE(page->canControlComposer());
}

TEST_F(Fixture, ListIsReversedWithStableKeys)
{
    live(Json::array({ sessionJson() }));
    open();
    ASSERT_TRUE(test::runUntil([&] { return page->booted(); }));
    // Before the first answer the list holds only the footer, which carries the loading state.
    EXPECT_EQ(keys(), QStringList { u"footer"_s });
    EXPECT_EQ(std::get<TranscriptFooterItem>(page->items()[0].content).status, TranscriptStatus::Loading);

    answerTranscript(claudeLine("u1", "user", u"你好"_s) + claudeLine("a1", "assistant", u"**好**"_s));
    // Index 0 is the newest end: the footer, then a1, then u1. The keys are built from message
    // ids, so a row keeps its key when new messages shift its position.
    EXPECT_EQ(keys(), (QStringList { u"footer"_s, u"message-a1"_s, u"message-u1"_s }));
    EXPECT_EQ(page->positionOfKey(u"message-u1"_s), 2);
    // A full reset would throw away the view's rows and scroll position, so the new messages must
    // be reported as partial changes.
    EXPECT_TRUE(page->itemChanges().isEmpty() || !page->itemChanges().isReset());
    EXPECT_EQ(page->visibleUserMessageCount(), 1);
}

TEST_F(Fixture, PendingActionsDockTheComposerAndHideThinking)
{
    struct Case {
        const char* state;
        bool pending;
        bool floats;
        bool thinking;
    };
    // The columns are state, pending approval, floating composer and thinking mark. A question, a
    // plan or an open approval docks the composer and hides thinking, even while the state is
    // "running". Idle floats but does not think.
    const Case cases[] = { { "running", false, true, true }, { "question", false, false, false },
        { "plan", false, false, false }, { "running", true, false, false }, { "idle", false, true, false } };
    live(Json::array({ sessionJson() }));
    open();
    // One page goes through all the cases, so this also checks that flags switch back, as from the
    // docked pending case to the floating idle one.
    for (const auto& c : cases) {
        Json s = sessionJson("claude", c.state);
        if (c.pending)
            s["pending"] = Json::array({ { { "id", "p1" }, { "session_id", "s1" }, { "source", "claude" },
                { "cwd", "/w" }, { "tool_name", "Bash" }, { "tool_input", "{}" }, { "created_at", 1 } } });
        live(Json::array({ s }));
        EXPECT_EQ(page->composerFloats(), c.floats) << c.state << c.pending;
        EXPECT_EQ(page->thinking(), c.thinking) << c.state << c.pending;
    }
}

TEST_F(Fixture, RecoversAfterReconnectWhileLoadingAndWhileReady)
{
    live(Json::array({ sessionJson() }));
    open();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("request_transcript").size() == 1; }));
    // The connection drops while the first request is still open. Its answer is lost with it, so
    // the page has to ask again by itself, exactly once.
    reconnect();
    // The initial load is resumed once.
    ASSERT_TRUE(test::runUntil([&] { return sentOf("request_transcript").size() == 2; }));
    EXPECT_FALSE(page->needsRecovery());
    const QString text = claudeLine("u1", "user", u"a"_s);
    answerTranscript(text);
    ASSERT_EQ(page->transcript()->status(), TranscriptStatus::Ready);

    const auto before = sentOf("request_transcript").size();
    reconnect();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("request_transcript").size() == before + 1; }));
    const Json catchUp = sentOf("request_transcript").last()["payload"];
    // The catch-up request must contain the number of bytes already held, counted in UTF-8, so
    // that only the missing part is read. The search runs over the dumped payload and so does not
    // depend on the name of the field.
    EXPECT_EQ(catchUp.dump().find(std::to_string(text.toUtf8().size())) != std::string::npos, true) << catchUp.dump();
    // Reconnecting keeps the loaded message and adds no second copy.
    EXPECT_EQ(page->transcript()->messages().size(), 1);
}

TEST_F(Fixture, ReceiptsDecideTheDraft)
{
    live(Json::array({ sessionJson() }));
    open();
    answerTranscript(claudeLine("u1", "user", u"a"_s));

    // Confirmed after 9 s with the input untouched: cleared.
    page->setInputText(u" hi "_s);
    page->sendReply();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == 1; }));
    const Json sent = sentOf("reply_inject").last();
    // The text is trimmed on its way out: " hi " is sent as "hi".
    EXPECT_EQ(sent["payload"], Json({ { "text", "hi" } }));
    EXPECT_TRUE(json::stringText(sent["corr_id"]).startsWith(u"rep-"_s));
    EXPECT_TRUE(page->sending());
    EXPECT_TRUE(page->expectingReply());
    page->sendReply(); // one at a time
    // 9 s is still inside the 10 s limit, so the reply is open and the second press above must not
    // have sent anything.
    clock.advance(9000);
    EXPECT_EQ(sentOf("reply_inject").size(), 1);
    answerReply({ { "ok", true } });
    ASSERT_TRUE(test::runUntil([&] { return !page->sending(); }));
    // The receipt confirms the text and the input has not changed since sending, so the draft can
    // go without losing anything typed.
    EXPECT_EQ(page->inputText(), QString());

    // Typed and deleted a character after sending: the revision moved, the input stays.
    page->setInputText(u"again"_s);
    page->sendReply();
    page->setInputText(u"again!"_s);
    page->setInputText(u"again"_s);
    clock.advance(9000);
    // The text equals what was sent, so comparing texts would clear it. The edits in between must
    // be noticed all the same.
    answerReply({ { "ok", true } });
    ASSERT_TRUE(test::runUntil([&] { return !page->sending(); }));
    EXPECT_EQ(page->inputText(), u"again"_s);

    // No receipt within 10 s: draft kept, sending blocked; the late result is ignored.
    page->sendReply();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == 3; }));
    // 9999 ms keeps the reply open and one more reaches 10 s. After that, sending ends, but the
    // outcome counts as unknown and not as failed.
    clock.advance(9999);
    EXPECT_TRUE(page->sending());
    clock.advance(1);
    EXPECT_FALSE(page->sending());
    EXPECT_TRUE(page->outcomeUnknown());
    EXPECT_FALSE(page->expectingReply());
    EXPECT_EQ(notices.last(), u"未收到回执，草稿已保留；请先查看目标会话，避免重复发送"_s);
    // The input has not changed since this send, so an accepted receipt would clear it. The draft
    // staying shows that the late result is dropped.
    answerReply({ { "ok", true } });
    test::drainEvents();
    EXPECT_EQ(page->inputText(), u"again"_s);
    // While the outcome is unknown a press sends nothing, as the first reply may have arrived; the
    // count stays at 3 until clearOutcomeUnknown() lifts the block.
    page->sendReply();
    EXPECT_EQ(sentOf("reply_inject").size(), 3);
    page->clearOutcomeUnknown();
    page->sendReply();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == 4; }));
}

TEST_F(Fixture, ResultsAreHandledOnceAndClassed)
{
    struct Case {
        Json payload;
        QString notice;
        bool unknown;
    };
    // An empty error gets a default text. "Delivery Unknown" is matched despite its capitals and
    // spaces and leaves the outcome unknown. So does ok true with the disposition "sent", so ok
    // alone is not enough when a disposition is given.
    const Case cases[] = {
        { { { "ok", false }, { "error", "boom" } }, u"回话失败：boom"_s, false },
        { { { "ok", false }, { "error", "" } }, u"回话失败：发送失败"_s, false },
        { { { "ok", false }, { "error", "Delivery Unknown" } }, u"发送结果未确认，草稿已保留；请先查看目标会话，避免重复发送"_s, true },
        { { { "ok", true }, { "data", { { "disposition", "sent" } } } }, u"发送结果未确认，草稿已保留；请先查看目标会话，避免重复发送"_s, true },
    };
    live(Json::array({ sessionJson() }));
    open();
    for (const auto& c : cases) {
        // An unknown outcome from the previous case would block the next send, so the block is
        // lifted first.
        page->clearOutcomeUnknown();
        notices.clear();
        const auto count = sentOf("reply_inject").size();
        page->setInputText(u"x"_s);
        page->sendReply();
        ASSERT_TRUE(page->sending());
        ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == count + 1; }));
        answerReply(c.payload);
        // A second result for the same reply. If it were handled, its text would add another
        // notice and the single-entry check below would fail.
        answerReply({ { "ok", false }, { "error", "second" } });
        ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
        test::drainEvents();
        EXPECT_EQ(notices, QStringList { c.notice }) << c.payload.dump();
        EXPECT_EQ(page->outcomeUnknown(), c.unknown);
        // None of these results confirms the reply, so the draft stays in every case.
        EXPECT_EQ(page->inputText(), u"x"_s);
    }
}

// Builds one record of a JSON-lines log. The dump escapes the text, so quotes or newlines in it
// cannot break the record, and the final newline ends it.
QString codexUserLine(const QString& text)
{
    const Json line = { { "type", "response_item" },
        { "payload", { { "type", "message" }, { "role", "user" },
                         { "content", Json::array({ { { "type", "input_text" }, { "text", json::toStd(text) } } }) } } } };
    return QString::fromStdString(line.dump()) + u'\n';
}

TEST_F(Fixture, QueuedCodexRepliesLeaveInOrder)
{
    live(Json::array({ sessionJson("codex") }));
    open("codex");
    answerTranscript(codexUserLine(u"old"_s));
    ASSERT_EQ(page->visibleUserMessageCount(), 1);

    // The queue shows whitespace runs as single spaces and trims the end: the tab, the newline and
    // the trailing space here give "fix the bug". The log line below is matched with that form.
    page->setInputText(u"fix\tthe\nbug "_s);
    page->sendReply();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == 1; }));
    answerReply({ { "ok", true }, { "data", { { "disposition", "queued" }, { "queued_submission_id", "q1" } } } });
    ASSERT_TRUE(test::runUntil([&] { return !page->sending(); }));
    EXPECT_EQ(page->queuedTexts(), QStringList { u"fix the bug"_s });
    // A queued receipt also clears the input, since the text now lives in the queue bar.
    EXPECT_EQ(page->inputText(), QString());

    // The agent's log shows it after the messages that existed at sending: it leaves the bar.
    answerTranscript(codexUserLine(u"fix the bug"_s), page->transcript()->endOffset());
    EXPECT_TRUE(page->queuedTexts().isEmpty());

    // Two queued replies whose texts show in the opposite order: only the first leaves.
    int id = 2;
    // Each reply waits for its receipt before the next one starts, because a reply still being
    // sent blocks another. The queue therefore holds A before B.
    for (const QString& text : { u"A"_s, u"B"_s }) {
        const auto count = sentOf("reply_inject").size();
        page->setInputText(text);
        page->sendReply();
        ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == count + 1; }));
        answerReply({ { "ok", true },
            { "data", { { "disposition", "queued" }, { "queued_submission_id", "q" + std::to_string(id++) } } } });
        ASSERT_TRUE(test::runUntil([&] { return !page->sending(); }));
    }
    EXPECT_EQ(page->queuedTexts(), (QStringList { u"A"_s, u"B"_s }));
    // The log shows B first and then A. A is at the head and leaves; the only B line lies before
    // A's, so it does not count for B, which stays.
    answerTranscript(codexUserLine(u"B"_s) + codexUserLine(u"A"_s), page->transcript()->endOffset());
    EXPECT_EQ(page->queuedTexts(), QStringList { u"B"_s });
}

TEST_F(Fixture, ImageEchoesFollowTheirStatus)
{
    live(Json::array({ sessionJson() }));
    open();
    answerTranscript(claudeLine("u1", "user", u"a"_s));
    const QByteArray png = test::pngBytes(QSize(8, 8), Qt::red);
    // The name "1-0.png" matters: the transcript line further down mentions a path ending in
    // "attach-1-0.png", which is how the staged image is recognised.
    page->attachments().add({ agentAttachmentFromImage(PendingImage { png, u"1-0.png"_s, u"png"_s }) });
    page->setInputText(u"see"_s);
    page->sendReply();
    // The echo is there as soon as the reply is sent, before the frame has reached the server. It
    // sits at index 1, right after the footer, as the newest entry.
    ASSERT_EQ(page->echoRecords().size(), 1);
    const QString corr = page->echoRecords()[0].corrId;
    EXPECT_EQ(keys().value(1), u"echo-"_s + corr);
    EXPECT_EQ(std::get<TranscriptEchoItem>(page->items()[1].content).images, QList<QByteArray> { png });
    ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == 1; }));
    EXPECT_EQ(sentOf("reply_inject")[0]["payload"]["attachments"][0]["data"], png.toBase64().toStdString());

    // No receipt came within 10 s. The echo is marked and the attachments stay, so the user can
    // send them again after checking the session.
    clock.advance(10000);
    EXPECT_EQ(page->echoRecords()[0].status, u"unconfirmed"_s);
    EXPECT_EQ(notices.last(), u"未收到回执，附件草稿已保留；请先查看目标会话，避免重复发送"_s);
    EXPECT_TRUE(page->attachments().isNotEmpty());

    // The transcript shows the staged image: confirmed, no echo, the image back in its message.
    const qint64 end = page->transcript()->endOffset();
    // Claims one byte more than the page holds, which makes it request the rest. The answer then
    // starts at the old end.
    page->transcript()->catchUp(end + 1);
    ASSERT_TRUE(test::runUntil([&] { return !sentOf("request_transcript").isEmpty(); }));
    answerTranscript(claudeLine("u2", "user", u"see /w/.compass/paste/attach-1-0.png"_s), end);
    // The receipt never came, yet the echo becomes confirmed: seeing the image in the transcript
    // is proof enough.
    ASSERT_TRUE(test::runUntil([&] { return page->echoRecords()[0].status == "confirmed"_L1; }));
    // The echo must go once the real message shows the image, or the same picture would appear
    // twice.
    EXPECT_EQ(keys().indexOf(u"echo-"_s + corr), -1);
    const auto& newest = std::get<TranscriptMessageItem>(page->items()[1].content).message;
    EXPECT_EQ(newest.images, QList<QByteArray> { png });
    // Changes run in order: a later one ends after the status write.
    test::await(images->updateStatus(u"d1"_s, u"s1"_s, u"none"_s, u"failed"_s));
    // Reads the stored record back, so the status is checked in the image store and not just in
    // the page's memory.
    const auto stored = test::await(images->load(u"d1"_s, u"s1"_s));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].status, u"confirmed"_s);
}

TEST_F(Fixture, ConfirmedImagesNotInTheTranscriptAreMarked)
{
    live(Json::array({ sessionJson() }));
    open();
    answerTranscript(claudeLine("u1", "user", u"a"_s));
    const auto sent = agentAttachmentFromImage(PendingImage { test::pngBytes(QSize(4, 4), Qt::blue), u"2-0.png"_s, u"png"_s });
    page->attachments().add({ sent });
    page->setInputText(u"look"_s);
    page->sendReply();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("reply_inject").size() == 1; }));
    // Added while the reply was on its way: stays after the sent one is consumed.
    const auto later = agentAttachmentFromImage(PendingImage { test::pngBytes(QSize(4, 4), Qt::blue), u"2-0.png"_s, u"png"_s });
    // Built from the same bytes and name as the sent attachment. Consuming the sent one must
    // therefore not remove everything that looks like it.
    page->attachments().add({ later });
    answerReply({ { "ok", true } });
    // A receipt is only half of the proof for images: the echo now waits for the transcript to
    // mention them.
    ASSERT_TRUE(test::runUntil([&] { return page->echoRecords()[0].status == "awaiting_transcript"_L1; }));
    EXPECT_EQ(page->attachments().items(), QList<AgentAttachment> { later });
    // The receipt came, but 10 s later the transcript still shows no image. The notice says
    // delivered but not synced, as opposed to the missing-receipt case.
    clock.advance(10000);
    EXPECT_EQ(page->echoRecords()[0].status, u"transcript_unconfirmed"_s);
    EXPECT_EQ(notices.last(), u"图片已送达，但暂未同步到会话"_s);
}

TEST_F(Fixture, OlderLoadsNearTheOldestEndOnlyOnce)
{
    sessionOffset = 1000000;
    live(Json::array({ sessionJson() }));
    open();
    // The answer starts at 1000000 - 524288 = 475712, which is above 0, so older text remains and
    // the load-older row appears at the end of the list.
    answerTranscript(claudeLine("u1", "user", u"a"_s), sessionOffset - 524288);
    ASSERT_TRUE(page->transcript()->hasMoreOlder());
    EXPECT_EQ(keys().last(), u"load-older"_s);
    const auto before = sentOf("request_transcript").size();
    // A distance of 301 is too far and 300 is just near enough. With false as the first argument
    // even distance 0 loads nothing.
    EXPECT_FALSE(page->runOlderCheck(true, 301));
    EXPECT_FALSE(page->runOlderCheck(false, 0));
    EXPECT_TRUE(page->runOlderCheck(true, 300));
    // One load is already under way, so a further scroll event must not send a second request.
    EXPECT_FALSE(page->runOlderCheck(true, 0));
    ASSERT_TRUE(test::runUntil([&] { return sentOf("request_transcript").size() == before + 1; }));
    clock.advance(20000);
    EXPECT_EQ(page->transcript()->olderError(), u"更早消息载入超时，点击重试"_s);
    // After a timeout, scrolling does not retry by itself, or a user resting at the oldest end
    // would cause request after request. The error goes into the load-older row instead.
    EXPECT_FALSE(page->runOlderCheck(true, 0));
    const auto& older = std::get<TranscriptLoadOlderItem>(page->items().back().content);
    EXPECT_EQ(older.error, u"更早消息载入超时，点击重试"_s);
}

TEST_F(Fixture, RetirementAndDisposal)
{
    live(Json::array({ sessionJson() }));
    open();
    page->setInputText(u"draft"_s);
    page->attachments().add({ makeAgentAttachment("x", u"a.txt"_s, u"txt"_s) });
    // Opened before the page is retired and disposed of, so that a wait is still pending when the
    // page ends.
    auto waiting = page->waitForCommand(u"cmd-1"_s);

    // The inputs are the page's own with only the session id changed. A page is never moved to
    // another session: it retires and wipes the typed text and the attachments, so they cannot
    // reach the wrong one.
    SessionDetailInputs moved = page->inputs();
    moved.session.sessionId = u"s2"_s;
    page->updateInputs(moved);
    EXPECT_TRUE(page->isRetired());
    EXPECT_FALSE(page->showsNormalView());
    EXPECT_EQ(page->inputText(), QString());
    EXPECT_FALSE(page->attachments().isNotEmpty());

    page->dispose();
    // Disposal answers the open wait with a failure, so the waiting coroutine is not left
    // suspended.
    const auto answer = test::await(std::move(waiting));
    EXPECT_EQ(answer, (SessionDetailController::CommandAnswer { false, u"页面已关闭"_s }));
}

TEST_F(Fixture, ANewBindingOfTheStoreRetiresThePage)
{
    live(Json::array({ sessionJson() }));
    open();
    page->setInputText(u"draft"_s);
    EXPECT_TRUE(page->composerIsCurrent());
    store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"v"_s));
    // The same device and session ids are live again under the new binding. The page still retires
    // and drops its draft, because matching ids alone do not make it current.
    live(Json::array({ sessionJson() }));
    EXPECT_FALSE(page->composerIsCurrent());
    EXPECT_TRUE(page->isRetired());
    EXPECT_FALSE(page->showsNormalView());
    EXPECT_EQ(page->inputText(), QString());
}

} // namespace
} // namespace pelican
