/*
 * Evaluates small JSON expressions and checks the exact JSON that comes back. Most cases are
 * tables of text pairs: the expression is parsed, evaluated by sduiEval against an SduiScope built
 * from the test's data, and compared with the parsed expectation. A scope layers locals over page
 * data over extra data, and the large-object tests check that lookup and equality give the same
 * answers once objects are hashed. Money, truthiness and time helpers are also called directly.
 * The time tests depend on a fake clock held by their fixture, because both the inputs and the
 * expected texts are relative to its instant.
 */
#include "core/json_object.h"
#include "model/workbench/sdui_expression.h"

#include "core/time_format.h"
#include "model/workbench/sdui_clock.h"
#include "model/workbench/sdui_format.h"
#include "protocol/workbench/sdui_member_index.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"
#include "support/numbered_object.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::numberedObject;
using test::parse;

// Both fields are JSON text, so an expected string carries its own quotes: R"("abc")" is the
// string abc, while "null" is JSON null.
struct Case {
    const char* expression;
    const char* expected;
};

// Evaluates each expression over `data` and compares with the expected JSON (by `==`, so the
// kind of number counts: 2 is not 2.0).
void expectAll(const char* data, std::initializer_list<Case> cases)
{
    // One scope serves the whole table. It has data only, so a path in these cases can't be
    // answered by a local or by extra data.
    const SduiScope scope { SduiJson(parse(data)) };
    for (const auto& c : cases) {
        const Json value = sduiEval(parse(c.expression), scope);
        EXPECT_EQ(value, parse(c.expected)) << c.expression << " gave " << value.dump();
        // Number kind is checked apart from value, so an integer 2 can't pass where 2.0 is
        // expected, as for 4 / 2.
        EXPECT_EQ(value.is_number_float(), parse(c.expected).is_number_float()) << c.expression;
    }
}

// An object counts as an expression only through a key it recognises; {"x": 1} has none and gives
// null, and so does an "op" or "f" that is not a string. "lit" returns its content untouched and
// wins over a "p" beside it. A list is returned as written: the {"p": ["x"]} inside it stays an
// object and is not looked up.
TEST(SduiExpressionTest, PlainValuesLiteralsAndUnknownObjects)
{
    expectAll("{}",
        {
            { "5", "5" },
            { R"("abc")", R"("abc")" },
            { "true", "true" },
            { "null", "null" },
            { R"([1, {"p": ["x"]}])", R"([1, {"p": ["x"]}])" },
            { R"({"x": 1})", "null" },
            { R"({"lit": {"x": 1}})", R"({"x": 1})" },
            { R"({"lit": {"p": ["a"]}, "p": ["b"]})", R"({"p": ["a"]})" },
            { R"({"op": 1})", "null" },
            { R"({"f": 3})", "null" },
        });
}

// A list step may be a number or numeric text, with spaces around it allowed, so 0, "0" and " 0 "
// reach the same item. An index past the end, a negative one, a word, or a step into a number or a
// missing member gives null instead of an error. The path itself must be a list with at least one
// step.
TEST(SduiExpressionTest, PathsStepIntoObjectsAndLists)
{
    expectAll(R"({"order": {"items": [{"sku": "A"}]}, "n": 3})",
        {
            { R"({"p": ["order", "items", 0, "sku"]})", R"("A")" },
            { R"({"p": ["order", "items", "0", "sku"]})", R"("A")" },
            { R"({"p": ["order", "items", " 0 ", "sku"]})", R"("A")" },
            { R"({"p": ["order", "items", "1", "sku"]})", "null" },
            { R"({"p": ["order", "items", "-1"]})", "null" },
            { R"({"p": ["order", "items", "x"]})", "null" },
            { R"({"p": ["n", "x"]})", "null" },
            { R"({"p": ["missing", "x"]})", "null" },
            { R"({"p": []})", "null" },
            { R"({"p": "order"})", "null" },
        });
}

