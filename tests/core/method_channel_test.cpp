/*
 * Exercises the tagged values that cross between the app and its native side, the method channels
 * that carry them, and the parsers that check arguments at the native end. An outgoing call runs
 * from a MethodChannel through a ChannelHost to a handler or a scripted answer, and returns as a
 * task that test::await drives to a value or an exception. Incoming calls go the other way, from
 * the host's invokeOnApp to the handler a channel installed. The channel tests share two channel
 * names but build their own host, so no script or handler leaks between tests. Later checks
 * compare results as CodecValue and so rest on the equality rules tested first.
 */
#include "core/method_channel.h"
#include "core/reader_call.h"
#include "core/reveal_call.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeChannelHost;

const QString kUpdate = u"com.orbel.pelican/update"_s;
const QString kReveal = u"com.orbel.pelican/file_reveal"_s;

// ---- CodecValue ----

TEST(CodecValueTest, KindsAndContentDecideEquality)
{
    // Plain double comparison says NaN differs from itself, so equality has to treat it specially,
    // both as a single value and as a list element.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        CodecValue a;
        CodecValue b;
        bool equal;
    };
    // The kind is part of the value: 7 as int32, as int64 and as double are three different
    // values, and the rule holds inside lists, map keys and map values too. Lists compare by
    // position, maps by their entries whatever the order.
    const Case cases[] = {
        { "int32 vs int64", CodecValue(7), CodecValue(qint64(7)), false },
        { "int32 vs double", CodecValue(7), CodecValue(7.0), false },
        { "int32 vs text", CodecValue(7), CodecValue(u"7"_s), false },
        { "bool vs int32", CodecValue(true), CodecValue(1), false },
        { "null vs empty text", CodecValue(), CodecValue(QString()), false },
        { "bytes vs text", CodecValue(QByteArray("ab")), CodecValue(u"ab"_s), false },
        { "typed vs plain list", CodecValue(QList<qint32> { 1, 2 }), CodecValue(CodecList { 1, 2 }),
            false },
        { "int64 list vs int32 list", CodecValue(QList<qint64> { 1 }),
            CodecValue(QList<qint32> { 1 }), false },
        { "list order counts", CodecValue(CodecList { 1, 2 }), CodecValue(CodecList { 2, 1 }),
            false },
        { "NaN equals NaN", CodecValue(nan), CodecValue(nan), true },
        { "NaN inside double lists", CodecValue(QList<double> { 1.5, nan }),
            CodecValue(QList<double> { 1.5, nan }), true },
        { "map order does not count", CodecValue(CodecMap { { u"a"_s, 1 }, { u"b"_s, 2 } }),
            CodecValue(CodecMap { { u"b"_s, 2 }, { u"a"_s, 1 } }), true },
        { "text key vs int key", CodecValue(CodecMap { { u"1"_s, true } }),
            CodecValue(CodecMap { { 1, true } }), false },
        { "nested content differs", CodecValue(CodecList { CodecMap { { u"k"_s, 1 } } }),
            CodecValue(CodecList { CodecMap { { u"k"_s, qint64(1) } } }), false },
        { "nested content equal",
            CodecValue(CodecList { CodecMap { { u"k"_s, CodecList { 1.0 } } } }),
            CodecValue(CodecList { CodecMap { { u"k"_s, CodecList { 1.0 } } } }), true },
    };
    for (const auto& c : cases) {
        // Both directions are checked, since a comparison that looks at just one side's kind or
        // entries could pass one way and fail the other.
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
    }
}

