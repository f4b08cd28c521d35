/*
 * Shows a report bundle as a scrolling page whose items are measured and laid out as they come
 * near the viewport. The constructor indexes the blocks by id and builds the page once, at a
 * default width; buildReportBlock and buildChildren call each other to turn block specs into
 * widgets, and share a path of ancestors and a count of built views that bound the recursion. The
 * widgets go into ReportPageLayout, which keeps a height per item. Resizes reach that layout
 * through the scroll area, scrolling reaches it through revealNearViewport, which also corrects
 * the scroll value when an estimated height proves wrong.
 */
#include "ui/report/report_bundle_view.h"

#include "core/json_object.h"
#include "log/log.h"
#include "protocol/report/report_display_timestamp.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"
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
#include <functional>
#include <utility>

namespace pelican {

namespace {

constexpr int kBundleItemGap = 12;
// Child widths are worked out with this gap and the grid block is given the same one; if they
// differed, children would be built for a column width they do not get.
constexpr int kGridGap = 12;
// With the gap of 12, a second column fits from 2 × 232 + 12 = 476, a third from 720 and a fourth
// from 964.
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

} // namespace

/// The page's items one under the other, 12 apart, stretched to the content width. Heights are
/// kept per item with the width they were measured at: once the page is on screen, a width
/// change measures and lays out only the items near the viewport; the others keep their last
/// height as an estimate, are only moved, and are measured when they come near it.
class ReportPageLayout : public QLayout {
public:
    /// The viewport's span in page coordinates: top and height.
    using Window = std::function<std::pair<int, int>()>;
    /// Items this far above and below the viewport are laid out too.
    static constexpr int kAhead = 256;

    ReportPageLayout(QWidget* page, Window window)
        : QLayout(page)
        , m_window(std::move(window))
    {
    }
    // The layout owns its items, not their widgets, which belong to the page. takeAt answers null
    // once the list is empty, and that ends the loop.
    ~ReportPageLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    // m_items and m_slots run in parallel: an index means the same item in both, so whatever adds
    // or removes an item must touch both lists.
    void addItem(QLayoutItem* item) override
    {
        m_items.append(item);
        m_slots.emplace_back();
    }
    int count() const override { return int(m_items.size()); }
    // QList::value gives null for an index out of range, which is how Qt's walks over a layout
    // find its end.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= m_items.size())
            return nullptr;
        m_slots.erase(m_slots.begin() + index);
        return m_items.takeAt(index);
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Without a rectangle nothing is placed, but the call still measures near items and updates
    // m_lastHeight. A setGeometry that follows at the same width finds those heights ready.
    int heightForWidth(int width) const override { return place(width, nullptr); }
    // Asked for on every layout pass: the heights known now, nothing measured.
    QSize sizeHint() const override { return { 360, m_lastHeight }; }
    // No minimum width, so the scroll area can make the page as narrow as its viewport; the height
    // the page needs comes from heightForWidth.
    QSize minimumSize() const override { return { 0, 0 }; }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect.width(), &rect);
    }
    /// Lays out the items that came near the viewport; the height of the page when it changed.
    std::optional<int> reveal()
    {
        // The page's own rectangle: geometry() is empty from an invalidation until the next pass.
        const QRect rect = parentWidget()->contentsRect();
        if (rect.isEmpty())
            return std::nullopt;
        const int before = m_lastHeight;
        place(rect.width(), &rect);
        return m_lastHeight != before ? std::optional<int>(m_lastHeight) : std::nullopt;
    }
    /// The first item reaching below `y`, or null.
    QWidget* widgetAtY(int y) const
    {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (!m_items[qsizetype(i)]->isEmpty() && m_slots[i].y + m_slots[i].height > y)
                return m_items[qsizetype(i)]->widget();
        }
        return nullptr;
    }
    /// Fonts or style changed: every height is measured again.
    void forget()
    {
        for (Slot& s : m_slots)
            s.width = -1;
    }

