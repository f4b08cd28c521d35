#include "native/codec_value.h"
#include "native/reader_method_handler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace large_text_reader {
namespace {

struct Outcome {
    int completions = 0;
    bool success = false;
    bool notImplemented = false;
    std::string error;
};

class RecordingSink final : public ResultSink {
public:
    void Success() override
    {
        ++outcome.completions;
        outcome.success = true;
    }
    void Error(const std::string& code) override
    {
        ++outcome.completions;
        outcome.error = code;
    }
    void NotImplemented() override
    {
        ++outcome.completions;
        outcome.notImplemented = true;
    }
    Outcome outcome;
};

struct CallRecord {
    Outcome outcome;
    int shows = 0;
    int clears = 0;
    std::u16string shown;
};

CallRecord Call(
    const char* method, const std::optional<CodecValue>& arguments, bool actionAnswer = true)
{
    CallRecord run;
    RecordingSink sink;
    HandleReaderMethodCall(
        method, arguments ? &*arguments : nullptr,
        [&](const std::u16string& text) {
            ++run.shows;
            run.shown = text;
            return actionAnswer;
        },
        [&] {
            ++run.clears;
            return actionAnswer;
        },
        &sink);
    run.outcome = sink.outcome;
    return run;
}

CodecValue S(std::string text) { return CodecValue::String(std::move(text)); }

TEST(ReaderMethodHandler, ShowPassesTheDecodedTextOnceAndSucceeds)
{
    const CallRecord run = Call("show", MakeShowArguments("中文\n\nemoji \xF0\x9F\x98\x80"));
    EXPECT_EQ(run.outcome.completions, 1);
    EXPECT_TRUE(run.outcome.success);
    EXPECT_EQ(run.shows, 1);
    EXPECT_EQ(run.clears, 0);
    EXPECT_EQ(run.shown, u"中文\n\nemoji \U0001F600");
    EXPECT_EQ(run.shown.size(), 12u);
}

TEST(ReaderMethodHandler, InvalidShowArgumentsNeverReachAnAction)
{
    const struct {
        const char* name;
        std::optional<CodecValue> arguments;
    } cases[] = {
        { "no arguments", std::nullopt },
        { "null", CodecValue::Null() },
        { "string instead of map", S("text") },
        { "empty map", CodecValue::MakeMap({}) },
        { "no text key", CodecValue::MakeMap({ { S("other"), S("value") } }) },
        { "text as integer", CodecValue::MakeMap({ { S("text"), CodecValue::Int32(7) } }) },
        { "text as null", CodecValue::MakeMap({ { S("text"), CodecValue::Null() } }) },
        { "text as list",
            CodecValue::MakeMap({ { S("text"), CodecValue::MakeList({ S("x") }) } }) },
        { "key that is no string",
            CodecValue::MakeMap({ { CodecValue::MakeList({ S("text") }), S("visible") } }) },
        { "second key",
            CodecValue::MakeMap({ { S("text"), S("visible") }, { S("room_id"), S("x") } }) },
        { "empty text", MakeShowArguments("") },
        { "white space only", MakeShowArguments(" \t\r\n ") },
        { "ideographic space only", MakeShowArguments("\xE3\x80\x80") },
        { "invalid UTF-8", MakeShowArguments("\xC3\x28") },
        { "embedded NUL", MakeShowArguments(std::string("visible\0hidden", 14)) },
    };
    for (const auto& c : cases) {
        const CallRecord run = Call("show", c.arguments);
        EXPECT_EQ(run.outcome.completions, 1) << c.name;
        EXPECT_EQ(run.outcome.error, "invalid_text") << c.name;
        EXPECT_EQ(run.shows + run.clears, 0) << c.name;
    }
}

TEST(ReaderMethodHandler, ClearAcceptsOnlyAbsentOrNullArguments)
{
    for (const auto& arguments :
        { std::optional<CodecValue>(), std::optional(CodecValue::Null()) }) {
        const CallRecord run = Call("clear", arguments);
        EXPECT_EQ(run.outcome.completions, 1);
        EXPECT_TRUE(run.outcome.success);
        EXPECT_EQ(run.clears, 1);
        EXPECT_EQ(run.shows, 0);
    }
    for (const auto& arguments :
        { CodecValue::MakeMap({}), MakeShowArguments("private body must not be reflected"), S("x"),
            CodecValue::Int32(0) }) {
        const CallRecord run = Call("clear", arguments);
        EXPECT_EQ(run.outcome.completions, 1);
        EXPECT_EQ(run.outcome.error, "invalid_text");
        EXPECT_EQ(run.shows + run.clears, 0);
    }
}

TEST(ReaderMethodHandler, FailingActionsReportReaderUnavailableWithoutTheText)
{
    CallRecord run = Call("show", MakeShowArguments("private body"), false);
    EXPECT_EQ(run.outcome.completions, 1);
    EXPECT_EQ(run.outcome.error, "reader_unavailable");
    EXPECT_EQ(run.shows, 1);
    EXPECT_EQ(run.clears, 0);

    run = Call("clear", std::nullopt, false);
    EXPECT_EQ(run.outcome.completions, 1);
    EXPECT_EQ(run.outcome.error, "reader_unavailable");
    EXPECT_EQ(run.clears, 1);
    EXPECT_EQ(run.shows, 0);
}

TEST(ReaderMethodHandler, EmptyActionsCountAsFailures)
{
    RecordingSink sink;
    const CodecValue arguments = MakeShowArguments("visible");
    HandleReaderMethodCall("show", &arguments, {}, {}, &sink);
    HandleReaderMethodCall("clear", nullptr, {}, {}, &sink);
    EXPECT_EQ(sink.outcome.completions, 2);
    EXPECT_EQ(sink.outcome.error, "reader_unavailable");
    EXPECT_FALSE(sink.outcome.success);
}

TEST(ReaderMethodHandler, OtherMethodsAreNotImplementedAndMethodNamesAreExact)
{
    for (const char* method : { "unknown", "Show", "CLEAR", "" }) {
        const CallRecord run = Call(method, MakeShowArguments("visible"));
        EXPECT_EQ(run.outcome.completions, 1) << method;
        EXPECT_TRUE(run.outcome.notImplemented) << method;
        EXPECT_EQ(run.shows + run.clears, 0) << method;
    }
}

TEST(ReaderMethodHandler, WithoutASinkNothingRuns)
{
    int calls = 0;
    const CodecValue arguments = MakeShowArguments("visible");
    HandleReaderMethodCall(
        "show", &arguments, [&](const std::u16string&) { return ++calls > 0; },
        [&] { return ++calls > 0; }, nullptr);
    HandleReaderMethodCall(
        "clear", nullptr, [&](const std::u16string&) { return ++calls > 0; },
        [&] { return ++calls > 0; }, nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(Utf8ToUtf16, DecodesStrictly)
{
    std::u16string out = u"stale";
    EXPECT_TRUE(Utf8ToUtf16("", &out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(Utf8ToUtf16("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", &out));
    EXPECT_EQ(out, u"a\u00E9\u4E2D\U0001F600");
    EXPECT_TRUE(Utf8ToUtf16("\xF4\x8F\xBF\xBF", &out));
    EXPECT_EQ(out, u"\U0010FFFF");
    EXPECT_FALSE(Utf8ToUtf16("x", nullptr));

    const struct {
        const char* name;
        std::string bytes;
    } invalid[] = {
        { "lone continuation", "\x80" },
        { "bad continuation", "\xC3\x28" },
        { "truncated", "\xE4\xB8" },
        { "overlong slash", "\xC0\xAF" },
        { "overlong three bytes", "\xE0\x80\xAF" },
        { "surrogate", "\xED\xA0\x80" },
        { "above U+10FFFF", "\xF4\x90\x80\x80" },
        { "byte FF", "\xFF" },
    };
    for (const auto& c : invalid) {
        out = u"stale";
        EXPECT_FALSE(Utf8ToUtf16(c.bytes, &out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

} // namespace
} // namespace large_text_reader
