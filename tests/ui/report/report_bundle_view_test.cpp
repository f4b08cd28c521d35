/*
 * Checks the page that shows a whole report bundle: which blocks it builds, in what order, and how
 * it behaves when it is resized or scrolled. The tests assemble a bundle from JSON, hand it to the
 * view and read the items of the page's layout or the count of built blocks. After a resize,
 * blocks near the viewport are laid out at once and the others only when scrolling brings them
 * near, so tests must let events run before they read positions. Specs with cycles or excessive
 * nesting must be cut off with a single log line for each view.
 */
#include "log/log.h"
#include "report_ui_fixtures.h"
#include "support/fake_clock.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_bundle_view.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::reportUiBlock;
using test::reportUiBundle;

/// Object names of the page's items, in order.
QStringList bundleItems(const ReportBundleView& view)
{
    QStringList names;
    auto* column = view.page()->layout();
    for (int i = 0; i < column->count(); ++i) {
        // Layout entries that are not widgets, such as spacers, are left out. A widget without an
        // object name is listed under its spoken name, which is how ordinary blocks can be
        // recognised.
        if (QWidget* w = column->itemAt(i)->widget())
            names << (w->objectName().isEmpty() ? w->accessibleName() : w->objectName());
    }
    return names;
}

Json bundleBlocks(std::initializer_list<Json> blocks)
{
    Json list = Json::array();
    for (const auto& b : blocks)
        list.push_back(b);
    return list;
}

/// `count` narrative blocks, each of the one paragraph `text`.
void addNarratives(Json& blocks, Json& display, int count, const char* text)
{
    for (int i = 0; i < count; ++i) {
        // Ids start at n0 on each call, so a second call on the same lists would repeat them. The
        // display data is stored under the same id that the block carries.
        const std::string id = "n" + std::to_string(i);
        blocks.push_back(reportUiBlock(id.c_str(), "narrative"));
        display[id] = Json { { "paragraphs", Json::array({ text }) } };
    }
}

/// The first of the page's items that reaches below `y`, or null.
const QWidget* pageItemAt(const QWidget* page, int y)
{
    auto* column = page->layout();
    for (int i = 0; i < column->count(); ++i) {
        // The y value is in page coordinates. When it falls into the gap between two items, the
        // lower one is answered.
        if (QWidget* w = column->itemAt(i)->widget(); w && w->geometry().bottom() >= y)
            return w;
    }
    return nullptr;
}

/// Checks that the page's items stand one under the other; answers how many are `width` wide.
int expectStackedItems(const QWidget* page, int width)
{
    int bottom = 0;
    int wide = 0;
    auto* column = page->layout();
    for (int i = 0; i < column->count(); ++i) {
        if (QWidget* w = column->itemAt(i)->widget()) {
            EXPECT_GE(w->y(), bottom) << i;
            bottom = w->geometry().bottom();
            // Only an exact match counts, so items that still have the width of an earlier layout
            // are left out of the number but are checked for overlap all the same.
            wide += w->width() == width ? 1 : 0;
        }
    }
    return wide;
}

