/*
 * Turns a block's JSON into a chart card and paints it with QPainter. ChartBlock::build reads the
 * display data, asks reportChartPlotLayout for the plot size and wraps a painter in a closure that
 * a ReportPaintedBox runs on paint events. The painters hold the shared series and theme and work
 * out their geometry again from the size at every paint, so the plot can be resized without new
 * data. On a resize, ReportChartBody recomputes the layout and adjusts the plot, label cells and
 * viewport, which setPlot must have handed over first.
 */
#include "ui/report/report_chart.h"

#include "core/json_object.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace pelican {

namespace {

constexpr qreal kChartHatchWidth = 1.4;

void reportPaintGrid(QPainter& p, const std::vector<qreal>& lines, qreal width, const QColor& color)
{
    p.setPen(QPen(color, 1));
    for (qreal y : lines)
        p.drawLine(QLineF(0, y, width, y));
}

// Measures the text with the real font, which the geometry code does not know, and lets
// reportValueLabelBox place or reject it. A rejected label leaves the painter untouched.
void reportPaintValueLabel(QPainter& p, const ReportValueLabel& label, const QColor& color, qreal fontSize)
{
    TextStyle style;
    style.size = fontSize;
    style.weight = 600;
    style.tabularFigures = true;
    const QFont font = reportFont(style);
    const QFontMetricsF metrics(font);
    const auto box = reportValueLabelBox(label, QSizeF(metrics.horizontalAdvance(label.text), metrics.height()));
    if (!box)
        return;
    p.setFont(font);
    p.setPen(color);
    // The box is exactly the measured size, so top-left alignment already centres the text on its
    // anchor. TextDontClip keeps a rounding difference from cutting off glyph edges.
    p.drawText(*box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label.text);
}

// Draws stripes over an area that is already filled. They reach past the sides of the rect, so the
// clip path is what trims them to the shape.
void reportPaintHatch(QPainter& p, const QPainterPath& clip, const QRectF& rect)
{
    p.save();
    // Narrows any clip already set instead of replacing it. Without the save and restore around
    // this, the next bars would be cut off at this bar's outline.
    p.setClipPath(clip, Qt::IntersectClip);
    p.setPen(QPen(theme().report.hatch, kChartHatchWidth));
    for (const QLineF& line : reportHatchLines(rect))
        p.drawLine(line);
    p.restore();
}

/// Filled, filled and hatched, or outlined, by shape.
void reportPaintShapedArea(QPainter& p, const QPainterPath& path, const QRectF& rect, ReportSeriesShape shape,
    const QColor& color)
{
    // The outlined shape returns before the fill. Its pen is centred on the path, so 0.8 of the
    // 1.6 width falls outside it.
    if (shape == ReportSeriesShape::tertiary) {
        p.setPen(QPen(color, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    if (shape == ReportSeriesShape::secondary)
        reportPaintHatch(p, path, rect);
}

void reportStrokeDashed(QPainter& p, const QPointF& from, const QPointF& to, const QColor& color,
    ReportSeriesShape shape)
{
    // Round caps add half the pen width, here 1, to both ends of a piece, so a gap of 4 in the
    // pattern shows as about 2.
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    for (const QLineF& piece : reportDashWalk(from, to, reportDashPattern(shape)))
        p.drawLine(piece);
}

// Leaves the painter without a pen, so code that strokes lines afterwards must set one again.
void reportDrawMarker(QPainter& p, const QPointF& centre, ReportSeriesShape shape, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(reportMarkerPath(centre, shape));
}

bool reportSameFontSize(qreal a, qreal b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

// Colour and shape come from the same series index that the geometry code uses, which keeps legend
// and plot in step. The returned widget has no parent yet; the layout it is added to gives it one.
QWidget* reportLegend(const ReportChartSeriesList& series, bool line, const ReportChartTheme& chartTheme, bool compact)
{
    auto* legend = new QWidget;
    auto* flow = new AssistantFlowLayout(legend, 14);
    for (size_t i = 0; i < series.size(); ++i) {
        auto* item = new QWidget;
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        const ReportChartLegendPainter swatch(chartTheme.seriesColor(i), reportSeriesShape(i), line);
        // The closure holds its own copy of the swatch because it runs long after this loop has
        // ended.
        row->addWidget(new ReportPaintedBox(QSize(16, 12),
                           [swatch](QPainter& p, const QSizeF& size) { swatch.paint(p, size); }),
            0, Qt::AlignVCenter);
        row->addWidget(reportLabel(series[i].name, reportCaptionStyle(compact)));
        flow->addWidget(item);
    }
    return legend;
}

} // namespace

ReportSeriesChartPainter::ReportSeriesChartPainter(ReportChartSeriesPtr series, int pointCount,
    ReportChartThemePtr theme, qreal valueFontSize, bool showValues)
    : m_series(std::move(series))
    , m_pointCount(pointCount)
    , m_theme(std::move(theme))
    , m_valueFontSize(valueFontSize)
    , m_showValues(showValues)
{
}

// Series and themes are compared by pointer, so two lists with equal contents in separate objects
// count as different. Themes from ReportChartTheme::light and dark are shared objects, so the same
// scheme compares equal.
bool ReportSeriesChartPainter::shouldRepaint(const ReportSeriesChartPainter& old) const
{
    return m_series != old.m_series || m_theme != old.m_theme || m_pointCount != old.m_pointCount
        || !reportSameFontSize(m_valueFontSize, old.m_valueFontSize) || m_showValues != old.m_showValues;
}

// Paints back to front: grid, bars with their labels, then the zero line over the bar bases. A
// size too small for a plot returns before the painter is touched; with no finite value the grid
// appears alone.
void ReportBarChartPainter::paint(QPainter& p, const QSizeF& size) const
{
    const auto g = reportBarChartGeometry(*m_series, m_pointCount, size, m_valueFontSize, m_showValues);
    if (!g.drawn)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    reportPaintGrid(p, g.gridLines, size.width(), m_theme->grid);
    for (const auto& bar : g.bars) {
        reportPaintShapedArea(p, reportBarPath(bar.rect), bar.rect, bar.shape, m_theme->seriesColor(bar.series));
        if (bar.label)
            reportPaintValueLabel(p, *bar.label, m_theme->valueLabel, m_valueFontSize);
    }
    if (g.axis) {
        p.setPen(QPen(m_theme->axis, 1));
        p.drawLine(*g.axis);
    }
    p.restore();
}

void ReportLineChartPainter::paint(QPainter& p, const QSizeF& size) const
{
    const auto g = reportLineChartGeometry(*m_series, m_pointCount, size, m_valueFontSize, m_showValues);
    if (!g.drawn)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    reportPaintGrid(p, g.gridLines, size.width(), m_theme->grid);
    // The strokes arrive already cut into dashes, so a plain solid pen draws them. Markers come
    // after the strokes and cover the joins between segments.
    for (const auto& line : g.lines) {
        const QColor color = m_theme->seriesColor(line.series);
        // Set again for each series, since drawing markers clears the pen and drawing labels
        // changes its colour.
        QPen pen(color, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        for (const QLineF& stroke : line.strokes)
            p.drawLine(stroke);
        for (const QPointF& marker : line.markers)
            reportDrawMarker(p, marker, line.shape, color);
        for (const auto& label : line.labels)
            reportPaintValueLabel(p, label, m_theme->valueLabel, m_valueFontSize);
    }
    if (g.axis) {
        p.setPen(QPen(m_theme->axis, 1));
        p.drawLine(*g.axis);
    }
    p.restore();
}

ReportChartLegendPainter::ReportChartLegendPainter(QColor color, ReportSeriesShape shape, bool line)
    : m_color(std::move(color))
    , m_shape(shape)
    , m_line(line)
{
}

void ReportChartLegendPainter::paint(QPainter& p, const QSizeF& size) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    if (m_line) {
        // At 16 by 12 the stroke runs from (0, 6) to (16, 6) with the marker at (8, 6).
        reportStrokeDashed(p, QPointF(0, h / 2), QPointF(w, h / 2), m_color, m_shape);
        reportDrawMarker(p, QPointF(w / 2, h / 2), m_shape, m_color);
    } else {
        // The inset of 1 leaves room for the outer half of an outlined swatch's pen. A 16 by 12
        // box gives a 14 by 10 bar.
        const QRectF box(1, 1, w - 2, h - 2);
        QPainterPath path;
        path.addRoundedRect(box, 2, 2);
        reportPaintShapedArea(p, path, box, m_shape, m_color);
    }
    p.restore();
}

bool ReportChartLegendPainter::shouldRepaint(const ReportChartLegendPainter& old) const
{
    return !(m_color == old.m_color && m_shape == old.m_shape && m_line == old.m_line);
}

// The paint function must not be empty: paintEvent calls it unchecked, and calling an empty
// std::function throws.
ReportPaintedBox::ReportPaintedBox(QSize size, Paint paint, QWidget* parent)
    : QWidget(parent)
    , m_paint(std::move(paint))
{
    setFixedSize(size);
}

void ReportPaintedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Passes the current size, not the one given at construction, so a later setFixedSize from
    // ReportChartBody::fit reaches the painter.
    m_paint(p, QSizeF(size()));
}

// Joins the ready-made label texts, not the raw values. With title "Sales", x labels Q1 and Q2,
// series A labelled 3 and 5 and series B labelled 4, a bar chart reads "柱状图 Sales。Q1 A 3，B 4；Q2 A
// 5".
QString ChartBlock::semanticsLabel(const QString& title, const QString& chartType, const QStringList& xLabels,
    const ReportChartSeriesList& series)
{
    QString base = chartType == QStringLiteral("line") ? QStringLiteral("折线图") : QStringLiteral("柱状图");
    if (!title.isEmpty())
        base += QLatin1Char(' ') + title;
    if (series.empty() || xLabels.isEmpty())
        return base;
    QStringList entries;
    // Walks the x labels, so points beyond the last x label are not read out.
    for (qsizetype i = 0; i < xLabels.size(); ++i) {
        QStringList parts;
        for (const auto& s : series) {
            // Series may have label lists of different lengths; a shorter one drops out of the
            // later entries.
            if (i < s.labels.size())
                parts << s.name + QLatin1Char(' ') + s.labels.at(i);
        }
        if (!parts.isEmpty())
            entries << xLabels.at(i) + QLatin1Char(' ') + parts.join(QStringLiteral("，"));
    }
    return entries.isEmpty() ? base : base + QStringLiteral("。") + entries.join(QStringLiteral("；"));
}

namespace {

/// The chart's body: the plot and its x labels follow the width the block is laid out at, so a
/// resize moves the slots without building the chart again.
class ReportChartBody : public QWidget {
public:
    ReportChartBody(bool line, int xLabelCount, ReportChartSeriesPtr series, bool compact)
        : m_line(line)
        , m_xLabelCount(xLabelCount)
        , m_series(std::move(series))
        , m_compact(compact)
    {
    }
    // Needs the plot and its viewport together, because fit checks the plot pointer alone before
    // it uses both.
    void setPlot(ReportPaintedBox* plot, QList<QWidget*> cells, ReportHorizontalViewport* viewport)
    {
        m_plot = plot;
        m_cells = std::move(cells);
        m_viewport = viewport;
    }
    /// Lays the plot out for a block `availableWidth` wide.
    void fit(qreal availableWidth)
    {
        const auto layout = reportChartPlotLayout(m_line, m_xLabelCount, *m_series, availableWidth, m_compact);
        // Without points there is no plot to resize. An unchanged width also ends here, which
        // spares needless relayouts: a non-compact line chart with 12 points stays at 768 for
        // every block width up to 800.
        if (!m_plot || layout.plotWidth == m_plotWidth)
            return;
        m_plotWidth = layout.plotWidth;
        m_plot->setFixedSize(int(std::ceil(layout.plotWidth)), m_plot->height());
        // Rounds the slot edges and takes their difference, so rounding errors do not add up
        // across the row. With slots of 64.5 the cells become 65, 64, 65, 64, and four of them
        // span 258, exactly the plot width.
        for (int i = 0; i < m_cells.size(); ++i)
            m_cells.at(i)->setFixedWidth(int(std::round((i + 1) * layout.slotWidth) - std::round(i * layout.slotWidth)));
        m_viewport->setMinWidth(layout.plotWidth);
    }

protected:
    // Adds the insets back so that fit gets the same measure as build, the width of the whole
    // block. A body of 368 in a non-compact card stands for a block of 400.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The block is the body plus the card's insets.
        fit(width() + (m_compact ? 28 : 32));
    }

private:
    bool m_line;
    int m_xLabelCount;
    ReportChartSeriesPtr m_series;
    bool m_compact;
    ReportPaintedBox* m_plot = nullptr;
    QList<QWidget*> m_cells;
    ReportHorizontalViewport* m_viewport = nullptr;
    // Computed widths are zero or more, so -1 lets the first fit with a plot go through.
    qreal m_plotWidth = -1;
};

} // namespace

QWidget* ChartBlock::build(const Json& display, qreal availableWidth, bool compact)
{
    const QString title = reportDisplayString(display, "title").value_or(QString());
    const QString chartType = reportDisplayString(display, "chart_type").value_or(QStringLiteral("bar"));
    const QStringList xLabels = reportDisplayStringList(display, "x_labels");
    // One immutable list is shared by the body and the painter, and lives as long as either of
    // them holds it.
    auto series = std::make_shared<const ReportChartSeriesList>(ReportChartSeriesDisplay::listFrom(display));
    // The painters keep the theme chosen here, while the hatch colour is read from the current
    // theme at paint time.
    const auto chartTheme = ReportChartTheme::forBrightness(theme().brightness == Brightness::Dark);
    const bool line = chartType == QStringLiteral("line");
    const auto layout = reportChartPlotLayout(line, int(xLabels.size()), *series, availableWidth, compact);
    const qreal fontSize = compact ? 9 : 9.5;

    auto* body = new ReportChartBody(line, int(xLabels.size()), series, compact);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!series->empty()) {
        column->addWidget(reportLegend(*series, line, *chartTheme, compact));
        column->addSpacing(8);
    }
    if (layout.pointCount > 0) {
        // Rounds up so that a fractional plot width still fits into whole pixels.
        const QSize plotSize(int(std::ceil(layout.plotWidth)), compact ? 128 : 164);
        ReportPaintedBox::Paint paint;
        if (line) {
            // The closure copies the painter, whose shared pointers keep series and theme alive
            // after build returns.
            const ReportLineChartPainter painter(series, layout.pointCount, chartTheme, fontSize, true);
            paint = [painter](QPainter& p, const QSizeF& size) { painter.paint(p, size); };
        } else {
            const ReportBarChartPainter painter(series, layout.pointCount, chartTheme, fontSize, true);
            paint = [painter](QPainter& p, const QSizeF& size) { painter.paint(p, size); };
        }
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        auto* plot = new ReportPaintedBox(plotSize, std::move(paint));
        plot->setObjectName(QStringLiteral("report-chart-plot"));
        stack->addWidget(plot);
        auto* labels = new QWidget;
        auto* row = new QHBoxLayout(labels);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        TextStyle labelStyle = reportCaptionStyle(compact);
        labelStyle.size = compact ? 10 : 10.5;
        QList<QWidget*> cells;
        // There can be more points than x labels when a series is longer; value(i) then gives an
        // empty text and the cell still holds its slot.
        for (int i = 0; i < layout.pointCount; ++i) {
            auto* cell = reportLabel(xLabels.value(i), labelStyle);
            cell->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            row->addWidget(cell);
            cells.append(cell);
        }
        // Takes up any spare width, so the cells stay packed to the left under their slots.
        row->addStretch(1);
        stack->addWidget(labels);
        auto* viewport = new ReportHorizontalViewport(layout.plotWidth, content);
        column->addWidget(viewport);
        body->setPlot(plot, std::move(cells), viewport);
        // The label cells get their fixed widths here, so setPlot has to come first.
        body->fit(availableWidth);
    } else {
        // Reached when there are neither x labels nor values. With x labels alone the plot is
        // built and shows its grid.
        column->addWidget(reportLabel(QStringLiteral("—"), reportCaptionStyle(compact)));
    }
    return new ReportBlockCard({ title, semanticsLabel(title, chartType, xLabels, *series), std::nullopt,
                                   std::nullopt, compact },
        body);
}

} // namespace pelican
