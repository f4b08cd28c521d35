/*
 * Checks how ScribeItemView::of turns a parsed action item into the texts of a card, from small
 * JSON samples that run through itemJson and ScribeActionItem::fromJson.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "ui/scribe/detail/scribe_items.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// Dereferences the parse result unchecked, so `text` has to be valid JSON.
Json itemJson(const char* text) { return *json::parseJson(QByteArray(text)); }

TEST(ScribeItems, CardsTakeTheirTitleMetaAndDescription)
{
    struct Case {
        const char* item;
        QString title;
        QString meta;
        QString description;
    };
    // Without a title the description moves up into its place and is not repeated below. The meta
    // line joins what is present: risk with 王五 gives 风险 | 王五, and follow_up alone gives 跟进 without
    // a separator. A category without a label, such as other, is shown as it came.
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
        const ScribeItemView view = ScribeItemView::of(ScribeActionItem::fromJson(itemJson(c.item)));
        EXPECT_EQ(view.title, c.title) << c.item;
        EXPECT_EQ(view.meta, c.meta) << c.item;
        EXPECT_EQ(view.description, c.description) << c.item;
    }
}

TEST(ScribeItems, CardsShowTheFirstThreeCriteria)
{
    const ScribeItemView view = ScribeItemView::of(
        ScribeActionItem::fromJson(itemJson(R"({"title":"t","criteria_json":"[\"a\",\"b\",\"c\",\"d\"]"})")));
    EXPECT_EQ(view.criteria, (QStringList { u"a"_s, u"b"_s, u"c"_s }));
}

} // namespace
} // namespace pelican