private:
    struct Slot {
        /// The content width `height` was measured at; -1 before the first time.
        int width = -1;
        int height = 0;
        /// Measured while the page was hidden (at a width nobody saw): not an estimate.
        bool provisional = true;
        int y = 0;
        QRect applied;
    };

    // Walks the items from top to bottom, measures those that need it, and returns the page height
    // with margins. Items of 100 and 50 with margins of 16 and a gap of 12 give 16 + 100 + 12 + 50
    // + 16 = 194. It is const because Qt asks for heights through const methods, hence the mutable
    // slots. With `apply` null, no item moves.
    int place(int width, const QRect* apply) const
    {
        const QMargins m = contentsMargins();
        const int content = std::max(0, width - m.left() - m.right());
        // A hidden page has no meaningful viewport, so there each item is measured whatever its
        // position.
        const bool lazy = parentWidget() && parentWidget()->isVisible();
        const auto [top, span] = m_window();
        // With the viewport at 1000 and 600 tall, the band runs from 744 to 1856; an item from 700
        // to 740 that was measured before keeps its old height.
        const int lo = top - kAhead;
        const int hi = top + span + kAhead;
        const int x = (apply ? apply->x() : 0) + m.left();
        const int origin = apply ? apply->y() : 0;
        int y = m.top();
        bool first = true;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            QLayoutItem* item = m_items.at(i);
            Slot& s = m_slots[size_t(i)];
            // An empty item takes neither height nor a gap, so hiding one does not leave a double
            // space.
            if (item->isEmpty())
                continue;
            if (!first)
                y += spacing();
            first = false;
            // y already includes the heights found earlier in this pass, so an item that grew can
            // push the ones below it out of the band.
            const bool near = !lazy || s.width < 0 || s.provisional || (y < hi && y + s.height > lo);
            if (near && s.width != content) {
                s.height = item->hasHeightForWidth() ? item->heightForWidth(content) : item->sizeHint().height();
                s.width = content;
                // A height taken while hidden stays provisional, so the first visible pass
                // measures the item again if the width has changed, even far from the viewport.
                s.provisional = !lazy;
            } else if (near && lazy) {
                // The hidden measurement happened to be at the width now shown, so it stands as a
                // real one.
                s.provisional = false;
            }
            if (apply) {
                // Only a pass that places the items moves the positions that anchoring reads.
                s.y = y;
                const QRect box(x, origin + y, content, s.height);
                if (s.width == content) {
                    // Setting an unchanged geometry again would be wasted work on each scroll
                    // step; the last box applied is compared instead.
                    if (box != s.applied) {
                        item->setGeometry(box);
                        s.applied = box;
                    }
                } else if (QWidget* w = item->widget()) {
                    // Not measured at this width yet: kept at its size, moved out of the way.
                    if (w->pos() != box.topLeft())
                        w->move(box.topLeft());
                    // An empty rectangle differs from the box of a measured item, so setGeometry
                    // runs once this item is measured, even if it returns to an earlier box.
                    s.applied = QRect();
                }
            }
            y += s.height;
        }
        y += m.bottom();
        m_lastHeight = y;
        return y;
    }

    Window m_window;
    QList<QLayoutItem*> m_items;
    mutable std::vector<Slot> m_slots;
    mutable int m_lastHeight = 0;
};

namespace {

// Builds the same "level" and "text" object that a notice block displays, so the page's own
// warning goes through NoticeBlock too.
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
    // The viewport has no useful size yet, so the page is built for 360 and the layouts adapt on
    // the first resize. The content is then 332 wide when compact, else 328.
    build(pageWidth(std::nullopt));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { revealNearViewport(); });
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

// The request is first held to 1..4, then lowered until the columns fit. Three columns at width
// 700 would be (700 - 24) / 3 = 225 each, below 232, so the answer is 2, at 344 each. One column
// is accepted at any width.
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
    // The scroll bar clamps the value to its new range, so a page that became shorter ends at its
    // new bottom.
    verticalScrollBar()->setValue(scroll);
}

// Watches the page widget, not this one. The event is passed on in either case: the base class
// relies on the same filter to follow the page's size.
bool ReportBundleView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && m_layout
        && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        m_layout->forget();
    return QScrollArea::eventFilter(watched, event);
}

