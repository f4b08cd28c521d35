/*
 * Drives a transcript controller by hand: it collects the envelopes the controller sends and
 * returns chunks and results as the hub would. The tests follow the initial backfill, the older
 * window, the catch-up and the resume after a reconnect, with their time limits on the fake clock.
 * Others swap in a parse function to see or hold back what is parsed. A request is answered under
 * its own correlation id, first with chunks and then with a command_result; the parsed messages
 * come later, so tests wait for parsing() to end.
 */
#include "core/completer.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/worker_pool.h"
#include "log/log.h"
#include "protocol/agents/hub_envelope.h"
#include "protocol/agents/transcript_parse_state.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/transcript_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/thread_pool_hold.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Writes the model key only when one is given, as a null value would be a different record. The
// newline closes the record.
QString claudeLine(
    const char* uuid, const char* role, const char* text, const char* model = nullptr)
{
    Json message = { { "role", role }, { "content", text } };
    if (model)
        message["model"] = model;
    const Json line = { { "type", role }, { "uuid", uuid }, { "message", message } };
    return QString::fromStdString(line.dump()) + u'\n';
}

// Holds the parse until the test completes the gate, which makes the state during a running parse
// observable. The gate stays open afterwards, so later parses pass straight through.
Task<ParsedTranscript> parseWhenReleased(SharedFuture<> gate, TranscriptParseInput input)
{
    co_await gate;
    co_return parseAgentTranscriptEntry(input);
}

/// Parses at once and keeps each window parsed with the decoded line count after it.
Task<ParsedTranscript> recordingParse(
    QList<std::pair<QString, qint64>>* windows, TranscriptParseInput input)
{
    // The parse updates the state that travels with the input, so the count read after it covers
    // the lines decoded up to now. It is -1 when the input has no state.
    ParsedTranscript parsed = parseAgentTranscriptEntry(input);
    windows->append({ input.content, input.state ? input.state->decodedLines() : -1 });
    co_return parsed;
}

// The unreachable co_return makes this a coroutine. Without it the exception would leave the call
// itself rather than reach the controller through the task.
Task<ParsedTranscript> failingParse(TranscriptParseInput)
{
    throw std::runtime_error("worker gone");
    co_return ParsedTranscript {};
}

class TranscriptControllerTest : public ::testing::Test {
protected:
    // The log's pending lines are process-wide and some tests search them, so each starts and ends
    // with none.
    void SetUp() override { Log::resetForTesting(); }
    void TearDown() override { Log::resetForTesting(); }

    // Stall reports are counted in stalls and outgoing envelopes are appended to sent. An empty
    // parse leaves the controller with its own background parse.
    std::unique_ptr<TranscriptController> make(qint64 sessionOffset = 1000,
        const QString& source = u"claude"_s, TranscriptController::BackgroundParse parse = {})
    {
        return std::make_unique<TranscriptController>(
            cache, u"d1"_s, u"s1"_s, source, sessionOffset, [this] { ++stalls; },
            [this](const Envelope& e) { sent.append(e); }, std::move(parse));
    }
    // Addressed to the device and session that make() uses, so the controller accepts it unless a
    // test changes a field.
    Envelope frame(const char* kind, std::optional<QString> corr, Json payload) const
    {
        Envelope e;
        e.deviceId = u"d1"_s;
        e.sessionId = u"s1"_s;
        e.kind = QString::fromLatin1(kind);
        e.corrId = std::move(corr);
        e.payload = std::make_shared<const Json>(std::move(payload));
        return e;
    }
    Envelope chunk(std::optional<QString> corr, qint64 offset, const QString& text) const
    {
        return frame("transcript_chunk", std::move(corr),
            { { "offset", offset }, { "bytes", json::toStd(text) } });
    }
    Envelope result(const QString& corr, bool ok, const char* error = nullptr) const
    {
        // Without an error argument the key is absent; an empty string is sent as it is, and one
        // test depends on that difference.
        Json payload = { { "ok", ok } };
        if (error)
            payload["error"] = error;
        return frame("command_result", corr, payload);
    }
    // Needs at least one sent envelope. The reference lives as long as that envelope's payload, so
    // take it again after clearing sent.
    const Json& lastPayload() const { return *sent.last().payload; }
    QString lastCorr() const { return sent.last().corrId.value_or(QString()); }
    /// Loads `text` at offset `base` as the answer of the first backfill and waits for its parse.
    void loadReady(TranscriptController& c, const QString& text, qint64 base = 0)
    {
        // Leaves the controller Ready with its messages parsed. The id is read right after
        // request(), before another envelope could become the last. The assertions end only this
        // helper, not the calling test.
        c.request();
        const QString corr = lastCorr();
        c.handleEnvelope(chunk(corr, base, text));
        c.handleEnvelope(result(corr, true));
        ASSERT_TRUE(test::runUntil([&] { return !c.parsing(); }));
        ASSERT_EQ(c.status(), TranscriptStatus::Ready);
    }

