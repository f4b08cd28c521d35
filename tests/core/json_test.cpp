/*
 * Pins down how JSON text is parsed, how fields are read from the parsed value, and how values are
 * written back as text. The parsing tests feed raw bytes in and check what is refused or repaired,
 * with nesting tried on a small thread stack. The reading tests contrast strict readers, which
 * throw a FormatError naming the field's path, with lenient ones that return a fallback. The
 * writing tests fix the exact output bytes and parse much of it again, so reader and writer are
 * held to each other.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>

using namespace Qt::StringLiterals;

namespace pelican::json {
namespace {

// A parse failure is recorded against the running test, and a null value is returned so that the
// caller can carry on without dereferencing an empty optional.
Json parsed(const char* text)
{
    auto value = parseJson(QByteArrayView(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json());
}

// Turns the thrown FormatError into its message so that tests can compare the full text. If
// nothing is thrown the marker text makes the comparison fail, and an exception of another type
// passes through to the test framework.
template <typename Fn> QString formatErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const FormatError& e) {
        return e.message();
    }
    return u"<no error>"_s;
}

TEST(JsonParseTest, AcceptsOnlyWholeWellFormedDocuments)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        { R"({"a":[1,2,{"b":null}]})", true },
        { " \n\"x\"\t", true },
        { "\"\xE4\xB8\xAD\"", true },
        { R"("\ud83d\ude00")", true },
        { R"({"a":1} x)", false },
        { R"({"a":1}{})", false },
        { "", false },
        { "[1,]", false },
        { "{'a':1}", false },
        { "// note\n1", false },
        { "\"\xC3\x28\"", false }, // bad continuation byte
        { "\"\xC0\xAF\"", false }, // overlong "/"
        { "\"\xED\xA0\x80\"", false }, // UTF-8 encoded surrogate
        { "\"\xF4\x90\x80\x80\"", false }, // above U+10FFFF
        { "\"\xE4\xB8\"", false }, // truncated sequence
    };
    for (const auto& c : cases) {
        // Both entry points are tried on the same text, so they must agree on what counts as
        // malformed: one returns no value, the other throws.
        EXPECT_EQ(parseJson(QByteArrayView(c.text)).has_value(), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_THROW(parseJsonOrThrow(QByteArrayView(c.text)), FormatError) << c.text;
        }
    }
}

/// Runs `work` on a thread with a 1 MiB stack, the Windows default.
void onSmallStack(const std::function<void()>& work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    // The stack size takes effect when the thread starts, so it has to be set first.
    thread->setStackSize(1 << 20);
    thread->start();
    // Waiting lets `work` capture the caller's locals by reference and makes its results readable
    // afterwards. It also ensures the QThread has finished before it is destroyed.
    thread->wait();
}

// Builds `depth` openings, the inner text, then `depth` closings: nested(2, "[", "1", "]") is
// [[1]]. An opening with several brackets needs its closing given in reverse order, as in {"k":[
// with ]}.
QByteArray nested(int depth, const char* open, const char* inner, const char* close)
{
    QByteArray text;
    text.reserve(depth * (qsizetype(strlen(open)) + 1) + 8);
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(JsonParseTest, NestingIsBoundedWhileParsing)
{
    // Arrays and objects are each tried at the limit and one level past it, so both kinds of
    // bracket must count toward the same bound.
    EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, "[", "1", "]")).has_value());
    EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1, "[", "1", "]")).has_value());
    EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, "{\"a\":", "1", "}")).has_value());
    EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1, "{\"a\":", "1", "}")).has_value());
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parseJsonText(u'"' + QString(100000, u'[') + u'"').has_value());
    EXPECT_THROW(parseJsonOrThrow(nested(kMaxJsonDepth + 1, "[", "", "]")), FormatError);

    // The results are kept in flags and checked on the test's own thread after the work is done.
    // With 100000 levels on a 1 MiB stack there are only about 10 bytes per level, so a parser
    // that recursed to the bottom before checking depth would overflow. The mixed text is 200000
    // levels deep, since each repeat opens an object and an array.
    bool deepRefused = false;
    bool mixedRefused = false;
    onSmallStack([&] {
        deepRefused = !parseJson(nested(100000, "[", "0", "]")).has_value();
        mixedRefused = !parseJson(nested(100000, "{\"k\":[", "0", "]}")).has_value();
    });
    EXPECT_TRUE(deepRefused);
    EXPECT_TRUE(mixedRefused);
}

TEST(JsonParseTest, UnpairedSurrogateEscapesReadAsReplacementCharacter)
{
    struct Case {
        const char* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        { R"("\ud83d\ude00")", u"\U0001F600" },
        { R"("cut \ud83d")", u"cut \uFFFD" },
        { R"("\uD83Dx")", u"\uFFFDx" },
        { R"("\ude00\ud83d")", u"\uFFFD\uFFFD" },
        { R"("\ud83d\ud83d\ude00")", u"\uFFFD\U0001F600" },
        { R"("\ud83d\u0041")", u"\uFFFDA" },
        { R"("\\ud83d")", u"\\ud83d" }, // an escaped backslash, then plain text
        { R"("\"\ud800")", u"\"\uFFFD" },
    };
    for (const auto& c : cases) {
        const auto value = parseJson(QByteArrayView(c.text));
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(requireString(*value, u"v"), QString::fromUtf16(c.expected)) << c.text;
    }
    const auto object = parseJson(QByteArrayView(R"({"k\udc00":["\ud800",1]})"));
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(toQString(object->begin().key()), u"k\uFFFD"_s);
    // Keys are repaired as well as values, so the member is found under the repaired name, with
    // U+FFFD spelled as its UTF-8 bytes EF BF BD.
    EXPECT_EQ(requireString((*object)["k\xEF\xBF\xBD"][0], u"v"), u"\uFFFD"_s);
    EXPECT_FALSE(parseJson(QByteArrayView(R"("\ud83d)")).has_value()) << "still unterminated";
    EXPECT_FALSE(parseJson(QByteArrayView(R"("\ud8")")).has_value()) << "still a bad escape";
}

TEST(JsonParseTest, StringsKeepALeadingByteOrderMark)
{
    const auto escaped = parseJson(QByteArrayView(R"({"a":"\ufeffg","b":"\ufeff"})"));
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(requireString(*escaped, "a"), u"\uFEFFg"_s);
    // The string is nothing but U+FEFF, so a conversion that took it for an encoding mark would
    // return an empty string here.
    EXPECT_EQ(requireString(*escaped, "b").size(), 1);
    EXPECT_EQ(stringOr(*escaped, "b"), u"\uFEFF"_s);
    EXPECT_EQ(toQString("\xEF\xBB\xBFg"), u"\uFEFFg"_s);
}

TEST(JsonReadTest, TruncatedIntegersStayInRange)
{
    struct Case {
        const char* literal;
        std::optional<qint64> value;
    };
    // Fractions are cut toward zero, so -2.5 gives -2 and -0.5 gives 0. The limits are uneven for
    // reals: -2^63 fits in a qint64, while 2^63 is one past the maximum and must give no value,
    // because converting an out-of-range double is undefined in C++.
    const Case cases[] = {
        { "12", 12 },
        { "12.9", 12 },
        { "-2.5", -2 },
        { "-0.5", 0 },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "-9223372036854775808", std::numeric_limits<qint64>::min() },
        { "-9223372036854775808.0", std::numeric_limits<qint64>::min() },
        { "9223372036854775808", std::nullopt },
        { "9223372036854775808.0", std::nullopt },
        { "1e300", std::nullopt },
        { "-1e300", std::nullopt },
        { "\"3\"", std::nullopt },
        { "true", std::nullopt },
        { "null", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncatedInteger(parsed(c.literal)), c.value) << c.literal;
}

TEST(JsonReadTest, IntegersMustBeIntegerLiteralsWithinSigned64Bits)
{
    struct Case {
        const char* literal;
        std::optional<qint64> value;
    };
    // The form of the literal decides, not its value: 12.0 and 1e2 are whole numbers but are
    // refused. Integers beyond signed 64 bits are refused too, even 18446744073709551615, which
    // would fit in an unsigned one.
    const Case cases[] = {
        { "12", 12 },
        { "-0", 0 },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "-9223372036854775808", std::numeric_limits<qint64>::min() },
        { "12.0", std::nullopt },
        { "1e2", std::nullopt },
        { "9223372036854775808", std::nullopt },
        { "18446744073709551615", std::nullopt },
        { "99999999999999999999", std::nullopt },
        { "-9223372036854775809", std::nullopt },
        { "\"12\"", std::nullopt },
        { "true", std::nullopt },
        { "null", std::nullopt },
    };
    for (const auto& c : cases) {
        // The joined string is a temporary that lives to the end of this statement, so the pointer
        // from c_str() stays valid while it is parsed.
        const Json doc = parsed((std::string(R"({"n":)") + c.literal + "}").c_str());
        if (c.value) {
            EXPECT_EQ(requireInt(doc, "n"), *c.value) << c.literal;
            EXPECT_EQ(intOr(doc, "n", 7), *c.value) << c.literal;
        } else {
            EXPECT_THROW(requireInt(doc, "n"), FormatError) << c.literal;
            // No case expects 7 as its value, so getting 7 shows that the fallback was used.
            EXPECT_EQ(intOr(doc, "n", 7), 7) << c.literal;
        }
    }
    // Both kinds of literal stay distinct after parsing.
    EXPECT_TRUE(parsed("12").is_number_integer());
    EXPECT_TRUE(parsed("12.0").is_number_float());
    // A real may be written as an integer literal: the number reader accepts 12, although the
    // integer readers refuse 12.0.
    EXPECT_DOUBLE_EQ(requireNumber(parsed(R"({"n":12})"), "n"), 12.0);
}

TEST(JsonReadTest, ErrorsNameTheFieldPath)
{
    const Json doc = parsed(R"({"data":{"items":[{"id":1},{"id":2},{"id":"3"}],"flag":1}})");
    const Json& data = requireObject(doc, "data");
    const Json& items = requireArray(data, "items", u"data");
    // The first two ids are integers, so the loop throws at i = 2, where the id is the string "3".
    // The path joins the index from indexPath with the key.
    const QString message = formatErrorOf([&] {
        for (qsizetype i = 0; i < qsizetype(items.size()); ++i)
            requireInt(items[std::size_t(i)], "id", indexPath(u"data.items", i));
    });
    EXPECT_EQ(message, u"data.items[2].id: expected integer"_s);

    EXPECT_EQ(
        formatErrorOf([&] { requireString(data, "name", u"data"); }), u"data.name: missing"_s);
    EXPECT_EQ(formatErrorOf([&] { requireBool(data, "flag", u"data"); }),
        u"data.flag: expected boolean"_s);
    // When the holder is not an object, the message names the holder's path rather than the
    // field's, since no field could be looked up.
    EXPECT_EQ(formatErrorOf([&] { requireString(items, "id", u"data.items"); }),
        u"data.items: expected object"_s);
    EXPECT_EQ(formatErrorOf([&] { requireObject(doc, "missing"); }), u"missing: missing"_s);
    // Without a key argument the value itself is checked, and the text given is its own path.
    EXPECT_EQ(formatErrorOf([&] { requireArray(data, u"data"); }), u"data: expected array"_s);
    // For a required field an explicit null counts as the wrong type, not as missing.
    EXPECT_EQ(formatErrorOf([&] { requireString(parsed(R"({"s":null})"), "s"); }),
        u"s: expected string"_s);
}

TEST(JsonReadTest, OptionalFieldsTreatAbsentAndNullAsNoneButRejectWrongTypes)
{
    const Json doc = parsed(R"({"s":"x","n":5,"b":false,"o":{},"a":[],"z":null,"f":1.5})");
    EXPECT_EQ(optionalString(doc, "s"), u"x"_s);
    EXPECT_EQ(optionalInt(doc, "n"), 5);
    EXPECT_EQ(optionalBool(doc, "b"), false);
    EXPECT_EQ(optionalObject(doc, "o"), Json::object());
    EXPECT_EQ(optionalArray(doc, "a"), Json::array());
    EXPECT_EQ(optionalNumber(doc, "f"), 1.5);
    for (const char* key : { "z", "absent" }) {
        EXPECT_EQ(optionalString(doc, key), std::nullopt) << key;
        EXPECT_EQ(optionalInt(doc, key), std::nullopt) << key;
        EXPECT_EQ(optionalObject(doc, key), std::nullopt) << key;
    }
    // A present value of the wrong kind is an error even for an optional field: 1.5 is neither
    // rounded nor treated as absent.
    EXPECT_EQ(
        formatErrorOf([&] { optionalInt(doc, "f", u"root"); }), u"root.f: expected integer"_s);
    EXPECT_THROW(optionalString(doc, "n"), FormatError);
    EXPECT_THROW(optionalArray(doc, "o"), FormatError);
    EXPECT_THROW(optionalBool(doc, "s"), FormatError);
    EXPECT_FALSE(hasValue(doc, "z"));
    // A stored false is still a value; only null and absence count as none.
    EXPECT_TRUE(hasValue(doc, "b"));
}

TEST(JsonReadTest, LenientReadersFallBackAndNeverThrow)
{
    const Json doc = parsed(R"({"s":"名","n":3,"b":true,"wrong":[1]})");
    EXPECT_EQ(stringOr(doc, "s"), u"名"_s);
    EXPECT_EQ(boolOr(doc, "b"), true);
    EXPECT_EQ(numberOr(doc, "n"), 3.0);
    // The field itself, not a copy.
    EXPECT_EQ(&fieldOrNull(doc, "wrong"), &doc.at("wrong"));
    // The holders cover an object whose "wrong" field has an unsuitable type, and three values
    // that are not objects at all. Each reader must return its fallback for every one of them.
    for (const Json& holder : { doc, Json::array({ 1 }), Json("text"), Json() }) {
        EXPECT_TRUE(fieldOrNull(holder, "absent").is_null());
        // The object holder is left out here because it does have a "wrong" field, holding [1].
        if (!holder.is_object()) {
            EXPECT_TRUE(fieldOrNull(holder, "wrong").is_null());
        }
        EXPECT_EQ(stringOr(holder, "wrong", u"d"_s), u"d"_s);
        EXPECT_EQ(intOr(holder, "wrong", -1), -1);
        EXPECT_EQ(boolOr(holder, "wrong", true), true);
        EXPECT_EQ(numberOr(holder, "wrong", 2.5), 2.5);
        EXPECT_EQ(stringOr(holder, "absent"), QString());
    }
}

TEST(JsonReadTest, TextConversionsKeepEveryCharacter)
{
    // Includes a character that needs two UTF-16 units and an e followed by a separate combining
    // accent, so splitting the pair or composing the accent would show up as a difference.
    const QString text = u"鹈鹕 😀 e\u0301"_s;
    EXPECT_EQ(toStd(text), std::string(text.toUtf8().constData()));
    EXPECT_EQ(toQString(toStd(text)), text);
    const Json value = fromQString(text);
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(requireString(value, u"v"), text);
}

TEST(JsonWriteTest, CompactKeepsKeyOrderAndCanonicalSortsEveryLevel)
{
    const Json doc = parsed(R"({ "b" : 1, "a" : [ {"z":true,"y":null} ], "c" : {"k":"v","j":2} })");
    EXPECT_EQ(writeCompact(doc), R"({"b":1,"a":[{"z":true,"y":null}],"c":{"k":"v","j":2}})");
    EXPECT_EQ(writeCanonical(doc), R"({"a":[{"y":null,"z":true}],"b":1,"c":{"j":2,"k":"v"}})");

    // Code-point order: U+FFFD sorts before U+1F600, whose UTF-16 form starts with U+D83D.
    Json keys = Json::object();
    // The keys go in unsorted, so the order in the output can come only from the canonical writer.
    // Comparing UTF-8 bytes gives code-point order; comparing UTF-16 units would put the emoji
    // before U+FFFD.
    for (const char* key : { "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "a", "B", "aa", "\xE4\xB8\xAD" })
        keys[key] = 0;
    EXPECT_EQ(writeCanonical(keys),
        "{\"B\":0,\"a\":0,\"aa\":0,\"\xE4\xB8\xAD\":0,\"\xEF\xBF\xBD\":0,\"\xF0\x9F\x98\x80\":0}");
}

TEST(JsonWriteTest, EscapesOnlyQuoteBackslashAndControlCharacters)
{
    struct Case {
        std::string text;
        const char* written;
    };
    // The control-character text needs an explicit length, because its first byte is NUL and would
    // end a plain C string. DEL and U+2028 are written as they are. Invalid bytes become U+FFFD:
    // C3 before "(" gives one, and ED A0 80 gives three, one for each byte.
    const Case cases[] = {
        { "say \"hi\"", R"("say \"hi\"")" },
        { "a\\b", R"("a\\b")" },
        { "l1\nl2\r\t\b\f", R"("l1\nl2\r\t\b\f")" },
        { std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")" },
        { "</tag> & 'q' \x7f", "\"</tag> & 'q' \x7f\"" },
        { "\xE9\xB9\x88 \xF0\x9F\x98\x80 \xE2\x80\xA8",
            "\"\xE9\xB9\x88 \xF0\x9F\x98\x80 \xE2\x80\xA8\"" },
        { "bad \xC3\x28 \xED\xA0\x80",
            "\"bad \xEF\xBF\xBD( \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
    };
    for (const auto& c : cases) {
        const QByteArray out = writeCompact(Json(c.text));
        EXPECT_EQ(out, QByteArray(c.written)) << c.written;
        EXPECT_TRUE(parseJson(out).has_value()) << c.written;
    }
    // Keys are escaped the same way.
    EXPECT_EQ(writeCompact(Json { { "a\"\n", 1 } }), R"({"a\"\n":1})");
}

TEST(JsonWriteTest, NumbersKeepTheirKindAndRoundTrip)
{
    struct Case {
        Json value;
        const char* written;
    };
    // Whole reals keep ".0" so that they read back as reals. Plain digits are used up to 1e20 and
    // down to 1.5e-6, with an exponent at 1e21 and 1e-7. NaN and infinity have no JSON form and
    // are written as null.
    const Case cases[] = {
        { Json(12), "12" },
        { Json(12.0), "12.0" },
        { Json(-0.0), "-0.0" },
        { Json(0.1), "0.1" },
        { Json(123.456), "123.456" },
        { Json(1e20), "100000000000000000000.0" },
        { Json(1e21), "1e+21" },
        { Json(1.5e-6), "0.0000015" },
        { Json(1e-7), "1e-7" },
        { Json(5e-324), "5e-324" },
        { Json(1.7976931348623157e308), "1.7976931348623157e+308" },
        { Json(std::numeric_limits<qint64>::min()), "-9223372036854775808" },
        { Json(std::numeric_limits<quint64>::max()), "18446744073709551615" },
        { Json(std::nan("")), "null" },
        { Json(-std::numeric_limits<double>::infinity()), "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(writeCompact(c.value), QByteArray(c.written)) << c.written;

    // The fixed seed repeats the same values on every run. Using random bits as a double spreads
    // the samples over all exponents, which a uniform range would not.
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        double d = 0;
        const quint64 bits = random();
        std::memcpy(&d, &bits, sizeof d);
        // NaN and infinity would be written as null and fail the check for a real, so they are
        // skipped.
        if (!std::isfinite(d))
            continue;
        const Json back = parsed(writeCompact(Json(d)).constData());
        ASSERT_TRUE(back.is_number_float()) << d;
        // Compared exactly, without tolerance: the printed digits must be enough to restore the
        // same double.
        EXPECT_EQ(back.get<double>(), d) << writeCompact(Json(d)).constData();
    }
}

} // namespace
} // namespace pelican::json
