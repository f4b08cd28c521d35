/*
 * Parses literal JSON into the page, node, action, tap and directory-entry models and checks which
 * malformed parts fall back to a default, which are dropped from their list and which make the
 * whole value absent. A page payload carries a node tree, its data and its actions by name, and
 * withRoot, withData and withHomeActivities hand back changed copies of it. Nested JSON and nodes
 * sit behind pointers, so a test asserts a pointer or optional before it reads several fields
 * through it. The tests share no state, and their order does not matter.
 */
#include "core/json_object.h"
#include "protocol/workbench/sdui_directory_entry.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "protocol/workbench/sdui_tap.h"
#include "protocol/workbench/sdui_values.h"

#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::parse;

// The defaults of a page that could not be read. The version is 1 rather than 0, and data points
// at an empty object, so it may be dereferenced without a null check, while root is null and must
// be checked first.
void expectEmpty(const SduiPagePayload& payload)
{
    EXPECT_EQ(payload.version, 1);
    EXPECT_EQ(payload.pageId, u""_s);
    EXPECT_EQ(payload.title, u""_s);
    EXPECT_EQ(payload.templateHash, std::nullopt);
    EXPECT_EQ(payload.root, nullptr);
    EXPECT_EQ(*payload.data, Json::object());
    EXPECT_TRUE(payload.actions.empty());
    EXPECT_EQ(payload.refreshInterval, 0);
}

TEST(SduiPagePayloadTest, AnythingButAnObjectReadsAsTheEmptyPage)
{
    // An object without keys and four values that are no objects at all must give the same result,
    // so a caller cannot tell a malformed page from an empty one.
    for (const char* doc : { "{}", "[]", "7", "null", R"("page")" })
        expectEmpty(SduiPagePayload::parse(parse(doc)));
    // Default construction has to agree with parsing, which means data must point at an object
    // even when no document was read.
    expectEmpty(SduiPagePayload {});
}

TEST(SduiPagePayloadTest, ReadsEveryField)
{
    // Version and interval arrive as text and are still read as 7 and 15. Of the three actions
    // just the object is kept, so the map has one entry.
    const auto payload = SduiPagePayload::parse(parse(R"({
        "v": "7", "page_id": "order/detail?id=7", "title": "订单",
        "template": {"hash": "t-1", "root": {"w": "column", "c": [{"w": "text"}]}},
        "data": {"order": {"id": 7}},
        "actions": {"ok": {"path": "/a"}, "bad": [1], "worse": "x"},
        "refresh": {"interval": "15"}})"));
    EXPECT_EQ(payload.version, 7);
    EXPECT_EQ(payload.pageId, u"order/detail?id=7"_s);
    EXPECT_EQ(payload.title, u"订单"_s);
    EXPECT_EQ(payload.templateHash, u"t-1"_s);
    ASSERT_NE(payload.root, nullptr);
    EXPECT_EQ(payload.root->w, u"column"_s);
    ASSERT_EQ(payload.root->c.size(), 1u);
    EXPECT_EQ(*payload.data, parse(R"({"order": {"id": 7}})"));
    EXPECT_EQ(payload.actions.size(), 1u);
    ASSERT_NE(payload.action(u"ok"_s), nullptr);
    EXPECT_EQ(payload.action(u"ok"_s)->path, u"/a"_s);
    // Looking up a name whose action was dropped gives null, so the caller must check the pointer
    // before following it.
    EXPECT_EQ(payload.action(u"bad"_s), nullptr);
    EXPECT_EQ(payload.refreshInterval, 15);
}

