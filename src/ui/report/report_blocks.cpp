#include "ui/report/report_blocks.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/report/report_chart_series_display.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/kit/theme.h"
#include "ui/report/report_block_card.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace pelican {

namespace {

const QString kReportDash = QStringLiteral("—");
constexpr int kBlockRowGap = 10;
constexpr qreal kBarHeight = 6;
constexpr qreal kBarGap = 5;
constexpr qreal kCellPad = 8;

bool reportIsWide(char32_t cp)
{
    return (cp >= 0x1100 && cp <= 0x115F) || cp == 0x2329 || cp == 0x232A || (cp >= 0x2E80 && cp <= 0xA4CF)
        || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE6F)
        || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
}

QString reportTextOr(const Json& display, std::string_view key, const QString& fallback)
{
    return reportDisplayString(display, key).value_or(fallback);
}

/// "—" in the caption style, for a body with nothing to show.
QWidget* reportPlaceholder(bool compact) { return reportLabel(kReportDash, reportCaptionStyle(compact)); }

QVBoxLayout* reportColumn(QWidget* host, int gap)
{
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(gap);
    return column;
}

QWidget* reportCard(const std::optional<QString>& title, QString semantics, QWidget* body, bool compact,
    std::optional<QColor> background = std::nullopt, std::optional<QColor> border = std::nullopt)
{
    return new ReportBlockCard({ title, std::move(semantics), background, border, compact }, body);
}

QString reportTitled(const QString& base, const QString& title)
{
    return title.isEmpty() ? base : base + QLatin1Char(' ') + title;
}

double reportClampedRatio(const Json& row)
{
    return std::clamp(reportDisplayDouble(row, "ratio").value_or(0.0), 0.0, 1.0);
}

void paintReportBar(QPainter& p, const QRectF& track, double ratio, const QColor& fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(theme().report.neutral);
    p.drawRoundedRect(track, 3, 3);
    if (ratio > 0) {
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * ratio, track.height())), 3, 3);
    }
}

/// One ranking row: badge, label and value on one line (or stacked when they do not fit), and
/// the ratio bar under them.
class ReportRankingRow : public QWidget {
public:
    ReportRankingRow(const Json& row, bool leader, bool compact)
        : m_rank(reportTextOr(row, "rank", QString()))
        , m_label(reportTextOr(row, "label", kReportDash))
        , m_value(reportTextOr(row, "value", kReportDash))
        , m_ratio(reportClampedRatio(row))
        , m_leader(leader)
        , m_labelFont(reportFont(reportBodyStyle(compact)))
        , m_valueFont(reportFont(reportValueStyle(compact ? 13 : 14)))
        , m_badgeFont(reportFont(reportValueStyle(11.5)))
    {
        setAccessibleName(QStringLiteral("第 ") + m_rank + QStringLiteral(" 名 ") + m_label + QLatin1Char(' ') + m_value);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::ceil(lineHeight(width) + kBarGap + kBarHeight)); }
    QSize sizeHint() const override { return { 240, heightForWidth(240) }; }
    double ratio() const { return m_ratio; }
    bool leader() const { return m_leader; }
    bool stacked(int width) const
    {
        return kBadge + 10 + QFontMetricsF(m_labelFont).horizontalAdvance(m_label) + 8
            + QFontMetricsF(m_valueFont).horizontalAdvance(m_value) > width;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ReportTokens& t = theme().report;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width();
        const QFontMetricsF label(m_labelFont), value(m_valueFont);
        const qreal first = std::max<qreal>(kBadge, label.height());
        const QRectF badge(0, (first - kBadge) / 2, kBadge, kBadge);
        qreal labelLeft = kBadge + 10;
        const bool stack = stacked(width());
        if (stack) {
            // Both parts go to the right end, one under the other.
            const qreal labelWidth = std::min(label.horizontalAdvance(m_label), w - kBadge - 10);
            labelLeft = w - labelWidth;
        }
        QRectF badgeBox = stack ? badge.translated(labelLeft - kBadge - 10, 0) : badge;
        p.setPen(Qt::NoPen);
        p.setBrush(m_leader ? t.accent : t.neutral);
        p.drawEllipse(badgeBox);
        p.setFont(m_badgeFont);
        p.setPen(m_leader ? t.onAccent : t.blockTitle);
        p.drawText(badgeBox, Qt::AlignCenter, m_rank);
        p.setFont(m_labelFont);
        p.setPen(t.body);
        const qreal labelRoom = stack ? w - labelLeft : w - labelLeft - 8 - value.horizontalAdvance(m_value);
        p.drawText(QRectF(labelLeft, 0, std::max<qreal>(0, labelRoom), first), Qt::AlignLeft | Qt::AlignVCenter,
            label.elidedText(m_label, Qt::ElideRight, std::max<qreal>(0, labelRoom)));
        p.setFont(m_valueFont);
        p.setPen(t.ink);
        const QRectF valueBox = stack ? QRectF(0, first + 4, w, value.height()) : QRectF(0, 0, w, first);
        p.drawText(valueBox, Qt::AlignRight | Qt::AlignVCenter, m_value);
        paintReportBar(p, QRectF(0, lineHeight(width()) + kBarGap, w, kBarHeight), m_ratio, t.accent);
    }