// The readers do not convert: a mismatched kind raises FormatError instead of giving a default.
// The one exception shown is toInteger, which takes int32 and int64 but still refuses a double,
// even a whole one such as 5.0.
TEST(CodecValueTest, ReadersCheckTheKind)
{
    const CodecValue text(u"中文"_s);
    EXPECT_EQ(text.kind(), CodecValue::Kind::String);
    EXPECT_EQ(text.toString(), u"中文"_s);
    EXPECT_THROW(text.toInt32(), FormatError);
    EXPECT_THROW(CodecValue(qint64(5)).toInt32(), FormatError);
    EXPECT_THROW(CodecValue(1).toBool(), FormatError);
    EXPECT_THROW(CodecValue().toMap(), FormatError);
    // The codec sends small integers as int32: the widening reader takes both.
    EXPECT_EQ(CodecValue(5).toInteger(), 5);
    // 1 << 40 does not fit in 32 bits, so this fails if the value passes through an int32 on its
    // way out.
    EXPECT_EQ(CodecValue(qint64(1) << 40).toInteger(), qint64(1) << 40);
    EXPECT_THROW(CodecValue(5.0).toInteger(), FormatError);
    try {
        (void)CodecValue(QByteArray("x")).toString();
        FAIL() << "no throw";
    } catch (const FormatError& e) {
        // The message names the expected and the actual kind, not the content.
        EXPECT_EQ(e.message(), u"expected string, got bytes"_s);
    }
}

// Keys follow CodecValue equality, so int32 1, int64 1 and the text "1" are separate keys, while
// entries keep the order in which their keys were first inserted.
TEST(CodecMapTest, KeysCompareAsValuesAndKeepTheirPlace)
{
    CodecMap map { { u"path"_s, u"/a"_s }, { 1, u"one"_s } };
    map.insert(u"1"_s, u"text one"_s);
    map.insert(u"path"_s, u"/b"_s); // replaces, keeps the first place
    // Two initial entries plus the text key "1" make three; the second insert of "path" overwrites
    // and adds nothing. A wrong count stops the test before the lookups below are dereferenced.
    ASSERT_EQ(map.size(), 3);
    EXPECT_EQ(*map.find(1), CodecValue(u"one"_s));
    EXPECT_EQ(*map.find(u"1"_s), CodecValue(u"text one"_s));
    // The same number in the wider kind finds nothing, so callers must look up with the kind the
    // key was stored in.
    EXPECT_EQ(map.find(qint64(1)), nullptr);
    EXPECT_EQ(map.begin()->first, CodecValue(u"path"_s));
    EXPECT_EQ(map.begin()->second, CodecValue(u"/b"_s));
    // The result tells whether an entry was there: the first call removes it, the second finds
    // none.
    EXPECT_TRUE(map.remove(1));
    EXPECT_FALSE(map.remove(1));

    const CodecValue value(map);
    ASSERT_NE(value.find(u"path"_s), nullptr);
    EXPECT_EQ(value.find(u"path"_s)->toString(), u"/b"_s);
    EXPECT_EQ(value.find(u"missing"_s), nullptr);
    // On a value that is not a map, find returns a null pointer, whereas toMap throws. Optional
    // arguments can therefore be probed without checking the kind first.
    EXPECT_EQ(CodecValue(u"path"_s).find(u"path"_s), nullptr) << "no map, no entries";
}

TEST(CodecValueTest, DebugTextShowsKinds)
{
    const std::pair<CodecValue, QString> cases[] = {
        { CodecValue(), u"null"_s },
        { CodecValue(false), u"false"_s },
        { CodecValue(-7), u"-7"_s },
        { CodecValue(qint64(7)), u"7L"_s },
        { CodecValue(7.0), u"7.0"_s },
        { CodecValue(0.1), u"0.1"_s },
        { CodecValue(-std::numeric_limits<double>::infinity()), u"-Infinity"_s },
        { CodecValue(u"a\"b\\\n\x01"_s), u"\"a\\\"b\\\\\\n\\u0001\""_s },
        { CodecValue(QByteArray("\x01\xff", 2)), u"bytes(01 ff)"_s },
        { CodecValue(QList<qint32> { 1, 2 }), u"int32[1, 2]"_s },
        { CodecValue(QList<qint64> { 3 }), u"int64[3]"_s },
        { CodecValue(QList<double> { 1.5, 2.0 }), u"double[1.5, 2.0]"_s },
        { CodecValue(CodecMap { { u"text"_s, CodecList { 1, CodecValue() } }, { 2, true } }),
            u"{\"text\": [1, null], 2: true}"_s },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value.debugText(), text);
}