TEST(SduiPagePayloadTest, LooseScalarsFallBack)
{
    // A real number is cut to its whole part, 2.9 to 2 and 30.5 to 30, but the text "2.9" is not
    // integer text, so the version falls back to 1. A refresh that is a bare number is not taken
    // as the interval.
    const struct {
        const char* doc;
        qint64 version;
        qint64 interval;
    } cases[] = {
        { R"({"v": 2.9})", 2, 0 },
        { R"({"v": "2.9"})", 1, 0 },
        { R"({"v": true})", 1, 0 },
        { R"({"refresh": 15})", 1, 0 },
        { R"({"refresh": {"interval": 30.5}})", 1, 30 },
    };
    for (const auto& c : cases) {
        const auto payload = SduiPagePayload::parse(parse(c.doc));
        EXPECT_EQ(payload.version, c.version) << c.doc;
        EXPECT_EQ(payload.refreshInterval, c.interval) << c.doc;
    }
    // A hash that is a number is not turned into text, and a root without a usable type counts as
    // no root at all.
    const auto noRoot
        = SduiPagePayload::parse(parse(R"({"template": {"hash": 5, "root": {"w": ""}}})"));
    EXPECT_EQ(noRoot.templateHash, std::nullopt);
    EXPECT_EQ(noRoot.root, nullptr);
}

TEST(SduiNodeTest, ReadsTypeAttributesChildrenConditionAndRepeat)
{
    // A node needs non-empty text in w. An empty, missing or numeric one gives a null node instead
    // of a node with a blank type.
    EXPECT_EQ(SduiNode::parse(parse(R"({"w": ""})")), nullptr);
    EXPECT_EQ(SduiNode::parse(parse(R"({"a": {}})")), nullptr);
    EXPECT_EQ(SduiNode::parse(parse(R"({"w": 3})")), nullptr);

    // The number and the child with an empty type are dropped, so the tag, fourth in the document,
    // ends up at index 1.
    const auto node = SduiNode::parse(parse(R"({"w": "list", "a": {"gap": 8},
        "c": [{"w": "text"}, 5, {"w": ""}, {"w": "tag"}], "if": null,
        "each": {"as": "row", "in": {"p": ["rows"]}}})"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(*node->a, parse(R"({"gap": 8})"));
    ASSERT_EQ(node->c.size(), 2u);
    EXPECT_EQ(node->c[0]->w, u"text"_s);
    EXPECT_EQ(node->c[1]->w, u"tag"_s);
    // hasIf records that the key is there even though its value is null, which keeps a null
    // condition apart from a node that has no condition.
    EXPECT_TRUE(node->hasIf);
    EXPECT_TRUE(node->condition->is_null());
    ASSERT_TRUE(node->each);
    EXPECT_EQ(node->each->as, u"row"_s);
    EXPECT_EQ(*node->each->in, parse(R"({"p": ["rows"]})"));

    // Attributes and children of the wrong kind fall back to empty, and the node itself survives.
    const auto plain = SduiNode::parse(parse(R"({"w": "text", "a": 3, "c": {"w": "x"}})"));
    EXPECT_FALSE(plain->hasIf);
    EXPECT_EQ(*plain->a, Json::object());
    EXPECT_TRUE(plain->c.empty());
    EXPECT_FALSE(plain->each);

    // A repeat without a non-empty text name is dropped, but its node is still made, which is why
    // the result can be followed without a check here.
    for (const char* each : { R"({"as": "", "in": [1]})", "[]", R"({"as": 1})" })
        EXPECT_FALSE(SduiNode::parse(Json { { "w", "x" }, { "each", parse(each) } })->each) << each;
    // The source of a repeat may be missing. It then reads as JSON null behind a valid pointer, so
    // test the value and not the pointer.
    const auto noIn = SduiNode::parse(parse(R"({"w": "x", "each": {"as": "row"}})"));
    ASSERT_TRUE(noIn->each);
    EXPECT_TRUE(noIn->each->in->is_null());
}