private:
    static constexpr qreal kBadge = 22;
    qreal lineHeight(int width) const
    {
        const qreal first = std::max<qreal>(kBadge, QFontMetricsF(m_labelFont).height());
        return stacked(width) ? first + 4 + QFontMetricsF(m_valueFont).height() : first;
    }

    QString m_rank, m_label, m_value;
    double m_ratio;
    bool m_leader;
    QFont m_labelFont, m_valueFont, m_badgeFont;
};

/// One progress row: label and percent, the bar, then actual / target.
class ReportProgressRow : public QWidget {
public:
    ReportProgressRow(const Json& row, bool compact)
        : m_label(reportTextOr(row, "label", kReportDash))
        , m_percent(reportTextOr(row, "percent", kReportDash))
        , m_amounts(reportTextOr(row, "actual", kReportDash) + QStringLiteral(" / ")
              + reportTextOr(row, "target", kReportDash))
        , m_ratio(reportClampedRatio(row))
        , m_labelFont(reportFont(reportBodyStyle(compact)))
        , m_valueFont(reportFont(reportValueStyle(compact ? 13 : 14)))
        , m_amountFont(reportFont([&] {
            TextStyle caption = reportCaptionStyle(compact);
            caption.tabularFigures = true;
            return caption;
        }()))
    {
        setAccessibleName(m_label + QStringLiteral(" 完成 ") + m_percent + QStringLiteral("，") + m_amounts);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        return { 240, int(std::ceil(firstLine() + kBarGap + kBarHeight + 4 + QFontMetricsF(m_amountFont).height())) };
    }
    QSize minimumSizeHint() const override { return { 0, sizeHint().height() }; }
    double ratio() const { return m_ratio; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ReportTokens& t = theme().report;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width(), first = firstLine();
        const QFontMetricsF label(m_labelFont), value(m_valueFont);
        const qreal percentWidth = value.horizontalAdvance(m_percent);
        p.setFont(m_labelFont);
        p.setPen(t.body);
        const qreal room = std::max<qreal>(0, w - percentWidth - 8);
        p.drawText(QRectF(0, 0, room, first), Qt::AlignLeft | Qt::AlignVCenter,
            label.elidedText(m_label, Qt::ElideRight, room));
        p.setFont(m_valueFont);
        p.setPen(t.ink);
        p.drawText(QRectF(0, 0, w, first), Qt::AlignRight | Qt::AlignVCenter, m_percent);
        paintReportBar(p, QRectF(0, first + kBarGap, w, kBarHeight), m_ratio, t.strongAccent);
        p.setFont(m_amountFont);
        p.setPen(t.caption);
        p.drawText(QRectF(0, first + kBarGap + kBarHeight + 4, w, QFontMetricsF(m_amountFont).height()),
            Qt::AlignLeft | Qt::AlignVCenter, m_amounts);
    }

private:
    qreal firstLine() const
    {
        return std::max(QFontMetricsF(m_labelFont).height(), QFontMetricsF(m_valueFont).height());
    }

