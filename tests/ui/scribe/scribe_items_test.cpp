/*
 * Checks how loosely shaped item JSON turns into what a card shows: ScribeItemView::of picks
 * title, meta line and description, and scribeItemTexts flattens criteria into a list of strings.
 * Both tests are tables of input and expected output, with the input printed on failure.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "ui/scribe/scribe_items.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json itemJson(const char* text) { return *json::parseJson(QByteArray(text)); }

TEST(ScribeItems, CardsTakeTheirTitleMetaAndDescription)
{
    struct Case {
        const char* item;
        QString title;
        QString meta;
        QString description;
    };
    // Without a title the description moves up and is not shown twice; without both, a placeholder
    // stands in. Known categories are translated, an unknown one such as "other" is shown as it
    // is, and the assignee follows after " | ".
    const QList<Case> cases = {
        { R"({"item_id":1})", u"未命名事项"_s, {}, {} },
        { R"({"item_id":2,"description":"只写了描述"})", u"只写了描述"_s, {}, {} },
        { R"({"item_id":3,"title":"定价","description":"细节","item_category":"risk","assigned_staff_name":"王五"})",
            u"定价"_s, u"风险 | 王五"_s, u"细节"_s },
        { R"({"item_id":4,"title":"光标题"})", u"光标题"_s, {}, {} },
        { R"({"item_id":5,"title":"其它","item_category":"other"})", u"其它"_s, u"other"_s, {} },
        { R"({"item_id":6,"title":"跟","item_category":"follow_up"})", u"跟"_s, u"跟进"_s, {} },
    };
    for (const Case& c : cases) {
        const ScribeItemView view = ScribeItemView::of(itemJson(c.item));
        EXPECT_EQ(view.title, c.title) << c.item;
        EXPECT_EQ(view.meta, c.meta) << c.item;
        EXPECT_EQ(view.description, c.description) << c.item;
    }
}

TEST(ScribeItems, CriteriaComeFromJsonTextListsMapsOrPlainText)
{
    // The first rows are JSON strings that hold JSON again, so they are parsed twice. Text that
    // doesn't parse is kept as plain text, but "12" parses to a number and gives nothing. Blank
    // strings and maps without a known text key are dropped.
    const QList<std::pair<const char*, QStringList>> cases = {
        { R"("[\"a\",\"b\",\"c\",\"d\"]")", { u"a"_s, u"b"_s, u"c"_s, u"d"_s } },
        { R"("[{\"content\":\"x\"},{\"summary\":\"y\",\"text\":null},{\"other\":1}]")", { u"x"_s, u"y"_s } },
        { R"("不是 JSON")", { u"不是 JSON"_s } },
        { R"("   ")", {} },
        { R"(12)", {} },
        { R"("12")", {} },
        { R"(null)", {} },
        { R"({"quote":"引用"})", { u"引用"_s } },
        { R"([" ","有"])", { u"有"_s } },
    };
    for (const auto& [value, texts] : cases)
        EXPECT_EQ(scribeItemTexts(itemJson(value)), texts) << value;
    // The view keeps the first three criteria, while scribeItemTexts returns all four for the same
    // text.
    const ScribeItemView view
        = ScribeItemView::of(itemJson(R"({"title":"t","criteria_json":"[\"a\",\"b\",\"c\",\"d\"]"})"));
    EXPECT_EQ(view.criteria, (QStringList { u"a"_s, u"b"_s, u"c"_s }));
}

} // namespace
} // namespace pelican