    test::FakeClock clock;
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u"_s);
    // Shared with the controllers, which lets a test read what they saved after they are gone.
    std::shared_ptr<TranscriptCache> cache = std::make_shared<TranscriptCache>(ns);
    QList<Envelope> sent;
    int stalls = 0;
};

TEST_F(TranscriptControllerTest, ABackfillAsksForTheTailAndPublishesTheParsedMessages)
{
    auto c = make();
    EXPECT_EQ(c->status(), TranscriptStatus::Loading);
    c->request();
    ASSERT_EQ(sent.size(), 1);
    const Envelope& req = sent[0];
    EXPECT_EQ(req.kind, u"request_transcript"_s);
    EXPECT_EQ(req.deviceId, u"d1"_s);
    EXPECT_EQ(req.sessionId, u"s1"_s);
    EXPECT_EQ(req.seq, 0);
    EXPECT_EQ(req.ts, clock.nowMicros() / 1000000);
    EXPECT_TRUE(req.corrId->startsWith(u"bf-"_s));
    // Without a cached window the request asks for the last 512 KiB instead of naming an offset.
    EXPECT_EQ(*req.payload, Json({ { "source", "claude" }, { "tail_bytes", 524288 } }));

    const QString text
        = claudeLine("u1", "user", "你好") + claudeLine("a1", "assistant", "hi", "m-7");
    QSignalSpy spy(c.get(), &ChangeNotifier::changed);
    // parsing() already covers a parse that is scheduled but not started.
    c->handleEnvelope(chunk(*req.corrId, 40, text));
    EXPECT_TRUE(c->parsing());
    EXPECT_EQ(spy.size(), 0); // a chunk alone notifies nobody
    c->handleEnvelope(result(*req.corrId, true));
    EXPECT_EQ(c->status(), TranscriptStatus::Ready);
    ASSERT_TRUE(test::runUntil([&] { return c->messages().size() == 2; }));
    EXPECT_EQ(c->messages()[0].text, u"你好"_s);
    EXPECT_EQ(c->currentModelId(), u"m-7"_s);
    // Offsets count UTF-8 bytes and not characters: the two Chinese characters add six.
    EXPECT_EQ(c->endOffset(), 40 + text.toUtf8().size());
    // The window begins at 40, so 40 older bytes are still on the device.
    EXPECT_TRUE(c->hasMoreOlder());
    // The whole first window arrives as one change step, not one per message.
    EXPECT_EQ(c->messageChanges().steps().size(), 1u);

    const auto saved = cache->get(u"d1"_s, u"s1"_s, u"claude"_s);
    ASSERT_TRUE(saved);
    // The cache gets the raw bytes with their offsets, not the parsed messages, and no save time
    // is set here.
    EXPECT_EQ(*saved, (TranscriptCacheEntry { 40, c->endOffset(), text.toUtf8(), {} }));
}

