/*
 * Checks how SDUI nodes, written as JSON text, are expanded and read against a data scope. The
 * tests build a render context with contextOver() and parse their nodes with node(). The first two
 * expand nodes into instances and evaluate an expression in an instance's scope, which shows how
 * many instances remain and which names they see. The others read box sizes, typed attributes and
 * tap actions, with much of the weight on what wrong types, nulls, empty strings and missing keys
 * give.
 */
#include "state/workbench/sdui_render_context.h"

#include "core/json_object.h"
#include "model/workbench/sdui_expression.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_host.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::parse;

// The parsed JSON becomes the root of the scope, so a path such as ["rows"] starts at its
// top-level keys.
SduiRenderContext contextOver(const char* data)
{
    return SduiRenderContext(SduiScope(SduiJson(parse(data))), SduiPalette::light(), nullptr);
}

// A parse failure is recorded together with the JSON but does not end the test, and callers
// dereference the result at once, so the text passed in has to be a valid node.
SduiNodePtr node(const char* json)
{
    auto n = SduiNode::parse(parse(json));
    EXPECT_TRUE(n) << json;
    return n;
}

// What each instance of the node sees under `expression`.
QStringList instances(const char* nodeJson, const char* data, const char* expression)
{
    // One entry per instance, in expansion order; an empty list means that the node produced
    // nothing.
    QStringList seen;
    const auto rc = contextOver(data);
    for (const auto& instance : sduiNodeInstances(*node(nodeJson), rc))
        seen.append(sduiStringify(sduiEval(parse(expression), instance.scope())));
    return seen;
}

TEST(SduiRenderContextTest, ExpandsRepeatsBeforeConditionsAndVisibility)
{
    struct Case {
        const char* node;
        const char* data;
        // Evaluated once per instance. Where it is the constant 1, it only counts the instances
        // that remain.
        const char* probe;
        QStringList seen;
    };
    // In the first case the template joins element and index, so "a" at index 0 gives "a0".
    // Repeating over an object, a string or a missing value gives no instance. The two ways to
    // hide a node differ on missing data: a missing or null "if" drops the node, while a missing
    // "visible" keeps it. For "visible", false and 0 hide, but the string "no" does not.
    const Case cases[] = {
        { R"({"w": "text", "each": {"as": "row", "in": {"p": ["rows"]}}})", R"({"rows": ["a", "b", "c"]})",
            R"({"tpl": [{"p": ["row"]}, {"p": ["row_index"]}]})", { u"a0"_s, u"b1"_s, u"c2"_s } },
        // The condition is evaluated per element.
        { R"({"w": "text", "each": {"as": "r", "in": {"p": ["rows"]}}, "if": {"p": ["r", "on"]}})",
            R"({"rows": [{"on": true, "n": 1}, {"on": false, "n": 2}, {"on": 1, "n": 3}]})",
            R"({"p": ["r", "n"]})", { u"1"_s, u"3"_s } },
        { R"({"w": "text", "each": {"as": "r", "in": {"p": ["obj"]}}})", R"({"obj": {"a": 1}})", "1", {} },
        { R"({"w": "text", "each": {"as": "r", "in": {"p": ["t"]}}})", R"({"t": "abc"})", "1", {} },
        { R"({"w": "text", "each": {"as": "r", "in": {"p": ["none"]}}})", "{}", "1", {} },
        { R"({"w": "text", "if": {"p": ["missing"]}})", "{}", "1", {} },
        { R"({"w": "text", "if": null})", "{}", "1", {} },
        { R"({"w": "text", "a": {"visible": {"p": ["missing"]}}})", "{}", "1", { u"1"_s } },
        { R"({"w": "text", "a": {"visible": false}})", "{}", "1", {} },
        { R"({"w": "text", "a": {"visible": 0}})", "{}", "1", {} },
        { R"({"w": "text", "a": {"visible": "no"}})", "{}", "1", { u"1"_s } },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.node);
        EXPECT_EQ(instances(k.node, k.data, k.probe), k.seen);
    }
}

TEST(SduiRenderContextTest, NestedRepeatsSeeBothElementsTheInnerNameWinning)
{
    const auto rc = contextOver(R"({"outer": [{"x": "o", "in": [1, 2]}]})");
    const auto outer = sduiNodeInstances(*node(R"({"w": "column", "each": {"as": "a", "in": {"p": ["outer"]}}})"), rc);
    ASSERT_EQ(outer.size(), 1u);
    // The source path ["a", "in"] is resolved in the outer scope, before the inner element takes
    // over the name "a". Afterwards "a" is the number 2 in the second instance, no longer the
    // outer object.
    const auto inner = sduiNodeInstances(*node(R"({"w": "text", "each": {"as": "a", "in": {"p": ["a", "in"]}}})"), outer[0]);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(sduiStringify(sduiEval(parse(R"({"p": ["a"]})"), inner[1].scope())), u"2"_s);
    // With a different inner name the outer element stays reachable: a.x is "o", b is the first
    // number 1 and a_index is 0, which joins to "o10".
    const auto other = sduiNodeInstances(*node(R"({"w": "text", "each": {"as": "b", "in": {"p": ["a", "in"]}}})"), outer[0]);
    EXPECT_EQ(sduiStringify(sduiEval(parse(R"({"tpl": [{"p": ["a", "x"]}, {"p": ["b"]}, {"p": ["a_index"]}]})"),
                  other[0].scope())),
        u"o10"_s);
}

