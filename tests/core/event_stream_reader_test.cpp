/*
 * Checks a reader that turns the bytes of an event stream into lines and the lines into events.
 * `push` takes a chunk and returns the lines it ended, with a fault beside them if one occurred;
 * `finish` hands out what is left without a line end. `addLine` collects fields and returns an
 * event when an empty line closes one. Much of the testing cuts the same bytes in different places
 * or sets very small limits, since neither events nor errors may depend on where a chunk happens
 * to end.
 */
#include "core/event_stream_reader.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using Fields = EventStreamReader::Fields;

TEST(EventStreamReaderTest, LinesEndAtLfCrlfAndALoneCrWhereverTheChunksAreCut)
{
    // `lines` is what the pushes return together, `rest` what the first finish returns. A CR at
    // the end of a chunk stays open, because an LF may follow: "a\r" alone yields its line only in
    // finish. In "\r\n\r" and "\r\n", the second CR shows that the held one stood alone, which
    // makes three empty lines.
    const struct {
        const char* name;
        QList<QByteArray> chunks;
        QStringList lines;
        std::optional<QString> rest;
    } cases[] = {
        { "three endings", { "a\nb\r\nc\rd" }, { u"a"_s, u"b"_s, u"c"_s }, u"d"_s },
        { "CRLF, then the tail", { "a\nb\r\nc" }, { u"a"_s, u"b"_s }, u"c"_s },
        { "CR then LF in the next chunk", { "a\r", "\nb\n" }, { u"a"_s, u"b"_s }, std::nullopt },
        { "line over three chunks, CRLF cut", { "ab", "c\r", "\nd\n" }, { u"abc"_s, u"d"_s }, std::nullopt },
        { "CR then a letter in the next chunk", { "a\r", "b\n" }, { u"a"_s, u"b"_s }, std::nullopt },
        { "lone CR inside a chunk", { "x\ry\n" }, { u"x"_s, u"y"_s }, std::nullopt },
        { "empty lines", { "\r\n\r", "\r\n" }, { u""_s, u""_s, u""_s }, std::nullopt },
        { "empty LF lines", { "\n\n" }, { u""_s, u""_s }, std::nullopt },
        { "character cut in three", { "\xE4", "\xBD", "\xA0\n" }, { u"你"_s }, std::nullopt },
        { "empty chunk, then a tail", { "", "tail" }, {}, u"tail"_s },
        { "CR kept at the end", { "a\r" }, {}, u"a"_s },
    };
    for (const auto& c : cases) {
        EventStreamReader reader({ .maxLineUnits = 100 });
        QStringList lines;
        for (const QByteArray& chunk : c.chunks) {
            const EventStreamReader::Pushed pushed = reader.push(chunk);
            EXPECT_FALSE(pushed.fault) << c.name;
            lines += pushed.lines;
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(reader.finish(), c.rest) << c.name;
        // The tail is handed out once; a second finish has nothing left.
        EXPECT_EQ(reader.finish(), std::nullopt) << c.name;
    }
}

TEST(EventStreamReaderTest, MalformedBytesAndLongLinesFailAfterTheLinesBeforeThem)
{
    EventStreamReader reader({ .maxLineUnits = 4 });
    // 0xFF cannot occur in UTF-8. The push itself does not throw: "ok" ended before the bad byte
    // and is still returned, so a caller has to take the lines before calling throwFault.
    const EventStreamReader::Pushed malformed = reader.push("ok\n\xFF\n");
    EXPECT_EQ(malformed.lines, QStringList { u"ok"_s });
    EXPECT_THROW(malformed.throwFault(), FormatError);
    // Once faulted, nothing more comes out.
    EXPECT_TRUE(reader.push("next\n").lines.isEmpty());
    EXPECT_THROW(reader.finish(), FormatError);
    EventStreamReader cut({ .maxLineUnits = 4 });
    // Two of a character's three bytes are no fault yet, since the third may come with the next
    // chunk. Only finish can tell that it will not.
    EXPECT_FALSE(cut.push("\xE4\xBD").fault);
    EXPECT_THROW(cut.finish(), FormatError);
    // An ended line past the bound fails like an unfinished one.
    EventStreamReader bounded({ .maxLineUnits = 4 });
    // Four units are just within the bound. The open "ab" then grows by "cde" to five, which fails
    // although its line has not ended.
    const EventStreamReader::Pushed first = bounded.push("abcd\nab");
    EXPECT_EQ(first.lines, QStringList { u"abcd"_s });
    EXPECT_FALSE(first.fault);
    EXPECT_THROW(bounded.push("cde").throwFault(), EventStreamLineTooLong);
    EventStreamReader ended({ .maxLineUnits = 4 });
    // "ab" comes before the overlong line and is delivered; "cd" comes after it and is lost.
    const EventStreamReader::Pushed whole = ended.push("ab\nabcde\ncd\n");
    EXPECT_EQ(whole.lines, QStringList { u"ab"_s });
    EXPECT_THROW(whole.throwFault(), EventStreamLineTooLong);
    // A "\r" waiting for its "\n" is no part of the line.
    EventStreamReader waiting({ .maxLineUnits = 4 });
    EXPECT_TRUE(waiting.push("abcd\r").lines.isEmpty());
    EXPECT_EQ(waiting.pendingLineUnits(), 4);
    EXPECT_EQ(waiting.push("\nxy").lines, QStringList { u"abcd"_s });
    EXPECT_EQ(waiting.pendingLineUnits(), 2);
}

/// What a reader made of a whole answer: its events ("name|data") and how it ended.
struct StreamOutcome {
    QStringList events;
    QString verdict;
    bool operator==(const StreamOutcome&) const = default;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as StreamOutcome.
void PrintTo(const StreamOutcome& o, std::ostream* os)
{
    *os << o.verdict.toStdString() << " after [" << o.events.join(u", "_s).toStdString() << "]";
}

// Runs a whole answer through the reader in pieces of chunkSize bytes and stops at the first
// failure, keeping the events before it. chunkSize must be above zero for a non-empty answer, or
// the loop would not move on.
StreamOutcome readAnswer(
    EventStreamReader::Limits limits, QByteArrayView answer, qsizetype chunkSize)
{
    EventStreamReader reader(limits);
    StreamOutcome out;
    // Returns false once the event data is too large; the verdict is then already set and the
    // caller just returns.
    const auto add = [&](const QString& line) {
        try {
            if (const std::optional<EventStreamEvent> event = reader.addLine(line))
                out.events.append(event->name + u'|' + event->data);
            return true;
        } catch (const EventStreamEventTooLarge&) {
            out.verdict = u"event too large"_s;
            return false;
        }
    };
    for (qsizetype at = 0; at < answer.size(); at += chunkSize) {
        const EventStreamReader::Pushed pushed
            = reader.push(answer.sliced(at, std::min(chunkSize, answer.size() - at)));
        // The lines go in before the fault is raised: they ended ahead of it, and their events
        // belong to the outcome.
        for (const QString& line : pushed.lines) {
            if (!add(line))
                return out;
        }
        try {
            pushed.throwFault();
        } catch (const EventStreamLineTooLong&) {
            out.verdict = u"line too long"_s;
            return out;
        } catch (const FormatError&) {
            out.verdict = u"malformed"_s;
            return out;
        }
    }
    try {
        // A last line without an end still goes through addLine. A FormatError here means that the
        // bytes stopped inside a character, so it gets a verdict of its own.
        if (const std::optional<QString> last = reader.finish(); last && !add(*last))
            return out;
    } catch (const FormatError&) {
        out.verdict = u"cut character"_s;
        return out;
    }
    out.verdict = u"ok"_s;
    return out;
}

TEST(EventStreamReaderTest, TheSameAnswerGetsTheSameEventsAndVerdictHoweverItIsCut)
{
    // 6 + 20 = 26 units, past the bound of 20 used below.
    const QByteArray longData = "data: " + QByteArray(20, 'x');
    // The sizes sit close to the limits. "data: " and 14 digits make exactly 20 units and pass,
    // whichever line end follows. Three data lines of 9 bytes count 10 each: 20 after the second,
    // 30 after the third, over the 24 allowed. Where 0xFF follows the long line, the length limit
    // is crossed first, so the verdict is the length even if everything arrives in one chunk.
    const struct {
        const char* name;
        QByteArray answer;
        StreamOutcome whole;
    } cases[] = {
        { "events of every line end", "event: a\r\ndata: 1\n\ndata: 你好\r\rdata: 2\n\n",
            { { u"a|1"_s, u"message|你好"_s, u"message|2"_s }, u"ok"_s } },
        { "a long line after an event", "data: 1\n\n" + longData + "\n\ndata: 2\n\n",
            { { u"message|1"_s }, u"line too long"_s } },
        { "a long line never ended", "data: 1\n\n" + longData,
            { { u"message|1"_s }, u"line too long"_s } },
        { "a line at the bound, then CRLF", "data: 12345678901234\r\n\r\n",
            { { u"message|12345678901234"_s }, u"ok"_s } },
        { "a line at the bound, then a lone CR", "data: 12345678901234\r\r",
            { { u"message|12345678901234"_s }, u"ok"_s } },
        { "malformed byte after an event", "data: 1\n\ndata: \xC0\x80\n\n",
            { { u"message|1"_s }, u"malformed"_s } },
        { "malformed byte in a long line", "data: 1\n\n" + longData + "\xFF",
            { { u"message|1"_s }, u"line too long"_s } },
        { "event data past its bound",
            "data: 1\n\ndata: 123456789\ndata: 123456789\ndata: 123456789\n\n",
            { { u"message|1"_s }, u"event too large"_s } },
        { "a character cut at the end", "data: 1\n\ndata: \xE4\xBD",
            { { u"message|1"_s }, u"cut character"_s } },
        { "the last line ends the stream", "data: 1\n\n: no end", { { u"message|1"_s }, u"ok"_s } },
    };
    const EventStreamReader::Limits limits { .maxLineUnits = 20, .maxDataBytes = 24 };
    for (const auto& c : cases) {
        EXPECT_EQ(readAnswer(limits, c.answer, c.answer.size()), c.whole) << c.name;
        // Size 1 splits every CRLF and every multi-byte character; the larger sizes move the cuts
        // to other places.
        for (qsizetype size = 1; size <= 23; ++size)
            EXPECT_EQ(readAnswer(limits, c.answer, size), c.whole)
                << c.name << " in chunks of " << size;
    }
}

// Feeds lines that are already split, so only the field rules are at work. An exception from
// addLine passes through to the caller.
QStringList eventsOf(EventStreamReader& reader, const QStringList& lines)
{
    QStringList events;
    for (const QString& line : lines) {
        if (const std::optional<EventStreamEvent> event = reader.addLine(line))
            events.append(event->name + u'|' + event->data);
    }
    return events;
}

TEST(EventStreamReaderTest, AnEmptyLineDispatchesTheDataLinesJoined)
{
    // The standard rules remove one blank after the colon, so "data:  c" keeps one, and a bare
    // "data" counts as an empty data line that still makes an event. With DataPrefix all leading
    // white space goes, U+3000 and tabs included, event names are ignored, and a bare "data" is no
    // data, so the empty line after it dispatches nothing.
    const struct {
        const char* name;
        Fields fields;
        QStringList lines;
        QStringList events; // name|data
    } cases[] = {
        { "named, one blank removed", Fields::Standard,
            { u"event: delta"_s, u"data: a"_s, u"data:b"_s, u"data:  c"_s, u""_s },
            { u"delta|a\nb\n c"_s } },
        { "comments and other fields", Fields::Standard,
            { u": ping"_s, u"id: 7"_s, u"retry: 5"_s, u"data"_s, u""_s }, { u"message|"_s } },
        { "no data, no event; the name is cleared", Fields::Standard,
            { u""_s, u"event: x"_s, u""_s, u"data: y"_s, u""_s }, { u"message|y"_s } },
        { "no empty line, no event", Fields::Standard, { u"data: z"_s }, {} },
        { "data prefix: white space removed, names ignored", Fields::DataPrefix,
            { u"event: x"_s, u"data:  {"_s, u"data:\u3000\t1}"_s, u"id: 1"_s, u": c"_s, u""_s },
            { u"message|{\n1}"_s } },
        { "data prefix: a field without a colon is no data", Fields::DataPrefix,
            { u"data"_s, u""_s, u"data:"_s, u""_s }, { u"message|"_s } },
    };
    for (const auto& c : cases) {
        EventStreamReader reader({}, c.fields);
        EXPECT_EQ(eventsOf(reader, c.lines), c.events) << c.name;
    }
    // Only leading white space is removed, the no-break space included; the trailing blank stays.
    // The prefix is matched with its case.
    EXPECT_EQ(EventStreamReader::prefixedData(u"data: \u00A0x "_s), u"x "_s);
    EXPECT_EQ(EventStreamReader::prefixedData(u"Data: x"_s), std::nullopt);
}

TEST(EventStreamReaderTest, DataPastTheBoundDropsTheEvent)
{
    // "你" is three UTF-8 bytes; each data line counts one more.
    EventStreamReader reader({ .maxDataBytes = 6 });
    // "你" counts 3 + 1 and "a" 1 + 1, which makes 6 and just fits; "b" would bring it to 8.
    EXPECT_EQ(eventsOf(reader, { u"event: e"_s, u"data: 你"_s, u"data: a"_s }), QStringList());
    EXPECT_THROW(reader.addLine(u"data: b"_s), EventStreamEventTooLarge);
    // The empty line ends the dropped event without returning it and clears its name too, so the
    // next one is called "message" and not "e".
    EXPECT_EQ(eventsOf(reader, { u""_s, u"data: c"_s, u""_s }), QStringList { u"message|c"_s });
}

} // namespace
} // namespace pelican