TEST_F(TranscriptControllerTest, TheCachedWindowSeedsTheBackfillOnlyWhenItIsCloseEnough)
{
    const QByteArray cached = claudeLine("u1", "user", "cached").toUtf8();
    // A cached window is used when its end is not past the session's size and at most 524288 bytes
    // behind it. The last row is 524289 behind, one byte too many.
    const struct {
        qint64 sessionOffset;
        qint64 cachedEnd;
        bool seeds;
    } cases[] = {
        { 1000, 900, true }, // 100 bytes appended since
        { 1000, 1000, true }, { 900 + 524288, 900, true },
        { 1000, 1100, false }, // beyond the session's size
        { 901 + 524288, 900, false }, // more than 512 KiB behind
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.cachedEnd - tc.sessionOffset);
        sent.clear();
        // The start is derived from the end, so that the offsets span exactly the cached bytes.
        cache->put(u"d1"_s, u"s1"_s, { tc.cachedEnd - cached.size(), tc.cachedEnd, cached, {} },
            u"claude"_s);
        auto c = make(tc.sessionOffset);
        c->request();
        if (tc.seeds) {
            // A seeded request asks only for what follows the cached end, while the cached
            // messages appear after the parse delay without any answer.
            EXPECT_EQ(
                lastPayload(), Json({ { "source", "claude" }, { "from_offset", tc.cachedEnd } }));
            clock.advance(TranscriptController::kParseDelayMs - 1);
            EXPECT_TRUE(c->messages().isEmpty());
            clock.advance(1);
            ASSERT_TRUE(test::runUntil([&] { return c->messages().size() == 1; }));
            EXPECT_EQ(c->messages()[0].text, u"cached"_s);
        } else {
            EXPECT_EQ(lastPayload(), Json({ { "source", "claude" }, { "tail_bytes", 524288 } }));
            // A window that can't be used is also removed from the cache, so it isn't tried again.
            EXPECT_FALSE(cache->get(u"d1"_s, u"s1"_s, u"claude"_s));
            EXPECT_FALSE(c->parsing());
        }
        // dispose() saves the window it holds, so memory is purged after it; the other way round,
        // the next row would find this row's window.
        c->dispose();
        cache->purgeMemory();
    }
}

TEST_F(TranscriptControllerTest, ChunksOfAbandonedRequestsAreIgnoredAndUntaggedOnesAccepted)
{
    auto c = make();
    c->request();
    const QString abandoned = lastCorr();
    c->request();
    const QString current = lastCorr();
    ASSERT_NE(abandoned, current);

    // A second request() abandons the first, and the first one's id no longer counts.
    c->handleEnvelope(chunk(abandoned, 0, claudeLine("x", "user", "stale")));
    c->handleEnvelope(chunk(current, 0, claudeLine("u1", "user", "first")));
    // A chunk at an offset already held replaces it, which is why the next offset is computed from
    // this line.
    c->handleEnvelope(chunk(current, 0, claudeLine("u1", "user", "replaced")));
    const qint64 end = claudeLine("u1", "user", "replaced").toUtf8().size();
    // A live append has no correlation id; null and an empty string are treated alike. The second
    // one replaces the first at the same offset.
    c->handleEnvelope(chunk(std::nullopt, end, claudeLine("u2", "user", "live")));
    c->handleEnvelope(chunk(u""_s, end, claudeLine("u2", "user", "live!")));

    // Not this session, not this family, or malformed: ignored.
    auto foreign = chunk(current, 0, claudeLine("f", "user", "foreign"));
    foreign.sessionId = u"s2"_s;
    c->handleEnvelope(foreign);
    auto family = chunk(current, 0, claudeLine("f", "user", "family"));
    family.transcriptSource = u"codex"_s;
    c->handleEnvelope(family);
    // An offset given as text, bytes given as a number and a negative offset each make the chunk
    // invalid, although the id is right.
    c->handleEnvelope(frame("transcript_chunk", current, { { "offset", "0" }, { "bytes", "x" } }));
    c->handleEnvelope(frame("transcript_chunk", current, { { "offset", 0 }, { "bytes", 5 } }));
    c->handleEnvelope(frame("transcript_chunk", current, { { "offset", -3 }, { "bytes", "x" } }));

    c->handleEnvelope(result(current, true));
    ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
    ASSERT_EQ(c->messages().size(), 2);
    EXPECT_EQ(c->messages()[0].text, u"replaced"_s);
    EXPECT_EQ(c->messages()[1].text, u"live!"_s);
}