TEST(SduiRenderContextTest, ReadsSizesAndFlexOnlyWhereFlexAware)
{
    const auto rc = contextOver("{}");
    // A numeric string counts as a size, and flex 2 is read as 0 because the last argument says
    // that the parent is not flex aware.
    EXPECT_EQ(sduiNodeBox(*node(R"({"w": "t", "a": {"width": "120", "height": 30, "flex": 2}})"), rc, false),
        (SduiNodeBox { 120.0, 30.0, 0 }));
    EXPECT_EQ(sduiNodeBox(*node(R"({"w": "t", "a": {"width": "wide", "flex": 2}})"), rc, true),
        (SduiNodeBox { std::nullopt, std::nullopt, 2 }));
    // A negative flex leaves the box equal to a default one.
    EXPECT_EQ(sduiNodeBox(*node(R"({"w": "t", "a": {"flex": -1}})"), rc, true), SduiNodeBox {});
}

TEST(SduiRenderContextTest, AttributeReaders)
{
    const auto rc = contextOver(R"({"zero": 0, "empty": ""})");
    const auto n = node(R"({"w": "t", "a": {"z": {"p": ["zero"]}, "e": {"p": ["empty"]}, "f": "false",
        "b": false, "n": null, "i": "0x10", "d": " 2.5 ", "l": [1], "value": {"lit": {"k": 1}},
        "tone": "danger", "c": "$primary", "pad": [4, 8]}})");
    // Zero is a value, not an absence, so it becomes "0". An empty string also wins over the
    // fallback in text(), whereas null and a missing key give way to it.
    EXPECT_EQ(rc.text(*n, "z"), u"0"_s);
    EXPECT_EQ(rc.text(*n, "e", u"x"_s), u""_s);
    EXPECT_EQ(rc.text(*n, "n", u"x"_s), u"x"_s);
    EXPECT_EQ(rc.text(*n, "missing", u"x"_s), u"x"_s);
    // Unlike text(), optionalText() treats an empty string as no value.
    EXPECT_EQ(rc.optionalText(*n, "e"), std::nullopt);
    EXPECT_EQ(rc.optionalText(*n, "z"), u"0"_s);
    // The string "false" is not the boolean, so it reads as true; null falls back to the default,
    // here true.
    EXPECT_TRUE(rc.flag(*n, "f", false));
    EXPECT_FALSE(rc.flag(*n, "b", true));
    EXPECT_TRUE(rc.flag(*n, "n", true));
    // A key holding null still counts as present.
    EXPECT_TRUE(rc.has(*n, "n"));
    EXPECT_FALSE(rc.has(*n, "missing"));
    EXPECT_EQ(rc.integer(*n, "i", 0), 16);
    EXPECT_EQ(rc.integer(*n, "missing", 7), 7);
    EXPECT_EQ(rc.number(*n, "d", 0), 2.5);
    EXPECT_EQ(rc.list(*n, "l").size(), 1u);
    EXPECT_TRUE(rc.list(*n, "d").empty());
    // Called without a name, map() reads the "value" attribute; "lit" hands over the object inside
    // it.
    EXPECT_EQ(sduiAsInt(sduiMember(rc.map(*n), "k"), 0), 1);
    EXPECT_EQ(rc.tone(*n), u"danger"_s);
    EXPECT_EQ(rc.tone(*node(R"({"w": "t"})")), u"neutral"_s);
    EXPECT_EQ(rc.color(*n, "c"), SduiPalette::light().primary);
    // Two numbers mean vertical, then horizontal: [4, 8] gives left 8, top 4, right 8, bottom 4.
    EXPECT_EQ(rc.insets(*n, "pad", {}), QMarginsF(8, 4, 8, 4));
}

TEST(SduiRenderContextTest, ReadsTaps)
{
    const auto rc = contextOver(R"({"link": "https://a.example/x", "m": {"menu": {"items": [{"label": "B", "tap": {"act": "b"}}]}}})");
    // Wraps the given JSON as the on_tap attribute of a small node.
    const auto tapOf = [&](const char* onTap) {
        return rc.tap(*node((std::string(R"({"w": "t", "a": {"on_tap": )") + onTap + "}}").c_str()));
    };
    // An empty "open" gives no tap at all; the url beside it does not step in.
    EXPECT_FALSE(tapOf(R"({"open": "", "url": "https://x"})"));
    const auto url = tapOf(R"({"url": {"p": ["link"]}, "app_key": "crm"})");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url, u"https://a.example/x"_s);
    // The app_key is dropped when the tap carries only a url.
    EXPECT_EQ(url->appKey, std::nullopt);
    const auto open = tapOf(R"({"url": "https://x", "open": "p/1", "nav": "replace"})");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->open, u"p/1"_s);
    EXPECT_TRUE(open->replace());
    EXPECT_EQ(open->url, std::nullopt);
    // When several actions are given, one is kept: "open" beat "url" above, and here "act" beats
    // "open".
    const auto act = tapOf(R"({"open": "p/1", "act": "x"})");
    ASSERT_TRUE(act);
    EXPECT_EQ(act->act, u"x"_s);
    EXPECT_EQ(act->open, std::nullopt);
    const auto menu = tapOf(R"({"lit": {"menu": {"items": [{"label": "A", "tap": {"open": "x"}}]}}})");
    ASSERT_TRUE(menu && menu->menu);
    EXPECT_EQ(menu->menu->items.front().label, u"A"_s);
    EXPECT_TRUE(tapOf(R"({"p": ["m"]})"));
    // The same menu is accepted inside "lit" or when a path finds it in the data, but not written
    // bare in the node.
    EXPECT_FALSE(tapOf(R"({"menu": {"items": [{"label": "A", "tap": {"open": "x"}}]}})"));
    EXPECT_FALSE(tapOf(R"("act")"));
    EXPECT_FALSE(rc.onTap(SduiViewContext(), *node(R"({"w": "t"})")));
}

} // namespace
} // namespace pelican
