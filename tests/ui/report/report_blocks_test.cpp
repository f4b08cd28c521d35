/*
 * Checks how report blocks turn JSON display data into widgets: column widths, text line heights,
 * spoken names, colours, and the painted lists and grids. Most block tests parse a small JSON
 * text, pass it to a static build function and inspect the widget that comes back, which the test
 * owns through a unique_ptr. Values of the wrong type are mixed in on purpose, since a block must
 * fall back to a default or drop the entry instead of failing. The later tests compare sizes and
 * pixels, so they lay widgets out by hand before looking at them.
 */
#include "core/json_object.h"
#include "support/fake_clock.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_blocks.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

Json blocksJson(const char* text) { return Json::parse(text); }

// The search goes through all levels of children, but finds only text held by a QLabel. Text
// painted by a list or grid does not appear here and has to be read from that widget's own data.
QStringList labelTexts(const QWidget& w)
{
    QStringList texts;
    for (auto* label : w.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

TEST(ReportColumnWidths, UnitsWalkCodePointsAndCountWideOnesTwice)
{
    // A wide character counts 2 and any other code point here counts 1, so the emoji, a surrogate
    // pair in UTF-16, is 1 and not 2. A lone high surrogate still counts as 1, which gives 2 with
    // the x. The last case sits on the edge of a wide range: U+FFE6 counts 2 and U+FFE7 counts 1,
    // together 3.
    const struct {
        QString text;
        double units;
    } cases[] = {
        { QString(), 0 },
        { u"abc"_s, 3 },
        { u"面料"_s, 4 },
        { u"한글"_s, 4 },
        { u"ＡＢ"_s, 4 },
        { u"a—b"_s, 3 },
        { u"😀"_s, 1 },
        { QString(QChar(0xD83D)) + u"x"_s, 2 },
        { QString(QChar(0x2329)) + QChar(0x232A), 4 },
        { QString(QChar(0xFFE6)) + QChar(0xFFE7), 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reportTextWidthUnits(c.text), c.units) << c.text.toStdString();
}

TEST(ReportColumnWidths, NaturalWidthsAreClampedAndFittingOnlyWidens)
{
    const double f = 12.5;
    // Ten units give 92.5 and twenty give 165, so a unit takes 7.25, which is 0.58 of the 12.5
    // font size, on top of a fixed 20. Zero units would give 20 and are raised to 60; thirty would
    // give 237.5 and are cut to 220. The compact form has its own limits, 54 and 180.
    EXPECT_DOUBLE_EQ(reportNaturalColumnWidth(reportTextWidthUnits(u"abcdefghij"_s), f, false), 92.5);
    EXPECT_DOUBLE_EQ(reportNaturalColumnWidth(reportTextWidthUnits(u"面料采购周报汇总数据"_s), f, false), 165);
    EXPECT_DOUBLE_EQ(reportNaturalColumnWidth(0, f, false), 60);
    EXPECT_DOUBLE_EQ(reportNaturalColumnWidth(30, f, false), 220);
    EXPECT_DOUBLE_EQ(reportNaturalColumnWidth(0, 12, true), 54);
    EXPECT_DOUBLE_EQ(reportNaturalColumnWidth(30, 12, true), 180);

    // The widest text of a column decides, rows shorter than the header count too.
    const auto widths = reportNaturalColumnWidths({ { u"名称"_s, u"数量"_s }, { u"abcdefghij"_s } }, 2, f, false);
    ASSERT_EQ(widths.size(), 2);
    EXPECT_DOUBLE_EQ(widths[0], 92.5);
    EXPECT_DOUBLE_EQ(widths[1], 60);

    EXPECT_EQ(reportFitColumnWidths({}, 300), QList<double> {});
    // The columns take 160 of 300, and the spare 140 is split evenly, 70 to each. In the next case
    // they already need 420, so they keep their widths and the table is left wider than the room.
    EXPECT_EQ(reportFitColumnWidths({ 60, 100 }, 300), (QList<double> { 130, 170 }));
    EXPECT_EQ(reportFitColumnWidths({ 200, 220 }, 300), (QList<double> { 200, 220 }));
}

TEST(ReportBlockCard, TitleOnlyWhenNotBlankAndDefaultsForColours)
{
    // A title of spaces counts as no title and gets no label at all, so it takes no room. The
    // colours left unset come from the theme.
    ReportBlockCard blank({ u"  "_s, u"x"_s, std::nullopt, std::nullopt, false }, new QWidget);
    EXPECT_EQ(blank.titleLabel(), nullptr);
    EXPECT_EQ(blank.background(), theme().report.card);
    EXPECT_EQ(blank.borderColor(), theme().report.cardBorder);
    ReportBlockCard titled({ u"销售额"_s, u"x"_s, QColor(Qt::red), std::nullopt, true }, new QWidget);
    ASSERT_NE(titled.titleLabel(), nullptr);
    EXPECT_EQ(titled.titleLabel()->text(), u"销售额"_s);
    EXPECT_EQ(titled.background(), QColor(Qt::red));
    EXPECT_EQ(titled.accessibleName(), u"x"_s);
}

TEST(ReportTextStyles, LabelsSetTheirLinesTheStylesLineHeightApart)
{
    const struct {
        TextStyle style;
        qreal size;
        qreal lineHeight;
    } cases[] = {
        { reportCaptionStyle(false), 12, 1.5 },
        { reportCaptionStyle(true), 11.5, 1.5 },
        { reportBodyStyle(false), 13.5, 1.55 },
        { reportBlockTitleStyle(false), 13, 1.3 },
        { reportValueStyle(24), 24, 1.25 },
    };
    for (const auto& c : cases) {
        // Five hard line breaks fix the line count whatever font is installed, so the height can
        // be checked exactly. A 13.5 body text with factor 1.55 has a line box of 20.925, unless
        // the font itself is taller, and five of them make 104.625. The tolerance of 1 covers
        // rounding to whole pixels.
        std::unique_ptr<QLabel> label(reportLabel(u"一\n二\n三\n四\n五"_s, c.style));
        auto* text = qobject_cast<ReportTextLabel*>(label.get());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(label->text(), u"一\n二\n三\n四\n五"_s);
        // Never tighter than the font's own lines, so no glyph is cut.
        const qreal box = std::max(c.size * c.lineHeight, QFontMetricsF(label->font()).height());
        EXPECT_DOUBLE_EQ(text->lineBox(), box) << c.size;
        EXPECT_EQ(text->lineCountAt(400), 5);
        EXPECT_NEAR(label->heightForWidth(400), 5 * box, 1) << c.size;
    }
    // A long paragraph wraps at the width and grows by whole line boxes.
    std::unique_ptr<QLabel> paragraph(reportLabel(QString(60, u'料'), reportBodyStyle(false)));
    auto* text = qobject_cast<ReportTextLabel*>(paragraph.get());
    // How many lines the paragraph needs depends on the font, so the count is asked from the label
    // and only its relation to the height is checked.
    const int lines = text->lineCountAt(200);
    EXPECT_GT(lines, 2);
    EXPECT_NEAR(paragraph->heightForWidth(200), lines * text->lineBox(), 1);
    EXPECT_EQ(text->lineCountAt(5000), 1);
    // Unbounded, the hint is the whole text on one line.
    EXPECT_GE(paragraph->sizeHint().width(), int(QFontMetricsF(paragraph->font()).horizontalAdvance(paragraph->text())));
}

TEST(ReportHorizontalViewport, BarAndRoomBelowOnlyWhenTheContentOverflows)
{
    auto* content = new QWidget;
    content->setFixedHeight(40);
    // Content of 500 in a width of 300 leaves 200 hidden, and that is the range of the bar. Moving
    // the bar to 120 shifts the child to x = -120.
    ReportHorizontalViewport wide(500, content);
    wide.resize(300, wide.heightForWidth(300));
    EXPECT_TRUE(wide.overflows());
    EXPECT_EQ(wide.heightForWidth(300), 40 + ReportHorizontalViewport::kBarSpace);
    // isVisible() is false for children of a window that was not shown, so the bar can only be
    // checked after this.
    wide.show();
    EXPECT_TRUE(wide.bar()->isVisible());
    EXPECT_EQ(wide.bar()->maximum(), 200);
    wide.bar()->setValue(120);
    EXPECT_EQ(wide.child()->x(), -120);

    auto* small = new QWidget;
    small->setFixedHeight(40);
    // Content of 250 fits into 300, so it is stretched to the full width and no height is kept for
    // a bar.
    ReportHorizontalViewport fits(250, small);
    fits.resize(300, fits.heightForWidth(300));
    fits.show();
    EXPECT_FALSE(fits.overflows());
    EXPECT_EQ(fits.heightForWidth(300), 40);
    EXPECT_FALSE(fits.bar()->isVisible());
    EXPECT_EQ(fits.child()->width(), 300);
}

TEST(ReportBlocks, SectionTitleFallsBackToTheSpecTitle)
{
    // A title of the wrong type, such as 7, counts as missing. The display title comes first, then
    // the title of the spec, and with neither the name is the bare prefix without a trailing
    // space.
    const struct {
        const char* display;
        std::optional<QString> specTitle;
        QString label;
    } cases[] = {
        { R"({"title":"面料"})", u"规格"_s, u"分组 面料"_s },
        { R"({})", u"规格"_s, u"分组 规格"_s },
        { R"({"title":7})", std::nullopt, u"分组"_s },
    };
    for (const auto& c : cases) {
        std::unique_ptr<QWidget> section(SectionBlock::build(blocksJson(c.display), {}, c.specTitle, false));
        auto* card = qobject_cast<ReportBlockCard*>(section.get());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->accessibleName(), c.label);
        EXPECT_EQ(card->background(), theme().report.tint);
    }
}

TEST(ReportBlocks, FiguresShowTheirTextsAndTheTrendAloneColoursTheCompareLine)
{
    // The missing value is shown as a dash. The compare text is only blanks, so its label is not
    // created, although a trend is given.
    std::unique_ptr<QWidget> hero(HeroBlock::build(blocksJson(R"({"title":"销售额","compare":"  ","trend":"up"})"), false));
    EXPECT_TRUE(labelTexts(*hero).contains(u"—"_s));
    EXPECT_EQ(hero->findChild<QLabel*>(u"report-block-compare"_s), nullptr);
    // A blank compare text still joins what screen readers hear.
    EXPECT_EQ(hero->accessibleName(), u"销售额，—，  "_s);

    // The text speaks of a fall while the trend says up, which proves that the colour follows the
    // trend field and is not read from the words.
    std::unique_ptr<QWidget> metric(MetricBlock::build(
        blocksJson(R"({"value":"12.5 万","compare":"下降 3%","trend":"up","caption":"环比"})"), true));
    auto* compare = metric->findChild<QLabel*>(u"report-block-compare"_s);
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->palette().color(QPalette::WindowText), theme().report.up);
    EXPECT_EQ(metric->accessibleName(), u"12.5 万，下降 3%，环比"_s);
    EXPECT_EQ(reportTrendColor(u"down"_s), theme().report.down);
    // A trend that is neither up nor down gets the same neutral colour as no trend at all.
    EXPECT_EQ(reportTrendColor(u"flat"_s), theme().report.caption);
    EXPECT_EQ(reportTrendColor(std::nullopt), theme().report.caption);
}

TEST(ReportBlocks, TableRowsCellsAndTheTruncationNote)
{
    // Row one has a cell more than there are columns, row two has too few, and row three holds a
    // number where a text is expected. The truncated flag is the string "true", not a boolean, so
    // no note may appear.
    const Json display = blocksJson(R"({"title":"明细","columns":[{"label":"名称","kind":"string"},{"label":"数量","kind":"number"},{"label":"备注"}],
        "rows":[["棉布","12","a","extra"],["麻布"],["丝绸",3]],"truncated":"true"})");
    std::unique_ptr<QWidget> table(TableBlock::build(display, false));
    EXPECT_EQ(table->accessibleName(), u"表格 明细，共 3 行"_s);
    EXPECT_FALSE(labelTexts(*table).join(u"|"_s).contains(u"仅显示前"_s));
    auto* grid = table->findChild<ReportTableGrid*>();
    ASSERT_NE(grid, nullptr);
    const auto& rows = grid->spec().rows;
    // The header is row 0, so three data rows make four. The surplus cell is cut, the number
    // becomes a dash, and the short rows are kept short, not padded.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1], (QStringList { u"棉布"_s, u"12"_s, u"a"_s }));
    EXPECT_EQ(rows[3], (QStringList { u"丝绸"_s, u"—"_s }));
    EXPECT_EQ(grid->spec().alignRight, (QList<bool> { false, true, false }));
    EXPECT_EQ(grid->rowBackground(0), theme().report.card);
    EXPECT_EQ(grid->rowBackground(1), theme().report.card);
    EXPECT_EQ(grid->rowBackground(2), theme().report.tint);

    // A table without rows still shows its placeholder, and the truncation note counts the rows
    // actually present, here 0.
    std::unique_ptr<QWidget> cut(TableBlock::build(blocksJson(R"({"columns":[{"label":"名称"}],"rows":[],"truncated":true})"), true));
    EXPECT_EQ(cut->accessibleName(), u"表格，共 0 行"_s);
    const QString texts = labelTexts(*cut).join(u"|"_s);
    EXPECT_TRUE(texts.contains(u"暂无数据"_s));
    EXPECT_TRUE(texts.contains(u"仅显示前 0 行"_s));

    // Without columns there is nothing to lay out, so no grid is built, yet the spoken name still
    // counts the two rows.
    std::unique_ptr<QWidget> noColumns(TableBlock::build(blocksJson(R"({"rows":[["a"],["b"]]})"), false));
    EXPECT_EQ(noColumns->findChild<ReportTableGrid*>(), nullptr);
    EXPECT_EQ(noColumns->accessibleName(), u"表格，共 2 行"_s);
}

