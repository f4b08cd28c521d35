#include "ui/report/report_bundle_view.h"

#include "core/json_object.h"
#include "log/log.h"
#include "protocol/report/report_display_timestamp.h"
#include "ui/kit/text_scaler.h"
#include "ui/kit/theme.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_blocks.h"
#include "ui/report/report_chart.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr int kBundleItemGap = 12;
constexpr int kGridGap = 12;
constexpr qreal kGridMinColumn = 232;

/// The local inputs note on its tinted box.
class ReportInputsStrip : public QWidget {
public:
    ReportInputsStrip(const QString& text, bool compact)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->addWidget(reportLabel(text, reportCaptionStyle(compact)));
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme().report.neutral);
        p.drawRoundedRect(rect(), 10, 10);
    }
};

Json reportBundleNotice(const QString& text)
{
    Json display = Json::object();
    display["level"] = "warning";
    display["text"] = text.toStdString();
    return display;
}

} // namespace

ReportBundleView::ReportBundleView(std::shared_ptr<const ReportBundleV1> bundle, bool compact, QWidget* parent)
    : QScrollArea(parent)
    , m_bundle(std::move(bundle))
    , m_compact(compact)
{
    setObjectName(QStringLiteral("report-bundle-view"));
    setAccessibleName(QStringLiteral("报表 ") + m_bundle->title);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Walked backwards so that the first block of an id wins.
    for (qsizetype i = qsizetype(m_bundle->spec.blocks.size()) - 1; i >= 0; --i)
        m_blockIndex.insert(m_bundle->spec.blocks[size_t(i)].blockId, i);
    build(pageWidth(std::nullopt));
}

qreal ReportBundleView::pageWidth(std::optional<qreal> available)
{
    if (!available || !std::isfinite(*available))
        return 360;
    return *available;
}

qreal ReportBundleView::contentWidth(qreal pageWidth, bool compact)
{
    return std::max<qreal>(0, pageWidth - 2 * (compact ? 14 : 16));
}

int ReportBundleView::gridColumns(int requested, qreal width)
{
    int c = std::clamp(requested, 1, 4);
    while (c > 1 && (width - (c - 1) * kGridGap) / c < kGridMinColumn)
        --c;
    return c;
}

QString ReportBundleView::localInputsText(const std::vector<ReportLocalInputDisplay>& inputs)
{
    QStringList parts;
    for (const auto& input : inputs)
        parts << (input.label.isEmpty() ? input.display : input.label + QLatin1Char(' ') + input.display);
    return QStringLiteral("含报表内设定的目标：") + parts.join(QStringLiteral("、"));
}

void ReportBundleView::resizeEvent(QResizeEvent* event)
{
    // The blocks follow the width through their layouts (grid columns and chart slots
    // included): a resize lays the page out again and keeps the scroll position.
    const int scroll = verticalScrollBar()->value();
    QScrollArea::resizeEvent(event);
    verticalScrollBar()->setValue(scroll);
}

void ReportBundleView::skipped(const QString& why)
{
    if (m_warned)
        return;
    m_warned = true;
    Log::w(QStringLiteral("report"), QStringLiteral("bundle blocks skipped: ") + why + QStringLiteral(" version=")
            + m_bundle->versionId);
}

