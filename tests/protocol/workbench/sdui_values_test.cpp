/*
 * Pins how loose JSON is turned into maps, lists, numbers, display text and decoded documents.
 * Input of the wrong kind gives a fallback instead of an error: the caller's default, JSON null,
 * nullopt, or an empty container. Most tests are tables that set a document beside its expected
 * result.
 */
#include "core/json_object.h"
#include "protocol/workbench/sdui_values.h"

#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::parse;

TEST(SduiValuesTest, AsMapHandsOutTheSameObjectAndASharedEmptyOne)
{
    const Json object = parse(R"({"a":1})");
    // Comparing addresses shows that the reader returns a reference and makes no copy, so the
    // argument must outlive the result.
    EXPECT_EQ(&sduiAsMap(object), &object);
    const Json list = parse("[1]");
    EXPECT_EQ(&sduiAsList(list), &list);
    EXPECT_TRUE(sduiAsMap(list).is_object());
    EXPECT_TRUE(sduiAsMap(list).empty());
    // Both arguments are temporaries, yet the references stay valid because they name one shared
    // empty object.
    EXPECT_EQ(&sduiAsMap(Json(3)), &sduiAsMap(Json("x")));
    EXPECT_TRUE(sduiAsList(object).is_array());
    EXPECT_TRUE(sduiAsList(object).empty());
}

