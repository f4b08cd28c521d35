#pragma once

#include "core/json.h"
#include "ui/report/report_chart_geometry.h"

#include <QWidget>

#include <functional>
#include <memory>

class QPainter;

namespace pelican {

using ReportChartSeriesPtr = std::shared_ptr<const ReportChartSeriesList>;
using ReportChartThemePtr = std::shared_ptr<const ReportChartTheme>;

/// The inputs both chart painters share; painters keep no state between paints.
class ReportSeriesChartPainter {
public:
    ReportSeriesChartPainter(ReportChartSeriesPtr series, int pointCount, ReportChartThemePtr theme,
        qreal valueFontSize, bool showValues);
    /// A different series list or theme object, point count, font size (or a NaN) or flag.
    bool shouldRepaint(const ReportSeriesChartPainter& old) const;

protected:
    ReportChartSeriesPtr m_series;
    int m_pointCount;
    ReportChartThemePtr m_theme;
    qreal m_valueFontSize;
    bool m_showValues;
};

/// Grouped bars, hatched or outlined by series shape; the zero line over them.
class ReportBarChartPainter : public ReportSeriesChartPainter {
public:
    using ReportSeriesChartPainter::ReportSeriesChartPainter;
    void paint(QPainter& p, const QSizeF& size) const;
};

/// One dashed or dotted line per series with markers; gaps where a value is absent.
class ReportLineChartPainter : public ReportSeriesChartPainter {
public:
    using ReportSeriesChartPainter::ReportSeriesChartPainter;
    void paint(QPainter& p, const QSizeF& size) const;
};

/// One legend swatch: a stroke with a marker for line charts, a small bar otherwise.
class ReportChartLegendPainter {
public:
    ReportChartLegendPainter(QColor color, ReportSeriesShape shape, bool line);
    void paint(QPainter& p, const QSizeF& size) const;
    bool shouldRepaint(const ReportChartLegendPainter& old) const;

private:
    QColor m_color;
    ReportSeriesShape m_shape;
    bool m_line;
};

/// A fixed-size view that hands its size to a painter function.
class ReportPaintedBox : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QSizeF&)>;
    ReportPaintedBox(QSize size, Paint paint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Paint m_paint;
};

/// The "chart" block: legend, the sideways-scrolling plot and the x labels in a card.
struct ChartBlock {
    static QWidget* build(const Json& display, qreal availableWidth, bool compact);
    /// What screen readers read for the chart: every labelled value, by x label.
    static QString semanticsLabel(const QString& title, const QString& chartType, const QStringList& xLabels,
        const ReportChartSeriesList& series);
};

} // namespace pelican
