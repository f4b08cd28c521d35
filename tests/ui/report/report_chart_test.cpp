#include "core/json_object.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_chart.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Values = std::vector<std::optional<double>>;

ReportChartSeriesDisplay chartSeries(const QString& name, Values values, QStringList labels = {})
{
    return ReportChartSeriesDisplay(name, std::move(values), std::move(labels));
}

TEST(ReportChartGeometry, ValueRangeAlwaysHoldsZero)
{
    const struct {
        Values values;
        std::optional<std::pair<double, double>> range;
    } cases[] = {
        { { 2, 8 }, std::pair { 8.0, 0.0 } },
        { { -4, 6 }, std::pair { 6.0, -4.0 } },
        { { -3, -1 }, std::pair { 0.0, -3.0 } },
        { { 0, 0 }, std::pair { 1.0, 0.0 } },
        { { std::nullopt, std::numeric_limits<double>::infinity() }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases) {
        const auto range = reportChartValueRange({ chartSeries(u"a"_s, c.values) });
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->maximum, c.range->first);
            EXPECT_EQ(range->minimum, c.range->second);
        }
    }
}

TEST(ReportChartGeometry, BarsSitInTheirSlotsAndNegativeOnesHangBelowZero)
{
    // W 200, H 100, F 10: plot top 16, slots of 100, group 70, two bars of 35.
    const ReportChartSeriesList series { chartSeries(u"本周"_s, { 10, -10 }, { u"10"_s, u"-10"_s }),
        chartSeries(u"上周"_s, { std::nullopt, 5 }) };
    const auto g = reportBarChartGeometry(series, 2, QSizeF(200, 100), 10, true);
    ASSERT_TRUE(g.drawn);
    EXPECT_EQ(g.plotTop, 16);
    EXPECT_EQ(g.gridLines, (std::vector<qreal> { 16, 37, 58, 79, 100 }));
    ASSERT_EQ(g.bars.size(), 3u);
    // Range -10..10: zero at 58.
    ASSERT_TRUE(g.axis);
    EXPECT_EQ(g.axis->y1(), 58);
    EXPECT_EQ(g.bars[0].rect, QRectF(QPointF(15.5, 16), QPointF(49.5, 58)));
    EXPECT_EQ(g.bars[1].rect, QRectF(QPointF(115.5, 58), QPointF(149.5, 100)));
    // The missing value keeps its place in the group.
    EXPECT_EQ(g.bars[2].series, 1u);
    EXPECT_EQ(g.bars[2].rect.left(), 150.5);
    EXPECT_EQ(g.bars[2].shape, ReportSeriesShape::secondary);
    ASSERT_TRUE(g.bars[0].label);
    EXPECT_EQ(g.bars[0].label->anchor, QPointF(32.5, 14));
    EXPECT_EQ(g.bars[1].label->anchor, QPointF(132.5, 56));
    EXPECT_EQ(g.bars[2].label->text, QString());

    EXPECT_FALSE(reportBarChartGeometry(series, 2, QSizeF(200, 16), 10, true).drawn);
    EXPECT_FALSE(reportBarChartGeometry(series, 2, QSizeF(0, 100), 10, true).drawn);
    const auto noValues = reportBarChartGeometry({ chartSeries(u"a"_s, { std::nullopt }) }, 1, QSizeF(100, 100), 10, true);
    EXPECT_TRUE(noValues.drawn);
    EXPECT_EQ(noValues.gridLines.size(), 5u);
    EXPECT_FALSE(noValues.axis);
}

TEST(ReportChartGeometry, LinesBreakAtGapsAndTheAxisRunsAlongTheBottom)
{
    const ReportChartSeriesList series { chartSeries(u"a"_s, { 0, -2, std::nullopt, 4 }, { u"0"_s }) };
    const auto g = reportLineChartGeometry(series, 4, QSizeF(400, 118), 10, true);
    ASSERT_TRUE(g.drawn);
    EXPECT_EQ(g.plotTop, 18);
    ASSERT_EQ(g.lines.size(), 1u);
    const auto& line = g.lines[0];
    EXPECT_EQ(line.markers.size(), 3u);
    // One solid segment: 0 → -2 only; the gap breaks both sides.
    ASSERT_EQ(line.strokes.size(), 1u);
    EXPECT_EQ(line.strokes[0].p1(), QPointF(50, 18 + (1 - 2.0 / 6) * 100));
    EXPECT_EQ(line.markers[2], QPointF(350, 18));
    EXPECT_EQ(line.labels[0].anchor, line.markers[0] - QPointF(0, 4));
    ASSERT_TRUE(g.axis);
    EXPECT_EQ(*g.axis, QLineF(0, 118, 400, 118));
}