TEST(SduiActionTest, DefaultsAndNormalisation)
{
    // One lower-case method is given, so it shows the upper-casing, and the remaining fields show
    // their defaults.
    const auto action = SduiAction::parse(parse(R"({"method": "delete"})"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->method, u"DELETE"_s);
    EXPECT_EQ(action->kind, u"http"_s);
    EXPECT_EQ(action->path, u""_s);
    EXPECT_EQ(*action->body, Json::object());
    EXPECT_EQ(action->form, u"main"_s);
    EXPECT_TRUE(action->validate);
    EXPECT_EQ(action->confirm, std::nullopt);
    EXPECT_FALSE(action->noConfirm);
    // An absent follow-up is JSON null, whereas an absent body or sheet is an empty object. Code
    // that tells them apart has to ask is_null().
    EXPECT_TRUE(action->then->is_null());
    EXPECT_EQ(*action->sheet, Json::object());

    // The one key feeds two fields: non-empty text becomes the question, and the literal false
    // sets noConfirm. Empty text counts as no question, and true does not set noConfirm.
    EXPECT_EQ(SduiAction::parse(parse(R"({"confirm": ""})"))->confirm, std::nullopt);
    EXPECT_TRUE(SduiAction::parse(parse(R"({"confirm": false})"))->noConfirm);
    EXPECT_FALSE(SduiAction::parse(parse(R"({"confirm": true})"))->noConfirm);
    EXPECT_EQ(SduiAction::parse(parse(R"({"confirm": "确定？"})"))->confirm, u"确定？"_s);
    // The number 0 is not the literal false, so validation stays on.
    EXPECT_TRUE(SduiAction::parse(parse(R"({"validate": 0})"))->validate);
    EXPECT_FALSE(SduiAction::parse(parse(R"({"validate": false})"))->validate);
    EXPECT_FALSE(SduiAction::parse(parse("[1]")));
    EXPECT_FALSE(SduiAction::parse(parse(R"("x")")));

    // The kind and the form differ from the defaults checked above, so a parser that ignored these
    // keys would fail here.
    const auto full = SduiAction::parse(parse(R"({"kind": "submit", "path": "/p",
        "body": {"a": 1}, "then": {"open": "x"}, "open": {"p": ["id"]}, "nav": "replace",
        "label": "提交", "success": "好", "sheet": {"title": "T"}, "form": "f2"})"));
    EXPECT_EQ(full->kind, u"submit"_s);
    EXPECT_EQ(*full->body, parse(R"({"a": 1})"));
    EXPECT_EQ(*full->then, parse(R"({"open": "x"})"));
    EXPECT_EQ(*full->open, parse(R"({"p": ["id"]})"));
    EXPECT_EQ(full->nav, u"replace"_s);
    EXPECT_EQ(full->label, u"提交"_s);
    EXPECT_EQ(full->success, u"好"_s);
    EXPECT_EQ(full->form, u"f2"_s);
}

TEST(SduiActionTest, InputsAndOptions)
{
    // The first three entries have no usable name and are dropped, so n, m and k become inputs 0,
    // 1 and 2.
    const auto action = SduiAction::parse(parse(R"({"input": [
        {"label": "无名"}, {"name": ""}, 7,
        {"name": "n"},
        {"name": "m", "max_length": "x", "required": "true", "suggestions": ["a", 2, null],
         "multiple": true, "placeholder": "p", "help": "h", "max": "today", "type": "date"},
        {"name": "k", "max_length": 20, "required": true, "suggestions": "no"}]})"));
    ASSERT_EQ(action->inputs.size(), 3u);
    const auto& n = action->inputs[0];
    // An input without a label shows its name, and one without a type is a text input.
    EXPECT_EQ(n.label, u"n"_s);
    EXPECT_EQ(n.type, u"text"_s);
    EXPECT_EQ(n.maxLength, std::nullopt);
    const auto& m = action->inputs[1];
    // A limit that is present but unreadable becomes 0, while a missing one stays nullopt, as for
    // n. The two must not be treated alike without thought.
    EXPECT_EQ(m.maxLength, 0);
    EXPECT_FALSE(m.required);
    // Entries are turned into text rather than filtered, so the null stays in the list as an empty
    // string.
    EXPECT_EQ(m.suggestions, (QStringList { u"a"_s, u"2"_s, u""_s }));
    EXPECT_TRUE(m.multiple);
    EXPECT_EQ(m.placeholder, u"p"_s);
    EXPECT_EQ(m.help, u"h"_s);
    EXPECT_EQ(m.max, u"today"_s);
    EXPECT_EQ(m.type, u"date"_s);
    const auto& k = action->inputs[2];
    EXPECT_EQ(k.maxLength, 20);
    EXPECT_TRUE(k.required);
    EXPECT_TRUE(k.suggestions.isEmpty());
    EXPECT_FALSE(SduiActionInput::parse(parse("7")));

    // A bare scalar serves as both value and label. In an object the value key wins over id by
    // being present, so the fourth option has a null value although id is 5. The numeric label of
    // the last one is ignored, and its value 1.0 is written as "1".
    const auto options = SduiOption::listFrom(parse(R"(["a", 2, {"id": 5, "label": "五"},
        {"value": null, "id": 5}, {"value": 1.0, "label": 3}])"));
    ASSERT_EQ(options.size(), 5u);
    EXPECT_EQ(*options[0].value, Json("a"));
    EXPECT_EQ(options[0].label, u"a"_s);
    EXPECT_EQ(*options[1].value, Json(2));
    EXPECT_EQ(options[1].label, u"2"_s);
    EXPECT_EQ(*options[2].value, Json(5));
    EXPECT_EQ(options[2].label, u"五"_s);
    EXPECT_TRUE(options[3].value->is_null());
    EXPECT_EQ(options[3].label, u""_s);
    EXPECT_EQ(options[4].label, u"1"_s);
    EXPECT_TRUE(SduiOption::listFrom(parse(R"({"a": 1})")).empty());
}