TEST(SduiExpressionTest, LookupSearchesLocalsThenDataThenExtra)
{
    // The first argument is the page data, the second the extra data searched last. Both hold "d",
    // so the result 1 below shows that data hides extra.
    const SduiScope scope(SduiJson(parse(R"({"item": "data", "d": 1})")),
        SduiJson(parse(R"({"resp": {"id": 9}, "d": 2})")));
    // withLocal returns a new scope with one more layer and leaves the original as it was, which
    // is why "item" still reads "data" through the outer scope afterwards.
    const auto inner = scope.withLocal(SduiJson(parse(R"({"row": "outer"})")))
                           .withLocal(SduiJson(parse(R"({"item": null, "item_index": 2})")));
    // A local hides outer names by being present, not by having a value: this null must not fall
    // through to "data" in the page data.
    EXPECT_TRUE(sduiEval(parse(R"({"p": ["item"]})"), inner).is_null());
    EXPECT_EQ(sduiEval(parse(R"({"p": ["item_index"]})"), inner), Json(2));
    EXPECT_EQ(sduiEval(parse(R"({"p": ["row"]})"), inner), Json("outer"));
    EXPECT_EQ(sduiEval(parse(R"({"p": ["item"]})"), scope), Json("data"));
    EXPECT_EQ(sduiEval(parse(R"({"p": ["d"]})"), scope), Json(1));
    EXPECT_EQ(sduiEval(parse(R"({"p": ["resp", "id"]})"), scope), Json(9));
}

TEST(SduiExpressionTest, LargeObjectsAnswerAsSmallOnes)
{
    // Sizes on both sides of the point where objects are hashed.
    for (const int count : { 3, 15, 16, 17, 200 }) {
        // Member k0 holds 0, k1 holds 1 and so on, so the last key is k(count - 1) and k(count) is
        // the first absent one. Passing true gives the same members in another order.
        Json data = numberedObject(count);
        data["nested"] = numberedObject(count, true);
        data["nested"]["inner"] = { { "deep", numberedObject(count) } };
        data["list"] = Json::array({ numberedObject(count) });
        const SduiJson document(std::move(data));
        // The locals can also be given at once, as a list of layers in the third argument; "row"
        // is found there, although the data and extra objects are just as large.
        const SduiScope scope(document, SduiJson(numberedObject(count)),
            { SduiJson(Json { { "row", numberedObject(count, true) } }) });
        const std::string last = std::to_string(count - 1);
        const auto eval = [&](const std::string& expression) {
            return sduiEval(parse(expression.c_str()), scope);
        };
        // This is an unfinished expression. Each use appends the "b" operand and the closing
        // brace, so the two comparisons share one left side.
        const std::string same = R"({"op": "==", "a": {"p": ["nested", "inner", "deep"]}, "b": )";
        EXPECT_EQ(eval(R"({"p": ["k0"]})"), Json(0)) << count;
        EXPECT_EQ(eval(R"({"p": ["k)" + last + R"("]})"), Json(count - 1)) << count;
        EXPECT_TRUE(eval(R"({"p": ["k)" + std::to_string(count) + R"("]})").is_null()) << count;
        EXPECT_EQ(
            eval(R"({"p": ["nested", "inner", "deep", "k)" + last + R"("]})"), Json(count - 1));
        // "k" is a prefix of every key in the object but none of them, so a lookup has to compare
        // whole keys.
        EXPECT_TRUE(eval(R"({"p": ["nested", "inner", "deep", "k"]})").is_null());
        EXPECT_EQ(eval(R"({"p": ["row", "k0"]})"), Json(0));
        EXPECT_EQ(eval(R"({"p": ["list", 0, "k)" + last + R"("]})"), Json(count - 1));
        EXPECT_EQ(eval(same + R"({"p": ["row"]}})"), Json(true)) << count; // other key order
        // "nested" has all the numbered members and "inner" besides, so equality must notice the
        // additional member.
        EXPECT_EQ(eval(same + R"({"p": ["nested"]}})"), Json(false)) << count;

        Json changed = numberedObject(count, true);
        EXPECT_TRUE(sduiJsonEquals(numberedObject(count), changed));
        changed["k0"] = 0.0; // equal by value
        EXPECT_TRUE(sduiJsonEquals(numberedObject(count), changed));
        changed["k0"] = 1;
        EXPECT_FALSE(sduiJsonEquals(numberedObject(count), changed));
        // Swapping k0 for x keeps the member count the same, so comparing sizes is not enough to
        // see the difference.
        changed.erase("k0");
        changed["x"] = 0;
        EXPECT_FALSE(sduiJsonEquals(numberedObject(count), changed));
    }
}

