/*
 * Builds node trees from JSON alone, with no page and no server, and draws each in a throwaway
 * window as tall as its content. The tests go through one helper, which makes a fresh host,
 * palette and render context for each picture, so they share nothing but the node registry. Most
 * of them assert nothing and serve as samples for the eye, with incomplete or unusual input mixed
 * in. The last one also measures fonts, because equal digit widths can be checked in numbers.
 */
#include "core/json_object.h"
#include "state/workbench/sdui_host.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "support/json_test_helpers.h"
#include "ui/kit/style/text_style.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders every workbench node type and both form modes offscreen; with PELICAN_GALLERY_DIR
// set they are written there as PNG files.
namespace pelican {
namespace {

using test::parse;

class SduiNodesGallery : public ::testing::Test {
protected:
    // The registry is static, so node types changed by an earlier test in the same process are put
    // back first.
    SduiNodesGallery() { SduiNodeRegistry::restoreBuiltins(); }

    // The desktopHome flag goes to both the host and the render context, which have to agree on
    // the layout. The width is kept as given; only the height follows the content.
    void shoot(const QString& name, const char* json, bool desktopHome = false, int width = 420, bool dark = false)
    {
        SduiHost::Wiring wiring;
        wiring.desktopLayout = desktopHome;
        // Declared before the window so that it is destroyed after it: the views hold a context
        // that points to this host.
        SduiHost host(std::move(wiring));
        QWidget window;
        const SduiPalette& palette = dark ? SduiPalette::dark() : SduiPalette::light();
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        // The ground colour comes from the workbench palette, not from Qt's own, so dark nodes are
        // drawn on a dark page.
        colours.setColor(QPalette::Window, palette.bg);
        window.setPalette(colours);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        const SduiRenderContext rc(SduiScope(SduiJson(Json::object())), palette, &host, desktopHome);
        // One node can expand to several widgets, so they are added one by one, in order, to the
        // window's layout.
        for (QWidget* view : sduiExpandNode(&window, SduiNode::parse(parse(json)), rc.withSlot(u"/g"_s)))
            layout->addWidget(view);
        // Takes up the spare height when the content is shorter than the window, so the views keep
        // their own heights.
        layout->addStretch(1);
        // A first pass at the final width, shown and drained, settles the views before their
        // height is asked for. Wrapped text makes that height depend on the width.
        window.resize(width, 200);
        window.show();
        test::drainEvents();
        // The height is never below 200: content that needs 130 gets 200, and content that needs
        // 640 gets 640. Events are drained once more so that the new size is laid out before
        // drawing.
        window.resize(width, std::max(200, layout->totalHeightForWidth(width)));
        test::drainEvents();
        test::renderToGallery(window, name);
    }
};

// The tiles cover the ways an icon can be given: a name in an object, a glyph, and a plain string.
// The grid has four cells for three columns, so its second row is only partly filled. The divider
// and the empty node come without attributes.
TEST_F(SduiNodesGallery, Layout)
{
    shoot(u"sdui-layout"_s, R"({"w": "column", "a": {"gap": 12}, "c": [
        {"w": "card", "c": [{"w": "text", "a": {"text": "卡片标题", "size": 16, "weight": "600"}},
            {"w": "text", "a": {"text": "这是一段说明文字，内容较长时会自动换行显示在卡片里。", "color": "$muted"}}]},
        {"w": "card", "a": {"gradient": "$primary,$warning,90"}, "c": [{"w": "text", "a": {"text": "渐变卡片", "color": "#fff"}}]},
        {"w": "row", "a": {"gap": 8}, "c": [{"w": "icon_tile", "a": {"icon": {"lit": {"name": "search"}}}},
            {"w": "icon_tile", "a": {"icon": {"lit": {"glyph": "审"}}}}, {"w": "icon_tile", "a": {"icon": {"lit": {"name": "scribe"}}}},
            {"w": "icon_tile", "a": {"icon": "search"}}]},
        {"w": "grid", "a": {"cols": 3}, "c": [{"w": "text", "a": {"text": "一"}}, {"w": "text", "a": {"text": "二"}},
            {"w": "text", "a": {"text": "三"}}, {"w": "text", "a": {"text": "四"}}]},
        {"w": "list", "c": [{"w": "list_item", "a": {"title": "采购申请", "subtitle": "面料 200 米", "meta": "10:20", "badge": "待审", "tone": "warning", "avatar": "王"}},
            {"w": "list_item", "a": {"title": "报销单", "icon": {"lit": {"name": "money"}}, "badge": "通过", "tone": "success"}}]},
        {"w": "fields", "a": {"cols": 2}, "c": [{"w": "field", "a": {"label": "单号", "text": "PO-2024-0012", "mono": true}},
            {"w": "field", "a": {"label": "状态", "text": "进行中", "tone": "primary"}}]},
        {"w": "divider"}, {"w": "empty"}]})");
}

