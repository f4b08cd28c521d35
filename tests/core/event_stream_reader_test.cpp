#include "core/event_stream_reader.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using Fields = EventStreamReader::Fields;

TEST(EventStreamReaderTest, LinesEndAtLfCrlfAndALoneCrWhereverTheChunksAreCut)
{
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
        for (const QByteArray& chunk : c.chunks)
            lines += reader.push(chunk);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(reader.finish(), c.rest) << c.name;
        EXPECT_EQ(reader.finish(), std::nullopt) << c.name;
    }
}

TEST(EventStreamReaderTest, MalformedBytesAndLongLinesFail)
{
    EventStreamReader reader({ .maxLineUnits = 4 });
    EXPECT_THROW(reader.push("\xFF\n"), FormatError);
    EventStreamReader cut({ .maxLineUnits = 4 });
    cut.push("\xE4\xBD");
    EXPECT_THROW(cut.finish(), FormatError);
    EventStreamReader bounded({ .maxLineUnits = 4 });
    EXPECT_EQ(bounded.push("abcd\nab"), QStringList { u"abcd"_s });
    EXPECT_THROW(bounded.push("cde"), EventStreamLineTooLong);
    // A "\r" waiting for its "\n" is no part of the line.
    EventStreamReader waiting({ .maxLineUnits = 4 });
    EXPECT_TRUE(waiting.push("abcd\r").isEmpty());
    EXPECT_EQ(waiting.pendingLineUnits(), 5);
    EXPECT_EQ(waiting.push("\nxy"), QStringList { u"abcd"_s });
    EXPECT_EQ(waiting.pendingLineUnits(), 2);
}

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
    EXPECT_EQ(EventStreamReader::prefixedData(u"data: \u00A0x "_s), u"x "_s);
    EXPECT_EQ(EventStreamReader::prefixedData(u"Data: x"_s), std::nullopt);
}

TEST(EventStreamReaderTest, DataPastTheBoundDropsTheEvent)
{
    // "你" is three UTF-8 bytes; each data line counts one more.
    EventStreamReader reader({ .maxDataBytes = 6 });
    EXPECT_EQ(eventsOf(reader, { u"event: e"_s, u"data: 你"_s, u"data: a"_s }), QStringList());
    EXPECT_THROW(reader.addLine(u"data: b"_s), EventStreamEventTooLarge);
    EXPECT_EQ(eventsOf(reader, { u""_s, u"data: c"_s, u""_s }), QStringList { u"message|c"_s });
}

} // namespace
} // namespace pelican