TEST(SduiExpressionTest, PathsIntoOneLargeObjectHashItOnce)
{
    // About 1 MB of page data in one object, every member looked up by its own expression.
    constexpr int kCount = 90000;
    // The outer object has a single member, so the big one is the only object here worth an index.
    const SduiJson data(Json { { "big", numberedObject(kCount) } });
    const SduiScope scope(data);
    for (int i = 0; i < kCount; ++i) {
        const Json expression { { "p", { "big", "k" + std::to_string(i) } } };
        // ASSERT ends the test at the first wrong value; EXPECT could print up to 90000 failures.
        ASSERT_EQ(sduiEval(expression, scope), Json(i));
    }
    // The count is read from `data` although the lookups went through `scope`, so the index has to
    // be shared between them and kept from one evaluation to the next. An index rebuilt for each
    // path would make the loop above quadratic.
    EXPECT_EQ(data.index().indexedObjects(), 1u);

    const Json big = numberedObject(kCount);
    Json reversed = numberedObject(kCount, true);
    // With the keys in another order, finding each member by a linear scan would take about 90000
    // * 90000 / 2, or 4 billion, key comparisons.
    EXPECT_TRUE(sduiJsonEquals(big, reversed));
    reversed["k0"] = -1;
    EXPECT_FALSE(sduiJsonEquals(big, reversed));
}

// "+" adds two numbers but joins as text once either side is a string, with null as empty text.
// The other arithmetic takes numbers only and gives null for the string "5". Division gives a
// float even for 4 / 2, and null for a zero divisor. Ordering a string or null against a number is
// false, not an error. "==" compares numbers by value at any depth, ignores key order and never
// converts "1" to 1. "and" and "or" return one of their operands, not a boolean.
TEST(SduiExpressionTest, Operators)
{
    // `big` is the largest signed 64-bit integer. Adding 1 wraps to the smallest; doubling it
    // gives 2^64 - 2, which reads as -2 in 64 bits.
    expectAll(R"({"big": 9223372036854775807})",
        {
            { R"({"op": "+", "a": 1, "b": 2})", "3" },
            { R"({"op": "+", "a": 1, "b": "2"})", R"("12")" },
            { R"({"op": "+", "a": null, "b": "x"})", R"("x")" },
            { R"({"op": "+", "a": 1.5, "b": "x"})", R"("1.5x")" },
            { R"({"op": "+", "a": 1, "b": true})", "null" },
            { R"({"op": "+", "a": 1, "b": 0.5})", "1.5" },
            { R"({"op": "-", "a": 1, "b": 3})", "-2" },
            { R"({"op": "*", "a": 4, "b": 2.5})", "10.0" },
            { R"({"op": "-", "a": "5", "b": 3})", "null" },
            { R"({"op": "/", "a": 1, "b": 0})", "null" },
            { R"({"op": "/", "a": 1, "b": 0.0})", "null" },
            { R"({"op": "/", "a": 3, "b": 2})", "1.5" },
            { R"({"op": "/", "a": 4, "b": 2})", "2.0" },
            { R"({"op": ">", "a": "5", "b": 3})", "false" },
            { R"({"op": ">", "a": 5, "b": 3})", "true" },
            { R"({"op": ">=", "a": 3, "b": 3.0})", "true" },
            { R"({"op": "<", "a": 2, "b": 2.5})", "true" },
            { R"({"op": "<=", "a": null, "b": 1})", "false" },
            { R"({"op": "==", "a": 1, "b": 1.0})", "true" },
            { R"({"op": "==", "a": [1, {"k": "v"}], "b": [1, {"k": "v"}]})", "true" },
            { R"({"op": "==", "a": {"lit": {"k": null}}, "b": {"lit": {}}})", "false" },
            // Operands are expressions: two plain objects both evaluate to null.
            { R"({"op": "==", "a": {"k": null}, "b": {}})", "true" },
            { R"({"op": "==", "a": {"lit": {"x": 1, "y": 2}}, "b": {"lit": {"y": 2, "x": 1.0}}})",
                "true" },
            { R"({"op": "==", "a": [1], "b": {"lit": {"0": 1}}})", "false" },
            { R"({"op": "==", "a": "1", "b": 1})", "false" },
            { R"({"op": "!=", "a": null, "b": null})", "false" },
            { R"({"op": "and", "a": 0, "b": "x"})", "0" },
            { R"({"op": "and", "a": 1, "b": "x"})", R"("x")" },
            { R"({"op": "or", "a": "", "b": "x"})", R"("x")" },
            { R"({"op": "or", "a": "y", "b": "x"})", R"("y")" },
            { R"({"op": "not", "a": []})", "true" },
            { R"({"op": "not", "a": "a"})", "false" },
            { R"({"op": "xor"})", "null" },
            // 64-bit integer arithmetic wraps.
            { R"({"op": "+", "a": {"p": ["big"]}, "b": 1})", "-9223372036854775808" },
            { R"({"op": "*", "a": {"p": ["big"]}, "b": 2})", "-2" },
            { R"({"op": "-", "a": -9223372036854775808, "b": 1})", "9223372036854775807" },
        });
}