// The long text at the end has more to say than its two lines can hold at this width, so that the
// ellipsis shows. The badges 3 and 120 set a short count beside a long one, and one button has an
// icon but no text.
TEST_F(SduiNodesGallery, Content)
{
    shoot(u"sdui-content"_s, R"({"w": "column", "a": {"gap": 10}, "c": [
        {"w": "row", "a": {"gap": 8, "wrap": true}, "c": [{"w": "tag", "a": {"text": "默认"}}, {"w": "tag", "a": {"text": "成功", "tone": "success"}},
            {"w": "tag", "a": {"text": "警告", "tone": "warning", "size": "md"}}, {"w": "icon", "a": {"name": "star", "color": "$primary"}},
            {"w": "avatar", "a": {"name": "李四"}}, {"w": "link", "a": {"text": "查看详情"}}]},
        {"w": "row", "a": {"gap": 8, "wrap": true}, "c": [{"w": "button", "a": {"text": "提交", "kind": "primary"}},
            {"w": "button", "a": {"text": "次要"}}, {"w": "button", "a": {"text": "中性", "tone": "neutral"}},
            {"w": "button", "a": {"text": "删除", "kind": "danger", "icon": "delete"}}, {"w": "button", "a": {"text": "禁用", "kind": "primary", "disabled": true}},
            {"w": "button", "a": {"icon": "search", "size": "sm"}}, {"w": "button", "a": {"text": "筛选", "kind": "chip", "active": true, "icon_after": "expand_more"}}]},
        {"w": "note", "a": {"title": "提示", "text": "审批通过后将自动通知申请人。"}},
        {"w": "note", "a": {"tone": "danger", "title": "已驳回", "text": "请补充发票。"}},
        {"w": "row", "a": {"gap": 10}, "c": [{"w": "stat", "a": {"label": "待办", "value": "12"}, "flex": 1},
            {"w": "stat", "a": {"label": "完成率", "value": "86%", "tone": "success"}, "flex": 1}]},
        {"w": "row", "a": {"gap": 12}, "c": [{"w": "app_icon", "a": {"name": "审批", "icon": {"lit": {"name": "fact_check"}}, "badge": 3}},
            {"w": "app_icon", "a": {"name": "报销", "icon": {"lit": {"glyph": "报"}}, "badge": 120, "hint": "差旅"}},
            {"w": "app_icon", "a": {"name": "停用", "icon": {"lit": {"name": "settings"}}, "disabled": true}}]},
        {"w": "text", "a": {"text": "一段限制为两行的长文字，超出的部分会以省略号结束，这样页面保持整齐而且不会溢出卡片的边界。", "max_lines": 2}}]})");
}

// Several entries are incomplete on purpose: a person with an empty name, an attachment with only
// a size, a timeline entry without a time. Sizes come as bytes (1572864 is 1.5 MB) and as ready
// text. One bar value is the string "9.5", and the line series has a null in the middle. The pie
// values 1, 1 and 2 make two quarters and a half.
TEST_F(SduiNodesGallery, Data)
{
    shoot(u"sdui-data"_s, R"({"w": "column", "a": {"gap": 14}, "c": [
        {"w": "steps", "a": {"items": {"lit": [{"state": "done", "title": "提交"}, {"state": "done", "title": "部门审批"},
            {"state": "current", "title": "财务审批"}, {"state": "todo", "title": "出纳"}]}}},
        {"w": "steps", "a": {"variant": "bar", "items": {"lit": [{"state": "done"}, {"state": "current"}, {"state": "todo"}]}}},
        {"w": "steps", "a": {"direction": "v", "size": 16, "items": {"lit": [{"state": "done", "title": "已完成"}, {"state": "failed", "title": "驳回"}, {"state": "skipped", "title": "跳过"}]}}},
        {"w": "timeline", "a": {"items": {"lit": [{"title": "王芳 提交申请", "at": "2025-03-01T08:05:00Z", "tone": "success", "note": "急用"},
            {"title": "李四 审批中", "subtitle": "财务部", "tone": "warning"}]}}},
        {"w": "people", "a": {"label": "抄送", "items": {"lit": [{"name": "张三"}, {"name": "李四", "role": "cc"}, {"name": ""}]}}},
        {"w": "attachments", "a": {"items": {"lit": [{"name": "合同.pdf", "url": "https://x/a.pdf", "size": 1572864}, {"size": "2.5MB"}]}}},
        {"w": "progress", "a": {"value": 0.42, "label": "完成度"}},
        {"w": "row", "a": {"gap": 16}, "c": [{"w": "progress", "a": {"kind": "ring", "value": 0.75, "label": "达成"}}, {"w": "lottie"}]},
        {"w": "chart", "a": {"labels": ["一月", "二月", "三月"], "show_values": true, "series": {"lit": [{"name": "收入", "values": [12, 18, "9.5"]}]}}},
        {"w": "chart", "a": {"kind": "line", "labels": ["一", "二", "三", "四"], "series": {"lit": [{"values": [1, 3, null, 2]}, {"values": [2, 1, 2, 3]}]}}},
        {"w": "chart", "a": {"kind": "pie", "labels": ["面料", "辅料", "加工"], "series": {"lit": [{"values": [1, 1, 2]}]}}}]})");
}