TEST_F(TranscriptControllerTest, TheWatchdogFailsASilentBackfillAndALateResultStillApplies)
{
    auto c = make();
    c->request();
    const QString corr = lastCorr();
    // The stall report comes earlier than the time limit and leaves the backfill running.
    clock.advance(TranscriptController::kStallCheckMs);
    EXPECT_EQ(stalls, 1);
    // The time limit counts from the last chunk and not from the request: one millisecond before
    // it is up, the status is still Loading.
    c->handleEnvelope(chunk(corr, 0, claudeLine("u1", "user", "a"))); // re-arms the watchdog
    clock.advance(TranscriptController::kTimeoutMs - 1);
    EXPECT_EQ(c->status(), TranscriptStatus::Loading);
    EXPECT_EQ(stalls, 1); // once per request
    clock.advance(1);
    EXPECT_EQ(c->status(), TranscriptStatus::Failed);
    EXPECT_EQ(c->error(), u"载入超时"_s);
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"backfill watchdog timeout ses=s1"_s));

    // The bytes were kept when the watchdog gave up, so the late result turns the failure into
    // Ready and clears the error.
    c->handleEnvelope(result(corr, true));
    EXPECT_EQ(c->status(), TranscriptStatus::Ready);
    EXPECT_FALSE(c->error());

    c->request();
    c->handleEnvelope(result(lastCorr(), false, "device offline"));
    EXPECT_EQ(c->status(), TranscriptStatus::Failed);
    EXPECT_EQ(c->error(), u"device offline"_s);
    c->request();
    // An empty error text would show the user nothing, so a general message takes its place.
    c->handleEnvelope(result(lastCorr(), false, ""));
    EXPECT_EQ(c->error(), u"载入失败"_s);
    clock.advance(TranscriptController::kStallCheckMs);
    EXPECT_EQ(stalls, 1); // a finished backfill has nothing to stall
}

TEST_F(TranscriptControllerTest, LoadOlderAsksForTheWindowBeforeTheTail)
{
    // The session's size lies just past the tail loaded at 300000.
    auto c = make(300000 + 64);
    loadReady(*c, claudeLine("u9", "user", "tail"), 300000);
    EXPECT_TRUE(c->hasMoreOlder());

    c->loadOlder();
    EXPECT_TRUE(c->loadingOlder());
    EXPECT_TRUE(lastCorr().startsWith(u"bf-old-"_s));
    // The older window ends where the held bytes start, and is cut to begin at 0.
    EXPECT_EQ(lastPayload(),
        Json({ { "source", "claude" }, { "from_offset", 0 }, { "max_bytes", 300000 } }));
    const qsizetype before = sent.size();
    c->loadOlder(); // one at a time
    EXPECT_EQ(sent.size(), before);

    // "ok" that brought nothing older.
    c->handleEnvelope(result(lastCorr(), true));
    EXPECT_FALSE(c->loadingOlder());
    EXPECT_EQ(c->olderError(), u"更早消息未载入，点击重试"_s);

    // A time-out.
    c->loadOlder();
    // The older window has its own time limit, and running into it lets the next loadOlder()
    // through.
    clock.advance(TranscriptController::kTimeoutMs);
    EXPECT_FALSE(c->loadingOlder());
    EXPECT_EQ(c->olderError(), u"更早消息载入超时，点击重试"_s);

    // The window arrives.
    c->loadOlder();
    const QString corr = lastCorr();
    QString older = claudeLine("u1", "user", "older");
    // Pads the window to exactly 300000 bytes ending in a newline, so it meets the tail without a
    // gap. The text is ASCII, so characters and bytes agree.
    older += QString(300000 - older.size() - 1, u' ') + u'\n';
    c->handleEnvelope(chunk(corr, 0, older));
    c->handleEnvelope(result(corr, true));
    EXPECT_FALSE(c->olderError());
    EXPECT_FALSE(c->hasMoreOlder());
    ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
    ASSERT_EQ(c->messages().size(), 2);
    EXPECT_EQ(c->messages()[0].text, u"older"_s);
    // The cached window now reaches back to the start too, not only the one in memory.
    EXPECT_EQ(cache->get(u"d1"_s, u"s1"_s, u"claude"_s)->baseOffset, 0);
    // The result has closed this request. Were the chunk still taken, it would replace the run at
    // offset 0 and the message "older" with it.
    c->handleEnvelope(chunk(corr, 0, claudeLine("late", "user", "late"))); // after its result
    ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
    EXPECT_EQ(c->messages()[0].text, u"older"_s);
}