TEST(ReportBlocks, ComparisonNeedsColumnsAndRowsAndReadsValuesByPosition)
{
    // Columns alone are not enough, since without rows there is nothing to compare.
    std::unique_ptr<QWidget> empty(ComparisonBlock::build(blocksJson(R"({"columns":[{"label":"本周"}]})"), false));
    EXPECT_EQ(empty->findChild<ReportTableGrid*>(), nullptr);
    // The number 2 is not a text and becomes a dash. In the second row the label is missing and
    // values is a string, not a list, so the label and both columns become dashes.
    std::unique_ptr<QWidget> matrix(ComparisonBlock::build(
        blocksJson(R"({"title":"对比","columns":[{"label":"本周"},{"label":"上周"}],"rows":[{"label":"棉布","values":["1",2]},{"values":"x"}]})"),
        false));
    auto* grid = matrix->findChild<ReportTableGrid*>();
    ASSERT_NE(grid, nullptr);
    // The header row starts with an empty cell above the row labels. The spoken row labels leave
    // the header out, so their index 0 is the first data row.
    EXPECT_EQ(grid->spec().rows[0], (QStringList { QString(), u"本周"_s, u"上周"_s }));
    EXPECT_EQ(grid->spec().rowLabels, (QStringList { u"棉布 1 —"_s, u"— — —"_s }));
    EXPECT_EQ(grid->spec().alignRight, (QList<bool> { false, true, true }));
    EXPECT_EQ(matrix->accessibleName(), u"对照 对比"_s);
}