TEST(SduiTapTest, EmptyTapsAreNothing)
{
    // A tap must lead somewhere: an app key and a navigation mode alone do not count. In the last
    // document all four menu items fail, by empty label, missing tap, empty address and wrong
    // kind, which leaves the menu empty and so the tap absent.
    for (const char* tap : { R"({"app_key": "x", "nav": "replace"})", R"({"url": ""})",
             R"({"menu": {"items": []}})", R"({"act": 5})", "[]", R"("open")",
             R"({"menu": {"items": [{"label": "", "tap": {"act": "a"}},
                 {"label": "x"}, {"label": "y", "tap": {"url": ""}}, 3]}})" })
        EXPECT_FALSE(SduiTap::fromValue(parse(tap))) << tap;

    const auto tap = SduiTap::fromValue(parse(R"({"open": "order/list", "nav": "replace",
        "app_key": "crm"})"));
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->open, u"order/list"_s);
    EXPECT_EQ(tap->appKey, u"crm"_s);
    EXPECT_TRUE(tap->replace());
    EXPECT_FALSE(SduiTap::fromValue(parse(R"({"act": "a", "nav": "push"})"))->replace());
}

TEST(SduiTapTest, MenusKeepOnlyLabelledItemsWithATap)
{
    // The second and third items are dropped, so the submenu moves to index 1. It counts as a tap
    // because its own item leads somewhere.
    const auto tap = SduiTap::fromValue(parse(R"({"menu": {"title": "更多", "items": [
        {"label": "转交", "tap": {"act": "transfer"}, "section": "处理", "on": true},
        {"label": "", "tap": {"act": "x"}},
        {"label": "坏", "tap": {}},
        {"label": "子菜单", "tap": {"menu": {"items": [{"label": "深", "tap": {"native": "n"}}]}}}
    ]}})"));
    ASSERT_TRUE(tap);
    ASSERT_TRUE(tap->menu);
    EXPECT_EQ(tap->menu->title, u"更多"_s);
    ASSERT_EQ(tap->menu->items.size(), 2u);
    const auto& first = tap->menu->items[0];
    EXPECT_EQ(first.label, u"转交"_s);
    EXPECT_TRUE(first.on);
    EXPECT_EQ(first.section, u"处理"_s);
    EXPECT_EQ(first.tap.act, u"transfer"_s);
    const auto& nested = tap->menu->items[1].tap.menu;
    ASSERT_TRUE(nested);
    // Index 0 exists without a size check, since a menu left with no items would not have made a
    // tap.
    EXPECT_EQ(nested->items[0].tap.native, u"n"_s);
    EXPECT_FALSE(SduiMenu::fromValue(parse("[]")));
}