// ---- channels ----

TEST(MethodChannelTest, ScriptedAnswersReachTheCallerAndCallsAreLogged)
{
    FakeChannelHost host;
    host.answer(kUpdate, u"canAutoInstall"_s, true);
    // The one-time answer is used up before the standing one, although the standing one is
    // scripted after it. The first installUpdate therefore gives "deferred" and the second
    // "accepted".
    host.answerOnce(kUpdate, u"installUpdate"_s, u"deferred"_s);
    host.answer(kUpdate, u"installUpdate"_s, u"accepted"_s);
    const MethodChannel channel(kUpdate, &host);

    EXPECT_EQ(test::await(channel.invokeMethod(u"canAutoInstall"_s)), CodecValue(true));
    const CodecValue args(
        CodecMap { { u"path"_s, u"/tmp/setup.exe"_s }, { u"automatic"_s, true } });
    EXPECT_EQ(
        test::await(channel.invokeMethod(u"installUpdate"_s, args)), CodecValue(u"deferred"_s));
    EXPECT_EQ(
        test::await(channel.invokeMethod(u"installUpdate"_s, args)), CodecValue(u"accepted"_s));

    // One canAutoInstall and two installUpdate calls. The log is indexed below, so a wrong size
    // has to end the test here.
    ASSERT_EQ(host.calls().size(), 3);
    EXPECT_EQ(host.callCount(kUpdate, u"installUpdate"_s), 2);
    // A call made without arguments reaches the host as the null value, not as an empty map.
    EXPECT_EQ(host.calls().at(0).args, CodecValue());
    EXPECT_EQ(host.calls().at(1).args, args);
}

TEST(MethodChannelTest, PlatformExceptionPassesThroughWhole)
{
    FakeChannelHost host;
    // The number in the details is the code text read as a signed 32-bit integer: 0x80070002 is
    // 2147942402, and subtracting 4294967296 gives -2147024894. It fits an int32, so the kind must
    // survive the trip as well as the number.
    host.fail(kReveal, u"reveal"_s,
        PlatformException(
            u"0x80070002"_s, u"file not found"_s, CodecMap { { u"hresult"_s, -2147024894 } }));
    const MethodChannel channel(kReveal, &host);
    try {
        test::await(channel.invokeMethod(u"reveal"_s, CodecMap { { u"path"_s, u"/x"_s } }));
        FAIL() << "no throw";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), u"0x80070002"_s);
        EXPECT_EQ(e.message(), u"file not found"_s);
        EXPECT_EQ(e.details(), CodecValue(CodecMap { { u"hresult"_s, -2147024894 } }));
    }
}

TEST(MethodChannelTest, MissingEndsAreMissingPlugin)
{
    FakeChannelHost host;
    host.answer(kUpdate, u"canAutoInstall"_s, false);
    // No end on the channel, an unscripted method, and no host at all.
    const MethodChannel unknown(u"com.orbel.pelican/desktop_status"_s, &host);
    const MethodChannel update(kUpdate, &host);
    const MethodChannel detached(kUpdate, nullptr);
    // The failure is seen through await; a caller gets the same exception type for all three
    // causes and cannot tell them apart by type.
    EXPECT_THROW(test::await(unknown.invokeMethod(u"get"_s)), MissingPluginException);
    EXPECT_THROW(test::await(update.invokeMethod(u"installUpdate"_s)), MissingPluginException);
    try {
        test::await(detached.invokeMethod(u"canAutoInstall"_s));
        FAIL() << "no throw";
    } catch (const MissingPluginException& e) {
        // The text names both method and channel, and must do so even for a channel that has no
        // host.
        EXPECT_EQ(e.message(),
            u"No implementation found for method canAutoInstall on channel com.orbel.pelican/update"_s);
    }
}