TEST(ReportBlocks, NoticeLevelsFooterNarrativeAndUnknown)
{
    // The level is matched exactly, so other casing or a missing level makes a plain notice.
    EXPECT_TRUE(NoticeBlock::isWarning(blocksJson(R"({"level":"warning"})")));
    EXPECT_FALSE(NoticeBlock::isWarning(blocksJson(R"({"level":"Warning"})")));
    EXPECT_FALSE(NoticeBlock::isWarning(blocksJson(R"({})")));
    std::unique_ptr<QWidget> info(NoticeBlock::build(blocksJson(R"({"text":"口径说明"})"), false));
    EXPECT_EQ(info->accessibleName(), u"说明：口径说明"_s);
    EXPECT_EQ(qobject_cast<ReportBlockCard*>(info.get())->background(), theme().report.infoFill);
    std::unique_ptr<QWidget> warn(NoticeBlock::build(blocksJson(R"({"text":"缺数","level":"warning"})"), false));
    EXPECT_EQ(warn->accessibleName(), u"提醒：缺数"_s);
    EXPECT_EQ(qobject_cast<ReportBlockCard*>(warn.get())->borderColor(), theme().report.warningFill);

    // The entry 3 is not a text and is dropped before the lines are joined, so no empty place is
    // left between the separators.
    std::unique_ptr<QWidget> footer(SourceFooterBlock::build(blocksJson(R"({"lines":["ERP 订单",3,"口径：含税"]})"), false));
    EXPECT_EQ(footer->accessibleName(), u"数据口径：ERP 订单；口径：含税"_s);
    std::unique_ptr<QWidget> bare(SourceFooterBlock::build(blocksJson(R"({})"), false));
    EXPECT_EQ(bare->accessibleName(), u"数据口径"_s);
    // The title is a number and counts as missing, so no title label is built and the spoken name
    // consists of the paragraphs alone.
    std::unique_ptr<QWidget> narrative(NarrativeBlock::build(blocksJson(R"({"title":5,"paragraphs":["一","二"]})"), false));
    EXPECT_EQ(narrative->accessibleName(), u"一 二"_s);
    EXPECT_EQ(qobject_cast<ReportBlockCard*>(narrative.get())->titleLabel(), nullptr);

    std::unique_ptr<QWidget> unknown(UnknownBlock::build(false));
    EXPECT_EQ(unknown->accessibleName(), u"该内容需要升级客户端后查看"_s);
    EXPECT_EQ(qobject_cast<ReportBlockCard*>(unknown.get())->background(), theme().report.neutral);
}