TEST(ReportBundleViewMaths, WidthsColumnsAndTheInputsNote)
{
    // A width that is absent, infinite or not a number falls back to 360, so no later sum works
    // with an unusable value.
    EXPECT_EQ(ReportBundleView::pageWidth(std::nullopt), 360);
    EXPECT_EQ(ReportBundleView::pageWidth(std::numeric_limits<qreal>::infinity()), 360);
    EXPECT_EQ(ReportBundleView::pageWidth(std::nan("")), 360);
    EXPECT_EQ(ReportBundleView::pageWidth(500), 500);
    // The normal page keeps 16 free on each side, 360 - 32 = 328, and the compact one 14, 360 - 28
    // = 332. A width of 20 would come out negative and is held at 0.
    EXPECT_EQ(ReportBundleView::contentWidth(360, false), 328);
    EXPECT_EQ(ReportBundleView::contentWidth(360, true), 332);
    EXPECT_EQ(ReportBundleView::contentWidth(20, false), 0);

    const struct {
        int requested;
        qreal width;
        int columns;
    } cases[] = { { 4, 700, 2 }, { 2, 400, 1 }, { 3, 720, 3 }, { 9, 2000, 4 }, { 0, 2000, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ(ReportBundleView::gridColumns(c.requested, c.width), c.columns) << c.requested << " at " << c.width;

    // An entry without a name contributes its value alone, with no leading space.
    EXPECT_EQ(ReportBundleView::localInputsText({ { u"张三"_s, u"100 万"_s }, { QString(), u"—"_s } }),
        u"含报表内设定的目标：张三 100 万、—"_s);
}

class ReportBundleViewTest : public ::testing::Test {
protected:
    // Lines logged by an earlier test would be counted by warnings(), so the log starts empty.
    void SetUp() override { Log::resetForTesting(); }
    int warnings() const
    {
        int n = 0;
        for (const QString& line : Log::pendingLines())
            n += line.contains(u"bundle blocks skipped"_s) ? 1 : 0;
        return n;
    }
    test::FakeClock clock;
};

TEST_F(ReportBundleViewTest, EveryTypeInSpecOrderThenInputsAndFooter)
{
    const char* types[] = { "hero", "metric", "ranking", "progress", "comparison", "chart", "table", "narrative",
        "notice", "Section", "section", "grid" };
    Json blocks = Json::array();
    // Each type name also serves as the block id. The display data is empty, so every block has to
    // cope without its texts.
    for (const char* type : types)
        blocks.push_back(reportUiBlock(type, type));
    Json raw = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{"lines":["来源：ERP"]},"sealed_at":"s",
        "data_as_of":"2025-03-01T08:30:00Z","locale":"zh-CN","timezone":"Asia/Shanghai","truncated":true,
        "report_id":"rp1","version_id":"v3","version_no":3,"title":"周报","display":{"blocks":{}},
        "local_inputs":[{"dataset_id":"d","field_id":"f","row_key":{"equals":"张三"},"display":"100 万"}]})");
    raw["spec"] = Json::object();
    raw["spec"]["blocks"] = blocks;
    auto bundle = std::make_shared<const ReportBundleV1>(ReportBundleV1::fromJson(raw));
    ReportBundleView view(bundle, false);
    view.resize(700, 900);
    view.show();
    const QStringList items = bundleItems(view);
    // Twelve blocks, the header, the truncation note, the inputs and the footer make 16. The first
    // two shift the blocks, so the type at index 9 of the array is item 11.
    ASSERT_GE(items.size(), 16);
    EXPECT_EQ(items[0], u"report-bundle-header"_s);
    EXPECT_EQ(items[1], u"report-bundle-truncated"_s);
    // Capital "Section" is not a known type.
    EXPECT_EQ(items[11], u"该内容需要升级客户端后查看"_s);
    EXPECT_EQ(items[12], u"分组"_s);
    EXPECT_EQ(items[13], u"分栏"_s);
    EXPECT_TRUE(items.contains(u"report-bundle-local-inputs"_s));
    EXPECT_EQ(items.last(), u"report-bundle-footer"_s);
    EXPECT_EQ(view.accessibleName(), u"报表 周报"_s);
    auto* header = view.findChild<QWidget*>(u"report-bundle-header"_s);
    // The time is shown as it stands in the data, 08:30, and not moved into the time zone of the
    // bundle.
    EXPECT_EQ(header->accessibleName(), u"报表标题 周报，v3 · 数据截止 2025-03-01 08:30"_s);
    // The block of unknown type counts as built too, as it gets a placeholder in its place.
    EXPECT_EQ(view.builtBlockViews(), 12);
}