TEST_F(TranscriptControllerTest, CatchUpAsksOnlyForBytesBeyondTheEndOneAtATime)
{
    auto c = make();
    // Neither call sends anything: before a backfill there is no end to continue from, and during
    // one the backfill itself brings the bytes.
    c->catchUp(); // nothing held yet
    c->request();
    c->catchUp(5000); // still loading
    EXPECT_EQ(sent.size(), 1);

    const QString text = claudeLine("u1", "user", "a");
    c->handleEnvelope(chunk(lastCorr(), 0, text));
    c->handleEnvelope(result(lastCorr(), true));
    const qint64 end = c->endOffset();
    // The session is no longer than what is held, so there is nothing to ask for.
    c->catchUp(end);
    EXPECT_EQ(sent.size(), 1);
    c->catchUp(end + 10);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(lastCorr().startsWith(u"bf-up-"_s));
    EXPECT_EQ(lastPayload(), Json({ { "source", "claude" }, { "from_offset", end } }));
    // One catch-up is open, so a larger size doesn't start another.
    c->catchUp(end + 20);
    EXPECT_EQ(sent.size(), 2);
    // An unanswered catch-up stops blocking after the time limit. The next call has no size and
    // asks anyway, as it can't tell whether more exists.
    clock.advance(TranscriptController::kTimeoutMs);
    c->catchUp();
    ASSERT_EQ(sent.size(), 3);

    const QString corr = lastCorr();
    c->handleEnvelope(chunk(corr, end, claudeLine("u2", "user", "b")));
    c->handleEnvelope(result(corr, true));
    ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
    EXPECT_EQ(c->messages().size(), 2);
    EXPECT_EQ(cache->get(u"d1"_s, u"s1"_s, u"claude"_s)->endOffset, c->endOffset());
    // Proves that the result itself freed the slot, as no time has passed since.
    c->catchUp();
    EXPECT_EQ(sent.size(), 4); // the answered one no longer blocks
}

TEST_F(TranscriptControllerTest, RecoveryAfterAReconnectFollowsTheStatus)
{
    auto c = make();
    c->recoverAfterReconnect(); // no backfill yet
    EXPECT_TRUE(sent.isEmpty());

    // Ready: a catch-up.
    loadReady(*c, claudeLine("u1", "user", "a"));
    c->recoverAfterReconnect();
    EXPECT_TRUE(lastCorr().startsWith(u"bf-up-"_s));

    // Failed by the hub: nothing.
    c->request();
    // The hub has answered and refused; a new link doesn't change that, so recovery leaves this
    // failure alone.
    c->handleEnvelope(result(lastCorr(), false, "nope"));
    const qsizetype before = sent.size();
    c->recoverAfterReconnect();
    EXPECT_EQ(sent.size(), before);

    // Timed out with bytes held: resumed from the end, without a second stall check.
    c->request();
    // A chunk but no result: the time-out leaves bytes behind for the resume to build on.
    c->handleEnvelope(chunk(lastCorr(), 0, claudeLine("u1", "user", "a")));
    clock.advance(TranscriptController::kTimeoutMs);
    ASSERT_EQ(c->status(), TranscriptStatus::Failed);
    const int stallsBefore = stalls;
    c->recoverAfterReconnect();
    EXPECT_EQ(c->status(), TranscriptStatus::Loading);
    EXPECT_TRUE(lastCorr().startsWith(u"bf-"_s));
    // Continues from the end of those bytes instead of loading the tail again.
    EXPECT_EQ(lastPayload(), Json({ { "source", "claude" }, { "from_offset", c->endOffset() } }));
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(
        u"resume initial backfill after reconnect ses=s1"_s));
    clock.advance(TranscriptController::kStallCheckMs);
    EXPECT_EQ(stalls, stallsBefore);
    const qsizetype resumed = sent.size();
    // The resume is now loading, and a second reconnect signal must not double it.
    c->recoverAfterReconnect(); // once per request
    EXPECT_EQ(sent.size(), resumed);
}