TEST(ReportBlocks, RankingAndProgressRowsAreOnePaintedList)
{
    // The four entries make three rows, as the bare "x" is no map. Ratios are held within 0 and 1,
    // so 1.7 becomes 1 and -1 becomes 0.
    const Json ranking = blocksJson(R"({"title":"供应商","rows":[{"rank":"1","label":"华东","value":"12 万","ratio":1.7},
        "x",{"label":5,"ratio":-1},{"rank":"3","label":"华南","value":"8 万","ratio":0.25}]})");
    std::unique_ptr<QWidget> block(RankingBlock::build(ranking, false));
    EXPECT_EQ(block->accessibleName(), u"排名 供应商"_s);
    auto* rows = block->findChild<ReportRowsList*>();
    ASSERT_NE(rows, nullptr);
    // Only the map entries; missing texts take their defaults and ratios are clamped.
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->row(0).ratio, 1.0);
    EXPECT_EQ(rows->row(1).label, u"—"_s);
    EXPECT_EQ(rows->row(1).value, u"—"_s);
    EXPECT_EQ(rows->row(1).ratio, 0.0);
    EXPECT_EQ(rows->rowLabel(0), u"第 1 名 华东 12 万"_s);
    // A missing rank is left empty, not shown as a dash like the other texts, hence the two spaces
    // in a row.
    EXPECT_EQ(rows->rowLabel(1), u"第  名 — —"_s);
    // The list model reads the same labels to screen readers.
    const QModelIndex second = rows->list()->model()->index(2, 0);
    EXPECT_EQ(second.data(Qt::AccessibleTextRole).toString(), u"第 3 名 华南 8 万"_s);

    // Narrow, the value goes under the label: the row grows by a line and the block with it.
    const int wide = rows->heightForWidth(600);
    EXPECT_FALSE(rows->stacked(0, 600));
    EXPECT_TRUE(rows->stacked(0, 60));
    EXPECT_GT(rows->rowHeight(0, 60), rows->rowHeight(0, 600));
    // Gaps stand only between rows, so three rows have two of them.
    EXPECT_EQ(wide, 3 * rows->rowHeight(0, 600) + 2 * ReportRowsList::kRowGap);
    EXPECT_GT(rows->heightForWidth(60), wide);

    std::unique_ptr<QWidget> progress(ProgressBlock::build(
        blocksJson(R"({"rows":[{"label":"面料","actual":"80","target":"100","percent":"80%","ratio":0.8}]})"), true));
    EXPECT_EQ(progress->accessibleName(), u"目标完成"_s);
    auto* goals = progress->findChild<ReportRowsList*>();
    ASSERT_NE(goals, nullptr);
    EXPECT_EQ(goals->rowLabel(0), u"面料 完成 80%，80 / 100"_s);
    // Equal heights at 60 and 600 show that the narrow width adds no line here, in contrast to the
    // ranking rows above.
    EXPECT_EQ(goals->heightForWidth(60), goals->heightForWidth(600)) << "progress labels are cut, never stacked";

    std::unique_ptr<QWidget> empty(ProgressBlock::build(blocksJson(R"({"rows":[]})"), false));
    EXPECT_EQ(empty->findChild<ReportRowsList*>(), nullptr);
    EXPECT_TRUE(labelTexts(*empty).contains(u"—"_s));
}