TEST_F(ReportBundleViewTest, FooterOnlyWhenNoTopLevelFooterBlock)
{
    const struct {
        Json blocks;
        bool footer;
    } cases[] = {
        { bundleBlocks({ reportUiBlock("f", "source_footer") }), false },
        { bundleBlocks({ reportUiBlock("s", "section", { "f" }), reportUiBlock("f", "source_footer") }), true },
        { bundleBlocks({}), true },
    };
    for (const auto& c : cases) {
        Json raw = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{"lines":["来源"]},"sealed_at":"s",
            "data_as_of":"d","locale":"zh-CN","timezone":"Asia/Shanghai","truncated":false,"report_id":"rp1",
            "version_id":"v3","version_no":3,"title":"周报","display":{"blocks":{}}})");
        raw["spec"] = Json::object();
        raw["spec"]["blocks"] = c.blocks;
        ReportBundleView view(std::make_shared<const ReportBundleV1>(ReportBundleV1::fromJson(raw)), true);
        EXPECT_EQ(bundleItems(view).contains(u"report-bundle-footer"_s), c.footer) << c.blocks.dump();
        EXPECT_FALSE(bundleItems(view).contains(u"report-bundle-truncated"_s));
    }
}

TEST_F(ReportBundleViewTest, ChildrenAreBuiltNarrowerAndOnlyBySectionsAndGrids)
{
    // Ids named as children are not drawn at the top level. Section s adds inner and m, while the
    // unknown id and the reference of inner to itself add nothing. Block m is built again wherever
    // it is named, three times in the grid, so the total is 3 + 2 + 3 = 8.
    auto bundle = reportUiBundle(bundleBlocks({ reportUiBlock("s", "section", { "inner", "missing" }),
        reportUiBlock("inner", "section", { "m", "inner" }), reportUiBlock("m", "metric"), reportUiBlock("h", "hero", { "n" }),
        reportUiBlock("n", "narrative"), reportUiBlock("g", "grid", { "m", "m", "m" }) }));
    ReportBundleView view(bundle, false);
    // Top level: s, h, g (inner, m and n are children).
    EXPECT_EQ(view.builtBlockViews(), 3 + 2 + 3);
    // The hero's child is drawn nowhere.
    bool narrative = false;
    for (auto* w : view.findChildren<ReportBlockCard*>())
        narrative = narrative || w->accessibleName() == u"说明"_s;
    EXPECT_FALSE(narrative);
}

// A paragraph longer than the page is wide wraps and shows whole, on the page and in a grid's
// cell: a card is given the height of its lines, not that of its one-line natural size.
TEST_F(ReportBundleViewTest, AParagraphWiderThanThePageWrapsAndShowsWhole)
{
    Json blocks = Json::array();
    Json display = Json::object();
    const QString first = u"本周面料采购 128 万元，环比上升 12%，其中针织面料占 46%，梭织面料占 38%，其余为辅料。"_s;
    const QString second = u"两家供应商交期延后 3 天以上，建议提前锁定春季订单的棉纱用量。"_s;
    addNarratives(blocks, display, 1, first.toStdString().c_str());
    blocks.push_back(reportUiBlock("g", "grid", { "in-grid" }));
    blocks.push_back(reportUiBlock("in-grid", "narrative"));
    display["in-grid"] = Json { { "paragraphs", Json::array({ second.toStdString() }) } };
    ReportBundleView view(reportUiBundle(blocks, display), false);
    // At 320 the page leaves 288 for its items, far less than either paragraph needs on one line.
    view.resize(320, 600);
    view.show();
    QApplication::processEvents();
    const auto labels = view.findChildren<ReportTextLabel*>();
    // Counts the labels that were really checked. Without it, a changed text would let the loop
    // skip everything and the test would still pass.
    int wrapped = 0;
    for (ReportTextLabel* label : labels) {
        if (label->text() != first && label->text() != second)
            continue;
        ++wrapped;
        // Lines are counted at the width inside the margins, where the text is really set, and the
        // height is compared with that count.
        const int lines = label->lineCountAt(label->contentsRect().width());
        EXPECT_GT(lines, 1) << label->text().toStdString();
        EXPECT_GE(label->height(), int(lines * label->lineBox())) << label->text().toStdString() << " shows every line";
        // The label sits in a body widget inside the card, so the card is two parents up. The
        // assertion catches a change in that nesting before the pointer is used.
        const QWidget* card = label->parentWidget()->parentWidget();
        ASSERT_NE(qobject_cast<const ReportBlockCard*>(card), nullptr);
        EXPECT_EQ(card->height(), card->heightForWidth(card->width())) << label->text().toStdString();
    }
    EXPECT_EQ(wrapped, 2);
    expectStackedItems(view.page(), 320 - 32);
}

