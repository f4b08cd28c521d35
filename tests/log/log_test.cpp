/*
 * Checks the Log front end: masking of secrets, line format, buffering, flushing and the hand-over
 * to a LogStore. Lines are masked and stamped when logged, wait in a pending list, and go to the
 * store as a batch once a timer fires, a threshold is reached or flush() is called; error lines
 * are also written at once. Most flush tests attach a RecordingStore that keeps the batches in
 * memory, and move time by hand through FakeClock. Log's state is shared by the whole program, so
 * the fixture resets it around each test.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "log/log_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeClock;

qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch()
        * 1000;
}

/// Records what the logger hands over; `hold()` keeps the next batch appends pending.
class RecordingStore : public LogStore {
public:
    RecordingStore()
        : LogStore(QString())
    {
    }

    Task<> append(QStringList lines) override
    {
        // Recorded before the failure and the gate, so a batch that fails or is still pending
        // counts in `batches` too.
        batches.push_back(lines);
        if (failNext) {
            // Cleared before the throw, so one failure is used up by one batch.
            failNext = false;
            throw std::runtime_error("disk full");
        }
        if (m_gate) {
            // The future is taken before suspending, because release() empties m_gate while this
            // append waits.
            auto gate = m_gate->future();
            co_await gate;
        }
    }
    void appendSync(const QString& line) override { syncLines.append(line); }

    // Must come before the append it is to block; release() needs a gate to open.
    void hold() { m_gate.emplace(); }
    void release()
    {
        // The gate is moved out and m_gate emptied before completing. If complete() resumes the
        // waiting append directly and the logger starts its next batch from there, that batch
        // finds no gate and passes.
        auto gate = std::move(*m_gate);
        m_gate.reset();
        gate.complete();
    }

    std::vector<QStringList> batches;
    QStringList syncLines;
    bool failNext = false;

private:
    // Empty means appends finish without waiting.
    std::optional<Completer<>> m_gate;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops lines, store and timer state left by an earlier test, so that pending lines and
        // batches start from nothing.
        Log::resetForTesting();
        Log::installCrashSink();
    }
    void TearDown() override { Log::resetForTesting(); }

    // Attaching writes lines that are already pending, so a test that wants an empty first batch
    // list calls this before it logs.
    std::shared_ptr<RecordingStore> attach()
    {
        auto store = std::make_shared<RecordingStore>();
        Log::attachStore(store);
        return store;
    }

    // The expected form, without time, of what logLines() logs for the same range; both ends are
    // included. Tag and text must stay the same in the two helpers.
    static QStringList lines(int from, int to)
    {
        QStringList out;
        for (int n = from; n <= to; ++n)
            out.append(u"I [t] n="_s + QString::number(n));
        return out;
    }

    /// The lines without their time of day.
    static QStringList untimed(const QStringList& batch)
    {
        // "03:04:05.000 " is 12 characters of time and one blank, hence 13.
        QStringList out;
        for (const auto& line : batch)
            out.append(line.mid(13));
        return out;
    }

    static void logLines(int from, int to)
    {
        for (int n = from; n <= to; ++n)
            Log::i(u"t"_s, u"n="_s + QString::number(n));
    }

    // Built before SetUp() and destroyed after TearDown(), so it outlives whatever timer the
    // logger still has at the reset.
    FakeClock m_clock { localMicros(2026, 1, 2, 3, 4, 5, 0) };
};

struct MaskCase {
    const char16_t* input;
    const char16_t* expected;
};

class LogMaskTest : public ::testing::TestWithParam<MaskCase> { };

TEST_P(LogMaskTest, Masks)
{
    // Compared as UTF-8 strings, so a failure prints readable text.
    EXPECT_EQ(Log::redact(QString::fromUtf16(GetParam().input)).toStdString(),
        QString::fromUtf16(GetParam().expected).toStdString());
}

// Rules may overlap, and each finds its matches in the original text. In {"Authorization":"Bearer
// abc","password": "p"} the Bearer value runs to the next blank and swallows the password key, yet
// "p" is still masked because its rule saw that key; the result is {"Authorization":"Bearer ***
// "***"}. Where matches touch or overlap, they become one or more "***" without the original text
// showing through. Bare numbers after secret keys are masked without adding quotes, while null,
// true and objects stay, with secrets inside an object still masked.
INSTANTIATE_TEST_SUITE_P(Rules, LogMaskTest,
    ::testing::Values(
        // Quoted keys ending in token, ticket or session id.
        MaskCase { u"{\"accessToken\":\"eyJ.a.b\",\"n\":1}", u"{\"accessToken\":\"***\",\"n\":1}" },
        MaskCase { u"{\"refresh_token\" : \"x\"}", u"{\"refresh_token\" : \"***\"}" },
        MaskCase { u"{\"SESSION-ID\":\"abc\"}", u"{\"SESSION-ID\":\"***\"}" },
        MaskCase { u"{\"ticket\":\"\"}", u"{\"ticket\":\"***\"}" },
        // token= / ticket= up to "&" or a blank.
        MaskCase { u"GET /cb?ticket=ST-1&x=2", u"GET /cb?ticket=***&x=2" },
        MaskCase { u"url=/a?Token=abc def", u"url=/a?Token=*** def" },
        // Bearer, x-mock-token, session ids.
        MaskCase { u"Authorization: Bearer eyJ.abc rest", u"Authorization: Bearer *** rest" },
        MaskCase { u"X-Mock-Token: m-1 next", u"X-Mock-Token: *** next" },
        MaskCase { u"x-session-id=abc,room=1", u"x-session-id=***,room=1" },
        MaskCase { u"sessionId: s1&b=2", u"sessionId: ***&b=2" },
        // password, passwd, pwd, captcha, secret with "=" or ":".
        MaskCase { u"password=hunter2&a=1", u"password=***&a=1" },
        MaskCase { u"captcha: 1234", u"captcha: ***" }, MaskCase { u"PWD = x y", u"PWD = *** y" },
        MaskCase { u"client_secret:abc", u"client_secret:***" },
        // Mainland mobile numbers standing alone.
        MaskCase { u"mobile=13812345678", u"mobile=***" },
        MaskCase { u"\u624B\u673A13812345678\u53F7", u"\u624B\u673A***\u53F7" },
        MaskCase { u"id=138123456789", u"id=138123456789" },
        MaskCase { u"abc13812345678", u"abc13812345678" },
        MaskCase { u"n=12812345678", u"n=12812345678" },
        MaskCase { u"a 19912345678,15912345678", u"a ***,***" },
        // Quoted values of secret keys that the key=value rules cannot see.
        MaskCase { u"{\"app_session\":\"s-1\",\"password\":\"p\\\"w\",\"captcha\":\"12\"}",
            u"{\"app_session\":\"***\",\"password\":\"***\",\"captcha\":\"***\"}" },
        MaskCase { u"{\"clientSecret\" : \"x\", \"userPwd\":\"y\", \"name\":\"n\"}",
            u"{\"clientSecret\" : \"***\", \"userPwd\":\"***\", \"name\":\"n\"}" },
        MaskCase {
            u"{\"note\":\"my password\",\"k\":\"v\"}", u"{\"note\":\"my password\",\"k\":\"v\"}" },
        // Nothing secret stays as it is.
        MaskCase { u"history room=!r:1 count=20", u"history room=!r:1 count=20" },
        // One rule's value never hides the next key: each rule reads the message as given.
        MaskCase { u"{\"Authorization\":\"Bearer abc\",\"password\": \"p\"}",
            u"{\"Authorization\":\"Bearer *** \"***\"}" },
        MaskCase { u"Authorization: Bearer abc,password: hunter2", u"Authorization: Bearer *** ***" },
        MaskCase { u"Bearer X-Mock-Token: m-1 next", u"Bearer *** *** next" },
        MaskCase { u"X-Mock-Token: Bearer abc", u"X-Mock-Token: *** ***" },
        MaskCase { u"Authorization: Bearer Bearer xyz", u"Authorization: Bearer *** ***" },
        MaskCase { u"{\"token\":\"abc, \"password\":\"p\"}", u"{\"token\":\"***\"password\":\"***\"}" },
        MaskCase { u"note \"x {\"app_session\":\"s\"}", u"note \"x {\"app_session\":\"***\"}" },
        MaskCase { u"{\"token\":\"a\\\"b\",\"n\":1}", u"{\"token\":\"***\",\"n\":1}" },
        MaskCase { u"{\"password\":\"cut", u"{\"password\":\"***" },
        // Numeric and other bare values of the quoted secret keys.
        MaskCase { u"{\"captcha\":8888,\"accessToken\": 12.5}", u"{\"captcha\":***,\"accessToken\": ***}" },
        MaskCase { u"{\"password\":null,\"secret\":true,\"ticket\":{\"token\":\"t\"}}",
            u"{\"password\":null,\"secret\":true,\"ticket\":{\"token\":\"***\"}}" }));

/// A line of `count` copies of `unit`.
QString repeated(const QString& unit, qsizetype count) { return unit.repeated(count); }

TEST(LogMask, MegabyteValuesAreMaskedAndLaterSecretsToo)
{
    // The repeat counts divide by the length of the unit, so each long run comes to about 2^20
    // characters: "token=a&" has 8, hence mib / 8.
    const qsizetype mib = 1 << 20;
    const QString big(mib, u'x');
    struct Case {
        QString input;
        QString expected;
    };
    // Besides long values, these hold long runs that nearly match: escaped quotes inside one
    // value, "session" quotes with no colon after them, a digit run far too long for a mobile
    // number, and keys followed by further keys. A secret placed after such a run must still be
    // masked.
    const Case cases[] = {
        { u"{\"app_session\":\""_s + big + u"\",\"password\":\"p\"} token=t"_s,
            u"{\"app_session\":\"***\",\"password\":\"***\"} token=***"_s },
        { u"{\"refresh_token\":\""_s + repeated(u"a\\\""_s, mib / 3) + u"\",\"captcha\":\"1\"}"_s,
            u"{\"refresh_token\":\"***\",\"captcha\":\"***\"}"_s },
        { u"Authorization: Bearer "_s + big + u" password="_s + big + u" 13812345678"_s,
            u"Authorization: Bearer *** password=*** ***"_s },
        { u"x=\""_s + repeated(u"session\""_s, mib / 8) + u" ticket=t"_s,
            u"x=\""_s + repeated(u"session\""_s, mib / 8) + u" ticket=***"_s },
        { repeated(u"\"password\":\"x\","_s, mib / 15), repeated(u"\"password\":\"***\","_s, mib / 15) },
        { repeated(u"token=a&"_s, mib / 8), repeated(u"token=***&"_s, mib / 8) },
        { repeated(u"1"_s, mib) + u" 13912345678"_s, repeated(u"1"_s, mib) + u" ***"_s },
        { u"["_s + repeated(u"\"sessionId\":"_s, mib / 12) + u"\"v\"]"_s, QString() },
    };
    for (const auto& c : cases) {
        const QString masked = Log::redact(c.input);
        // An empty expectation marks the nested key case, where the exact output is left open and
        // only the loss of "v" is checked below.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(masked, c.expected) << masked.left(80).toStdString();
        }
        EXPECT_FALSE(masked.contains(u"\"x\""_s)) << masked.left(80).toStdString();
        EXPECT_FALSE(masked.contains(u"\"v\""_s)) << masked.left(80).toStdString();
    }
}

TEST(LogMask, LoneSurrogateDoesNotDefeatMasking)
{
    QString text = u"password=hunter2 "_s;
    // 0xD800 is a high surrogate without its low half, so the text is not valid UTF-16, which a
    // pattern matcher may refuse as a whole. Only the start is compared, leaving open what becomes
    // of the odd character.
    text.append(QChar(0xD800));
    EXPECT_TRUE(Log::redact(text).startsWith(u"password=*** "_s));
}

TEST_F(LogTest, LineFormatAtPinnedTime)
{
    // Replaces the fixture's clock for this test; the 7 ms show the padding to three digits.
    FakeClock pinned(localMicros(2025, 3, 7, 9, 5, 3, 7));
    Log::i(u"voice"_s, u"recording start"_s);
    // The same secrets stand in tag and message: the tag is written as given, only the message is
    // masked. Tags must therefore be fixed words, not data.
    Log::d(u"13812345678 token=x"_s, u"token=x 13812345678"_s);
    Log::w(u"im"_s, u"a\nb"_s);
    EXPECT_EQ(Log::pendingLines(),
        (QStringList { u"09:05:03.007 I [voice] recording start"_s,
            u"09:05:03.007 D [13812345678 token=x] token=*** ***"_s,
            u"09:05:03.007 W [im] a\nb"_s }));
}

TEST_F(LogTest, ErrorLineWithErrorAndStackIsWrittenAtOnceAndAgainWithTheBatch)
{
    auto store = attach();
    Log::e(u"net"_s, u"call failed token=abc"_s, u"HttpError: 500"_s, u"#0 main"_s);
    const QString line = u"03:04:05.000 E [net] call failed token=***\nHttpError: 500\n#0 main"_s;
    // Error text and stack follow the message on lines of their own but form one entry, already
    // masked when written at once.
    EXPECT_EQ(store->syncLines, QStringList { line });
    EXPECT_TRUE(store->batches.empty());
    EXPECT_EQ(m_clock.pendingTimers(), 0) << "an error line never starts the flush timer";

    // The error line is still pending but has no timer of its own. This ordinary line starts one,
    // and the batch then carries both in the order logged.
    Log::i(u"t"_s, u"n=1"_s);
    m_clock.advance(Log::kFlushDelayMs);
    ASSERT_EQ(store->batches.size(), 1u);
    EXPECT_EQ(untimed(store->batches[0]), (QStringList { line.mid(13), lines(1, 1)[0] }));
}

TEST_F(LogTest, ErrorLineWithExceptionUsesItsTextForm)
{
    // The exception overload puts the type name before the text, giving "FormatError: bad field".
    Log::e(u"store"_s, u"load failed"_s, FormatError(u"bad field"_s));
    EXPECT_EQ(Log::pendingLines(),
        QStringList { u"03:04:05.000 E [store] load failed\nFormatError: bad field"_s });
}

TEST_F(LogTest, DetachedKeepsNewest500AndAttachWritesThemInOneBatch)
{
    Log::e(u"t"_s, u"early"_s);
    logLines(1, 500);
    EXPECT_EQ(Log::pendingLines().size(), 500);
    EXPECT_EQ(untimed(Log::pendingLines()).first(), lines(1, 1)[0]);
    EXPECT_EQ(m_clock.pendingTimers(), 0);

    // The batch is there without moving the clock, so attaching itself starts the write.
    auto store = attach();
    ASSERT_EQ(store->batches.size(), 1u);
    EXPECT_EQ(untimed(store->batches[0]), lines(1, 500));
    EXPECT_TRUE(store->syncLines.isEmpty()) << "lines logged before the store are only batched";
    EXPECT_TRUE(Log::pendingLines().isEmpty());
}

TEST_F(LogTest, ThresholdFlushesAtOnceAndTimerAfterTwoSeconds)
{
    auto store = attach();
    // One line short of the threshold, so only the timer can write these; stopping 1 ms before the
    // delay shows that it does not fire early.
    logLines(1, 199);
    m_clock.advance(Log::kFlushDelayMs - 1);
    EXPECT_TRUE(store->batches.empty());
    m_clock.advance(1);
    ASSERT_EQ(store->batches.size(), 1u);
    EXPECT_EQ(untimed(store->batches[0]), lines(1, 199));

    // The clock stands still here, so the second batch can only come from the count.
    logLines(1, 200);
    ASSERT_EQ(store->batches.size(), 2u) << "the 200th pending line flushes without waiting";
    EXPECT_EQ(untimed(store->batches[1]), lines(1, 200));
    EXPECT_EQ(m_clock.pendingTimers(), 0) << "a flush cancels the timer";
}

TEST_F(LogTest, RunningTimerIsNotRestartedByLaterLines)
{
    auto store = attach();
    logLines(1, 1);
    m_clock.advance(1500);
    logLines(2, 2);
    m_clock.advance(500);
    ASSERT_EQ(store->batches.size(), 1u);
    EXPECT_EQ(untimed(store->batches[0]), lines(1, 2));
}

TEST_F(LogTest, SecondFlushCompletesAtOnceAndLinesDuringABatchGoToTheNext)
{
    auto store = attach();
    store->hold();
    logLines(1, 3);
    // The first batch stops at the gate, so this flush stays open while more lines arrive.
    auto first = Log::flush();
    EXPECT_FALSE(first.isReady());
    logLines(4, 5);
    auto second = Log::flush();
    EXPECT_TRUE(second.isReady());

    store->release();
    // The running flush goes on until nothing is pending, so the first future covers the second
    // batch as well. The clock has not moved, so no timer could have written it.
    test::await(std::move(first));
    ASSERT_EQ(store->batches.size(), 2u);
    EXPECT_EQ(untimed(store->batches[0]), lines(1, 3));
    EXPECT_EQ(untimed(store->batches[1]), lines(4, 5));
}

TEST_F(LogTest, FailedBatchIsLostAndLoggingGoesOn)
{
    auto store = attach();
    store->failNext = true;
    logLines(1, 2);
    // The store's exception ends inside flush(), and the lines it was writing are not put back.
    EXPECT_NO_THROW(test::await(Log::flush()));
    logLines(3, 3);
    test::await(Log::flush());
    ASSERT_EQ(store->batches.size(), 2u);
    EXPECT_EQ(untimed(store->batches[1]), lines(3, 3));
}

TEST_F(LogTest, FlushWithoutStoreCompletesAndKeepsLines)
{
    logLines(1, 2);
    // With no store there is nowhere to write, so the call finishes at once instead of waiting for
    // one, and the lines stay for a later attachStore().
    test::await(Log::flush());
    EXPECT_EQ(untimed(Log::pendingLines()), lines(1, 2));
}

TEST_F(LogTest, CrashesOfDetachedTasksBecomeErrorLines)
{
    // The co_return is never reached but makes the lambda a coroutine. Without it the exception
    // would leave the call itself before spawn() had a task to watch.
    spawn([]() -> Task<> {
        throw StateError(u"secret text"_s);
        co_return;
    }());
    // The crash sink set in SetUp() logs only the type of the exception, so its text, which could
    // hold private data, does not reach the log.
    EXPECT_EQ(
        Log::pendingLines(), QStringList { u"03:04:05.000 E [crash] zone type=StateError"_s });
}

TEST_F(LogTest, LinesReachTheDailyFileOfTheMomentOfWriting)
{
    test::TempDir dir;
    // Half a second before midnight, so the 2 s flush delay ends at 00:00:01.500 on 8 March.
    FakeClock late(localMicros(2025, 3, 7, 23, 59, 59, 500));
    auto store = std::make_shared<LogStore>(dir.path());
    Log::attachStore(store);
    Log::i(u"t"_s, u"before midnight"_s);
    // Written at once and so into the file of 7 March; the copy in the batch lands in that of 8
    // March.
    Log::e(u"t"_s, u"boom"_s);
    late.advance(Log::kFlushDelayMs);

    const QString next = store->dayFilePath(QDate(2025, 3, 8));
    // Reopens the file on each call; while it does not exist yet the text is empty and counts no
    // lines.
    auto content = [&] {
        QFile f(next);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // This store writes real files, which may take longer than the advance() call, so the test
    // waits for both lines instead of reading once.
    ASSERT_TRUE(test::runUntil([&] { return content().count(u'\n') == 2; }));
    // The times are those of logging, not of writing, so the new day's file begins with lines from
    // the evening before.
    EXPECT_EQ(content(), u"23:59:59.500 I [t] before midnight\n23:59:59.500 E [t] boom\n"_s);
    const QString prev = store->dayFilePath(QDate(2025, 3, 7));
    QFile f(prev);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Only the immediate copy of the error is here; the ordinary line was still pending at
    // midnight.
    EXPECT_EQ(f.readAll(), QByteArray("23:59:59.500 E [t] boom\n"));
    Log::resetForTesting(); // before `late` goes
}

} // namespace
} // namespace pelican