    QString m_label, m_percent, m_amounts;
    double m_ratio;
    QFont m_labelFont, m_valueFont, m_amountFont;
};

/// A row of an icon and wrapping text, aligned to the top.
QWidget* reportIconText(AssistantGlyph glyph, const QColor& tone, const QString& text, const TextStyle& style)
{
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new AssistantGlyphView(glyph, tone, 16), 0, Qt::AlignTop);
    TextStyle toned = style;
    toned.color = tone;
    row->addWidget(reportLabel(text, toned), 1);
    return body;
}

/// The fitted table of the table and comparison blocks inside its sideways scroller.
QWidget* reportScrollingGrid(ReportTableGrid::Spec spec)
{
    auto* grid = new ReportTableGrid(std::move(spec));
    return new ReportHorizontalViewport(grid->naturalWidth(), grid);
}

QWidget* reportFigureBlock(const Json& display, bool compact, qreal valueSize, int gap)
{
    const QString title = reportTextOr(display, "title", QString());
    const QString value = reportTextOr(display, "value", kReportDash);
    const auto compare = reportDisplayString(display, "compare");
    const auto caption = reportDisplayString(display, "caption");
    auto* body = new QWidget;
    auto* column = reportColumn(body, 0);
    column->addWidget(reportLabel(value, reportValueStyle(valueSize)));
    if (compare && !compare->trimmed().isEmpty()) {
        TextStyle style = reportCaptionStyle(compact);
        style.weight = 600;
        style.color = reportTrendColor(reportDisplayString(display, "trend"));
        column->addSpacing(gap);
        auto* label = reportLabel(*compare, style);
        label->setObjectName(QStringLiteral("report-block-compare"));
        column->addWidget(label);
    }
    if (caption && !caption->trimmed().isEmpty()) {
        column->addSpacing(gap);
        column->addWidget(reportLabel(*caption, reportCaptionStyle(compact)));
    }
    QStringList parts;
    if (!title.isEmpty())
        parts << title;
    parts << value;
    if (compare)
        parts << *compare;
    if (caption)
        parts << *caption;
    return reportCard(title, parts.join(QStringLiteral("，")), body, compact);
}

/// The card of the ranking and progress blocks: their "rows", 10 apart, or the placeholder.
QWidget* reportRowsBlock(const Json& display, bool compact, const QString& label,
    const std::function<QWidget*(const Json& row, size_t index)>& makeRow)
{
    const QString title = reportTextOr(display, "title", QString());
    const std::vector<Json> rows = reportDisplayMapList(display, "rows");
    QWidget* body = nullptr;
    if (rows.empty()) {
        body = reportPlaceholder(compact);
    } else {
        body = new QWidget;
        auto* column = reportColumn(body, kBlockRowGap);
        for (size_t i = 0; i < rows.size(); ++i)
            column->addWidget(makeRow(rows[i], i));
    }
    return reportCard(title, reportTitled(label, title), body, compact);
}

} // namespace

double reportTextWidthUnits(const QString& text)
{
    double units = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            units += 1;
            continue;
        }
        units += reportIsWide(c.unicode()) ? 2 : 1;
    }
    return units;
}

double reportNaturalColumnWidth(double units, double fontSize, bool compact)
{
    return std::clamp(units * fontSize * 0.58 + 20, compact ? 54.0 : 60.0, compact ? 180.0 : 220.0);
}

QList<double> reportNaturalColumnWidths(const QList<QStringList>& rows, int columns, double fontSize, bool compact)
{
    QList<double> widths;
    for (int i = 0; i < columns; ++i) {
        double units = 0;
        for (const QStringList& row : rows) {
            if (i < row.size())
                units = std::max(units, reportTextWidthUnits(row.at(i)));
        }
        widths.append(reportNaturalColumnWidth(units, fontSize, compact));
    }
    return widths;
}