TEST_F(TranscriptControllerTest, OneParseRunsAtATimeAndTheNewestBytesAreParsedOnceMore)
{
    // Declared before the controller, as are the recorded inputs: the parse function refers to
    // both and must not outlive them.
    Completer<> gate;
    QList<TranscriptParseInput> inputs;
    auto c = make(1000, u"claude"_s, [&](TranscriptParseInput input) {
        inputs.append(input);
        return parseWhenReleased(gate.future(), input);
    });
    c->request();
    const QString corr = lastCorr();
    c->handleEnvelope(chunk(corr, 0, claudeLine("u1", "user", "a")));
    // Starts the first parse, which then hangs on the gate.
    clock.advance(TranscriptController::kParseDelayMs);
    ASSERT_EQ(inputs.size(), 1);
    const qint64 second = claudeLine("u1", "user", "a").toUtf8().size();
    c->handleEnvelope(chunk(corr, second, claudeLine("u2", "user", "b")));
    // The parse in progress has only the first line. The result can't start another beside it, so
    // the need for one is remembered.
    c->handleEnvelope(result(corr, true)); // parses at once: marks a reparse
    EXPECT_EQ(inputs.size(), 1);
    EXPECT_TRUE(c->parsing());

    gate.complete();
    ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
    // Two parses in all, the second over the joined bytes of both chunks.
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[1].content, claudeLine("u1", "user", "a") + claudeLine("u2", "user", "b"));
    EXPECT_EQ(inputs[1].limit, inputs[1].content.size());
    EXPECT_EQ(c->messages().size(), 2);
}

TEST_F(TranscriptControllerTest, ParsesDecodeOnlyNewLinesAndMatchAFullParse)
{
    QList<std::pair<QString, qint64>> windows;
    auto c = make(100000, u"claude"_s,
        [&](TranscriptParseInput input) { return recordingParse(&windows, std::move(input)); });
    // Compares the controller's state with a fresh parse of the same text, and the growth of the
    // decoded line count with a limit. Together they show that the reused state saves work without
    // changing the result.
    const auto expectFullParse = [&](qint64 newLines) {
        ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
        ASSERT_GE(windows.size(), 2);
        const ParsedTranscript full
            = parseAgentTranscript(windows.last().first, u"claude"_s, windows.last().first.size());
        EXPECT_EQ(c->messages(), full.messages);
        EXPECT_EQ(c->pendingQueued(), full.pendingQueued);
        EXPECT_LE(windows.last().second - windows[windows.size() - 2].second, newLines);
    };
    // Loaded at 60000, which leaves room in front for the older window further down.
    const QString tail = claudeLine("u5", "user", "five") + claudeLine("u6", "assistant", "six");
    loadReady(*c, tail, 60000);
    ASSERT_EQ(c->messages().size(), 2);

    // A live append that ends mid-line, then the rest of that line with one more.
    const QString queued
        = uR"({"type":"queue-operation","operation":"enqueue","content":"next"})"_s + u'\n';
    const QString more = claudeLine("u7", "user", "seven") + queued;
    qint64 end = 60000 + tail.toUtf8().size();
    // Cuts the first new record after 20 characters, so the parse meets a line that isn't complete
    // and must not treat it as final.
    c->handleEnvelope(chunk(std::nullopt, end, more.first(20)));
    clock.advance(TranscriptController::kParseDelayMs);
    expectFullParse(2);
    end += 20;
    // The limit of three covers the completed record and the queue entry, and leaves no room for
    // decoding the two tail lines again as well.
    c->handleEnvelope(chunk(std::nullopt, end, more.sliced(20)));
    clock.advance(TranscriptController::kParseDelayMs);
    expectFullParse(3);
    EXPECT_EQ(c->pendingQueued(), QStringList { u"next"_s });

    // An older window completes the lines before the tail.
    c->loadOlder();
    const QString corr = lastCorr();
    QString older = claudeLine("u1", "user", "one");
    // The padding makes a second, blank line, so the older window holds two lines. Only these may
    // be decoded, although the text now starts 60000 bytes earlier.
    older += QString(60000 - older.size() - 1, u' ') + u'\n';
    c->handleEnvelope(chunk(corr, 0, older));
    c->handleEnvelope(result(corr, true));
    expectFullParse(2);
    EXPECT_EQ(c->messages().first().text, u"one"_s);
}