// Scrolling brings items into the band that may have only an estimated height. Each pass measures
// them, resizes the page and moves the scroll value by as much as the first visible item moved,
// until a pass changes nothing. The limit of 8 passes keeps heights that do not settle from
// looping for ever.
void ReportBundleView::revealNearViewport()
{
    if (!m_layout || m_revealing)
        return;
    // The setValue below emits valueChanged, which is connected to this method; the flag stops
    // that from starting a second run inside this one.
    m_revealing = true;
    QScrollBar* bar = verticalScrollBar();
    // Measuring may grow or shrink items above the viewport and bring others near it.
    for (int pass = 0; pass < 8; ++pass) {
        const int value = bar->value();
        const QWidget* anchor = m_layout->widgetAtY(value);
        const int anchorTop = anchor ? anchor->y() : 0;
        const auto height = m_layout->reveal();
        if (height)
            widget()->resize(widget()->width(), std::max(*height, viewport()->height()));
        // The content on screen stays where it was.
        const int shift = anchor ? anchor->y() - anchorTop : 0;
        // If an item above grows by 40, the anchor goes from 500 to 540 and a value of 520 becomes
        // 560, so the same line stays at the top.
        if (shift != 0)
            bar->setValue(value + shift);
        if (!height && shift == 0)
            break;
    }
    m_revealing = false;
}

// Logs the first reason per build and drops the rest, so a bundle with thousands of bad links
// writes one line.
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
    // Must match the insets contentWidth subtracts, or blocks would be built for a width other
    // than the one the layout gives them.
    const int inset = m_compact ? 14 : 16;

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("report-bundle-page"));
    auto* column = new ReportPageLayout(page, [this] {
        return std::pair(verticalScrollBar()->value(), viewport()->height());
    });
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(kBundleItemGap);
    m_layout = column;
    page->installEventFilter(this);
    column->addWidget(buildHeader());
    if (m_bundle->truncated) {
        QWidget* warning = NoticeBlock::build(reportBundleNotice(QStringLiteral("报表内容已按上限截断，仅显示部分数据。")),
            m_compact);
        warning->setObjectName(QStringLiteral("report-bundle-truncated"));
        column->addWidget(warning);
    }
    bool topLevelFooter = false;
    for (const ReportBlockSpec& spec : m_bundle->spec.topLevelBlocks()) {
        // Only a footer at the top level replaces the bundle's own source lines; one nested in a
        // section or grid does not suppress them.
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
    // The scroll area takes ownership of the page, and through it of the widgets added to its
    // layout.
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
    // Counted before the children are built, so sections and grids use up the limit as well, and
    // nested calls see the raised count.
    ++m_built;
    const Json& display = m_bundle->display.blockDisplay(spec.blockId);
    const QString& type = spec.type;
    if (type == QStringLiteral("section")) {
        // Children are built for a width smaller than the section's by 28 or 32: a content width
        // of 328 leaves them 296.
        const auto children = buildChildren(spec, width - (m_compact ? 28 : 32));
        return SectionBlock::build(display, children, spec.title(), m_compact);
    }
    if (type == QStringLiteral("grid")) {
        const int requested = spec.gridColumns();
        const int c = gridColumns(requested, width);
        const qreal column = c > 1 ? (width - (c - 1) * kGridGap) / c : width;
        // The lambda keeps the requested count, not the reduced one: a grid built with one column
        // at 328 can still open a second when the page becomes wider. The column width worked out
        // here is merely what the children are first built for.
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
    // An unrecognised type still gets a visible placeholder instead of vanishing from the page.
    return UnknownBlock::build(m_compact);
}

std::vector<QWidget*> ReportBundleView::buildChildren(const ReportBlockSpec& parent, qreal width)
{
    std::vector<QWidget*> views;
    // The path holds the containers now being built. A top-level block arrives with an empty path,
    // so 16 levels of children can be built below it and the next level is cut off.
    if (m_path.size() >= kMaxDepth) {
        if (!parent.children.isEmpty())
            skipped(QStringLiteral("nesting too deep"));
        return views;
    }
    m_path.append(parent.blockId);
    width = std::max<qreal>(0, width);
    for (const QString& id : parent.children) {
        const auto it = m_blockIndex.constFind(id);
        // A link to an unknown id or to the parent itself is passed over without a log line.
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
    // Each exit after the append must pass here, or a finished block would be taken for an
    // ancestor of its siblings.
    m_path.removeLast();
    return views;
}

} // namespace pelican