TEST(MethodChannelTest, HandlerFailuresBecomeChannelExceptions)
{
    ChannelHost host;
    // The lambda contains no co_await or co_return, so it is an ordinary function and throws while
    // being called, before any task exists. The host has to catch that as well as failures stored
    // in a returned task.
    host.setNativeHandler(kUpdate, [](QString method, CodecValue) -> Task<CodecValue> {
        if (method == u"notImplemented"_s)
            throw MissingPluginException(u"nope"_s);
        throw std::runtime_error("secret detail");
    });
    const MethodChannel channel(kUpdate, &host);
    try {
        test::await(channel.invokeMethod(u"notImplemented"_s));
        FAIL() << "no throw";
    } catch (const MissingPluginException& e) {
        // The handler's own text, "nope", does not contain the method name, so the message checked
        // here must have been built on the way back to the caller.
        EXPECT_TRUE(e.message().contains(u"notImplemented"_s)) << e.message().toStdString();
    }
    try {
        test::await(channel.invokeMethod(u"boom"_s));
        FAIL() << "no throw";
    } catch (const PlatformException& e) {
        // An exception of a foreign type arrives with the fixed code "error" and its type name as
        // the message. The what() text, "secret detail", must not reach the caller.
        EXPECT_EQ(e.code(), u"error"_s);
        EXPECT_EQ(e.message(), u"std::runtime_error"_s);
    }
}

TEST(MethodChannelTest, ReplacingAHandlerLetsTheRunningCallFinish)
{
    // The fake clock has to exist before the handler asks for its delay. The handler writes
    // pelican::clock() in full because this local variable hides the function's name.
    test::FakeClock clock;
    ChannelHost host;
    const QString answer = u"answer from the first end"_s;
    // A lambda coroutine reaches its captures through the closure object and does not copy them
    // into its own frame. If replacing the handler destroyed the closure while the call is
    // suspended, reading the answer afterwards would touch freed memory.
    host.setNativeHandler(kUpdate, [answer](QString, CodecValue) -> Task<CodecValue> {
        // Reads its capture after the suspension: the closure must still exist then.
        co_await pelican::clock().delay(10);
        co_return CodecValue(answer);
    });
    const MethodChannel channel(kUpdate, &host);
    auto call = channel.invokeMethod(u"slow"_s);
    // Installing an empty handler uninstalls the current one. The call above has already picked up
    // its handler and must still complete.
    host.setNativeHandler(kUpdate, {});
    EXPECT_FALSE(host.hasNativeHandler(kUpdate));
    // Ten units match the handler's delay exactly, so the suspended call can now resume.
    clock.advance(10);
    EXPECT_EQ(test::await(std::move(call)), CodecValue(answer));
}

TEST(MethodChannelTest, IncomingCallsReachTheInstalledHandler)
{
    FakeChannelHost host;
    QStringList seen;
    // Held by pointer so that the channel can be destroyed midway and the host examined
    // afterwards.
    auto channel = std::make_unique<MethodChannel>(kUpdate, &host);
    // Unlike a plain throwing function, this lambda is a coroutine, so its throw is stored in the
    // task and surfaces when that task is awaited.
    channel->setMethodCallHandler([&seen](QString method, CodecValue args) -> Task<CodecValue> {
        seen.append(method);
        if (method == u"getActivitySnapshot"_s)
            co_return CodecMap { { u"drafts"_s, 0 }, { u"tasks"_s, 2 } };
        if (method == u"onStateChanged"_s && args.find(u"state"_s))
            co_return CodecValue();
        throw PlatformException(u"bad_args"_s);
    });

    // The expected map lists its entries in the opposite order; the comparison holds because map
    // equality ignores order.
    EXPECT_EQ(test::await(host.invokeOnApp(kUpdate, u"getActivitySnapshot"_s, {})),
        CodecValue(CodecMap { { u"tasks"_s, 2 }, { u"drafts"_s, 0 } }));
    EXPECT_EQ(test::await(host.invokeOnApp(
                  kUpdate, u"onStateChanged"_s, CodecMap { { u"state"_s, u"ready"_s } })),
        CodecValue());
    try {
        // Without arguments the state lookup finds nothing, so the handler falls through to its
        // final throw. The code must reach the host unchanged.
        test::await(host.invokeOnApp(kUpdate, u"onStateChanged"_s, {}));
        FAIL() << "no throw";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), u"bad_args"_s);
    }
    // The call that ended in an exception counts too, as the name is recorded before any branch.
    EXPECT_EQ(seen.size(), 3);
    EXPECT_TRUE(host.calls().isEmpty()) << "incoming calls are no native calls";

    // Destroying the channel takes its handler off the host. Otherwise the host would keep a
    // callback belonging to a channel that is gone.
    channel.reset();
    EXPECT_FALSE(host.hasAppHandler(kUpdate));
    EXPECT_THROW(test::await(host.invokeOnApp(kUpdate, u"getActivitySnapshot"_s, {})),
        MissingPluginException);
}

