/*
 * Turns the display JSON of report blocks into Qt widgets: figures, rankings, progress, tables,
 * comparisons, prose, notices and footers. A build function reads its fields with fallbacks, makes
 * a body widget and a semantics string, and wraps both in a card; only the grid block stays bare.
 * Ranking and progress rows go through a painted list, while tables and comparisons go through a
 * painted grid inside a sideways scroller. In these widgets, and in the grid layout, height
 * follows width, so measuring and painting share the same helpers and must change together. Each
 * of them keeps the height for the last width asked, because layouts tend to ask for it
 * repeatedly.
 */
#include "ui/report/report_blocks.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/report/report_chart_series_display.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>

namespace pelican {

namespace {

const QString kReportDash = QStringLiteral("—");
constexpr int kBlockRowGap = 10;
constexpr qreal kBarHeight = 6;
constexpr qreal kBarGap = 5;
constexpr qreal kCellPad = 8;

// Tells whether a character takes two width units, as CJK ideographs, Hangul syllables and
// fullwidth forms do. All ranges lie below U+10000, so a surrogate pair has to be handled by the
// caller.
bool reportIsWide(char32_t cp)
{
    return (cp >= 0x1100 && cp <= 0x115F) || cp == 0x2329 || cp == 0x232A || (cp >= 0x2E80 && cp <= 0xA4CF)
        || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE6F)
        || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
}

// The fallback stands in only for a missing optional; a string that is present is kept even when
// it is empty.
QString reportTextOr(const Json& display, std::string_view key, const QString& fallback)
{
    return reportDisplayString(display, key).value_or(fallback);
}

/// "—" in the caption style, for a body with nothing to show.
QWidget* reportPlaceholder(bool compact) { return reportLabel(kReportDash, reportCaptionStyle(compact)); }

// Passing the host to the constructor installs the layout on it, so the host must not have a
// layout yet and will own this one.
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

// Draws the neutral track first and the filled part over it from the left: a track 200 wide at
// ratio 0.25 gets a fill 50 wide. The ratio must not exceed 1, or the fill would run past the
// track; row ratios arrive clamped. The painter is left without a pen, so a caller has to set one
// before it draws text again.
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
    // The natural width goes to the viewport along with the grid, since the grid by itself only
    // stretches its columns and never narrows them.
    auto* grid = new ReportTableGrid(std::move(spec));
    return new ReportHorizontalViewport(grid->naturalWidth(), grid);
}

// Shared body of the hero and metric blocks, which differ only in value size and gap. The gap is
// added together with each optional line, so a block with a value alone has no empty space below
// it.
QWidget* reportFigureBlock(const Json& display, bool compact, qreal valueSize, int gap)
{
    const QString title = reportTextOr(display, "title", QString());
    const QString value = reportTextOr(display, "value", kReportDash);
    const auto compare = reportDisplayString(display, "compare");
    const auto caption = reportDisplayString(display, "caption");
    auto* body = new QWidget;
    auto* column = reportColumn(body, 0);
    column->addWidget(reportLabel(value, reportValueStyle(valueSize)));
    // Text made only of spaces counts as nothing to show: it gets neither a label nor a gap.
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
    // The semantics follow reading order: title, value, compare, caption. A title "Sales" with
    // value "120" and compare "+5%" gives "Sales，120，+5%".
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
QWidget* reportRowsBlock(const Json& display, bool compact, const QString& label, ReportRowsList::Kind kind)
{
    const QString title = reportTextOr(display, "title", QString());
    std::vector<ReportRowsList::Row> rows = ReportRowsList::readRows(display, kind);
    // The test must come before the move, because the rows are handed over to the list. A missing,
    // malformed or empty "rows" ends here as the placeholder.
    QWidget* body = rows.empty() ? reportPlaceholder(compact) : new ReportRowsList(kind, std::move(rows), compact);
    return reportCard(title, reportTitled(label, title), body, compact);
}

} // namespace

// Estimates text width without a font, in units of one narrow character. "A中" gives 1 + 2 = 3. A
// surrogate pair counts as one unit in all, and a lone surrogate also counts as one, as it falls
// outside the wide ranges.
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