TEST(ReportBlocks, ThousandsOfRankingRowsBuildNoWidgetPerRow)
{
    Json display = Json::object();
    display["rows"] = Json::array();
    for (int i = 0; i < 3000; ++i)
        display["rows"].push_back(Json { { "rank", std::to_string(i + 1) }, { "label", "供应商 " + std::to_string(i) },
            { "value", "1 万" }, { "ratio", 0.5 } });
    std::unique_ptr<QWidget> block(RankingBlock::build(display, false));
    // The block must have the full height for its width before it is shown, so that the inner list
    // is laid out without a need to scroll by itself.
    block->resize(400, block->heightForWidth(400));
    block->show();
    auto* rows = block->findChild<ReportRowsList*>();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rowCount(), 3000);
    EXPECT_LT(block->findChildren<QWidget*>().size(), 20) << "rows are painted, not built";
    EXPECT_EQ(rows->height(), rows->heightForWidth(400));
    EXPECT_EQ(rows->list()->height(), rows->height()) << "the list shows all rows; the page scrolls them";
    // Item views lay out lazily. Without this call the rectangle of the last row could be asked
    // before it was computed.
    rows->list()->doItemsLayout();
    const QRect last = rows->list()->visualRect(rows->list()->model()->index(2999, 0));
    // QRect::bottom() is the last pixel inside, so one more gives the edge, which must meet the
    // end of the list with no room left over.
    EXPECT_EQ(last.bottom() + 1, rows->height());
}