TEST_F(TranscriptControllerTest, CodexParsesTheTailRunAsBytesFromItsOffset)
{
    QList<TranscriptParseInput> inputs;
    auto c = make(1000, u"codex"_s, [&](TranscriptParseInput input) {
        inputs.append(input);
        return parseAgentTranscriptInBackground(input);
    });
    c->request();
    EXPECT_EQ(lastPayload()["source"], "codex");
    // The chunks leave a gap from 4 to 100. For this source the parse gets only the run after the
    // gap, as raw bytes with offset 100, and its limit is the run's five bytes.
    c->handleEnvelope(chunk(lastCorr(), 0, u"old\n"_s));
    c->handleEnvelope(chunk(lastCorr(), 100, u"tail\n"_s));
    c->handleEnvelope(result(lastCorr(), true));
    ASSERT_TRUE(test::runUntil([&] { return !c->parsing(); }));
    ASSERT_FALSE(inputs.isEmpty());
    EXPECT_EQ(inputs.last().bytes, QByteArray("tail\n"));
    EXPECT_EQ(inputs.last().baseOffset, 100);
    EXPECT_EQ(inputs.last().limit, 5);
}

TEST_F(TranscriptControllerTest, AFailedBackgroundParseIsRedoneOnTheCallingThread)
{
    auto c
        = make(1000, u"claude"_s, [](TranscriptParseInput input) { return failingParse(input); });
    // The background task throws, yet the controller becomes Ready with its message, because the
    // same input is parsed again directly.
    loadReady(*c, claudeLine("u1", "user", "a"));
    ASSERT_EQ(c->messages().size(), 1);
    const QString log = Log::pendingLines().join(u'\n');
    EXPECT_TRUE(log.contains(u"parse failed ses=s1: type=std::runtime_error"_s))
        << log.toStdString();
    // The log names the exception's type but leaves out its message, which could carry transcript
    // text.
    EXPECT_FALSE(log.contains(u"worker gone"_s));
}

TEST_F(TranscriptControllerTest, DisposeSavesTheWindowAndDropsARunningParse)
{
    Completer<> gate;
    auto c = make(1000, u"claude"_s,
        [&](TranscriptParseInput input) { return parseWhenReleased(gate.future(), input); });
    c->request();
    c->handleEnvelope(chunk(lastCorr(), 0, claudeLine("u1", "user", "a")));
    clock.advance(TranscriptController::kParseDelayMs);
    ASSERT_TRUE(c->parsing());
    // Nothing is saved while the backfill is unfinished; the entry found below comes from
    // dispose().
    EXPECT_FALSE(cache->get(u"d1"_s, u"s1"_s, u"claude"_s));

    QSignalSpy spy(c.get(), &ChangeNotifier::changed);
    c->dispose();
    EXPECT_TRUE(cache->get(u"d1"_s, u"s1"_s, u"claude"_s));
    // The parse ends after dispose(). Events are drained so that a late result would have its
    // chance to arrive, and it must neither notify nor fill the messages.
    gate.complete();
    test::drainEvents();
    EXPECT_EQ(spy.size(), 0);
    EXPECT_TRUE(c->messages().isEmpty());
    const qsizetype before = sent.size();
    // A disposed controller sends nothing, and advancing the clock shows that no timer is left to
    // report a stall.
    c->request();
    c->loadOlder();
    clock.advance(TranscriptController::kTimeoutMs);
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(stalls, 0);
}

TEST_F(TranscriptControllerTest, DisposeWhileTheRealWorkerParsesIsSafe)
{
    // The pool is held busy, so the parse is surely still on it when the controller goes; a
    // free pool may finish it before the controller even waits for it.
    test::ThreadPoolHold hold;

    auto c = make();
    c->request();
    QString big;
    // The records share one uuid; the test looks at lifetime and not at messages.
    for (int i = 0; i < 2000; ++i)
        big += claudeLine("u", "user", "line");
    c->handleEnvelope(chunk(lastCorr(), 0, big));
    c->handleEnvelope(result(lastCorr(), true));
    EXPECT_TRUE(c->parsing());
    // Destroyed without dispose() and with its parse still in the held pool.
    c.reset();
    // Released after the controller is gone, so the parse runs without it. Waiting for the pool
    // and then draining events covers both the work and the delivery of its result.
    hold.release();
    workerPool()->waitForDone();
    test::drainEvents();
    // The parse itself succeeded, so the missing receiver must not be logged as a parse failure.
    EXPECT_TRUE(Log::pendingLines().filter(u"parse failed"_s).isEmpty());
}

} // namespace
} // namespace pelican