QList<double> reportFitColumnWidths(QList<double> widths, double available)
{
    if (widths.isEmpty())
        return widths;
    double sum = 0;
    for (double w : widths)
        sum += w;
    const double share = std::max(available - sum, 0.0) / double(widths.size());
    for (double& w : widths)
        w += share;
    return widths;
}

QColor reportTrendColor(const std::optional<QString>& trend)
{
    const ReportTokens& t = theme().report;
    if (trend == QStringLiteral("up"))
        return t.up;
    if (trend == QStringLiteral("down"))
        return t.down;
    return t.caption;
}

ReportTableGrid::ReportTableGrid(Spec spec, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

double ReportTableGrid::naturalWidth() const
{
    double sum = 0;
    for (double w : m_spec.naturalWidths)
        sum += w;
    return sum;
}

QList<double> ReportTableGrid::columnWidths(int width) const
{
    return reportFitColumnWidths(m_spec.naturalWidths, width);
}

QColor ReportTableGrid::rowBackground(int row) const
{
    // Data row k (from 0) is tinted when k is odd; the header is white.
    return row > 0 && (row - 1) % 2 == 1 ? theme().report.tint : theme().report.card;
}

QFont ReportTableGrid::cellFont(int row) const
{
    TextStyle style;
    style.size = row == 0 ? m_spec.fontSize - 0.5 : m_spec.fontSize;
    style.weight = row == 0 ? 600 : 400;
    style.tabularFigures = row != 0;
    return reportFont(style);
}

int ReportTableGrid::rowHeight(int row, const QList<double>& widths) const
{
    const QFontMetricsF metrics(cellFont(row));
    qreal tallest = metrics.height();
    const QStringList& cells = m_spec.rows.at(row);
    for (int i = 0; i < widths.size(); ++i) {
        const QString text = i < cells.size() ? cells.at(i) : kReportDash;
        const QRectF box(0, 0, std::max<qreal>(1, widths.at(i) - 2 * kCellPad), 1e6);
        tallest = std::max(tallest, metrics.boundingRect(box, Qt::TextWordWrap | Qt::TextWrapAnywhere, text).height());
    }
    return int(std::ceil(tallest + 2 * kCellPad + 1));
}

int ReportTableGrid::heightForWidth(int width) const
{
    const QList<double> widths = columnWidths(width);
    int total = 0;
    for (int r = 0; r < m_spec.rows.size(); ++r)
        total += rowHeight(r, widths);
    return total;
}

QSize ReportTableGrid::sizeHint() const
{
    const int w = int(std::ceil(naturalWidth()));
    return { w, heightForWidth(w) };
}

void ReportTableGrid::paintEvent(QPaintEvent*)
{
    const ReportTokens& t = theme().report;
    QPainter p(this);
    const QList<double> widths = columnWidths(width());
    qreal y = 0;
    for (int r = 0; r < m_spec.rows.size(); ++r) {
        const int h = rowHeight(r, widths);
        p.fillRect(QRectF(0, y, width(), h), rowBackground(r));
        p.fillRect(QRectF(0, y + h - 1, width(), 1), t.cardBorder);
        p.setFont(cellFont(r));
        p.setPen(r == 0 ? t.caption : t.body);
        const QStringList& cells = m_spec.rows.at(r);
        qreal x = 0;
        for (int i = 0; i < widths.size(); ++i) {
            const QString text = i < cells.size() ? cells.at(i) : kReportDash;
            const bool right = i > 0 && i < m_spec.alignRight.size() && m_spec.alignRight.at(i);
            const QRectF box(x + kCellPad, y + kCellPad, widths.at(i) - 2 * kCellPad, h - 2 * kCellPad - 1);
            p.drawText(box, Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignTop | (right ? Qt::AlignRight : Qt::AlignLeft),
                text);
            x += widths.at(i);
        }
        y += h;
    }
}

QWidget* SectionBlock::build(const Json& display, const std::vector<QWidget*>& children,
    const std::optional<QString>& specTitle, bool compact)
{
    const QString title = reportDisplayString(display, "title").value_or(specTitle.value_or(QString()));
    auto* body = new QWidget;
    auto* column = reportColumn(body, 12);
    for (QWidget* child : children)
        column->addWidget(child);
    return reportCard(title, title.isEmpty() ? QStringLiteral("分组") : QStringLiteral("分组 ") + title, body,
        compact, theme().report.tint);
}

QWidget* GridBlock::build(int columns, const std::vector<QWidget*>& children, int gap)
{
    auto* grid = new QWidget;
    grid->setAccessibleName(QStringLiteral("分栏"));
    if (children.empty()) {
        grid->setFixedSize(0, 0);
        return grid;
    }
    const int c = std::max(1, columns);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    for (int i = 0; i < c; ++i)
        layout->setColumnStretch(i, 1);
    const int count = int(children.size());
    const int rows = (count + c - 1) / c;
    for (int i = 0; i < rows * c; ++i) {
        // Empty cells keep the last row's cells as wide as the others.
        QWidget* cell = i < count ? children.at(size_t(i)) : new QWidget;
        cell->setMinimumWidth(0);
        layout->addWidget(cell, i / c, i % c, Qt::AlignTop);
    }
    return grid;
}

QWidget* HeroBlock::build(const Json& display, bool compact)
{
    return reportFigureBlock(display, compact, compact ? 24 : 28, 6);
}

QWidget* MetricBlock::build(const Json& display, bool compact)
{
    return reportFigureBlock(display, compact, compact ? 19 : 22, 4);
}

QWidget* RankingBlock::build(const Json& display, bool compact)
{
    return reportRowsBlock(display, compact, QStringLiteral("排名"),
        [compact](const Json& row, size_t i) -> QWidget* { return new ReportRankingRow(row, i == 0, compact); });
}

QWidget* ProgressBlock::build(const Json& display, bool compact)
{
    return reportRowsBlock(display, compact, QStringLiteral("目标完成"),
        [compact](const Json& row, size_t) -> QWidget* { return new ReportProgressRow(row, compact); });
}

QWidget* TableBlock::build(const Json& display, bool compact, double textScale)
{
    const QString title = reportTextOr(display, "title", QString());
    const std::vector<Json> columns = reportDisplayMapList(display, "columns");
    const QList<QStringList> data = reportDisplayStringGrid(display);
    const auto truncated = display.is_object() ? display.find("truncated") : display.end();
    const bool cut = display.is_object() && truncated != display.end() && truncated->is_boolean() && truncated->get<bool>();
    const double base = compact ? 12 : 12.5;
    const QString count = QString::number(data.size());
    const QString semantics = title.isEmpty() ? QStringLiteral("表格，共 ") + count + QStringLiteral(" 行")
                                              : QStringLiteral("表格 ") + title + QStringLiteral("，共 ") + count + QStringLiteral(" 行");
    auto* body = new QWidget;
    auto* column = reportColumn(body, 0);
    if (columns.empty()) {
        column->addWidget(reportPlaceholder(compact));
    } else {
        ReportTableGrid::Spec spec;
        QStringList header;
        for (const Json& c : columns) {
            header << reportTextOr(c, "label", QString());
            const auto kind = reportDisplayString(c, "kind");
            spec.alignRight << (kind && *kind != QStringLiteral("string"));
        }
        spec.rows << header;
        for (const QStringList& row : data)
            spec.rows << row.mid(0, header.size());
        spec.fontSize = base;
        spec.naturalWidths = reportNaturalColumnWidths(spec.rows, int(header.size()), base * textScale, compact);
        column->addWidget(reportScrollingGrid(std::move(spec)));
        if (data.isEmpty()) {
            column->addSpacing(8);
            column->addWidget(reportLabel(QStringLiteral("暂无数据"), reportCaptionStyle(compact)));
        }
    }
    if (cut) {
        column->addSpacing(8);
        column->addWidget(
            reportLabel(QStringLiteral("仅显示前 ") + count + QStringLiteral(" 行"), reportCaptionStyle(compact)));
    }
    return reportCard(title, semantics, body, compact);
}

QWidget* ComparisonBlock::build(const Json& display, bool compact, double textScale)
{
    const QString title = reportTextOr(display, "title", QString());
    const std::vector<Json> columns = reportDisplayMapList(display, "columns");
    const std::vector<Json> rows = reportDisplayMapList(display, "rows");
    QWidget* body = nullptr;
    if (columns.empty() || rows.empty()) {
        body = reportPlaceholder(compact);
    } else {
        ReportTableGrid::Spec spec;
        QStringList header { QString() };
        for (const Json& c : columns)
            header << reportTextOr(c, "label", QString());
        spec.rows << header;
        for (const Json& row : rows) {
            QStringList cells { reportTextOr(row, "label", kReportDash) };
            const auto values = row.find("values");
            for (size_t i = 0; i < columns.size(); ++i) {
                const bool has = values != row.end() && values->is_array() && i < values->size()
                    && (*values)[i].is_string();
                cells << (has ? json::stringText((*values)[i]) : kReportDash);
            }
            spec.rowLabels << cells.join(QLatin1Char(' '));
            spec.rows << cells;
        }
        for (qsizetype i = 0; i < header.size(); ++i)
            spec.alignRight << (i > 0);
        spec.fontSize = compact ? 12 : 12.5;
        spec.naturalWidths = reportNaturalColumnWidths(spec.rows, int(header.size()), spec.fontSize * textScale, compact);
        body = reportScrollingGrid(std::move(spec));
    }
    return reportCard(title, reportTitled(QStringLiteral("对照"), title), body, compact);
}

QWidget* NarrativeBlock::build(const Json& display, bool compact)
{
    const QStringList paragraphs = reportDisplayStringList(display, "paragraphs");
    auto* body = new QWidget;
    auto* column = reportColumn(body, 8);
    for (const QString& paragraph : paragraphs)
        column->addWidget(reportLabel(paragraph, reportBodyStyle(compact)));
    return reportCard(reportDisplayString(display, "title"),
        paragraphs.isEmpty() ? QStringLiteral("说明") : paragraphs.join(QLatin1Char(' ')), body, compact);
}

bool NoticeBlock::isWarning(const Json& display)
{
    return reportDisplayString(display, "level") == QStringLiteral("warning");
}

QWidget* NoticeBlock::build(const Json& display, bool compact)
{
    const ReportTokens& t = theme().report;
    const QString text = reportTextOr(display, "text", QString());
    const bool warning = isWarning(display);
    const QColor tone = warning ? t.warningTone : t.strongAccent;
    const QColor fill = warning ? t.warningFill : t.infoFill;
    QWidget* body = reportIconText(warning ? AssistantGlyph::Warning : AssistantGlyph::Info, tone, text,
        reportBodyStyle(compact));
    return reportCard(std::nullopt, (warning ? QStringLiteral("提醒：") : QStringLiteral("说明：")) + text, body,
        compact, fill, fill);
}

QWidget* SourceFooterBlock::build(const Json& display, bool compact)
{
    const QStringList lines = reportDisplayStringList(display, "lines");
    auto* body = new QWidget;
    auto* column = reportColumn(body, 3);
    for (const QString& line : lines)
        column->addWidget(reportLabel(line, reportCaptionStyle(compact)));
    return reportCard(std::nullopt,
        lines.isEmpty() ? QStringLiteral("数据口径") : QStringLiteral("数据口径：") + lines.join(QStringLiteral("；")),
        body, compact);
}

QWidget* UnknownBlock::build(bool compact)
{
    const ReportTokens& t = theme().report;
    const QString text = QStringLiteral("该内容需要升级客户端后查看");
    QWidget* body = reportIconText(AssistantGlyph::Download, t.caption, text, reportBodyStyle(compact));
    return reportCard(std::nullopt, text, body, compact, t.neutral, t.neutral);
}

} // namespace pelican