// The segments carry a count of 7, a count of 0 and no count, so the three cases can be compared
// side by side. One collapse is open and one is closed. In the bottom bar the second button has
// flex 2 and the first gives none.
TEST_F(SduiNodesGallery, FrameAndSwitching)
{
    shoot(u"sdui-frame"_s, R"({"w": "column", "a": {"gap": 12}, "c": [
        {"w": "header", "a": {"size": "large", "title": "采购审批", "subtitle": "本周"}},
        {"w": "header", "a": {"title": "普通标题"}, "c": [{"w": "button", "a": {"icon": "search", "size": "sm", "kind": "ghost"}}]},
        {"w": "segmented", "a": {"items": {"lit": [{"label": "待办", "on": true, "count": 7}, {"label": "已办", "count": 0}, {"label": "抄送"}]}}},
        {"w": "tabs", "c": [{"w": "tab", "a": {"title": "详情"}, "c": [{"w": "text", "a": {"text": "第一页内容"}}]},
            {"w": "tab", "a": {"title": "记录"}, "c": [{"w": "text", "a": {"text": "第二页"}}]}]},
        {"w": "collapse", "a": {"title": "更多信息", "open": true}, "c": [{"w": "text", "a": {"text": "展开后的内容"}}]},
        {"w": "collapse", "a": {"title": "已收起"}},
        {"w": "sticky_bottom", "c": [{"w": "button", "a": {"text": "驳回", "block": true}}, {"w": "button", "a": {"text": "同意", "kind": "primary", "block": true, "flex": 2}}]}]})");
}

// The only picture here that turns desktopHome on, with a width of 1040 to match. The button sits
// inside nested columns with one child each, and only the first app has a hint and a tap action.
TEST_F(SduiNodesGallery, DesktopHome)
{
    shoot(u"sdui-desktop-home"_s, R"({"w": "column", "a": {"gap": 24}, "c": [
        {"w": "row", "c": [{"w": "stat", "a": {"label": "待审批", "value": "8"}}, {"w": "stat", "a": {"label": "本月", "value": "126"}}]},
        {"w": "card", "c": [{"w": "row", "a": {"gap": 12}, "c": [{"w": "icon_tile", "a": {"icon": {"lit": {"name": "scribe"}}}},
            {"w": "text", "a": {"text": "会议纪要助手", "size": 16, "weight": "600"}}]}, {"w": "divider"},
            {"w": "column", "c": [{"w": "column", "c": [{"w": "button", "a": {"text": "开始记录", "kind": "primary", "block": true}}]}]}]},
        {"w": "grid", "c": [{"w": "app_icon", "a": {"name": "审批", "hint": "全部流程", "icon": {"lit": {"name": "fact_check"}}, "on_tap": {"open": "x"}}},
            {"w": "app_icon", "a": {"name": "报销", "icon": {"lit": {"glyph": "报"}}, "badge": 2}},
            {"w": "app_icon", "a": {"name": "客户", "icon": {"lit": {"name": "group"}}}}]}]})", true, 1040);
}