// Two channels may share one name, and the later handler replaces the earlier. The first channel's
// destructor must therefore remove a handler only if it is still its own; clearing by name alone
// would silence the second channel.
TEST(MethodChannelTest, ADestroyedChannelLeavesALaterHandlerInPlace)
{
    ChannelHost host;
    auto first = std::make_unique<MethodChannel>(kUpdate, &host);
    first->setMethodCallHandler([](QString, CodecValue) -> Task<CodecValue> { co_return 1; });
    MethodChannel second(kUpdate, &host);
    second.setMethodCallHandler([](QString, CodecValue) -> Task<CodecValue> { co_return 2; });
    first.reset();
    EXPECT_EQ(test::await(host.invokeOnApp(kUpdate, u"m"_s, {})), CodecValue(2));
    second.setMethodCallHandler({});
    EXPECT_FALSE(host.hasAppHandler(kUpdate));
}

// ---- the stand-in native ends' argument checks ----

CodecValue textArgs(CodecValue text) { return CodecMap { { u"text"_s, std::move(text) } }; }

TEST(ReaderCallTest, ValidCallsGiveTheirAction)
{
    const QString text = u"中文\n\nemoji 😀"_s;
    // Two ideographs, two line feeds, five letters, a space and two units for the emoji make 12.
    // The check confirms that the literal arrived intact before parse is judged on it.
    ASSERT_EQ(text.size(), 12);
    const ReaderCall show = ReaderCall::parse(u"show"_s, textArgs(text));
    EXPECT_EQ(show.action, ReaderCall::Action::Show);
    EXPECT_EQ(show.text, text);
    // The clear call carries no arguments at all, so null is its valid form.
    EXPECT_EQ(ReaderCall::parse(u"clear"_s, CodecValue()).action, ReaderCall::Action::Clear);
    EXPECT_THROW(ReaderCall::parse(u"unknown"_s, textArgs(u"visible"_s)), MissingPluginException);
    EXPECT_THROW(ReaderCall::parse(u"Show"_s, textArgs(u"visible"_s)), MissingPluginException)
        << "method names are case-sensitive";
}

// Every malformed call to a known method gives the same bare error: a fixed code, no message, no
// details. Adding the offending text for diagnosis would break the promise that message bodies
// never come back in errors.
TEST(ReaderCallTest, BrokenArgumentsAreInvalidTextAndNeverReflected)
{
    const QString secret = u"private body must not be reflected"_s;
    // The map must hold exactly one entry, keyed by the string "text"; the same letters as bytes
    // are a different key, and one extra key is enough for refusal. For clear, even an empty map
    // is too much, since only null passes.
    const std::pair<const char*, std::pair<QString, CodecValue>> cases[] = {
        { "show without arguments", { u"show"_s, CodecValue() } },
        { "show with a text", { u"show"_s, CodecValue(u"text"_s) } },
        { "show without text key", { u"show"_s, CodecMap { { u"other"_s, u"value"_s } } } },
        { "show with bytes key", { u"show"_s, CodecMap { { QByteArray("text"), secret } } } },
        { "show with int text", { u"show"_s, textArgs(7) } },
        { "show with null text", { u"show"_s, textArgs(CodecValue()) } },
        { "show with second key",
            { u"show"_s,
                CodecMap { { u"text"_s, u"visible"_s }, { u"room_id"_s, u"forbidden"_s } } } },
        { "show with empty text", { u"show"_s, textArgs(QString()) } },
        { "show with blank text", { u"show"_s, textArgs(u" \t\r\n "_s) } },
        { "show with NUL", { u"show"_s, textArgs(u"visible\0hidden"_s) } },
        { "show with lone surrogate", { u"show"_s, textArgs(QString(QChar(0xD800)) + secret) } },
        { "clear with empty map", { u"clear"_s, CodecMap {} } },
        { "clear with text", { u"clear"_s, textArgs(secret) } },
        { "clear with number", { u"clear"_s, CodecValue(0) } },
    };
    for (const auto& [name, call] : cases) {
        try {
            ReaderCall::parse(call.first, call.second);
            // This records the failure and goes on, so one accepted case does not hide the results
            // of the remaining ones.
            ADD_FAILURE() << name << ": accepted";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), u"invalid_text"_s) << name;
            EXPECT_TRUE(e.message().isEmpty()) << name;
            EXPECT_EQ(e.details(), CodecValue()) << name;
        }
    }
}