TEST_F(ReportBundleViewTest, AWidthChangeLaysOutAgainWithoutBuildingAndKeepsTheScroll)
{
    Json blocks = Json::array();
    Json display = Json::object();
    // Forty paragraphs push the grid and the chart far below the viewport, so they are off screen
    // at the scroll position used here.
    addNarratives(blocks, display, 40, "本周面料采购总额较上周上升，主要来自华东仓的补货。");
    blocks.push_back(reportUiBlock("g", "grid", { "m1", "m2" }));
    blocks.back()["columns"] = 2;
    blocks.push_back(reportUiBlock("m1", "metric"));
    blocks.push_back(reportUiBlock("m2", "metric"));
    blocks.push_back(reportUiBlock("c", "chart"));
    display["c"] = Json::parse(R"({"x_labels":["一月","二月","三月"],"series":[{"name":"本期","values":[1,2,3]}]})");
    ReportBundleView view(reportUiBundle(blocks, display), false);
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    QWidget* page = view.page();
    // The same pointers in the same order after the resize prove that the cards were kept and not
    // replaced by equal ones.
    const auto cards = view.findChildren<ReportBlockCard*>();
    view.verticalScrollBar()->setValue(700);
    const int built = view.builtBlockViews();

    // A metric without display data is called by the dash that stands for its value, so the first
    // card with that name is m1. Block m2 comes right after it in the list of children.
    auto* m1 = [&] {
        for (auto* card : cards) {
            if (card->accessibleName() == u"—"_s)
                return card;
        }
        return static_cast<ReportBlockCard*>(nullptr);
    }();
    ASSERT_NE(m1, nullptr);
    auto* plot = view.findChild<QWidget*>(u"report-chart-plot"_s);
    ASSERT_NE(plot, nullptr);
    const int widePlot = plot->width();
    const QWidget* m2 = cards.at(cards.indexOf(m1) + 1);
    EXPECT_EQ(m2->y(), m1->y()) << "two columns at 800";

    const QWidget* grid = m1->parentWidget();
    ASSERT_EQ(grid->parentWidget(), page);
    const int gridWidth = grid->width();

    view.resize(420, 600);
    QApplication::processEvents();
    EXPECT_EQ(view.page(), page) << "no new page";
    EXPECT_EQ(view.findChildren<ReportBlockCard*>(), cards) << "no block built again";
    EXPECT_EQ(view.builtBlockViews(), built);
    EXPECT_EQ(view.verticalScrollBar()->value(), 700);
    // Blocks on screen follow the width at once; the grid further down waits until it is near.
    const QWidget* onScreen = pageItemAt(page, 700 + 300);
    ASSERT_NE(onScreen, nullptr);
    EXPECT_EQ(onScreen->width(), grid->parentWidget()->width() - 32);
    EXPECT_EQ(grid->width(), gridWidth) << "off screen: moved, not laid out";

    // Scrolling to the chart brings the grid above it near enough to be laid out, so its stale
    // width is replaced and its two columns become one.
    view.ensureWidgetVisible(plot);
    QApplication::processEvents();
    EXPECT_EQ(grid->width(), onScreen->width());
    EXPECT_GT(m2->y(), m1->y()) << "one column at 420";
    EXPECT_LT(plot->width(), widePlot) << "the chart's slots follow the width";
    // Nothing overlaps: each item starts below the one before it.
    expectStackedItems(page, onScreen->width());
}

