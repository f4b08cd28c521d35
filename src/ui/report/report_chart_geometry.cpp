/*
 * Computes the shapes of bar and line charts as plain data, without a painter or font metrics. The
 * layout function first settles how many points there are and how wide the plot is. The two chart
 * functions then share reportChartFrame for the grid and value range, map values to y through that
 * range and fill a geometry struct for the painter to draw in order. Dashes, hatching, markers and
 * bar outlines are separate helpers chosen by series shape, so plot and legend can use the same
 * ones.
 */
#include "ui/report/report_chart_geometry.h"

#include "ui/kit/style/theme.h"

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

std::vector<qreal> reportChartGrid(qreal top, qreal height)
{
    std::vector<qreal> lines;
    for (int k = 0; k <= 4; ++k)
        lines.push_back(top + k * (height - top) / 4);
    return lines;
}

/// Plot top, the drawn flag and the grid; the value range when there is anything to plot.
template <typename Geometry>
std::optional<ReportValueRange> reportChartFrame(Geometry& g, const ReportChartSeriesList& series, int pointCount,
    const QSizeF& size, qreal plotTop)
{
    g.plotTop = plotTop;
    // An empty result has two meanings that callers tell apart by the drawn flag: here the canvas
    // is too small and the flag stays false, while further down the grid is already filled in and
    // merely the data is missing.
    if (size.width() <= 0 || size.height() <= plotTop)
        return std::nullopt;
    g.drawn = true;
    g.gridLines = reportChartGrid(plotTop, size.height());
    if (pointCount <= 0 || series.empty())
        return std::nullopt;
    return reportChartValueRange(series);
}

// Both variants read the tokens of Theme::light(), which carry dark and light chart colours side
// by side; the series colours are the same in both.
std::shared_ptr<const ReportChartTheme> reportMakeChartTheme(bool dark)
{
    const ReportTokens& t = Theme::light().report;
    return std::make_shared<const ReportChartTheme>(ReportChartTheme { dark ? t.darkAxis : t.lightAxis,
        dark ? t.darkGrid : t.lightGrid, dark ? t.darkValueLabel : t.lightValueLabel,
        std::vector<QColor>(t.series.begin(), t.series.end()) });
}

} // namespace

// The cast relies on the enum having exactly three values numbered from 0. Series 4 gives 4 % 3 =
// 1, the secondary shape.
ReportSeriesShape reportSeriesShape(size_t seriesIndex) { return ReportSeriesShape(seriesIndex % 3); }

std::shared_ptr<const ReportChartTheme> ReportChartTheme::light()
{
    // Built on first use and then shared, so callers receive the same pointer and can compare
    // themes by address.
    static const auto theme = reportMakeChartTheme(false);
    return theme;
}

std::shared_ptr<const ReportChartTheme> ReportChartTheme::dark()
{
    static const auto theme = reportMakeChartTheme(true);
    return theme;
}

std::shared_ptr<const ReportChartTheme> ReportChartTheme::forBrightness(bool dark) { return dark ? ReportChartTheme::dark() : light(); }

// Flips the axis, since y grows downwards: the maximum lands on top and the minimum on height. In
// a range of 0 to 8, the value 2 lies three quarters of the way down. The range must not have zero
// length, which reportChartValueRange ensures.
double ReportValueRange::y(double v, double top, double height) const
{
    return top + (1 - (v - minimum) / (maximum - minimum)) * (height - top);
}

std::optional<ReportValueRange> reportChartValueRange(const ReportChartSeriesList& series)
{
    std::optional<double> low, high;
    for (const auto& s : series) {
        for (const auto& value : s.values) {
            if (!value || !std::isfinite(*value))
                continue;
            // The first finite value serves as its own starting point for both ends.
            low = std::min(low.value_or(*value), *value);
            high = std::max(high.value_or(*value), *value);
        }
    }
    if (!low)
        return std::nullopt;
    // Pulls zero into the range: values 3 and 8 give 0 to 8, and -5 and -2 give -5 to 0. The
    // initialiser follows the field order, maximum first.
    ReportValueRange range { std::max(*high, 0.0), std::min(*low, 0.0) };
    // Happens when all values are zero. The range becomes 0 to 1, which avoids a division by zero
    // in y().
    if (range.minimum == range.maximum)
        range.maximum = range.minimum + 1;
    return range;
}

// Absent, non-finite and out-of-range entries all come back as none, so the chart functions need a
// single test for a gap.
std::optional<double> reportSeriesValue(const ReportChartSeriesDisplay& series, size_t index)
{
    if (index >= series.values.size() || !series.values[index] || !std::isfinite(*series.values[index]))
        return std::nullopt;
    return series.values[index];
}