// Both modes use the same schema, so the two pictures can be compared field by field. The first
// four fields have no group and the other five share one.
TEST_F(SduiNodesGallery, FormModes)
{
    const char* schema = R"({"required": ["title", "kind"], "properties": {
        "title": {"title": "标题"}, "qty": {"title": "数量", "type": "integer"},
        "kind": {"title": "类型", "enum": ["a", "b", "c"], "x-enum-labels": ["面料", "辅料", "加工"]},
        "urgent": {"title": "加急", "type": "boolean"},
        "day": {"title": "交期", "x-widget": "date", "x-group": "交付"},
        "amount": {"title": "金额", "x-widget": "money", "x-group": "交付"},
        "note": {"title": "备注", "x-widget": "textarea", "maxLength": 50, "x-group": "交付"},
        "photos": {"title": "照片", "x-widget": "attachment", "x-group": "交付"},
        "idno": {"title": "证件号", "x-group": "交付"}}})";
    // The form is joined from pieces because the schema is used twice. The braces opened before
    // the schema are closed after it, so a change to one piece has to be matched in the other. The
    // required title gets no value, which leaves it empty in the edit picture.
    const QString edit = u"{\"w\": \"form\", \"a\": {\"schema\": {\"lit\": "_s + QString::fromUtf8(schema)
        + u"}, \"value\": {\"lit\": {\"kind\": \"b\", \"photos\": [\"https://x/a.pdf\"]}}}}"_s;
    // The temporary byte array lives until the end of this full statement, and shoot() parses the
    // text before it returns, so the raw pointer stays valid long enough.
    shoot(u"sdui-form-edit"_s, edit.toUtf8().constData());
    // "idno" has a value and is also listed as redacted, so the picture covers masking of a field
    // that does hold data. "photos" is given no value here, unlike in the edit form.
    const QString read = u"{\"w\": \"form\", \"a\": {\"mode\": \"read\", \"redacted\": [\"idno\"], \"schema\": {\"lit\": "_s
        + QString::fromUtf8(schema)
        + u"}, \"value\": {\"lit\": {\"title\": \"春季面料采购\", \"qty\": 1200, \"kind\": \"a\", \"urgent\": true, \"day\": \"2024-03-01T16:00:00Z\", \"amount\": 3456.25, \"note\": \"请尽快\", \"idno\": \"3301\"}}}}"_s;
    shoot(u"sdui-form-read"_s, read.toUtf8().constData());
}

TEST_F(SduiNodesGallery, DarkTheme)
{
    // The false and 420 only repeat the defaults; they are spelled out to reach the last argument,
    // which picks the dark palette.
    shoot(u"sdui-dark"_s, R"({"w": "column", "a": {"gap": 10}, "c": [
        {"w": "card", "c": [{"w": "text", "a": {"text": "深色卡片"}}, {"w": "tag", "a": {"text": "进行中", "tone": "info"}}]},
        {"w": "button", "a": {"text": "提交", "kind": "primary", "block": true}}]})", false, 420, true);
}

// Numbers marked "num" line up in a column: every digit takes one width, whatever the face.
TEST_F(SduiNodesGallery, NumbersUseEqualWidthDigits)
{
    // The lines come in pairs with equally many digits in the same places. With even digits, the
    // right edges of the rows of 1s and 8s meet; with uneven ones they would not.
    shoot(u"sdui-tabular-figures"_s, R"({"w": "column", "a": {"gap": 4}, "c": [
        {"w": "text", "a": {"text": "111111.11", "num": true, "size": 20, "weight": "700"}},
        {"w": "text", "a": {"text": "888888.88", "num": true, "size": 20, "weight": "700"}},
        {"w": "text", "a": {"text": "1,024 件 · 7,318 元", "num": true}},
        {"w": "text", "a": {"text": "9,999 件 · 4,096 元", "num": true}},
        {"w": "tag", "a": {"text": "12", "num": true}}]})");
    // Normal, large bold and a fractional size, since digit widths may differ with both size and
    // weight.
    const struct {
        qreal size;
        int weight;
    } cases[] = { { 14, 400 }, { 20, 700 }, { 11.5, 500 } };
    for (const auto& c : cases) {
        SduiTextSpec spec { Qt::black, c.size, c.weight };
        spec.tabular = true;
        const QFont font = sduiFont(spec, nullptr);
        EXPECT_TRUE(digitsShareWidth(font)) << c.size << " " << font.families().join(u',').toStdString();
        const QFontMetricsF metrics(font);
        // Measures the result directly, apart from the helper's own answer: six 1s and six 8s have
        // to advance equally far, with no tolerance beyond floating-point rounding.
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(u"111111"_s), metrics.horizontalAdvance(u"888888"_s)) << c.size;
        // With the flag off, applying withTabularFigures by hand has to give the very same font,
        // so the flag stands for that one step and changes nothing else.
        spec.tabular = false;
        EXPECT_EQ(font, withTabularFigures(sduiFont(spec, nullptr))) << "the flag reaches the font";
    }
    // A face whose digits differ in width gets a family with even digits put first; its own
    // families stay behind it for everything else.
    QFont serif;
    serif.setFamilies({ u"Noto Serif CJK SC"_s });
    serif.setPixelSize(20);
    // QFontInfo reports the face really in use, which differs from the one asked for when that is
    // not installed. Without it, or if its digits are already even, the swap has nothing to show,
    // so the rest is skipped; the checks above have run by then.
    if (QFontInfo(serif).family() != u"Noto Serif CJK SC"_s || digitsShareWidth(serif))
        GTEST_SKIP() << "no face with proportional digits here";
    const QFont even = withTabularFigures(serif);
    EXPECT_TRUE(digitsShareWidth(even));
    // Being last in the list makes the original face the fallback for characters that the family
    // in front of it lacks.
    EXPECT_TRUE(even.families().endsWith(u"Noto Serif CJK SC"_s)) << even.families().join(u',').toStdString();
}

} // namespace
} // namespace pelican