TEST(ReportChartGeometry, DashWalkHatchMarkersAndDroppedLabels)
{
    const auto dashes = reportDashWalk(QPointF(0, 0), QPointF(20, 0), reportDashPattern(ReportSeriesShape::secondary));
    ASSERT_EQ(dashes.size(), 2u);
    EXPECT_EQ(dashes[0], QLineF(0, 0, 6, 0));
    EXPECT_EQ(dashes[1], QLineF(10, 0, 16, 0));
    const auto cut = reportDashWalk(QPointF(0, 0), QPointF(0, 8), { 6, 4 });
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], QLineF(0, 0, 0, 6));
    EXPECT_TRUE(reportDashWalk(QPointF(1, 1), QPointF(1, 1), { 2, 3.5 }).empty());
    EXPECT_EQ(reportDashWalk(QPointF(1, 1), QPointF(1, 1), {}).size(), 1u);
    EXPECT_EQ(reportDashPattern(ReportSeriesShape::tertiary), (std::vector<qreal> { 2, 3.5 }));
    EXPECT_EQ(reportSeriesShape(3), ReportSeriesShape::primary);

    const auto hatch = reportHatchLines(QRectF(10, 0, 10, 4));
    ASSERT_EQ(hatch.size(), 3u);
    EXPECT_EQ(hatch[0], QLineF(6, 4, 10, 0));
    EXPECT_EQ(hatch[2], QLineF(16, 4, 20, 0));

    EXPECT_EQ(reportMarkerPath(QPointF(10, 10), ReportSeriesShape::secondary).boundingRect(), QRectF(6.8, 6.8, 6.4, 6.4));
    EXPECT_EQ(reportMarkerPath(QPointF(10, 10), ReportSeriesShape::tertiary).boundingRect(), QRectF(6.8, 6.8, 6.4, 6.4));

    const ReportValueLabel label { u"12"_s, QPointF(50, 40), 30 };
    EXPECT_EQ(reportValueLabelBox(label, QSizeF(20, 10)), QRectF(40, 30, 20, 10));
    EXPECT_FALSE(reportValueLabelBox(label, QSizeF(31, 10)));
    EXPECT_FALSE(reportValueLabelBox({ u"1"_s, QPointF(), 8 }, QSizeF(2, 2)));
    EXPECT_FALSE(reportValueLabelBox({ QString(), QPointF(), 80 }, QSizeF(0, 2)));
}

TEST(ReportChartGeometry, SlotsNeverNarrowerThanTheSmallestAndFewPointsFillTheWidth)
{
    const ReportChartSeriesList three { chartSeries(u"a"_s, { 1 }), chartSeries(u"b"_s, { 1 }), chartSeries(u"c"_s, { 1, 2, 3 }) };
    const auto few = reportChartPlotLayout(false, 2, three, 432, false);
    EXPECT_EQ(few.pointCount, 3);
    EXPECT_EQ(few.slotWidth, 400.0 / 3);
    const auto many = reportChartPlotLayout(false, 20, three, 432, false);
    EXPECT_EQ(many.slotWidth, 78);
    EXPECT_EQ(many.plotWidth, 20 * 78);
    EXPECT_EQ(reportChartPlotLayout(true, 20, three, 100, true).slotWidth, 54);
    EXPECT_EQ(reportChartPlotLayout(true, 0, {}, 100, true).pointCount, 0);
}