QString reportSeriesLabel(const ReportChartSeriesDisplay& series, size_t index)
{
    return index < size_t(series.labels.size()) ? series.labels.at(qsizetype(index)) : QString();
}

std::optional<QRectF> reportValueLabelBox(const ReportValueLabel& label, const QSizeF& textSize)
{
    if (label.text.isEmpty() || label.maxWidth <= 8 || textSize.width() > label.maxWidth)
        return std::nullopt;
    // The anchor is the bottom centre: a 40 by 12 text anchored at (100, 50) gets its top left
    // corner at (80, 38).
    return QRectF(QPointF(label.anchor.x() - textSize.width() / 2, label.anchor.y() - textSize.height()), textSize);
}

ReportBarChartGeometry reportBarChartGeometry(const ReportChartSeriesList& series, int pointCount,
    const QSizeF& size, qreal valueFontSize, bool showValues)
{
    ReportBarChartGeometry g;
    const qreal w = size.width(), h = size.height();
    // The space above the plot holds the label of the tallest bar. At font size 9.5 the plot
    // starts at 15.5 and that label ends 2 higher, leaving 13.5 for the text.
    const auto range = reportChartFrame(g, series, pointCount, size, valueFontSize + 6);
    if (!range)
        return g;
    const qreal slot = w / pointCount;
    // Bars fill 70% of a slot and are centred in it. A slot of 60 with two series gives a group of
    // 42 starting at 9, with bars of 21 that are drawn from 9.5 to 29.5 and from 30.5 to 50.5.
    const qreal group = 0.7 * slot;
    const qreal bar = std::max<qreal>(group / qreal(series.size()), 2);
    const qreal zero = range->y(0, g.plotTop, h);
    for (int i = 0; i < pointCount; ++i) {
        const qreal x = i * slot + (slot - group) / 2;
        for (size_t j = 0; j < series.size(); ++j) {
            const auto v = reportSeriesValue(series[j], size_t(i));
            if (!v)
                continue;
            const qreal left = x + j * bar + 0.5, right = x + (j + 1) * bar - 0.5;
            if (right - left <= 0)
                continue;
            const qreal vy = range->y(*v, g.plotTop, h);
            // Taking the smaller y as the top keeps the rect upright for negative values, which
            // hang down from the zero line. Their labels therefore sit just above that line.
            ReportChartBar b { j, size_t(i), QRectF(QPointF(left, std::min(vy, zero)), QPointF(right, std::max(vy, zero))),
                reportSeriesShape(j), std::nullopt };
            if (showValues)
                b.label = ReportValueLabel { reportSeriesLabel(series[j], size_t(i)),
                    QPointF(b.rect.center().x(), b.rect.top() - 2), slot };
            g.bars.push_back(std::move(b));
        }
    }
    g.axis = QLineF(0, zero, w, zero);
    return g;
}

ReportLineChartGeometry reportLineChartGeometry(const ReportChartSeriesList& series, int pointCount,
    const QSizeF& size, qreal valueFontSize, bool showValues)
{
    ReportLineChartGeometry g;
    const qreal w = size.width(), h = size.height();
    // Allows 2 more than the bar chart because labels sit 4 above the point instead of 2, which
    // leaves the text the same room.
    const auto range = reportChartFrame(g, series, pointCount, size, valueFontSize + 8);
    if (!range)
        return g;
    const qreal slot = w / pointCount;
    for (size_t j = 0; j < series.size(); ++j) {
        ReportChartLine line { j, reportSeriesShape(j), {}, {}, {} };
        const auto pattern = reportDashPattern(line.shape);
        std::optional<QPointF> previous;
        for (int i = 0; i < pointCount; ++i) {
            const auto v = reportSeriesValue(series[j], size_t(i));
            if (!v) {
                // Forgetting the last point breaks the line at a gap. A point between two gaps
                // gets a marker but no stroke.
                previous.reset();
                continue;
            }
            // Points sit in the middle of their slots, above the centred x labels: with slots of
            // 60 they are at 30, 90, 150.
            const QPointF point(i * slot + slot / 2, range->y(*v, g.plotTop, h));
            if (previous) {
                const auto pieces = reportDashWalk(*previous, point, pattern);
                line.strokes.insert(line.strokes.end(), pieces.begin(), pieces.end());
            }
            line.markers.push_back(point);
            if (showValues)
                line.labels.push_back({ reportSeriesLabel(series[j], size_t(i)), point - QPointF(0, 4), slot });
            previous = point;
        }
        g.lines.push_back(std::move(line));
    }
    g.axis = QLineF(0, h, w, h);
    return g;
}