TEST(SduiPagePayloadTest, CopiesReplaceOneField)
{
    const auto payload = SduiPagePayload::parse(parse(R"({"page_id": "p", "title": "t",
        "template": {"hash": "h"}, "data": {"a": 1}, "actions": {"x": {}}})"));
    // The copies are chained: the new root goes on the parsed page, then the new data goes on that
    // copy, so the later checks cover both steps.
    const auto rooted = payload.withRoot(SduiNode::parse(parse(R"({"w": "text"})")));
    EXPECT_EQ(rooted.root->w, u"text"_s);
    EXPECT_EQ(rooted.templateHash, u"h"_s);
    EXPECT_EQ(*rooted.data, parse(R"({"a": 1})"));
    const auto redata = rooted.withData(parse(R"({"b": 2})"));
    EXPECT_EQ(*redata.data, parse(R"({"b": 2})"));
    // This compares pointers, so the copy must share the node tree and not clone it.
    EXPECT_EQ(redata.root, rooted.root);
    EXPECT_EQ(redata.actions.size(), 1u);
    // The page the copies started from keeps its own data.
    EXPECT_EQ(*payload.data, parse(R"({"a": 1})"));
}

TEST(SduiPagePayloadTest, HomeActivitiesMergeByAppAndSortNewestFirst)
{
    // The page has four activities, one of them no object. The offset puts "new" at midnight UTC
    // on 1 June, after "meeting" in March and "old" in January.
    const auto home = SduiPagePayload::parse(parse(R"({"page_id": "wb.home", "data": {
        "apps": [{"key": "scribe"}, {"key": 3}, "x"],
        "activity": [{"id": "old", "at": "2024-01-01T00:00:00Z"}, 5,
                     {"id": "new", "at": "2024-06-01T08:00:00+08:00"}, {"id": "undated"}],
        "todo": {"pending": 2}}})"));
    // Of these, "meeting" alone joins the page: "foreign" names an app that is not among the
    // page's apps, and "untapped" names none. Their late dates would put them first if they
    // slipped through.
    const Json extra = parse(R"([
        {"id": "meeting", "at": "2024-03-01T00:00:00Z", "tap": {"app_key": "scribe"}},
        {"id": "foreign", "at": "2025-01-01T00:00:00Z", "tap": {"app_key": "crm"}},
        {"id": "untapped", "at": "2025-01-01T00:00:00Z"}])");
    const auto merged = home.withHomeActivities(extra);
    std::vector<std::string> ids;
    for (const Json& activity : merged.data->at("activity"))
        ids.push_back(activity.value("id", std::string("{}")));
    // The non-object activity became an empty object, which sorts with the undated ones.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ((std::vector<std::string>(ids.begin(), ids.begin() + 3)),
        (std::vector<std::string> { "new", "meeting", "old" }));
    EXPECT_EQ(merged.data->at("todo"), parse(R"({"pending": 2})"));

    // A page with another id comes back with its data untouched, although the extra list is the
    // same.
    const auto other = SduiPagePayload::parse(parse(R"({"page_id": "wb.other", "data": {}})"));
    EXPECT_EQ(*other.withHomeActivities(extra).data, Json::object());
}

TEST(SduiDirectoryEntryTest, ReadsTheFirstTextOfEachField)
{
    // The fields are found under alternative keys: here staff_id gives the id, label the name and
    // dep_name the third field.
    const auto staff
        = SduiDirectoryEntry::fromJson(parse(R"({"staff_id": "9", "label": "王芳", "dep_name": "面料"})"));
    EXPECT_EQ(staff, (SduiDirectoryEntry { u"9"_s, u"王芳"_s, u"面料"_s }));
    // The number 7 is no text, so the search for an id moves on to value, which also supplies the
    // name.
    EXPECT_EQ(SduiDirectoryEntry::fromJson(parse(R"({"id": 7, "value": "v"})")),
        (SduiDirectoryEntry { u"v"_s, u"v"_s, std::nullopt }));
    // Empty text still ends the search, so staff_id is not consulted and the entry is refused.
    EXPECT_FALSE(SduiDirectoryEntry::fromJson(parse(R"({"id": "", "staff_id": "9"})")));
    EXPECT_FALSE(SduiDirectoryEntry::fromJson(parse(R"({"name": "无号"})")));
    EXPECT_FALSE(SduiDirectoryEntry::fromJson(parse(R"("9")")));
}

} // namespace
} // namespace pelican