TEST(SduiValuesTest, AsIntReadsIntegersRealsAndIntegerText)
{
    // Reals lose their fraction toward zero, and 1e300 is clamped to the largest value. Text is
    // stricter: a fraction, an exponent or a number one past the range gives the default. Outer
    // spaces, the ideographic one included, are ignored.
    const struct {
        const char* json;
        qint64 expected;
    } cases[] = {
        { "42", 42 },
        { R"(" 42 ")", 42 },
        { R"("-7")", -7 },
        { R"("+7")", 7 },
        { R"("0x1F")", 31 },
        { R"("-0x10")", -16 },
        { "9.99", 9 },
        { "-9.99", -9 },
        { "1e300", std::numeric_limits<qint64>::max() },
        { R"("4e2")", -1 },
        { R"("3.5")", -1 },
        { R"("")", -1 },
        { R"("0x")", -1 },
        { R"("9223372036854775808")", -1 },
        { R"("-9223372036854775808")", std::numeric_limits<qint64>::min() },
        { "true", -1 },
        { "null", -1 },
        { "[1]", -1 },
        { R"({"a":1})", -1 },
        { R"("\u3000 12\u3000")", 12 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiAsInt(parse(c.json), -1), c.expected) << c.json;
    // Non-finite numbers take the default and are not clamped as 1e300 is.
    EXPECT_EQ(sduiAsInt(Json(std::nan("")), 5), 5);
    EXPECT_EQ(sduiAsInt(Json(std::numeric_limits<double>::infinity()), 5), 5);
}

TEST(SduiValuesTest, AsNumKeepsIntegersAndReadsFiniteNumberText)
{
    EXPECT_EQ(sduiAsNum(parse("3")), Json(3));
    // JSON equality treats 3 and 3.0 as equal, so the integer type needs its own check.
    EXPECT_TRUE(sduiAsNum(parse("3")).is_number_integer());
    EXPECT_EQ(sduiAsNum(parse(R"(" 1.5 ")")), Json(1.5));
    EXPECT_EQ(sduiAsNum(parse(R"("12")")), Json(12));
    EXPECT_TRUE(sduiAsNum(parse(R"("12")")).is_number_integer());
    EXPECT_EQ(sduiAsNum(parse(R"("-.5e1")")), Json(-5.0));
    EXPECT_EQ(sduiAsNum(parse(R"("5.")")), Json(5.0));
    // A number too small for a double reads as zero, whereas one too large counts as absent.
    EXPECT_EQ(sduiAsNum(parse(R"("1e-400")")), Json(0.0));
    for (const char* absent : { R"("abc")", R"("1e400")", R"("Infinity")", R"("NaN")", R"("1e")",
             R"(".")", "true", "null", "[]", R"("1 2")" })
        EXPECT_TRUE(sduiAsNum(parse(absent)).is_null()) << absent;
    EXPECT_TRUE(sduiAsNum(Json(std::nan(""))).is_null());
}

TEST(SduiValuesTest, AsDoubleReadsFiniteNumbersOnly)
{
    EXPECT_EQ(sduiAsDouble(parse("2")), 2.0);
    EXPECT_EQ(sduiAsDouble(parse(R"(" 2.25")")), 2.25);
    EXPECT_EQ(sduiAsDouble(parse(R"("Infinity")")), std::nullopt);
    EXPECT_EQ(sduiAsDouble(parse(R"("NaN")")), std::nullopt);
    EXPECT_EQ(sduiAsDouble(parse(R"("x")")), std::nullopt);
    EXPECT_EQ(sduiAsDouble(parse("false")), std::nullopt);
}

TEST(SduiValuesTest, StringifyWritesDisplayText)
{
    // Whole reals lose their point and negative zero loses its sign. Plain digits are used down to
    // 0.000001, with an exponent at 1e-7. Inside an array or object the JSON form stays, so 1.0 is
    // kept there.
    const struct {
        Json value;
        QString expected;
    } cases[] = {
        { Json(), u""_s },
        { Json("文本"), u"文本"_s },
        { Json(false), u"false"_s },
        { Json(true), u"true"_s },
        { Json(3.0), u"3"_s },
        { Json(-0.0), u"0"_s },
        { Json(2.5), u"2.5"_s },
        { Json(0.1), u"0.1"_s },
        { Json(1e-7), u"1e-7"_s },
        { Json(1.5e-7), u"1.5e-7"_s },
        { Json(0.000001), u"0.000001"_s },
        { Json(123456.789), u"123456.789"_s },
        { Json(1e21), u"1000000000000000000000"_s },
        { Json(-12), u"-12"_s },
        { Json(std::nan("")), u""_s },
        { Json(std::numeric_limits<double>::infinity()), u""_s },
        { parse(R"([1,"a"])"), uR"([1,"a"])"_s },
        { parse(R"({"k":[1.0,null]})"), uR"({"k":[1.0,null]})"_s },
        { parse("18446744073709551615"), u"18446744073709551615"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiStringify(c.value), c.expected) << c.value.dump();
}

TEST(SduiValuesTest, DecodeRefusesDocumentsNestedTooDeep)
{
    const auto nested = [](int depth) {
        return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
    };
    // The limit itself is allowed, and one level more is refused.
    EXPECT_TRUE(sduiDecodeJson(QByteArray::fromStdString(nested(kSduiMaxJsonDepth))));
    EXPECT_FALSE(sduiDecodeJson(QByteArray::fromStdString(nested(kSduiMaxJsonDepth + 1))));
    // Brackets inside strings do not count.
    const std::string quoted = R"({"a":")" + std::string(1000, '[') + R"(\"[["})";
    // The escaped quote does not end the string, so the two brackets after it are not counted
    // either.
    EXPECT_TRUE(sduiDecodeJson(QByteArray::fromStdString(quoted)));
    EXPECT_FALSE(sduiDecodeJson("not json"));
    // Text after a complete document makes the whole input invalid.
    EXPECT_FALSE(sduiDecodeJson("{} x"));
    // A megabyte of opening brackets is refused without recursing.
    EXPECT_FALSE(sduiDecodeJson(QByteArray(1 << 20, '[')));
}

TEST(SduiValuesTest, FieldReadersCountOnlyTheirOwnKind)
{
    // The readers do not convert: the number is no string field, and the text "true" is not true.
    const Json map = parse(R"({"s":"x","n":1,"t":true,"f":"true"})");
    EXPECT_EQ(sduiStringField(map, "s"), u"x"_s);
    EXPECT_EQ(sduiStringField(map, "n"), std::nullopt);
    EXPECT_EQ(sduiStringField(Json(5), "s"), std::nullopt);
    EXPECT_TRUE(sduiTrueField(map, "t"));
    EXPECT_FALSE(sduiTrueField(map, "f"));
    EXPECT_TRUE(sduiMember(map, "missing").is_null());
}

} // namespace
} // namespace pelican