TEST(SduiExpressionTest, TruthinessAndTemplates)
{
    // Text is true when it is not empty, so "0" counts as true, and an object with one null member
    // is not empty either.
    for (const char* truthy : { "true", "1", "-0.5", R"("0")", "[0]", R"({"a": null})" })
        EXPECT_TRUE(sduiTruthy(parse(truthy))) << truthy;
    for (const char* falsy : { "false", "0", "0.0", "null", R"("")", "[]", "{}" })
        EXPECT_FALSE(sduiTruthy(parse(falsy))) << falsy;
    // NaN has no spelling in JSON text, so it is built in code. It differs from zero and therefore
    // counts as true.
    EXPECT_TRUE(sduiTruthy(Json(std::numeric_limits<double>::quiet_NaN())));

    // Parts are evaluated, turned into text and joined. A missing path adds nothing, 2.0 prints as
    // "2" and a list prints as JSON. A "tpl" that is not a list gives an empty string, not null.
    expectAll(R"({"n": 3})",
        {
            { R"({"tpl": ["共", {"p": ["n"]}, "件"]})", R"("共3件")" },
            { R"({"tpl": ["共", {"p": ["m"]}, "件"]})", R"("共件")" },
            { R"({"tpl": [{"op": "/", "a": 4, "b": 2}, true, [1]]})", R"("2true[1]")" },
            { R"({"tpl": []})", R"("")" },
            { R"({"tpl": "x"})", R"("")" },
        });
}

// Lengths count UTF-16 units, so "a😀b" has 4. Truncating it to 2 would cut the emoji's pair in
// half, so the cut moves back to "a…". A limit of 0 or none leaves the text whole. "default"
// replaces an empty string but keeps 0. "pct" takes numeric text and caps its decimals at 8,
// "money" falls back to 2 decimals when its argument is no number, and an unknown filter passes
// its input through.
TEST(SduiExpressionTest, TextFilters)
{
    expectAll(R"({"t": "abcdef", "emoji": "a😀b"})",
        {
            { R"({"f": "truncate", "a": "abcdef", "args": [3]})", R"("abc…")" },
            { R"({"f": "truncate", "a": "abcdef", "args": [6]})", R"("abcdef")" },
            { R"({"f": "truncate", "a": "abcdef", "args": [0]})", R"("abcdef")" },
            { R"({"f": "truncate", "a": "abcdef"})", R"("abcdef")" },
            { R"({"f": "truncate", "a": {"p": ["emoji"]}, "args": [2]})", R"("a…")" },
            { R"({"f": "join", "a": ["a", 1, null]})", R"("a, 1, ")" },
            { R"({"f": "join", "a": ["a", 1, null], "args": ["/"]})", R"("a/1/")" },
            { R"({"f": "join", "a": "text"})", R"("text")" },
            { R"({"f": "len", "a": "汉字"})", "2" },
            { R"({"f": "len", "a": {"p": ["emoji"]}})", "4" },
            { R"({"f": "len", "a": {"lit": {}}})", "0" },
            { R"({"f": "len", "a": [1, 2]})", "2" },
            { R"({"f": "len", "a": 12})", "0" },
            { R"({"f": "default", "a": "", "args": ["无"]})", R"("无")" },
            { R"({"f": "default", "a": 0, "args": ["无"]})", "0" },
            { R"({"f": "default", "a": null})", "null" },
            { R"({"f": "upper", "a": "abc"})", R"("ABC")" },
            { R"({"f": "lower", "a": "ÄB"})", R"("äb")" },
            { R"({"f": "nope", "a": {"p": ["t"]}})", R"("abcdef")" },
            { R"({"f": "pct", "a": 0.4567, "args": [1]})", R"("45.7%")" },
            { R"({"f": "pct", "a": 0.4567})", R"("46%")" },
            { R"({"f": "pct", "a": "0.5", "args": [20]})", R"("50.00000000%")" },
            { R"({"f": "pct", "a": null})", R"("")" },
            { R"({"f": "money", "a": 12, "args": ["x"]})", R"("¥12.00")" },
        });
}