TEST(ReportChartPainters, BarPixelsShowFillHatchAndOutline)
{
    const auto series = std::make_shared<const ReportChartSeriesList>(ReportChartSeriesList {
        chartSeries(u"a"_s, { 10 }), chartSeries(u"b"_s, { 10 }), chartSeries(u"c"_s, { 10 }) });
    const auto chartTheme = ReportChartTheme::light();
    const ReportBarChartPainter painter(series, 1, chartTheme, 10, false);
    QImage image(300, 116, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        painter.paint(p, QSizeF(300, 116));
    }
    // Slot 300, group 210 from 45, bars of 70.
    EXPECT_EQ(image.pixelColor(80, 80), chartTheme->seriesColor(0));
    int stripes = 0, filled = 0;
    for (int x = 120; x < 180; ++x)
        (image.pixelColor(x, 80) == chartTheme->seriesColor(1) ? filled : stripes)++;
    EXPECT_GT(stripes, 5);
    EXPECT_GT(filled, 5);
    EXPECT_EQ(image.pixelColor(190, 80), QColor(Qt::white));
    EXPECT_NE(image.pixelColor(int(45 + 140 + 0.5 + 0.5), 80), QColor(Qt::white));
    EXPECT_EQ(chartTheme->seriesColor(3), chartTheme->seriesColor(0));
    EXPECT_EQ(ReportChartTheme::forBrightness(true), ReportChartTheme::dark());

    const ReportBarChartPainter same(series, 1, chartTheme, 10, false);
    EXPECT_FALSE(same.shouldRepaint(painter));
    EXPECT_TRUE(ReportBarChartPainter(series, 1, ReportChartTheme::dark(), 10, false).shouldRepaint(painter));
    EXPECT_TRUE(ReportBarChartPainter(series, 1, chartTheme, std::nan(""), false).shouldRepaint(
        ReportBarChartPainter(series, 1, chartTheme, std::nan(""), false)));
    const ReportChartLegendPainter legend(Qt::red, ReportSeriesShape::primary, true);
    EXPECT_FALSE(legend.shouldRepaint(ReportChartLegendPainter(Qt::red, ReportSeriesShape::primary, true)));
    EXPECT_TRUE(legend.shouldRepaint(ReportChartLegendPainter(Qt::red, ReportSeriesShape::primary, false)));
}

TEST(ReportChartBlock, SemanticsReadLabelledValuesByXLabel)
{
    const ReportChartSeriesList series { chartSeries(u"本周"_s, { 1, 2 }, { u"1 万"_s, u"2 万"_s }),
        chartSeries(u"上周"_s, { 3, 4 }, { u"3 万"_s }) };
    EXPECT_EQ(ChartBlock::semanticsLabel(u"销售"_s, u"line"_s, { u"周一"_s, u"周二"_s, u"周三"_s }, series),
        u"折线图 销售。周一 本周 1 万，上周 3 万；周二 本周 2 万"_s);
    EXPECT_EQ(ChartBlock::semanticsLabel(QString(), u"pie"_s, { u"周一"_s }, series), u"柱状图。周一 本周 1 万，上周 3 万"_s);
    EXPECT_EQ(ChartBlock::semanticsLabel(u"销售"_s, u"bar"_s, {}, series), u"柱状图 销售"_s);
    EXPECT_EQ(ChartBlock::semanticsLabel(QString(), u"bar"_s, { u"周一"_s }, { chartSeries(u"a"_s, { 1 }) }), u"柱状图"_s);
}

TEST(ReportChartBlock, PlacesLegendAndPlotAndShowsADashWithoutPoints)
{
    const Json display = Json::parse(R"({"title":"趋势","chart_type":"line","x_labels":["一","二"],
        "series":[{"name":"本周","values":[1,2],"labels":["1","2"]}]})");
    std::unique_ptr<QWidget> chart(ChartBlock::build(display, 432, false));
    EXPECT_EQ(chart->accessibleName(), u"折线图 趋势。一 本周 1；二 本周 2"_s);
    auto* plot = chart->findChild<QWidget*>(u"report-chart-plot"_s);
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->size(), QSize(400, 164));
    EXPECT_NE(chart->findChild<ReportHorizontalViewport*>(), nullptr);

    std::unique_ptr<QWidget> empty(ChartBlock::build(Json::parse(R"({})"), 300, true));
    EXPECT_EQ(empty->findChild<QWidget*>(u"report-chart-plot"_s), nullptr);
    EXPECT_EQ(empty->accessibleName(), u"柱状图"_s);
}

} // namespace
} // namespace pelican