TEST_F(ReportBundleViewTest, BlocksMeasuredWhenScrolledToKeepTheContentOnScreenInPlace)
{
    Json blocks = Json::array();
    Json display = Json::object();
    addNarratives(blocks, display, 60, "本周面料采购总额较上周上升，主要来自华东仓的补货，预计下周回落到常规水平。其中棉布占比最高。");
    ReportBundleView view(reportUiBundle(blocks, display), false);
    view.resize(900, 500);
    view.show();
    QApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    // Going to the end first lays out the lower blocks at the wide size, so the later narrowing
    // leaves old heights above the viewport.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    // Narrower: the blocks above the viewport keep their old heights for now.
    view.resize(320, 500);
    QApplication::processEvents();
    const QWidget* page = view.page();
    // A jump of 1500 up is three viewports, which reaches blocks that still have their heights
    // from the width of 900.
    const int target = bar->value() - 1500;
    ASSERT_GT(target, 0);
    const QWidget* anchor = pageItemAt(page, target + 10);
    ASSERT_NE(anchor, nullptr);
    // The offset is negative when the anchor begins above the top edge of the viewport, and the
    // comparison below works just the same.
    const int offset = anchor->y() - target;
    const int heightBefore = page->height();

    // Scrolling up measures the blocks there and above; what comes on screen does not jump.
    bar->setValue(target);
    QApplication::processEvents();
    EXPECT_GT(page->height(), heightBefore) << "narrower blocks are taller";
    // The position on the page may change, but not the position on screen. If the blocks above the
    // anchor grow by 40 in total, the scroll value has to grow by 40 as well.
    EXPECT_EQ(anchor->y() - bar->value(), offset);
    EXPECT_EQ(anchor->width(), page->width() - 32);
    bar->setValue(0);
    QApplication::processEvents();
    // Only the items near the top need the new width by now, so the check asks for three of them
    // and not for all sixty.
    EXPECT_GE(expectStackedItems(page, page->width() - 32), 3) << "the top of the page follows the new width";
}

TEST_F(ReportBundleViewTest, CyclesAreCutAndTheGuardsBoundDeepAndFannedSpecs)
{
    auto cycle = reportUiBundle(bundleBlocks({ reportUiBlock("top", "section", { "a" }), reportUiBlock("a", "section", { "b" }),
        reportUiBlock("b", "section", { "a" }) }));
    // "a" and "b" name each other; only "top" is top-level.
    ReportBundleView cut(cycle, false);
    // The views are top, a and b. The step from b back to a is cut because a is already being
    // built further up, and it causes the one warning.
    EXPECT_EQ(cut.builtBlockViews(), 3);
    EXPECT_EQ(warnings(), 1);

    // The log is emptied before each further bundle, so each count belongs to one view alone.
    Log::resetForTesting();
    Json deep = Json::array();
    // Each section names the next, so s0 is the only one at the top level and 10000 levels hang
    // below one another. Building stops at the depth limit; as s0 has depth 0, the number of views
    // is the limit plus one.
    for (int i = 0; i < 10000; ++i) {
        const std::string id = "s" + std::to_string(i);
        const std::string next = "s" + std::to_string(i + 1);
        deep.push_back(reportUiBlock(id.c_str(), "section", { next }));
    }
    ReportBundleView chain(reportUiBundle(deep), false);
    EXPECT_EQ(chain.builtBlockViews(), ReportBundleView::kMaxDepth + 1);
    EXPECT_EQ(warnings(), 1);

    Log::resetForTesting();
    Json fan = Json::array();
    // Each level names the next one twice, so the views double from level to level. Twenty levels
    // would make 2^20 - 1 = 1048575 views from only 20 blocks, which is why the total is limited
    // as well as the depth.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "f" + std::to_string(i);
        const std::string next = "f" + std::to_string(i + 1);
        fan.push_back(reportUiBlock(id.c_str(), "section", { next, next }));
    }
    ReportBundleView fanned(reportUiBundle(fan), false);
    EXPECT_EQ(fanned.builtBlockViews(), ReportBundleView::kMaxBlockViews);
    // However many blocks are left out, one view logs a single line, so a huge spec cannot flood
    // the log.
    EXPECT_EQ(warnings(), 1);
}

} // namespace
} // namespace pelican