// Turns units into pixels plus a fixed 20, then clamps. At size 12, 10 units give 69.6 + 20 =
// 89.6; 3 units give 40.88, raised to 54 when compact; 40 units give 298.4, cut to 180 when
// compact and 220 otherwise. Text beyond the upper bound wraps in its cell.
double reportNaturalColumnWidth(double units, double fontSize, bool compact)
{
    return std::clamp(units * fontSize * 0.58 + 20, compact ? 54.0 : 60.0, compact ? 180.0 : 220.0);
}

// Sizes each column by its widest cell. Both callers put the header in the first row, so header
// labels count too. Rows shorter than the column count are skipped for the columns they lack, and
// a column without text gets the lower bound.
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

// Hands spare width out in equal shares and never shrinks a column. Widths 60 and 100 in 200 leave
// 40 spare, so they become 80 and 120; in 100 they stay 60 and 100 and overflow. The early return
// also avoids dividing by zero columns.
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

namespace {

// Diameter of the rank circle, and also the least height of the first line of a ranking row.
constexpr qreal kRankBadge = 22;

/// Text widths from cached per-character advances: a ranking block measures every label, and
/// shaping 20,000 short texts one by one costs more than a frame. Texts with surrogates or
/// combining marks are shaped whole.
class ReportAdvanceCache {
public:
    explicit ReportAdvanceCache(const QFont& font)
        : m_metrics(font)
    {
    }
    // Adds up the advances of single characters, which leaves out kerning between neighbours, so
    // the sum can differ slightly from the shaped width. Each character is measured once per cache
    // and font.
    qreal width(const QString& text)
    {
        qreal sum = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= 0x20 && u < 0x80) {
                // A reference into the table, so the measured advance is stored in place. A
                // negative entry means not measured yet.
                qreal& ascii = m_ascii[u];
                if (ascii < 0)
                    ascii = m_metrics.horizontalAdvance(c);
                sum += ascii;
                continue;
            }
            // Such characters have no meaningful advance of their own, so the partial sum is
            // dropped and the whole text is measured at once.
            if (u < 0x20 || c.isSurrogate() || c.isMark())
                return m_metrics.horizontalAdvance(text);
            auto it = m_advances.constFind(u);
            if (it == m_advances.constEnd())
                it = m_advances.insert(u, m_metrics.horizontalAdvance(c));
            sum += *it;
        }
        return sum;
    }

private:
    QFontMetricsF m_metrics;
    // Filled with -1 rather than 0, because 0 is a possible advance and would be measured again
    // each time.
    std::array<qreal, 128> m_ascii = [] {
        std::array<qreal, 128> a {};
        a.fill(-1);
        return a;
    }();
    QHash<char16_t, qreal> m_advances;
};

/// The kit list with one more road in: heights that follow the width are laid out again.
class ReportRowsView : public PaintedListView {
public:
    using PaintedListView::PaintedListView;
    // The layout is deferred to the event loop, so several resizes in a row can share one pass;
    // the update repaints the rows at their new heights.
    void relayout()
    {
        scheduleDelayedItemsLayout();
        viewport()->update();
    }
};

/// The row's texts by key, read in one walk over its members (a keyed lookup hashes each key).
struct ReportRowTexts {
    // These pointers borrow from the row's JSON and are null for absent keys. They are valid only
    // while that row lives unchanged, so the struct is meant for use on the spot, as in readRows.
    const Json* rank = nullptr;
    const Json* label = nullptr;
    const Json* value = nullptr;
    const Json* percent = nullptr;
    const Json* actual = nullptr;
    const Json* target = nullptr;
    const Json* ratio = nullptr;

    explicit ReportRowTexts(const Json& row)
    {
        for (auto it = row.begin(); it != row.end(); ++it) {
            const std::string& key = it.key();
            const Json* v = &it.value();
            if (key == "rank")
                rank = v;
            else if (key == "label")
                label = v;
            else if (key == "value")
                value = v;
            else if (key == "percent")
                percent = v;
            else if (key == "actual")
                actual = v;
            else if (key == "target")
                target = v;
            else if (key == "ratio")
                ratio = v;
        }
    }
    /// The parser has checked the UTF-8 already.
    static QString text(const Json* v, const QString& fallback)
    {
        // Only strings are taken as text. A number such as 12 is not converted and yields the
        // fallback, just as an absent key does.
        if (!v || !v->is_string())
            return fallback;
        const std::string& s = v->get_ref<const std::string&>();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    // Keeps the ratio within the 0 to 1 that the bar needs: 1.3 becomes 1 and -0.2 becomes 0. A
    // missing, non-numeric or non-finite value gives an empty bar.
    double clampedRatio() const
    {
        if (!ratio || !ratio->is_number())
            return 0;
        const double d = ratio->get<double>();
        return std::isfinite(d) ? std::clamp(d, 0.0, 1.0) : 0.0;
    }
};

} // namespace