TEST(SduiFormatTest, MoneyRoundsTheExactValue)
{
    // Decimals are held between 0 and 8: 12 prints eight places and -1 prints none. The sign goes
    // before the currency mark and survives rounding to zero, as with -0.001. The smallest 64-bit
    // integer has no positive counterpart in that type, so its sign can't be removed by plain
    // negation.
    const struct {
        const char* value;
        qint64 decimals;
        QString expected;
    } cases[] = {
        { "8765432.109", 2, u"¥8,765,432.11"_s },
        { "8765432.109", 0, u"¥8,765,432"_s },
        { "-5", 2, u"-¥5.00"_s },
        { "-0.001", 2, u"-¥0.00"_s },
        { R"("12.5")", 2, u"¥12.50"_s },
        { R"("abc")", 2, u""_s },
        { "null", 2, u""_s },
        { "1.005", 2, u"¥1.00"_s }, // 1.005 is stored a little below itself
        { "0.125", 2, u"¥0.12"_s }, // exactly half: to even
        { "2.5", 12, u"¥2.50000000"_s },
        { "2.4", -1, u"¥2"_s },
        { "999", 2, u"¥999.00"_s },
        { "1000", 2, u"¥1,000.00"_s },
        { "-9223372036854775808", 0, u"-¥9,223,372,036,854,775,808"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiMoney(parse(c.value), c.decimals), c.expected) << c.value;
}

// Each test gets a new fixture, so `fake` is in place before the body runs and lasts until it
// ends. The helper and the code under test then agree on what "now" is.
class SduiTimeTest : public ::testing::Test {
protected:
    // 2026-01-02 12:00:00 in Shanghai (the tests' pinned zone).
    test::FakeClock fake { *parseIsoMicros(u"2026-01-02T04:00:00Z") };

    // Gives the UTC text of the instant that many seconds before the fake now; a negative count
    // gives a future instant.
    static Json ago(qint64 seconds)
    {
        const qint64 micros = clock().nowMicros() - seconds * 1000000;
        return Json(formatIsoUtc(micros).toStdString());
    }
};

TEST_F(SduiTimeTest, DatesFormatInLocalTime)
{
    // A time with a zone is moved to local time first: 20:09 UTC is 04:09 the next day at +8,
    // hence 2024-03-06. Text without a zone is taken as local, and a bare date as midnight.
    // "datetime" ignores its argument, while a number or unreadable text gives an empty string.
    expectAll("{}",
        {
            { R"({"f": "date", "a": "2024-03-05T20:09:10Z"})", R"("2024-03-06")" },
            { R"({"f": "date", "a": "2024-03-05T08:09:10Z", "args": ["M/d H:m"]})",
                R"("3/5 16:9")" },
            { R"({"f": "date", "a": "2024-03-05", "args": ["yy年MM月dd日 HH:mm:ss s"]})",
                R"("24年03月05日 00:00:00 0")" },
            { R"({"f": "datetime", "a": "2024-03-05 08:09:10", "args": ["yyyy"]})",
                R"("2024-03-05 08:09")" },
            { R"({"f": "date", "a": " 2024-03-05T08:09:10+08:00 "})", R"("2024-03-05")" },
            { R"({"f": "date", "a": ""})", R"("")" },
            { R"({"f": "date", "a": "yesterday"})", R"("")" },
            { R"({"f": "date", "a": 1709625600})", R"("")" },
        });
    // No quoting: the letters of a token inside a word are replaced too.
    const auto time = sduiParseTime(Json("2024-03-05T08:09:10+08:00"));
    ASSERT_TRUE(time);
    // The lone "m" is the minute without padding, 9, and "MM" is the month, 03.
    EXPECT_EQ(sduiFormatTime(*time, u"month: MM"_s), u"9onth: 03"_s);
}

TEST_F(SduiTimeTest, AgoCountsWholeUnitsBackFromTheClock)
{
    // Ties the clock the filters read to the fake one; the table below means nothing unless they
    // agree.
    EXPECT_EQ(SduiClock::now(), fake.nowLocal());
    // Units are rounded down, so 61 seconds is one minute. Future times count as just now. From 30
    // days on the date is shown instead: 2 January 2026 less 30 days is 3 December 2025.
    const struct {
        qint64 seconds;
        QString expected;
    } cases[] = {
        { 59, u"刚刚"_s },
        { -3600, u"刚刚"_s },
        { 61, u"1 分钟前"_s },
        { 59 * 60, u"59 分钟前"_s },
        { 23 * 3600, u"23 小时前"_s },
        { 24 * 3600, u"1 天前"_s },
        { 29 * 86400, u"29 天前"_s },
        { 30 * 86400, u"2025-12-03"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiAgo(ago(c.seconds)), c.expected) << c.seconds;
    EXPECT_EQ(sduiAgo(Json(5)), u""_s);
    EXPECT_EQ(sduiApplyFilter(u"ago"_s, ago(61), Json::array()), Json("1 分钟前"));
}

} // namespace
} // namespace pelican