std::vector<qreal> reportDashPattern(ReportSeriesShape shape)
{
    switch (shape) {
    case ReportSeriesShape::secondary: return { 6, 4 };
    case ReportSeriesShape::tertiary: return { 2, 3.5 };
    case ReportSeriesShape::primary: break;
    }
    return {};
}

std::vector<QLineF> reportDashWalk(const QPointF& from, const QPointF& to, const std::vector<qreal>& pattern)
{
    if (pattern.empty())
        return { QLineF(from, to) };
    const qreal length = QLineF(from, to).length();
    std::vector<QLineF> pieces;
    if (!(length > 0) || !std::isfinite(length))
        return pieces;
    const QPointF unit = (to - from) / length;
    qreal walked = 0;
    // Even steps are drawn and odd ones skipped, the last one cut to the remaining length. A
    // length of 25 with the pattern 6, 4 gives pieces 0 to 6, 10 to 16 and 20 to 25.
    for (size_t k = 0; walked < length; ++k) {
        const qreal step = std::min(pattern[k % pattern.size()], length - walked);
        if (k % 2 == 0)
            pieces.emplace_back(from + unit * walked, from + unit * (walked + step));
        walked += step;
        // A pattern of zeros would never advance.
        if (k > 100000)
            break;
    }
    return pieces;
}

std::vector<QLineF> reportHatchLines(const QRectF& rect)
{
    std::vector<QLineF> lines;
    const qreal h = rect.height();
    // Starts one height left of the rect so that the stripes also cover its upper left corner. A
    // 20 by 10 rect at x = 0 gets stripes starting at -10, -5, 0, 5, 10 and 15.
    for (qreal x = rect.left() - h; x < rect.right(); x += 5)
        lines.emplace_back(QPointF(x, rect.bottom()), QPointF(x + h, rect.top()));
    return lines;
}

QPainterPath reportMarkerPath(const QPointF& centre, ReportSeriesShape shape)
{
    constexpr qreal r = 3.2;
    QPainterPath path;
    switch (shape) {
    case ReportSeriesShape::primary: path.addEllipse(centre, r, r); break;
    case ReportSeriesShape::secondary: path.addRect(QRectF(centre - QPointF(r, r), QSizeF(2 * r, 2 * r))); break;
    case ReportSeriesShape::tertiary:
        path.moveTo(centre + QPointF(0, -r));
        path.lineTo(centre + QPointF(r, r));
        path.lineTo(centre + QPointF(-r, r));
        path.closeSubpath();
        break;
    }
    return path;
}

QPainterPath reportBarPath(const QRectF& rect)
{
    // Shrinks the radius for small bars so the corner curves neither cross nor reach below the
    // base. The full height is allowed because the bottom corners stay square; a bar 1 high gets
    // radius 1.
    const qreal r = std::min<qreal>({ 2, rect.width() / 2, rect.height() });
    QPainterPath path;
    path.moveTo(rect.bottomLeft());
    path.lineTo(rect.left(), rect.top() + r);
    path.quadTo(rect.topLeft(), QPointF(rect.left() + r, rect.top()));
    path.lineTo(rect.right() - r, rect.top());
    path.quadTo(rect.topRight(), QPointF(rect.right(), rect.top() + r));
    path.lineTo(rect.bottomRight());
    path.closeSubpath();
    return path;
}

ReportChartPlotLayout reportChartPlotLayout(bool line, int xLabelCount, const ReportChartSeriesList& series,
    qreal availableWidth, bool compact)
{
    ReportChartPlotLayout layout;
    size_t longest = 0;
    for (const auto& s : series)
        longest = std::max(longest, s.values.size());
    // The longer of labels and values wins, so neither is cut off.
    layout.pointCount = std::max(xLabelCount, int(longest));
    const qreal content = std::max<qreal>(availableWidth - 32, 120);
    // Bar slots widen with the number of series: three series need 78 in normal mode, more than
    // the base of 54.
    const qreal smallest = line ? (compact ? 54 : 64)
                                : std::max<qreal>(compact ? 46 : 54, qreal(series.size()) * (compact ? 22 : 26));
    if (layout.pointCount > 0) {
        // Slots stretch to fill the block but do not go below the minimum. A non-compact line
        // chart in a block of 400 has 368 to fill: 5 points get 73.6 each, while 12 points get 64
        // each and make a plot of 768, wider than the block.
        layout.slotWidth = std::max(smallest, content / layout.pointCount);
        layout.plotWidth = layout.pointCount * layout.slotWidth;
    }
    return layout;
}

} // namespace pelican
