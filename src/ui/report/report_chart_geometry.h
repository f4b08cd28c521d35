#pragma once

#include "protocol/report/report_chart_series_display.h"

#include <QColor>
#include <QLineF>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// How a series is told apart without colour; series i has shape i mod 3.
enum class ReportSeriesShape { primary, secondary, tertiary };

ReportSeriesShape reportSeriesShape(size_t seriesIndex);

/// The colours of a chart. `series` is never empty; series i takes colour i mod its size.
struct ReportChartTheme {
    QColor axis;
    QColor grid;
    QColor valueLabel;
    std::vector<QColor> series;

    QColor seriesColor(size_t seriesIndex) const { return series.at(seriesIndex % series.size()); }
    static std::shared_ptr<const ReportChartTheme> light();
    static std::shared_ptr<const ReportChartTheme> dark();
    /// The dark constant for a dark scheme, the light one otherwise.
    static std::shared_ptr<const ReportChartTheme> forBrightness(bool dark);
};

using ReportChartSeriesList = std::vector<ReportChartSeriesDisplay>;

/// The value range of the finite values, zero always inside; none without any value.
struct ReportValueRange {
    double maximum = 1;
    double minimum = 0;
    /// The y of `v` on a canvas of height `height` whose plot starts at `top`.
    double y(double v, double top, double height) const;
};
std::optional<ReportValueRange> reportChartValueRange(const ReportChartSeriesList& series);

/// Value i of a series, none beyond its list; label i, empty beyond it.
std::optional<double> reportSeriesValue(const ReportChartSeriesDisplay& series, size_t index);
QString reportSeriesLabel(const ReportChartSeriesDisplay& series, size_t index);

/// A value label waiting for its measured size.
struct ReportValueLabel {
    QString text;
    /// Bottom centre of the text.
    QPointF anchor;
    qreal maxWidth = 0;
};
/// Where a label of `textSize` goes, or none when it must be dropped (empty text, room of 8 or
/// less, or wider than its room).
std::optional<QRectF> reportValueLabelBox(const ReportValueLabel& label, const QSizeF& textSize);

struct ReportChartBar {
    size_t series = 0;
    size_t point = 0;
    QRectF rect;
    ReportSeriesShape shape = ReportSeriesShape::primary;
    std::optional<ReportValueLabel> label;
};

/// Everything a bar chart draws, apart from the painter calls.
struct ReportBarChartGeometry {
    /// False when W ≤ 0 or H ≤ F + 6: nothing at all is drawn.
    bool drawn = false;
    qreal plotTop = 0;
    std::vector<qreal> gridLines;
    std::vector<ReportChartBar> bars;
    /// The zero line, only when there is a range.
    std::optional<QLineF> axis;
};
ReportBarChartGeometry reportBarChartGeometry(const ReportChartSeriesList& series, int pointCount,
    const QSizeF& size, qreal valueFontSize, bool showValues);

struct ReportChartLine {
    size_t series = 0;
    ReportSeriesShape shape = ReportSeriesShape::primary;
    /// The stroked pieces after the dash walk.
    std::vector<QLineF> strokes;
    std::vector<QPointF> markers;
    std::vector<ReportValueLabel> labels;
};

struct ReportLineChartGeometry {
    bool drawn = false;
    qreal plotTop = 0;
    std::vector<qreal> gridLines;
    std::vector<ReportChartLine> lines;
    /// Along the bottom edge, only when there is a range.
    std::optional<QLineF> axis;
};
ReportLineChartGeometry reportLineChartGeometry(const ReportChartSeriesList& series, int pointCount,
    const QSizeF& size, qreal valueFontSize, bool showValues);

/// Solid (empty), 6/4 dashes or 2/3.5 dots.
std::vector<qreal> reportDashPattern(ReportSeriesShape shape);
/// The drawn pieces of a dashed line from `from` to `to`; the pattern starts afresh.
std::vector<QLineF> reportDashWalk(const QPointF& from, const QPointF& to, const std::vector<qreal>& pattern);
/// 45° stripes rising to the right, 5 apart, to be clipped to `rect`.
std::vector<QLineF> reportHatchLines(const QRectF& rect);
/// Circle, square or triangle around `centre`.
QPainterPath reportMarkerPath(const QPointF& centre, ReportSeriesShape shape);
/// A bar with its two top corners rounded (radius 2).
QPainterPath reportBarPath(const QRectF& rect);

/// The plot size of a chart block.
struct ReportChartPlotLayout {
    int pointCount = 0;
    qreal slotWidth = 0;
    qreal plotWidth = 0;
};
ReportChartPlotLayout reportChartPlotLayout(bool line, int xLabelCount, const ReportChartSeriesList& series,
    qreal availableWidth, bool compact);

} // namespace pelican