void ReportBundleView::build(qreal width)
{
    m_built = 0;
    m_warned = false;
    m_path.clear();
    const qreal content = contentWidth(width, m_compact);
    const int inset = m_compact ? 14 : 16;

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("report-bundle-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(kBundleItemGap);
    column->addWidget(buildHeader());
    if (m_bundle->truncated) {
        QWidget* warning = NoticeBlock::build(reportBundleNotice(QStringLiteral("报表内容已按上限截断，仅显示部分数据。")),
            m_compact);
        warning->setObjectName(QStringLiteral("report-bundle-truncated"));
        column->addWidget(warning);
    }
    bool topLevelFooter = false;
    for (const ReportBlockSpec& spec : m_bundle->spec.topLevelBlocks()) {
        if (spec.type == QStringLiteral("source_footer"))
            topLevelFooter = true;
        if (QWidget* view = buildReportBlock(spec, content))
            column->addWidget(view);
    }
    if (!m_bundle->localInputs.empty()) {
        auto* strip = new ReportInputsStrip(localInputsText(m_bundle->localInputs), m_compact);
        strip->setObjectName(QStringLiteral("report-bundle-local-inputs"));
        column->addWidget(strip);
    }
    if (!topLevelFooter && !m_bundle->footerLines.isEmpty()) {
        Json display = Json::object();
        display["lines"] = Json::array();
        for (const QString& line : m_bundle->footerLines)
            display["lines"].push_back(line.toStdString());
        QWidget* footer = SourceFooterBlock::build(display, m_compact);
        footer->setObjectName(QStringLiteral("report-bundle-footer"));
        column->addWidget(footer);
    }
    column->addStretch(1);
    setWidget(page);
}

QWidget* ReportBundleView::buildHeader() const
{
    const ReportTokens& t = theme().report;
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("report-bundle-header"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 2);
    column->setSpacing(0);
    TextStyle titleStyle;
    titleStyle.color = t.ink;
    titleStyle.size = m_compact ? 16 : 18;
    titleStyle.weight = 700;
    titleStyle.lineHeight = 1.3;
    column->addWidget(reportLabel(m_bundle->title, titleStyle));
    if (m_bundle->subtitle && !m_bundle->subtitle->trimmed().isEmpty()) {
        column->addSpacing(4);
        column->addWidget(reportLabel(*m_bundle->subtitle, reportCaptionStyle(m_compact)));
    }
    const QString meta = QStringLiteral("v") + QString::number(m_bundle->versionNo) + QStringLiteral(" · 数据截止 ")
        + reportDisplayTimestamp(m_bundle->dataAsOf);
    TextStyle metaStyle = reportCaptionStyle(m_compact);
    metaStyle.color = t.meta;
    metaStyle.tabularFigures = true;
    column->addSpacing(4);
    auto* metaLabel = reportLabel(meta, metaStyle);
    metaLabel->setObjectName(QStringLiteral("report-bundle-meta"));
    column->addWidget(metaLabel);
    header->setAccessibleName(QStringLiteral("报表标题 ") + m_bundle->title + QStringLiteral("，") + meta);
    return header;
}

QWidget* ReportBundleView::buildReportBlock(const ReportBlockSpec& spec, qreal width)
{
    if (m_built >= kMaxBlockViews) {
        skipped(QStringLiteral("too many blocks"));
        return nullptr;
    }
    ++m_built;
    const Json& display = m_bundle->display.blockDisplay(spec.blockId);
    const QString& type = spec.type;
    if (type == QStringLiteral("section")) {
        const auto children = buildChildren(spec, width - (m_compact ? 28 : 32));
        return SectionBlock::build(display, children, spec.title(), m_compact);
    }
    if (type == QStringLiteral("grid")) {
        const int requested = spec.gridColumns();
        const int c = gridColumns(requested, width);
        const qreal column = c > 1 ? (width - (c - 1) * kGridGap) / c : width;
        return GridBlock::build([requested](qreal at) { return gridColumns(requested, at); }, buildChildren(spec, column),
            kGridGap);
    }
    const double textScale = textScalerOf(this)->textScaleFactor();
    if (type == QStringLiteral("hero"))
        return HeroBlock::build(display, m_compact);
    if (type == QStringLiteral("metric"))
        return MetricBlock::build(display, m_compact);
    if (type == QStringLiteral("ranking"))
        return RankingBlock::build(display, m_compact);
    if (type == QStringLiteral("progress"))
        return ProgressBlock::build(display, m_compact);
    if (type == QStringLiteral("comparison"))
        return ComparisonBlock::build(display, m_compact, textScale);
    if (type == QStringLiteral("chart"))
        return ChartBlock::build(display, width, m_compact);
    if (type == QStringLiteral("table"))
        return TableBlock::build(display, m_compact, textScale);
    if (type == QStringLiteral("narrative"))
        return NarrativeBlock::build(display, m_compact);
    if (type == QStringLiteral("notice"))
        return NoticeBlock::build(display, m_compact);
    if (type == QStringLiteral("source_footer"))
        return SourceFooterBlock::build(display, m_compact);
    return UnknownBlock::build(m_compact);
}

std::vector<QWidget*> ReportBundleView::buildChildren(const ReportBlockSpec& parent, qreal width)
{
    std::vector<QWidget*> views;
    if (m_path.size() >= kMaxDepth) {
        if (!parent.children.isEmpty())
            skipped(QStringLiteral("nesting too deep"));
        return views;
    }
    m_path.append(parent.blockId);
    width = std::max<qreal>(0, width);
    for (const QString& id : parent.children) {
        const auto it = m_blockIndex.constFind(id);
        if (it == m_blockIndex.constEnd() || id == parent.blockId)
            continue;
        // A block already being built further up the chain would recurse without end.
        if (m_path.contains(id)) {
            skipped(QStringLiteral("child cycle"));
            continue;
        }
        if (m_built >= kMaxBlockViews) {
            skipped(QStringLiteral("too many blocks"));
            break;
        }
        if (QWidget* view = buildReportBlock(m_bundle->spec.blocks[size_t(*it)], width))
            views.push_back(view);
    }
    m_path.removeLast();
    return views;
}

} // namespace pelican