// Rows keep their shaped texts between paints and the card draws only the exposed band of its
// frame: any screen must come out as a whole paint of a fresh block shows it.
TEST(ReportBlocks, APaintedScreenIsTheSameWhateverWasPaintedBefore)
{
    Json display = Json::object();
    display["rows"] = Json::array();
    // The number of x characters runs from 0 to 6 over and over, so neighbouring labels differ in
    // length, and a text kept for the wrong row or width would change the picture.
    for (int i = 0; i < 120; ++i)
        display["rows"].push_back(Json { { "rank", std::to_string(i + 1) },
            { "label", "华东面料供应商 " + std::string(std::size_t(i % 7), 'x') + std::to_string(i) },
            { "value", std::to_string(i) + " 万" }, { "ratio", double(i % 10) / 10 } });
    // The order matters: the size comes first, then the layout hands it to the children, posted
    // events are delivered, and only then the lists place their items at their final width.
    const auto relayout = [](QWidget& widget, int width) {
        widget.resize(width, widget.heightForWidth(width));
        if (widget.layout())
            widget.layout()->activate();
        QCoreApplication::sendPostedEvents();
        for (auto* list : widget.findChildren<PaintedListView*>())
            list->doItemsLayout();
    };
    // Takes ownership of the widget. With WA_DontShowOnScreen it counts as shown, so layouts and
    // children behave normally, but no window appears.
    const auto shown = [&](QWidget* widget, int width) {
        std::unique_ptr<QWidget> held(widget);
        held->setAttribute(Qt::WA_DontShowOnScreen);
        held->show();
        relayout(*held, width);
        return held;
    };
    // Renders only a band 500 high that starts at top. The band lands at the upper edge of the
    // image, so images from different widgets can be compared directly.
    const auto screen = [](QWidget& widget, int top) {
        QImage image(widget.width(), 500, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        widget.render(&p, QPoint(), QRegion(0, top, widget.width(), 500));
        return image;
    };
    const auto rows = [&](int width) {
        return shown(new ReportRowsList(ReportRowsList::Kind::Ranking,
                         ReportRowsList::readRows(display, ReportRowsList::Kind::Ranking), false),
            width);
    };
    auto used = rows(400);
    // The same list goes from 400 to 150 and back, so anything still kept from the narrow width
    // would show up when it is compared with a fresh list at 400.
    for (int width : { 400, 150, 400 }) {
        relayout(*used, width);
        const auto fresh = rows(width);
        for (int top : { 0, fresh->height() / 2, fresh->height() - 500 })
            EXPECT_EQ(screen(*used, top), screen(*fresh, top)) << width << " " << top;
    }

    // A band of the card is the same part of the whole card painted at once.
    auto card = shown(RankingBlock::build(display, false), 400);
    QImage whole(card->width(), card->height(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::white);
    {
        // The inner block ends the painter before the image is copied from below.
        QPainter p(&whole);
        card->render(&p);
    }
    for (int top : { 0, card->height() / 2, card->height() - 500 })
        EXPECT_EQ(screen(*card, top), whole.copy(0, top, card->width(), 500)) << top;
}

TEST(ReportBlocks, GridFillsTheLastRowWithEmptyCellsOfEqualWidth)
{
    std::vector<QWidget*> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(new QWidget);
        children.back()->setMinimumHeight(30);
    }
    std::unique_ptr<QWidget> grid(GridBlock::build(3, children));
    // Three columns of 100 and two gaps of 12 make 324. The fourth child stands alone in the
    // second row and must stay 100 wide at x = 0, not stretch over the whole row.
    grid->resize(3 * 100 + 2 * 12, 200);
    grid->show();
    EXPECT_EQ(grid->accessibleName(), u"分栏"_s);
    EXPECT_EQ(children[3]->width(), children[0]->width());
    EXPECT_EQ(children[0]->width(), 100);
    EXPECT_GT(children[3]->y(), children[0]->y());
    EXPECT_EQ(children[3]->x(), 0);

    // A grid without children may not take any room, so its maximum size is zero.
    std::unique_ptr<QWidget> none(GridBlock::build(2, {}));
    EXPECT_EQ(none->maximumSize(), QSize(0, 0));

    // With a column rule the same children move into fewer columns as the grid narrows.
    std::vector<QWidget*> cells;
    for (int i = 0; i < 3; ++i) {
        cells.push_back(new QWidget);
        cells.back()->setMinimumHeight(30);
    }
    // The rule gets the available width and answers the number of columns: 700 gives three, and
    // 300 gives one.
    std::unique_ptr<QWidget> adaptive(GridBlock::build([](qreal w) { return w >= 600 ? 3 : 1; }, cells));
    adaptive->resize(700, adaptive->heightForWidth(700));
    adaptive->show();
    EXPECT_EQ(cells[2]->y(), cells[0]->y());
    adaptive->resize(300, adaptive->heightForWidth(300));
    // A layout normally waits for the event loop, so it is run here before positions are read. In
    // one column the three cells and two gaps need 3 * 30 + 2 * 12 = 114.
    adaptive->layout()->activate();
    EXPECT_GT(cells[2]->y(), cells[1]->y());
    EXPECT_EQ(cells[2]->width(), 300);
    EXPECT_EQ(adaptive->heightForWidth(300), 3 * 30 + 2 * 12);
}

} // namespace
} // namespace pelican
