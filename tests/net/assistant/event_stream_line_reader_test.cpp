/*
 * Checks that the line reader cuts a byte stream into the same text lines however its chunks fall,
 * and that it throws on malformed UTF-8 and overlong lines. push() returns the lines completed so
 * far, and finish() hands over what is left.
 */
#include "net/assistant/event_stream_line_reader.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

TEST(EventStreamLineReaderTest, LinesEndAtLfCrlfAndALoneCrWhereverTheChunksAreCut)
{
    // A CR at the end of a chunk is held back, since an LF may follow: "a\r" alone yields no line,
    // and finish() returns "a".
    const struct {
        const char* name;
        QList<QByteArray> chunks;
        QStringList lines;
        std::optional<QString> rest;
    } cases[] = {
        { "three endings", { "a\nb\r\nc\rd" }, { u"a"_s, u"b"_s, u"c"_s }, u"d"_s },
        { "CR then LF in the next chunk", { "a\r", "\nb\n" }, { u"a"_s, u"b"_s }, std::nullopt },
        { "CR then a letter in the next chunk", { "a\r", "b\n" }, { u"a"_s, u"b"_s }, std::nullopt },
        { "empty lines", { "\r\n\r", "\r\n" }, { u""_s, u""_s, u""_s }, std::nullopt },
        { "character cut in three", { "\xE4", "\xBD", "\xA0\n" }, { u"你"_s }, std::nullopt },
        { "CR kept at the end", { "a\r" }, {}, u"a"_s },
    };
    for (const auto& c : cases) {
        EventStreamLineReader reader(100);
        QStringList lines;
        for (const QByteArray& chunk : c.chunks)
            lines += reader.push(chunk);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(reader.finish(), c.rest) << c.name;
    }
}

TEST(EventStreamLineReaderTest, MalformedBytesAndLongLinesFail)
{
    EventStreamLineReader reader(4);
    EXPECT_THROW(reader.push("\xFF\n"), FormatError);
    EventStreamLineReader cut(4);
    // An incomplete character is no error until the stream ends.
    cut.push("\xE4\xBD");
    EXPECT_THROW(cut.finish(), FormatError);
    EventStreamLineReader bounded(4);
    // Four characters just fit the bound; "ab" is carried over and grows to five.
    EXPECT_EQ(bounded.push("abcd\nab"), QStringList { u"abcd"_s });
    EXPECT_THROW(bounded.push("cde"), EventStreamLineTooLong);
}

} // namespace
} // namespace pelican