// Reads the rows in list order and skips entries that are not objects, so a row's index here can
// be lower than its index in the JSON. Anything but an object holding a "rows" array gives an
// empty result. Missing texts turn into dashes, except the rank, which stays empty.
std::vector<ReportRowsList::Row> ReportRowsList::readRows(const Json& display, Kind kind)
{
    std::vector<Row> rows;
    if (!display.is_object())
        return rows;
    const auto list = display.find("rows");
    if (list == display.end() || !list->is_array())
        return rows;
    rows.reserve(list->size());
    for (const Json& entry : *list) {
        if (!entry.is_object())
            continue;
        const ReportRowTexts texts(entry);
        Row row;
        row.label = ReportRowTexts::text(texts.label, kReportDash);
        row.ratio = texts.clampedRatio();
        if (kind == Kind::Ranking) {
            row.rank = ReportRowTexts::text(texts.rank, QString());
            row.value = ReportRowTexts::text(texts.value, kReportDash);
        } else {
            // In a progress row the value is the percentage, and the amounts pair actual with
            // target, as in "80 / 100". A missing side shows as a dash, so the slash stays.
            row.value = ReportRowTexts::text(texts.percent, kReportDash);
            row.amounts = ReportRowTexts::text(texts.actual, kReportDash) + QStringLiteral(" / ")
                + ReportRowTexts::text(texts.target, kReportDash);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The heights are measured from the fonts in the initialiser list. C++ initialises members in the
// order the class declares them, so the fonts must stay declared before the heights.
ReportRowsList::ReportRowsList(Kind kind, std::vector<Row> rows, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_rows(std::move(rows))
    , m_labelFont(reportFont(reportBodyStyle(compact)))
    , m_valueFont(reportFont(reportValueStyle(compact ? 13 : 14)))
    , m_smallFont(reportFont([&] {
        // The small font serves the rank number inside the badge for rankings, and the amounts
        // line for progress rows. Tabular figures there give digits equal widths from row to row.
        if (kind == Kind::Ranking)
            return reportValueStyle(11.5);
        TextStyle caption = reportCaptionStyle(compact);
        caption.tabularFigures = true;
        return caption;
    }()))
    , m_labelHeight(QFontMetricsF(m_labelFont).height())
    , m_valueHeight(QFontMetricsF(m_valueFont).height())
    , m_smallHeight(QFontMetricsF(m_smallFont).height())
    , m_list(new ReportRowsView(this))
{
    // Works out once the width each ranking row needs on a single line: badge 22, gap 10, label,
    // gap 8, value. A label of 100 and a value of 40 need 180. The least and greatest needs let
    // heightForWidth skip the walk over all rows at most widths.
    if (m_kind == Kind::Ranking && !m_rows.empty()) {
        ReportAdvanceCache label(m_labelFont), value(m_valueFont);
        m_minNeed = std::numeric_limits<qreal>::max();
        for (Row& row : m_rows) {
            row.need = kRankBadge + 10 + label.width(row.label) + 8 + value.width(row.value);
            m_minNeed = std::min(m_minNeed, row.need);
            m_maxNeed = std::max(m_maxNeed, row.need);
        }
    }
    // With a fixed vertical policy and height-for-width switched on, the parent layout takes its
    // height from heightForWidth instead of stretching the list.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The page scrolls: the list shows all its rows and passes the wheel on.
    m_list->setObjectName(QStringLiteral("report-rows-list"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMouseTracking(false);
    m_list->viewport()->setMouseTracking(false);
    // The gap is part of each row's height except the last one's, which matches the n - 1 gaps
    // counted in heightForWidth. paintRow draws from the top of its box, so the gap stays empty
    // below the bar.
    m_list->setPainter([this](QPainter& p, const PaintContext&, const QRectF& box, int index) { paintRow(p, box, index); },
        [this](int index, int width) {
            return rowHeight(index, width) + (index + 1 < rowCount() ? kRowGap : 0);
        },
        [this](int index) { return rowLabel(index); });
    // Keys are row indexes rather than labels, so rows with equal labels still have distinct keys.
    QStringList keys;
    keys.reserve(qsizetype(m_rows.size()));
    for (size_t i = 0; i < m_rows.size(); ++i)
        keys.append(QString::number(i));
    m_list->setKeys(std::move(keys), {});
}

// A ranking row puts its value on a second line once its single-line need exceeds the width; an
// exact fit stays on one line. Progress rows never stack.
bool ReportRowsList::stacked(int index, int width) const
{
    return m_kind == Kind::Ranking && row(index).need > width;
}

int ReportRowsList::rowHeight(int index, int width) const
{
    if (m_kind == Kind::Progress)
        return int(std::ceil(std::max(m_labelHeight, m_valueHeight) + kBarGap + kBarHeight + 4 + m_smallHeight));
    const qreal first = std::max(kRankBadge, m_labelHeight);
    return int(std::ceil((stacked(index, width) ? first + 4 + m_valueHeight : first) + kBarGap + kBarHeight));
}

// The spoken place is the rank text from the data, not the row's index.
QString ReportRowsList::rowLabel(int index) const
{
    const Row& r = row(index);
    if (m_kind == Kind::Ranking)
        return QStringLiteral("第 ") + r.rank + QStringLiteral(" 名 ") + r.label + QLatin1Char(' ') + r.value;
    return r.label + QStringLiteral(" 完成 ") + r.value + QStringLiteral("，") + r.amounts;
}

// Walks the rows only when some stack and others do not; otherwise all rows are equally high and
// row 0 stands for them. With needs from 150 to 260, a width of 300 stacks none, 100 stacks all,
// and 200 needs the walk. An empty list has height 0.
int ReportRowsList::heightForWidth(int width) const
{
    if (width == m_hfwWidth)
        return m_hfwHeight;
    const int n = rowCount();
    int total = 0;
    if (n > 0 && m_kind == Kind::Ranking && width < m_maxNeed && width >= m_minNeed) {
        // Some rows stack at this width, some do not.
        for (int i = 0; i < n; ++i)
            total += rowHeight(i, width);
    } else if (n > 0) {
        total = n * rowHeight(0, width);
    }
    total += std::max(0, n - 1) * kRowGap;
    // Rows and fonts are set in the constructor, so the width alone identifies the cached height.
    // Code that changes either later would have to reset this width.
    m_hfwWidth = width;
    m_hfwHeight = total;
    return total;
}

QSize ReportRowsList::sizeHint() const { return { 240, heightForWidth(240) }; }

// Lets layouts squeeze the list to any width; narrow rows then stack or elide their text instead
// of forcing the page wider.
QSize ReportRowsList::minimumSizeHint() const { return { 0, 0 }; }

// The list has no layout around it, so its geometry is set by hand. Row heights depend on the
// width, so a new layout pass must follow the new geometry.
void ReportRowsList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_list->setGeometry(rect());
    static_cast<ReportRowsView*>(m_list)->relayout();
}

namespace {

// Plain text keeps labels that contain markup characters from being read as rich text. Preparing
// with the font fixes the size that centring relies on. The painter must have the same font set
// when drawing, or Qt lays the text out again.
QStaticText reportShapedText(const QString& text, const QFont& font)
{
    QStaticText shaped(text);
    shaped.setTextFormat(Qt::PlainText);
    shaped.setPerformanceHint(QStaticText::AggressiveCaching);
    shaped.prepare(QTransform(), font);
    return shaped;
}

/// `text` drawn in `box`, vertically centred, from `x`.
void reportDrawShaped(QPainter& p, const QStaticText& text, qreal x, const QRectF& box)
{
    p.drawStaticText(QPointF(x, box.top() + (box.height() - text.size().height()) / 2), text);
}

// Upper bound on rows kept in shaped form, so scrolling through a long list does not keep the
// texts of every row.
constexpr qsizetype kReportShapedRows = 400;

} // namespace

// Returns the laid-out texts of a row, building them when the row is new or its width has changed.
// The reference points into the cache, and a later call may clear it, so use it up before asking
// for another row.
const ReportRowsList::Shaped& ReportRowsList::shaped(int index, int width) const
{
    // A full cache is emptied at once, but only for a row it does not hold; a known row with a new
    // width is rebuilt in its own entry.
    if (m_shaped.size() >= kReportShapedRows && !m_shaped.contains(index))
        m_shaped.clear();
    Shaped& s = m_shaped[index];
    if (s.width == width)
        return s;
    s.width = width;
    const Row& r = row(index);
    const QFontMetricsF label(m_labelFont), value(m_valueFont);
    const qreal w = width;
    s.valueWidth = value.horizontalAdvance(r.value);
    s.value = reportShapedText(r.value, m_valueFont);
    if (m_kind == Kind::Progress) {
        // The label gets what the value and a gap of 8 leave: 300 wide with a value of 45 leaves
        // 247. The floor of 0 covers widths smaller than the value.
        const qreal room = std::max<qreal>(0, w - s.valueWidth - 8);
        s.label = reportShapedText(label.elidedText(r.label, Qt::ElideRight, room), m_labelFont);
        s.amounts = reportShapedText(r.amounts, m_smallFont);
        return s;
    }
    // When stacked, a label of 120 in a width of 200 starts at 80, which puts the badge at 48. A
    // label of 190 is limited to 200 - 22 - 10 = 168 and starts at 32, with the badge at 0.
    const bool stack = stacked(index, width);
    // Stacked, both parts go to the right end, one under the other.
    s.labelLeft = stack ? w - std::min(label.horizontalAdvance(r.label), w - kRankBadge - 10) : kRankBadge + 10;
    // On one line, a width of 200 with a value of 50 leaves 200 - 32 - 8 - 50 = 110 for the label.
    // Eliding stays useful even there, since the summed advances behind the stacking choice can
    // differ from the shaped width.
    const qreal labelRoom = std::max<qreal>(0, stack ? w - s.labelLeft : w - s.labelLeft - 8 - s.valueWidth);
    s.label = reportShapedText(label.elidedText(r.label, Qt::ElideRight, labelRoom), m_labelFont);
    s.rank = reportShapedText(r.rank, m_smallFont);
    return s;
}

// Moves the origin to the row's corner, so all positions below are relative to it. The offsets
// repeat the sums in rowHeight; change one without the other and rows overlap or leave holes.
void ReportRowsList::paintRow(QPainter& p, const QRectF& box, int index) const
{
    const ReportTokens& t = theme().report;
    const Row& r = row(index);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    const qreal w = box.width();
    // Shaped texts are stored per whole pixel of width, and the same truncated width decides the
    // stacking below, so positions and layout agree.
    const Shaped& s = shaped(index, int(w));
    if (m_kind == Kind::Progress) {
        const qreal first = std::max(m_labelHeight, m_valueHeight);
        p.setFont(m_labelFont);
        p.setPen(t.body);
        reportDrawShaped(p, s.label, 0, QRectF(0, 0, w, first));
        p.setFont(m_valueFont);
        p.setPen(t.ink);
        reportDrawShaped(p, s.value, w - s.valueWidth, QRectF(0, 0, w, first));
        paintReportBar(p, QRectF(0, first + kBarGap, w, kBarHeight), r.ratio, t.strongAccent);
        p.setFont(m_smallFont);
        // The bar has just switched the pen off, so it must be set again or the amounts would not
        // show.
        p.setPen(t.caption);
        reportDrawShaped(p, s.amounts, 0, QRectF(0, first + kBarGap + kBarHeight + 4, w, m_smallHeight));
        return;
    }
    // The accent badge goes to the first row by position, whatever its rank text says.
    const bool leader = index == 0;
    const qreal first = std::max(kRankBadge, m_labelHeight);
    const bool stack = stacked(index, int(w));
    // The badge hangs off the label's left edge, so it moves along when a stacked label shifts to
    // the right.
    const QRectF badge(s.labelLeft - kRankBadge - 10, (first - kRankBadge) / 2, kRankBadge, kRankBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(leader ? t.accent : t.neutral);
    p.drawEllipse(badge);
    p.setFont(m_smallFont);
    p.setPen(leader ? t.onAccent : t.blockTitle);
    reportDrawShaped(p, s.rank, badge.center().x() - s.rank.size().width() / 2, badge);
    p.setFont(m_labelFont);
    p.setPen(t.body);
    reportDrawShaped(p, s.label, s.labelLeft, QRectF(0, 0, w, first));
    p.setFont(m_valueFont);
    p.setPen(t.ink);
    reportDrawShaped(p, s.value, w - s.valueWidth, stack ? QRectF(0, first + 4, w, m_valueHeight) : QRectF(0, 0, w, first));
    // The bar sits below the last text line, which is the value's own line when the row is
    // stacked.
    const qreal line = stack ? first + 4 + m_valueHeight : first;
    paintReportBar(p, QRectF(0, line + kBarGap, w, kBarHeight), r.ratio, t.accent);
}

// Only the exact texts "up" and "down" have colours of their own. An absent trend compares unequal
// to both and falls through to the caption colour.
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

// Measuring and painting both take their widths from here, so text wraps at the same places in
// both.
QList<double> ReportTableGrid::columnWidths(int width) const
{
    return reportFitColumnWidths(m_spec.naturalWidths, width);
}

QColor ReportTableGrid::rowBackground(int row) const
{
    // Data row k (from 0) is tinted when k is odd; the header is white.
    return row > 0 && (row - 1) % 2 == 1 ? theme().report.tint : theme().report.card;
}

// The header is half a size smaller and heavier. Data rows use tabular figures so that digits line
// up down a column.
QFont ReportTableGrid::cellFont(int row) const
{
    TextStyle style;
    style.size = row == 0 ? m_spec.fontSize - 0.5 : m_spec.fontSize;
    style.weight = row == 0 ? 600 : 400;
    style.tabularFigures = row != 0;
    return reportFont(style);
}

// The tallest wrapped cell sets the row height, plus 8 of padding above and below and 1 for the
// rule: text 17 high gives 34. The column count comes from the widths, and a missing cell is
// measured as the dash that gets painted for it.
int ReportTableGrid::rowHeight(int row, const QList<double>& widths) const
{
    const QFontMetricsF metrics(cellFont(row));
    qreal tallest = metrics.height();
    const QStringList& cells = m_spec.rows.at(row);
    for (int i = 0; i < widths.size(); ++i) {
        const QString text = i < cells.size() ? cells.at(i) : kReportDash;
        // The box is practically unlimited in height so that wrapped text is measured in full, and
        // at least 1 wide so that wrapping has a valid width.
        const QRectF box(0, 0, std::max<qreal>(1, widths.at(i) - 2 * kCellPad), 1e6);
        tallest = std::max(tallest, metrics.boundingRect(box, Qt::TextWordWrap | Qt::TextWrapAnywhere, text).height());
    }
    return int(std::ceil(tallest + 2 * kCellPad + 1));
}

int ReportTableGrid::heightForWidth(int width) const
{
    if (width == m_hfwWidth)
        return m_hfwHeight;
    const QList<double> widths = columnWidths(width);
    int total = 0;
    for (int r = 0; r < m_spec.rows.size(); ++r)
        total += rowHeight(r, widths);
    m_hfwWidth = width;
    m_hfwHeight = total;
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
        // The rule takes the bottom pixel of the row, the one that rowHeight adds after the
        // padding.
        p.fillRect(QRectF(0, y + h - 1, width(), 1), t.cardBorder);
        p.setFont(cellFont(r));
        p.setPen(r == 0 ? t.caption : t.body);
        const QStringList& cells = m_spec.rows.at(r);
        qreal x = 0;
        for (int i = 0; i < widths.size(); ++i) {
            const QString text = i < cells.size() ? cells.at(i) : kReportDash;
            // The first column stays left-aligned whatever the spec says, and a column without an
            // entry in alignRight is left-aligned too.
            const bool right = i > 0 && i < m_spec.alignRight.size() && m_spec.alignRight.at(i);
            // Uses the insets from rowHeight; a narrower box would wrap into more lines than were
            // measured.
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
    // The title in the display data wins, then the one from the spec, then an empty string.
    const QString title = reportDisplayString(display, "title").value_or(specTitle.value_or(QString()));
    auto* body = new QWidget;
    auto* column = reportColumn(body, 12);
    for (QWidget* child : children)
        column->addWidget(child);
    return reportCard(title, title.isEmpty() ? QStringLiteral("分组") : QStringLiteral("分组 ") + title, body,
        compact, theme().report.tint);
}

namespace {

/// Children in rows of c equal cells (c from the width), aligned to the top; a short last row
/// keeps the others' cell width.
class ReportGridLayout : public QLayout {
public:
    // Passing the parent to QLayout installs this layout on it. The column count comes from a
    // function of the width, so it can change on a resize.
    ReportGridLayout(QWidget* parent, GridBlock::Columns columns, int gap)
        : QLayout(parent)
        , m_columns(std::move(columns))
        , m_gap(gap)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // QLayout does not delete the items of a subclass, so they are freed here. This frees the
    // layout items only; the child widgets belong to their parent widget.
    ~ReportGridLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // An index out of range gives null, which Qt relies on to end its walk over a layout's items.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        // The null result ends the loop in the destructor.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (width != m_hfwWidth) {
            m_hfwWidth = width;
            // A dry run of the placement, which moves no item, so the reported height cannot drift
            // from the real layout.
            m_hfwHeight = place(QRect(0, 0, width, 0), false);
        }
        return m_hfwHeight;
    }
    QSize sizeHint() const override { return { 240, heightForWidth(240) }; }
    QSize minimumSize() const override { return { 0, 0 }; }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    // Qt calls this when a child's size may have changed. The cached height must go first, or the
    // same width would return the old height.
    void invalidate() override
    {
        m_hfwWidth = -1;
        QLayout::invalidate();
    }
    // The floor of 1 protects place(), which divides by the count and also steps through the items
    // by it.
    int columnsAt(int width) const { return std::max(1, m_columns(width)); }

private:
    // Lays the items out row by row and returns the total height; geometry is set only when apply
    // is true.
    int place(const QRect& rect, bool apply) const
    {
        const int c = columnsAt(rect.width());
        // Width left after the gaps, split evenly: 320 with 3 columns and a gap of 10 gives cells
        // of 100.
        const qreal cell = std::max<qreal>(0, (rect.width() - (c - 1) * m_gap) / qreal(c));
        int y = rect.top();
        for (qsizetype first = 0; first < m_items.size(); first += c) {
            int tallest = 0;
            for (qsizetype i = first; i < std::min<qsizetype>(first + c, m_items.size()); ++i) {
                const int k = int(i - first);
                const int left = rect.left() + int(std::round(k * (cell + m_gap)));
                // Both edges are rounded and then subtracted, so rounding errors do not pile up. A
                // width of 100 with 3 columns and a gap of 10 has cells of 26.67; they start at 0,
                // 37 and 73, are 27, 26 and 27 wide, and the last ends exactly at 100.
                const int w = int(std::round(k * (cell + m_gap) + cell)) - int(std::round(k * (cell + m_gap)));
                QLayoutItem* item = m_items.at(i);
                const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
                if (apply)
                    item->setGeometry(QRect(left, y, w, h));
                tallest = std::max(tallest, h);
            }
            // The next row starts below the tallest item, with a gap only if more items follow.
            // Shorter items keep their own height.
            y += tallest + (first + c < m_items.size() ? m_gap : 0);
        }
        return y - rect.top();
    }

    QList<QLayoutItem*> m_items;
    GridBlock::Columns m_columns;
    int m_gap;
    // -1 marks that no height is cached, since no real width is negative.
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};

} // namespace

QWidget* GridBlock::build(int columns, const std::vector<QWidget*>& children, int gap)
{
    // The function ignores its width, so the column count is the same at all sizes.
    return build([columns](qreal) { return columns; }, children, gap);
}

QWidget* GridBlock::build(Columns columns, const std::vector<QWidget*>& children, int gap)
{
    auto* grid = new QWidget;
    grid->setAccessibleName(QStringLiteral("分栏"));
    // Without children the widget is pinned to zero size and gets no layout, so the column
    // function is never called.
    if (children.empty()) {
        grid->setFixedSize(0, 0);
        return grid;
    }
    auto* layout = new ReportGridLayout(grid, std::move(columns), gap);
    for (QWidget* child : children) {
        // Drops a minimum width the child may have been given, which would keep it wider than its
        // cell and make it overlap its neighbour.
        child->setMinimumWidth(0);
        layout->addWidget(child);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    grid->setSizePolicy(policy);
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
    return reportRowsBlock(display, compact, QStringLiteral("排名"), ReportRowsList::Kind::Ranking);
}

QWidget* ProgressBlock::build(const Json& display, bool compact)
{
    return reportRowsBlock(display, compact, QStringLiteral("目标完成"), ReportRowsList::Kind::Progress);
}

QWidget* TableBlock::build(const Json& display, bool compact, double textScale)
{
    const QString title = reportTextOr(display, "title", QString());
    const std::vector<Json> columns = reportDisplayMapList(display, "columns");
    const QList<QStringList> data = reportDisplayStringGrid(display);
    const auto truncated = display.is_object() ? display.find("truncated") : display.end();
    // Only a boolean true counts as truncated. The object test comes first, so the iterator is
    // never dereferenced for other JSON types.
    const bool cut = display.is_object() && truncated != display.end() && truncated->is_boolean() && truncated->get<bool>();
    const double base = compact ? 12 : 12.5;
    // Counts the data rows present, without the header; the same number goes into the truncation
    // note.
    const QString count = QString::number(data.size());
    const QString semantics = title.isEmpty() ? QStringLiteral("表格，共 ") + count + QStringLiteral(" 行")
                                              : QStringLiteral("表格 ") + title + QStringLiteral("，共 ") + count + QStringLiteral(" 行");
    auto* body = new QWidget;
    auto* column = reportColumn(body, 0);
    // Without columns there is nothing to align cells to, so the placeholder shows even if data
    // rows exist.
    if (columns.empty()) {
        column->addWidget(reportPlaceholder(compact));
    } else {
        ReportTableGrid::Spec spec;
        QStringList header;
        for (const Json& c : columns) {
            header << reportTextOr(c, "label", QString());
            const auto kind = reportDisplayString(c, "kind");
            // Columns of kind "string" or without a kind align left, any other kind aligns right.
            spec.alignRight << (kind && *kind != QStringLiteral("string"));
        }
        spec.rows << header;
        // Cells beyond the header are cut off. Rows that are too short stay short and are filled
        // with dashes when measured and painted.
        for (const QStringList& row : data)
            spec.rows << row.mid(0, header.size());
        spec.fontSize = base;
        // textScale enters only the column estimate here; the grid receives the unscaled font
        // size.
        spec.naturalWidths = reportNaturalColumnWidths(spec.rows, int(header.size()), base * textScale, compact);
        column->addWidget(reportScrollingGrid(std::move(spec)));
        // The header is still shown when there are no data rows, with the note below it.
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
        // The empty first header cell stands over the row labels, so the grid has one column more
        // than "columns".
        QStringList header { QString() };
        for (const Json& c : columns)
            header << reportTextOr(c, "label", QString());
        spec.rows << header;
        for (const Json& row : rows) {
            QStringList cells { reportTextOr(row, "label", kReportDash) };
            const auto values = row.find("values");
            // Runs over the columns rather than the values, so each row gets exactly one cell per
            // column: surplus values are ignored, and missing or non-string ones become dashes.
            for (size_t i = 0; i < columns.size(); ++i) {
                const bool has = values != row.end() && values->is_array() && i < values->size()
                    && (*values)[i].is_string();
                cells << (has ? json::stringText((*values)[i]) : kReportDash);
            }
            // One text per data row for the whole line: label "Q1" with values "10" and "12" gives
            // "Q1 10 12". The header has no entry, so index 0 here belongs to row 1 of the grid.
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
    // The title is passed on as an optional, so an absent title stays distinct from an empty one.
    return reportCard(reportDisplayString(display, "title"),
        paragraphs.isEmpty() ? QStringLiteral("说明") : paragraphs.join(QLatin1Char(' ')), body, compact);
}

// Any level other than "warning", including none at all, makes the notice an informational one.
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
    // Fill and border get the same colour, so the card shows no separate outline.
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
    // The lines are joined into one sentence after the heading; with no lines the heading stands
    // alone and the card body is empty.
    return reportCard(std::nullopt,
        lines.isEmpty() ? QStringLiteral("数据口径") : QStringLiteral("数据口径：") + lines.join(QStringLiteral("；")),
        body, compact);
}

// Takes no display data, so it works for block content this client cannot interpret, and shows a
// fixed request to upgrade.
QWidget* UnknownBlock::build(bool compact)
{
    const ReportTokens& t = theme().report;
    const QString text = QStringLiteral("该内容需要升级客户端后查看");
    QWidget* body = reportIconText(AssistantGlyph::Download, t.caption, text, reportBodyStyle(compact));
    return reportCard(std::nullopt, text, body, compact, t.neutral, t.neutral);
}

} // namespace pelican