TEST(ReaderCallTest, BlankTextStopsAtNul)
{
    EXPECT_TRUE(ReaderCall::isBlankText(QString()));
    EXPECT_TRUE(ReaderCall::isBlankText(u" \t\r\n "_s));
    // The scan meets two spaces and then the NUL, where it ends; the x behind it does not count,
    // so the text is blank.
    EXPECT_TRUE(ReaderCall::isBlankText(u"  \0x"_s));
    EXPECT_FALSE(ReaderCall::isBlankText(u"x"_s));
    EXPECT_FALSE(ReaderCall::isBlankText(u" x "_s));
}

// A path passes if it is absolute, free of NUL and names an existing file; parse then returns it
// in cleaned form.
TEST(RevealCallTest, OnlyAnExistingFileByAbsolutePathPasses)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));
    const QString file = dir.filePath(u"folder/中文 report, 1.pdf"_s);
    {
        // The inner scope closes the file, leaving an empty one on disk; existence is enough,
        // content is not needed.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto pathArgs = [](CodecValue path) {
        return CodecValue(CodecMap { { u"path"_s, std::move(path) } });
    };

    // The space, comma and non-ASCII letters in the name must come through unchanged. In the
    // second call "folder/../folder" collapses, so both spellings give the same path.
    EXPECT_EQ(RevealCall::parse(u"reveal"_s, pathArgs(file)), file);
    EXPECT_EQ(RevealCall::parse(
                  u"reveal"_s, pathArgs(dir.filePath(u"folder/../folder/中文 report, 1.pdf"_s))),
        file);

    // Only a well-formed path with nothing behind it is file_not_found; a directory that does
    // exist is invalid_path. In the NUL case the part before the NUL is a real file, so code that
    // cut the string there would wrongly accept it.
    const std::pair<CodecValue, QString> failures[] = {
        { pathArgs(file + u".missing"_s), u"file_not_found"_s },
        { pathArgs(dir.filePath(u"folder"_s)), u"invalid_path"_s },
        { pathArgs(u"relative.pdf"_s), u"invalid_path"_s },
        { pathArgs(file + QChar(u'\0') + u"suffix"_s), u"invalid_path"_s },
        { pathArgs(QString()), u"invalid_path"_s },
        { pathArgs(7), u"invalid_path"_s },
        { CodecValue(file), u"invalid_path"_s },
        { CodecValue(), u"invalid_path"_s },
    };
    for (const auto& [args, code] : failures) {
        try {
            RevealCall::parse(u"reveal"_s, args);
            ADD_FAILURE() << args.debugText().toStdString() << ": accepted";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), code) << args.debugText().toStdString();
            EXPECT_FALSE(e.toString().contains(u"report"_s)) << "the path is never echoed";
        }
    }
    // The arguments are valid here, so the unknown method name is the sole reason for the refusal.
    EXPECT_THROW(RevealCall::parse(u"open"_s, pathArgs(file)), MissingPluginException);
}

} // namespace
} // namespace pelican
