/*
 * Turns data-bearing nodes of a server-described page into widgets: step strips, timelines, people
 * lists, attachments, progress displays and charts. The sdui* builders at the end read a node
 * through the render context, replace missing fields with defaults and hand plain vectors to the
 * painted widget classes above them. Those classes wrap and draw their own text through
 * dataWrapped and dataDrawLines, so a widget's height calculation and its painting have to use the
 * same fonts, widths and line steps. Builders return sduiNothing for empty lists, and several
 * widgets divide by their item count or total on the strength of that. The horizontal step strip
 * also shares its scroll state with the host, so a rebuilt page can put it back where it stood.
 */
#include "core/json_object.h"
#include "core/spawn.h"
#include "model/workbench/sdui_format.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_actions.h"
#include "state/workbench/sdui_graphemes.h"
#include "state/workbench/sdui_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/report/report_chart.h"
#include "ui/workbench/widgets/sdui_builders.h"
#include "ui/workbench/widgets/sdui_node_parts.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

/// The lines of `text` dataWrapped at `width`.
QStringList dataWrapped(const QString& text, const QFont& font, qreal width, int maxLines = 0)
{
    // Lays out each newline-separated paragraph on its own and collects the text of its lines.
    // With `maxLines` above 0, the last permitted line takes the rest of its paragraph, elided to
    // fit, and the function returns there, so later paragraphs add nothing. 0 means no limit.
    QStringList lines;
    const QFontMetricsF metrics(font);
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // Breaking inside a word is allowed when it has no boundary that fits, so a long address
        // or a run without spaces stays within the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width must be set before the line's length is read, because it decides how much
            // text the line takes. Callers subtract margins and can arrive at zero or less, hence
            // the floor of 1.
            line.setLineWidth(std::max<qreal>(1, width));
            // With maxLines 2, the second line meets this test when one line is already stored. It
            // is built from the text start to the paragraph's end rather than from the wrapped
            // piece, so the ellipsis appears when text is really cut off.
            if (maxLines > 0 && lines.size() + 1 == maxLines) {
                const QString rest = paragraph.mid(line.textStart());
                lines.append(metrics.elidedText(rest, Qt::ElideRight, std::max<qreal>(1, width)));
                layout.endLayout();
                return lines;
            }
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

void dataDrawLines(QPainter& p, const QStringList& lines, const QFont& font, const QColor& color, qreal x, qreal y,
    qreal step, qreal width = -1, bool centred = false)
{
    // `y` is the top of the first line and `step` the distance between lines. Centring takes
    // effect only with a positive `width`; the default of -1 leaves the text starting at `x`.
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(color);
    for (const QString& line : lines) {
        const qreal lx = centred && width > 0 ? x + (width - m.horizontalAdvance(line)) / 2 : x;
        // drawText takes a baseline, so the font's height is centred in the step and the ascent
        // added. With step 18, height 15 and ascent 12, the baseline falls 1.5 + 12 = 13.5 below
        // `y`.
        p.drawText(QPointF(lx, y + (step - m.height()) / 2 + m.ascent()), line);
        y += step;
    }
}

/// Items of a data node as objects (anything else counts as an empty object).
std::vector<Json> dataItemsOf(const SduiRenderContext& rc, const SduiNode& node)
{
    // Entries are replaced rather than dropped, so the result has as many items as the node's
    // list, and a malformed step still takes a place in the row.
    std::vector<Json> items;
    for (const Json& item : rc.list(node, "items"))
        items.push_back(item.is_object() ? item : Json::object());
    return items;
}

QString dataMemberText(const Json& item, const char* key, const QString& fallback = {})
{
    // The fallback steps in when sduiStringField yields no value; a string it does yield is used
    // as it is, even when empty.
    return sduiStringField(item, key).value_or(fallback);
}

// Steps.

struct DataStepLook {
    QColor label;
    int weight = 400;
};

DataStepLook dataStepLook(const QString& state, const SduiPalette& palette)
{
    if (state == u"done"_s)
        return { palette.body, 400 };
    if (state == u"current"_s)
        return { palette.primaryDeep, 700 };
    if (state == u"failed"_s)
        return { palette.danger, 400 };
    return { palette.subtle, 400 };
}

// Draws a step's marker centred on `centre`. The disc or ring follows `size`, while the cross and
// the tick have fixed dimensions. An unrecognised state gets a plain dim disc.
void dataPaintDot(QPainter& p, const QPointF& centre, qreal size, const QString& state, const SduiPalette& palette)
{
    const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
    p.setPen(Qt::NoPen);
    if (state == u"done"_s || state == u"failed"_s) {
        p.setBrush(state == u"done"_s ? palette.success : palette.danger);
        p.drawEllipse(box);
        if (state == u"failed"_s)
            paintSduiIcon(p, QRectF(centre.x() - 6.5, centre.y() - 6.5, 13, 13), Qt::white, u"close"_s);
        if (state == u"done"_s) {
            QPen pen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            const QPointF c = centre;
            // Three points of the tick relative to the centre: down to the right, then a longer
            // stroke up. They span 8.5 across and 6 down and do not scale with the dot.
            const QPointF points[] = { c + QPointF(-4, 0.5), c + QPointF(-1, 3.5), c + QPointF(4.5, -2.5) };
            p.drawPolyline(points, 3);
        }
    } else if (state == u"current"_s) {
        p.setBrush(palette.primary);
        p.drawEllipse(box);
        p.setPen(QPen(sduiAlpha(palette.primary, 0.22), 4));
        p.setBrush(Qt::NoBrush);
        // The translucent pen is 4 wide and its path lies 2 inside the box, so the halo's outer
        // edge meets the disc's edge instead of growing past it. For a 22 dot the path is an 18
        // circle.
        p.drawEllipse(box.adjusted(2, 2, -2, -2));
    } else if (state == u"skipped"_s) {
        p.setPen(QPen(palette.paperDim, 3));
        p.setBrush(Qt::NoBrush);
        // Insetting by half the pen width of 3 keeps the ring inside the same box as the filled
        // dots.
        p.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
    } else {
        p.setBrush(palette.paperDim);
        p.drawEllipse(box);
    }
}

// Colours a piece of line by the states on its two sides. Progress is shown once the left step is
// done, fading to the primary colour when the right one is current; otherwise the line is faint,
// whatever the right state is.
void dataPaintConnector(QPainter& p, const QRectF& r, const QString& left, const QString& right, const SduiPalette& palette)
{
    if (left == u"done"_s) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, palette.success);
        g.setColorAt(1, right == u"current"_s ? palette.primary : palette.success);
        p.fillRect(r, g);
    } else {
        p.fillRect(r, sduiAlpha(palette.ink, 0.1));
    }
}

/// The horizontal strip: one painted row of steps, as wide as the steps need.
class SduiStepRow final : public QWidget {
public:
    // Steps are pairs of state and title. The widget takes its full size here and does no layout
    // later, so a different step width needs a new row, which SduiStepStrip::relayout creates.
    SduiStepRow(std::vector<std::pair<QString, QString>> steps, qreal dot, qreal stepWidth, const SduiPalette& palette)
        : m_steps(std::move(steps))
        , m_dot(dot)
        , m_stepWidth(stepWidth)
        , m_palette(palette)
    {
        setMouseTracking(true);
        // The height is the dot, a gap of 6, two title lines of 11.5 * 1.2 and 2 spare: for a 22
        // dot, 57.6 rounded up to 58. SduiStepStrip::rowHeight repeats this sum, so the two must
        // change together or the strip will clip the row or leave a gap.
        setFixedSize(int(std::ceil(m_stepWidth * m_steps.size())), int(std::ceil(m_dot + 6 + 2 * 11.5 * 1.2 + 2)));
    }
    QString titleAt(const QPoint& at) const
    {
        // Slots have equal width, so division gives the index: with slots of 80, x = 170 is step
        // 2. Positions past the last slot give an empty title.
        const int i = int(at.x() / m_stepWidth);
        return i >= 0 && i < int(m_steps.size()) ? m_steps[size_t(i)].second : QString();
    }

protected:
    bool event(QEvent* e) override
    {
        // The tip is set just before the base class handles the same event, so Qt shows the title
        // of the step under the pointer. It gives the full title where painting cuts it to two
        // lines.
        if (e->type() == QEvent::ToolTip) {
            const QString t = titleAt(static_cast<QHelpEvent*>(e)->pos());
            setToolTip(t);
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal cy = m_dot / 2;
        for (size_t i = 0; i < m_steps.size(); ++i) {
            const QString& state = m_steps[i].first;
            const qreal x = i * m_stepWidth;
            const qreal cx = x + m_stepWidth / 2;
            // Each step paints the half connectors in its own slot, from the slot's edge to the
            // edge of its dot. With slots of 80 and a dot of 22 a half is 40 - 11 = 29 long. The
            // neighbour paints the other half with the same pair of states.
            if (i > 0)
                dataPaintConnector(p, QRectF(x, cy - 1, m_stepWidth / 2 - m_dot / 2, 2), m_steps[i - 1].first, state, m_palette);
            if (i + 1 < m_steps.size())
                dataPaintConnector(p, QRectF(cx + m_dot / 2, cy - 1, m_stepWidth / 2 - m_dot / 2, 2), state, m_steps[i + 1].first, m_palette);
            dataPaintDot(p, QPointF(cx, cy), m_dot, state, m_palette);
            const DataStepLook look = dataStepLook(state, m_palette);
            const QFont font = sduiFont({ look.label, 11.5, look.weight, 1.2 }, this);
            const qreal w = m_stepWidth - 12;
            // The title gets 6 of margin on each side of the slot, and the two-line limit matches
            // the height reserved in the constructor.
            dataDrawLines(p, dataWrapped(m_steps[i].second, font, w, 2), font, look.label, x + 6, m_dot + 6, 11.5 * 1.2, w, true);
        }
    }

private:
    std::vector<std::pair<QString, QString>> m_steps;
    qreal m_dot;
    qreal m_stepWidth;
    SduiPalette m_palette;
};

/// What the strip keeps across the page's rebuilds: where it stood and what it was centred for.
struct DataStepStripState {
    // A strip's anchor is -1 for none or a step index, so -2 matches neither. A fresh state
    // therefore fails the comparison in relayout, and the strip is positioned the first time it is
    // laid out.
    int anchor = -2;
    qreal stepWidth = -1;
    qreal available = -1;
    // The scroll bar's last value, written by the strip's valueChanged handler and after centring,
    // and read back by a strip that finds the other three fields unchanged.
    int offset = 0;
};

/// `_SduiStepStrip`: the strip in a sideways scroll view centred on the anchor after layout.
class SduiStepStrip final : public QScrollArea {
public:
    // `state` is shared with whoever obtained it, so it can outlive this widget and be passed to
    // the next strip built for the same slot.
    SduiStepStrip(std::vector<std::pair<QString, QString>> steps, qreal dot, qreal minStep, int anchor,
        const SduiPalette& palette, std::shared_ptr<DataStepStripState> state, QWidget* parent)
        : QScrollArea(parent)
        , m_steps(std::move(steps))
        , m_dot(dot)
        , m_minStep(minStep)
        , m_anchor(anchor)
        , m_palette(palette)
        , m_state(std::move(state))
    {
        setObjectName(u"sdui-steps-scroll"_s);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        // Builds a first row at the minimum step width so that the widget has content and a height
        // before it is laid out. It does not position, since this provisional width would
        // overwrite the remembered state. The bar is connected afterwards, so movements caused by
        // this setup are not recorded as an offset.
        relayout(int(m_steps.size() * m_minStep), false);
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) { m_state->offset = v; });
    }
    ~SduiStepStrip() override
    {
        // Tearing the scroll view down moves its bar; that is no offset the user chose.
        horizontalScrollBar()->disconnect(this);
    }
    qreal stepWidth() const { return m_stepWidth; }
    // The preferred width shows the steps at their minimum width. minimumSizeHint allows 0, so a
    // narrow page can shrink the strip and let it scroll.
    QSize sizeHint() const override { return { int(m_steps.size() * m_minStep), rowHeight() }; }
    QSize minimumSizeHint() const override { return { 0, rowHeight() }; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class runs first so that the viewport already has its new width when relayout
        // reads it.
        QScrollArea::resizeEvent(event);
        relayout(viewport()->width(), true);
    }

private:
    int rowHeight() const
    {
        // The scroll bar's height is reserved whether or not the bar is showing, so the strip's
        // height does not depend on the width of the page.
        return int(std::ceil(m_dot + 6 + 2 * 11.5 * 1.2 + 2)) + horizontalScrollBar()->sizeHint().height();
    }
    /// `position`: the width is the laid-out one, so the strip may be placed.
    void relayout(int available, bool position)
    {
        // Steps share the available width but do not go below the minimum. Five steps with a
        // minimum of 90 get 120 each in a width of 600; in 300 they stay at 90, and the 450-wide
        // row scrolls. The inner max avoids dividing by zero for an empty list.
        const qreal step = std::max(m_minStep, available / qreal(std::max<size_t>(1, m_steps.size())));
        // The row is fixed-size, so a new step width means a new row. QScrollArea owns its widget,
        // and setWidget deletes the previous one.
        if (!widget() || step != m_stepWidth) {
            m_stepWidth = step;
            auto* row = new SduiStepRow(m_steps, m_dot, step, m_palette);
            row->setObjectName(u"sdui-steps-row"_s);
            setWidget(row);
            // setWidget turns the row's ground on: the strip lies on the page's own.
            row->setAutoFillBackground(false);
        }
        setFixedHeight(rowHeight());
        if (!position)
            return;
        // Centre again when the anchor step, the slot width or the visible width differs from what
        // the state was last positioned for. If all three match, as after a rebuild with the same
        // progress, the user's own scroll position is restored instead.
        if (m_state->anchor != m_anchor || m_state->stepWidth != m_stepWidth || m_state->available != available) {
            m_state->anchor = m_anchor;
            m_state->stepWidth = m_stepWidth;
            m_state->available = available;
            // Positioned after this layout pass, once the scroll range is known.
            QMetaObject::invokeMethod(this, [this, available] {
                // Puts the middle of the anchor's slot in the middle of the view. Anchor 3 with
                // slots of 90 in a width of 300 gives 3.5 * 90 - 150 = 165; anchor 0 gives -105,
                // which the clamp turns into 0. Without an anchor the strip starts at the left.
                const qreal target = (m_anchor + 0.5) * m_stepWidth - available / 2.0;
                const int offset = m_anchor < 0 ? 0 : int(std::lround(target));
                horizontalScrollBar()->setValue(std::clamp(offset, 0, horizontalScrollBar()->maximum()));
                // Stored explicitly because setValue emits no valueChanged when the bar already
                // has that value, and a reused state could then keep the offset of an earlier
                // position.
                m_state->offset = horizontalScrollBar()->value();
            }, Qt::QueuedConnection);
        } else {
            // Copied now because the valueChanged handler writes to the shared state, and a bar
            // movement before the queued call runs would replace the offset to be restored.
            const int kept = m_state->offset;
            QMetaObject::invokeMethod(this, [this, kept] { horizontalScrollBar()->setValue(kept); }, Qt::QueuedConnection);
        }
    }

    std::vector<std::pair<QString, QString>> m_steps;
    qreal m_dot;
    qreal m_minStep;
    int m_anchor;
    SduiPalette m_palette;
    std::shared_ptr<DataStepStripState> m_state;
    qreal m_stepWidth = -1;
};

/// The vertical list and the bar of steps, painted in one view.
class SduiStepsPainted final : public QWidget {
public:
    // `bar` chooses between a row of segments with a counter and a vertical list of dots and
    // titles. The list's height depends on how its titles wrap, so height-for-width is switched on
    // for it alone; the bar has a fixed height.
    SduiStepsPainted(std::vector<std::pair<QString, QString>> steps, qreal dot, bool bar, const SduiPalette& palette, QWidget* parent)
        : QWidget(parent)
        , m_steps(std::move(steps))
        , m_dot(dot)
        , m_bar(bar)
        , m_palette(palette)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(!bar);
        setSizePolicy(policy);
        if (bar)
            setFixedHeight(int(std::ceil(11 * 1.2)));
        setAccessibleName(counterText());
    }
    // Counts the done steps plus one if some step is current, so done, done, current, pending,
    // pending gives "3 / 5". Several current steps still add one, and failed or skipped steps add
    // nothing. The text is also the accessible name in both forms.
    QString counterText() const
    {
        int done = 0;
        bool current = false;
        for (const auto& [state, title] : m_steps) {
            done += state == u"done"_s ? 1 : 0;
            current = current || state == u"current"_s;
        }
        return u"%1 / %2"_s.arg(done + (current ? 1 : 0)).arg(m_steps.size());
    }
    bool hasHeightForWidth() const override { return !m_bar; }
    // Adds up the row heights exactly as paintEvent lays them out: 10 of spacing plus the larger
    // of the dot and the wrapped title. With a 22 dot, a one-line title (16.875) makes a row of 32
    // and a two-line one (33.75) a row of 43.75. A change in font, wrap width or spacing has to be
    // made in both places.
    int heightForWidth(int width) const override
    {
        if (m_bar)
            return int(std::ceil(11 * 1.2));
        qreal h = 0;
        for (const auto& [state, title] : m_steps) {
            const DataStepLook look = dataStepLook(state, m_palette);
            const QFont font = sduiFont({ look.label, 12.5, look.weight, 1.35 }, this);
            const int lines = int(std::max<qsizetype>(1, dataWrapped(title, font, width - m_dot - 10).size()));
            h += 10 + std::max<qreal>(m_dot, lines * 12.5 * 1.35);
        }
        return int(std::ceil(h));
    }
    QSize sizeHint() const override { return { 240, heightForWidth(240) }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_bar) {
            SduiTextSpec counter { m_palette.subtle, 11, 400, 1.2 };
            counter.tabular = true;
            const QFont font = sduiFont(counter, this);
            const QString text = counterText();
            const qreal textW = QFontMetricsF(font).horizontalAdvance(text);
            // The counter stands at the right edge and the segments share what is left, less a gap
            // of 10.
            const qreal room = width() - textW - 10;
            const size_t n = m_steps.size();
            // There are n - 1 gaps of 6 between n segments: a room of 260 and 5 steps give (260 -
            // 24) / 5 = 47.2 each. This needs at least one step, which sduiSteps ensures by
            // returning early for an empty list.
            const qreal seg = (room - 6.0 * (n - 1)) / n;
            const qreal y = height() / 2.0 - 1.5;
            for (size_t i = 0; i < n; ++i) {
                // In a very narrow widget the gaps alone can exceed the room and make `seg`
                // negative, so the drawn width stops at 0.
                const QRectF r(i * (seg + 6), y, std::max<qreal>(0, seg), 3);
                QPainterPath path;
                path.addRoundedRect(r, 2, 2);
                const QString& state = m_steps[i].first;
                if (state == u"done"_s) {
                    p.fillPath(path, m_palette.success);
                } else if (state == u"current"_s) {
                    QLinearGradient g(r.topLeft(), r.topRight());
                    g.setColorAt(0, m_palette.primary);
                    g.setColorAt(1, sduiAlpha(m_palette.ink, 0.1));
                    p.fillPath(path, g);
                } else {
                    p.fillPath(path, sduiAlpha(m_palette.ink, 0.1));
                }
            }
            // Passing the widget's whole height as the line step centres the counter vertically.
            dataDrawLines(p, { text }, font, m_palette.subtle, width() - textW, 0, height());
            return;
        }
        qreal y = 0;
        for (const auto& [state, title] : m_steps) {
            const DataStepLook look = dataStepLook(state, m_palette);
            const QFont font = sduiFont({ look.label, 12.5, look.weight, 1.35 }, this);
            const QStringList lines = dataWrapped(title, font, width() - m_dot - 10);
            const qreal rowH = std::max<qreal>(m_dot, lines.size() * 12.5 * 1.35);
            // The 10 of spacing is split into 5 above and 5 below each row, and both dot and title
            // are centred in the row's height, so a short title lines up with a taller dot.
            dataPaintDot(p, QPointF(m_dot / 2, y + 5 + rowH / 2), m_dot, state, m_palette);
            dataDrawLines(p, lines, font, look.label, m_dot + 10, y + 5 + (rowH - lines.size() * 12.5 * 1.35) / 2, 12.5 * 1.35);
            y += rowH + 10;
        }
    }

private:
    std::vector<std::pair<QString, QString>> m_steps;
    qreal m_dot;
    bool m_bar;
    SduiPalette m_palette;
};

// Timeline.

struct DataTimelineEntry {
    QString title;
    QString subtitle;
    QString note;
    // Already formatted for display, and empty when the item has no readable time; the view then
    // gives the title the full width.
    QString time;
    QColor dot;
};

// Paints entries as text blocks beside a column of dots joined by a thin line. Height and drawing
// both come from walk, so they cannot drift apart.
class SduiTimelineView final : public QWidget {
public:
    SduiTimelineView(std::vector<DataTimelineEntry> entries, const SduiPalette& palette, QWidget* parent)
        : QWidget(parent)
        , m_entries(std::move(entries))
        , m_palette(palette)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        QStringList texts;
        for (const auto& e : m_entries)
            texts.append(e.title + (e.time.isEmpty() ? QString() : u" "_s + e.time));
        setAccessibleName(texts.join(u'\n'));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::ceil(walk(nullptr, width))); }
    QSize sizeHint() const override { return { 320, heightForWidth(320) }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        walk(&p, width());
    }

private:
    // Goes through the entries from top to bottom and returns the total height. With a null
    // painter it measures, with a real one it also draws. Steps that advance `y` must therefore
    // stay outside the painter checks, or the widget's height would no longer fit its content.
    qreal walk(QPainter* p, int width) const
    {
        const QFont title = sduiFont({ m_palette.ink, 13.5, 400, 1.35 }, this);
        SduiTextSpec timeSpec { m_palette.muted, 11, 500, 1.35 };
        timeSpec.tabular = true;
        const QFont time = sduiFont(timeSpec, this);
        const QFont sub = sduiFont({ m_palette.muted, 12, 400, 1.35 }, this);
        const QFont note = sduiFont({ m_palette.subtle, 11.5, 400, 1.35 }, this);
        // Text starts after the dot column: 9 for the dot and 11 of gap.
        const qreal x = 9 + 11;
        const qreal room = std::max<qreal>(1, width - x);
        qreal y = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const DataTimelineEntry& e = m_entries[i];
            const qreal top = y;
            // The time's width plus a gap of 8 is held back from the title's wrap width. In a room
            // of 300 with a 60-wide time, the title wraps at 232 and the time has its 60 left
            // after the gap.
            const qreal timeW = e.time.isEmpty() ? 0 : QFontMetricsF(time).horizontalAdvance(e.time) + 8;
            const QStringList titleLines = dataWrapped(e.title, title, room - timeW);
            const qreal step = 13.5 * 1.35;
            if (p) {
                dataDrawLines(*p, titleLines, title, m_palette.ink, x, y, step);
                if (!e.time.isEmpty()) {
                    const qreal tx = x + QFontMetricsF(title).horizontalAdvance(titleLines.value(0)) + 8;
                    const QFontMetricsF tm(time);
                    const QFontMetricsF hm(title);
                    // The time has a smaller font but shares the title's baseline, so the position
                    // comes from the title's metrics. Centring it by its own metrics would set it
                    // at a different height.
                    const qreal baseline = y + (step - hm.height()) / 2 + hm.ascent();
                    p->setFont(time);
                    p->setPen(m_palette.muted);
                    p->drawText(QPointF(tx, baseline), e.time);
                }
            }
            // A title counts as at least one line, which keeps room for the dot beside it.
            y += std::max<qsizetype>(1, titleLines.size()) * step;
            if (!e.subtitle.isEmpty()) {
                y += 2;
                const QStringList lines = dataWrapped(e.subtitle, sub, room);
                if (p)
                    dataDrawLines(*p, lines, sub, m_palette.muted, x, y, 12 * 1.35);
                y += lines.size() * 12 * 1.35;
            }
            if (!e.note.isEmpty()) {
                y += 5;
                // The note gives up 18 on the left for its icon: 13 for the icon and 5 of gap.
                const QStringList lines = dataWrapped(e.note, note, room - 18);
                if (p) {
                    paintSduiIcon(*p, QRectF(x, y + 2, 13, 13), m_palette.subtle, u"mail"_s);
                    dataDrawLines(*p, lines, note, m_palette.subtle, x + 18, y, 11.5 * 1.35);
                }
                y += lines.size() * 11.5 * 1.35;
            }
            const bool last = i + 1 == m_entries.size();
            // The spacing of 10 separates entries and is left out after the last one, so the
            // height ends with the text. It is added before the connector is drawn, whose length
            // includes it.
            if (!last)
                y += 10;
            // The dot and connector come last because the connector's length depends on the
            // finished height of the entry. It runs from the dot's lower edge at top + 13 to the
            // next entry's top; a title-only entry is 18.225 + 10 high, which leaves a line of
            // 15.225.
            if (p) {
                p->setPen(Qt::NoPen);
                p->setBrush(e.dot);
                p->drawEllipse(QRectF(0, top + 4, 9, 9));
                if (!last)
                    p->fillRect(QRectF(4, top + 13, 1, y - top - 13), sduiAlpha(m_palette.ink, 0.1));
            }
        }
        return y;
    }

    std::vector<DataTimelineEntry> m_entries;
    SduiPalette m_palette;
};

// People.

struct DataPerson {
    QString name;
    // Set by sduiPeople for the roles "cc" and "viewer"; it selects the muted disc and initial
    // instead of the accented ones.
    bool watcher = false;
};

// Flows an optional label and a row of initial-and-name items over centred lines. Measuring and
// painting share `place`, in the same way as the timeline.
class SduiPeopleView final : public QWidget {
public:
    SduiPeopleView(std::optional<QString> label, std::vector<DataPerson> people, const SduiPalette& palette, QWidget* parent)
        : QWidget(parent)
        , m_label(std::move(label))
        , m_people(std::move(people))
        , m_palette(palette)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        QStringList names;
        for (const auto& person : m_people)
            names.append(person.name);
        setAccessibleName((m_label ? *m_label + u' ' : QString()) + names.join(u'、'));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::ceil(place(nullptr, width))); }
    QSize sizeHint() const override { return { 320, heightForWidth(320) }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        place(&p, width());
    }

private:
    // Measures the items, breaks them into lines, then centres each line; it draws if a painter is
    // given and returns the height in either case. Widths are measured with the fonts used for
    // drawing, so both passes break at the same items.
    qreal place(QPainter* p, int width) const
    {
        const QFont labelFont = sduiFont({ m_palette.subtle, 12.5, 700 }, this);
        const QFont initialFont = sduiFont({ m_palette.ink, 12, 700 }, this);
        const QFont nameFont = sduiFont({ m_palette.body, 12.5 }, this);
        struct Item {
            qreal width;
            int kind; // -1 label, else person index
        };
        std::vector<Item> items;
        if (m_label)
            items.push_back({ QFontMetricsF(labelFont).horizontalAdvance(*m_label), -1 });
        // A person takes a 26 disc, a gap of 6 and the name; the name is drawn at lx + 32 to
        // match.
        for (size_t i = 0; i < m_people.size(); ++i)
            items.push_back({ 26 + 6 + QFontMetricsF(nameFont).horizontalAdvance(m_people[i].name), int(i) });
        // Leaves 6 of margin on each side; the left one reappears as the 6 in `lx`.
        const qreal room = std::max<qreal>(1, width - 12);
        std::vector<std::vector<Item>> lines(1);
        qreal x = 0;
        for (const Item& item : items) {
            // The emptiness test lets an item wider than the room stand on a line of its own
            // without leaving a blank line before it. With a room of 288 and three items of 100,
            // the second ends at 214, while the third would end at 328 and starts a new line.
            if (!lines.back().empty() && x + item.width > room) {
                lines.emplace_back();
                x = 0;
            }
            lines.back().push_back(item);
            x += item.width + 14;
        }
        qreal y = 0;
        for (const auto& line : lines) {
            // Starting at -14 cancels the gap counted after the last item: two items of 100 give
            // 214, not 228. In a room of 288 the line then starts at 6 + 37 = 43.
            qreal used = -14;
            for (const Item& item : line)
                used += item.width + 14;
            qreal lx = 6 + std::max<qreal>(0, (room - used) / 2);
            if (p) {
                for (const Item& item : line) {
                    const qreal cy = y + 13;
                    if (item.kind < 0) {
                        dataDrawLines(*p, { *m_label }, labelFont, m_palette.subtle, lx, y, 26);
                    } else {
                        const DataPerson& person = m_people[size_t(item.kind)];
                        p->setPen(Qt::NoPen);
                        p->setBrush(person.watcher ? m_palette.paperDim : QColor::fromRgba(0xFFFFF4F2));
                        p->drawEllipse(QRectF(lx, cy - 13, 26, 26));
                        p->setFont(initialFont);
                        p->setPen(person.watcher ? m_palette.muted : m_palette.primaryDeep);
                        p->drawText(QRectF(lx, cy - 13, 26, 26), Qt::AlignCenter, sduiFirstGrapheme(person.name));
                        dataDrawLines(*p, { person.name }, nameFont, m_palette.body, lx + 32, y, 26);
                    }
                    lx += item.width + 14;
                }
            }
            y += 26 + 10;
        }
        // Takes off the spacing after the last line, so two lines come to 72 - 10 = 62. `lines`
        // starts with one entry, so the result is at least 26.
        return y - 10;
    }

    std::optional<QString> m_label;
    std::vector<DataPerson> m_people;
    SduiPalette m_palette;
};

// Attachments.

struct DataFileRow {
    QString name;
    // An empty address makes the row plain text: no highlight, no hand cursor, and tapRow refuses
    // it.
    QString url;
    std::optional<QString> size;
};

// Lists files in rows of equal height, so a pointer position converts to a row by dividing by
// kRow. Mouse and keyboard both end in tapRow, which holds the checks on index and address.
class SduiAttachmentsView final : public QWidget {
public:
    SduiAttachmentsView(std::vector<DataFileRow> rows, const SduiPalette& palette, QPointer<SduiHost> host, QWidget* parent)
        : QWidget(parent)
        , m_rows(std::move(rows))
        , m_palette(palette)
        , m_host(std::move(host))
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(int(m_rows.size()) * kRow);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        QStringList names;
        for (const auto& r : m_rows)
            names.append(r.name);
        setAccessibleName(names.join(u'\n'));
    }
    // An 18-high text line with 8 above and below, 34 in all. The widget's height, the painting
    // and the hit testing all rely on this value.
    static constexpr int kRow = 8 + 18 + 8;
    QSize sizeHint() const override { return { 320, int(m_rows.size()) * kRow }; }
    /// Runs the tap of row `index`; false when it has no address.
    bool tapRow(int index)
    {
        // Callers pass unchecked indexes, from a mouse position or from the focused row, so the
        // range is tested here before the address is looked at.
        if (index < 0 || index >= int(m_rows.size()) || m_rows[size_t(index)].url.isEmpty())
            return false;
        SduiTap tap;
        tap.url = m_rows[size_t(index)].url;
        // True means the tap was handed to spawn; it says nothing about how the tap turns out. The
        // row's name goes along with the address.
        spawn(sduiHandleTap(SduiViewContext(this), m_host, std::move(tap), m_rows[size_t(index)].name));
        return true;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont nameFont = sduiFont({ m_palette.ink, 13 }, this);
        const QFont sizeFont = sduiFont({ m_palette.muted, 11 }, this);
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const DataFileRow& row = m_rows[i];
            const qreal y = qreal(i) * kRow;
            // The focused row is highlighted only while the focus ring is shown, the hovered one
            // at once. Rows without an address get neither, so a highlight signals that a tap will
            // do something.
            if ((int(i) == m_hover || (focusRingShown(this) && int(i) == m_focus))
                && !row.url.isEmpty())
                p.fillRect(QRectF(0, y, width(), kRow), sduiAlpha(m_palette.ink, 0.04));
            paintSduiIcon(p, QRectF(0, y + 9, 16, 16), m_palette.muted, u"attachment"_s);
            qreal right = width();
            if (row.size) {
                const qreal w = QFontMetricsF(sizeFont).horizontalAdvance(*row.size);
                dataDrawLines(p, { *row.size }, sizeFont, m_palette.muted, width() - w, y + 8, 18);
                right -= w + 8;
            }
            // The name starts at 24, after the 16 icon and a gap of 8, and is elided before the
            // size column. In a width of 320 with a 40-wide size, `right` is 272 and the name has
            // 248.
            const QString shown = QFontMetricsF(nameFont).elidedText(row.name, Qt::ElideRight, std::max<qreal>(0, right - 24));
            dataDrawLines(p, { shown }, nameFont, m_palette.ink, 24, y + 8, 18);
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int row = int(event->position().y()) / kRow;
        const bool tappable = row >= 0 && row < int(m_rows.size()) && !m_rows[size_t(row)].url.isEmpty();
        setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Repaints when the pointer enters another row and not on every move.
        if (row != m_hover) {
            m_hover = row;
            update();
        }
    }
    void leaveEvent(QEvent*) override
    {
        // No row has index -1, so this clears the hover highlight.
        m_hover = -1;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            tapRow(int(event->position().y()) / kRow);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // The arrow keys move the focused row and stop at both ends. They also step onto rows
        // without an address, where Return, Enter and Space do nothing because tapRow refuses.
        // Keys handled here do not reach the base class.
        switch (event->key()) {
        case Qt::Key_Down:
            m_focus = std::min(int(m_rows.size()) - 1, m_focus + 1);
            update();
            return;
        case Qt::Key_Up:
            m_focus = std::max(0, m_focus - 1);
            update();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            tapRow(m_focus);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

private:
    std::vector<DataFileRow> m_rows;
    SduiPalette m_palette;
    QPointer<SduiHost> m_host;
    int m_hover = -1;
    int m_focus = 0;
};

// Rounds to a whole percent, so 0.126 becomes "13%". Shares are rounded one by one and need not
// add up to 100: three equal parts show 33% each.
QString dataPercentText(double value) { return QString::number(std::llround(value * 100)) + u'%'; }

// Pie.

class SduiPieChart final : public QWidget {
public:
    // Values, colours and labels are matched by index. The total of the values must be above 0 and
    // the colour list must not be empty, since painting divides by the one and takes a modulus by
    // the other; sduiChart ensures both.
    SduiPieChart(std::vector<double> values, std::vector<QColor> colors, QStringList labels, const SduiPalette& palette, QWidget* parent)
        : QWidget(parent)
        , m_values(std::move(values))
        , m_colors(std::move(colors))
        , m_labels(std::move(labels))
        , m_palette(palette)
    {
        const int lines = int(m_values.size());
        // The height is that of the pie or of the legend, whichever is larger. Legend rows are
        // 20.2 high, so five values need 101 and keep the 110 of the pie, while six need 121.2,
        // rounded up to 122.
        setMinimumHeight(std::max(110, int(std::ceil(lines * (12 * 1.35 + 4)))));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(minimumHeight());
        setObjectName(u"sdui-pie"_s);
        QStringList texts;
        for (size_t i = 0; i < m_values.size(); ++i)
            texts.append(m_labels.value(qsizetype(i)) + u' ' + shareText(i));
        setAccessibleName(texts.join(u'\n'));
    }
    QString shareText(size_t i) const
    {
        double total = 0;
        for (double v : m_values)
            total += v;
        return dataPercentText(m_values[i] / total);
    }
    QSize sizeHint() const override { return { 320, minimumHeight() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double total = 0;
        for (double v : m_values)
            total += v;
        const QRectF pie(2, 2, 106, 106);
        // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 90 * 16 with negative sweeps puts the first slice at twelve o'clock and runs
        // clockwise; a quarter share sweeps -1440.
        double start = 90 * 16;
        for (size_t i = 0; i < m_values.size(); ++i) {
            const double sweep = -m_values[i] / total * 360 * 16;
            p.setPen(Qt::NoPen);
            p.setBrush(m_colors[i % m_colors.size()]);
            // The running angle stays a double and is rounded just for drawing, so rounding errors
            // do not add up around the circle. A zero value draws no slice but keeps its legend
            // row and its colour.
            if (m_values[i] > 0)
                p.drawPie(pie, int(std::lround(start)), int(std::lround(sweep)));
            start += sweep;
        }
        const QFont font = sduiFont({ m_palette.ink, 12, 400, 1.35 }, this);
        const QFontMetricsF m(font);
        const qreal x = 110 + 14;
        const qreal step = 12 * 1.35 + 4;
        for (size_t i = 0; i < m_values.size(); ++i) {
            const qreal y = i * step;
            p.setPen(Qt::NoPen);
            p.setBrush(m_colors[i % m_colors.size()]);
            p.drawRoundedRect(QRectF(x, y + (step - 10) / 2, 10, 10), 2, 2);
            const QString share = shareText(i);
            const qreal shareW = m.horizontalAdvance(share);
            // The label's room excludes 16 for the swatch and its gap, the share text and another
            // 6, so an elided label does not run into the percentage.
            const QString label = m.elidedText(m_labels.value(qsizetype(i)), Qt::ElideRight, std::max<qreal>(0, width() - x - 16 - shareW - 6));
            dataDrawLines(p, { label }, font, m_palette.ink, x + 16, y + 2, step - 4);
            dataDrawLines(p, { share }, font, m_palette.muted, width() - shareW, y + 2, step - 4);
        }
    }

private:
    std::vector<double> m_values;
    std::vector<QColor> m_colors;
    QStringList m_labels;
    SduiPalette m_palette;
};

/// The bar or line chart: a plot of N slots over their labels, scrolling sideways when the
/// slots would be narrower than 54.
class SduiSeriesChart final : public QScrollArea {
public:
    // `points` is the number of slots and must be at least 1, because relayout divides by it;
    // sduiChart returns early when there are none.
    SduiSeriesChart(ReportChartSeriesPtr series, int points, ReportChartThemePtr theme, bool line, bool showValues,
        QStringList labels, const SduiPalette& palette, QWidget* parent)
        : QScrollArea(parent)
        , m_series(std::move(series))
        , m_points(points)
        , m_theme(std::move(theme))
        , m_line(line)
        , m_showValues(showValues)
        , m_labels(std::move(labels))
        , m_palette(palette)
    {
        setObjectName(u"sdui-chart"_s);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        // Creates a plot at the default width, so the chart has content before its first resize
        // event.
        relayout(320);
    }
    qreal slotWidth() const { return m_slot; }
    QSize sizeHint() const override { return { 320, contentHeight() + 8 }; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        relayout(viewport()->width() > 0 ? viewport()->width() : 320);
    }

private:
    // A plot of 150, a gap of 6 and one label line of 14.175 rounded up to 15, 171 in total. The
    // painter below uses the same 150 and starts its labels at 156.
    int contentHeight() const { return 150 + 6 + int(std::ceil(10.5 * 1.35)); }
    void relayout(int available)
    {
        // Five points in a width of 320 get slots of 64 and fill it exactly. Ten would get 32, so
        // they are held at 54 and the 540-wide plot scrolls.
        const qreal slot = std::max<qreal>(available / qreal(m_points), 54);
        if (widget() && slot == m_slot)
            return;
        m_slot = slot;
        const qreal plot = m_points * slot;
        // The paint function runs long after relayout has returned, so it takes copies of what it
        // needs instead of reaching back into the chart through its members.
        auto series = m_series;
        auto theme = m_theme;
        const int points = m_points;
        const bool line = m_line;
        const bool showValues = m_showValues;
        const QStringList labels = m_labels;
        const QColor muted = m_palette.muted;
        auto* content = new SduiPaintedView(QSizeF(plot, contentHeight()), [=](QPainter& p, const QRectF& box) {
            const QSizeF plotSize(box.width(), 150);
            if (line)
                ReportLineChartPainter(series, points, theme, 9.5, showValues).paint(p, plotSize);
            else
                ReportBarChartPainter(series, points, theme, 9.5, showValues).paint(p, plotSize);
            const QFont font = sduiFont({ muted, 10.5, 400, 1.35 }, nullptr);
            const QFontMetricsF m(font);
            p.setFont(font);
            p.setPen(muted);
            for (int i = 0; i < points; ++i) {
                const QRectF cell(i * slot, 156, slot, 10.5 * 1.35);
                // The number of slots can exceed the number of labels; value(i) returns an empty
                // string past the end, so those slots stay unlabelled.
                p.drawText(cell, Qt::AlignHCenter | Qt::AlignVCenter, m.elidedText(labels.value(i), Qt::ElideRight, slot));
            }
        });
        content->setObjectName(u"sdui-chart-plot"_s);
        setWidget(content);
        // setWidget turns the plot's ground on: the chart lies on its card.
        content->setAutoFillBackground(false);
        // Room for the horizontal bar is added when the plot is wider than the view, so the bar
        // does not cover the labels.
        setFixedHeight(contentHeight() + (plot > available ? horizontalScrollBar()->sizeHint().height() : 0));
    }

    ReportChartSeriesPtr m_series;
    int m_points;
    ReportChartThemePtr m_theme;
    bool m_line;
    bool m_showValues;
    QStringList m_labels;
    SduiPalette m_palette;
    qreal m_slot = -1;
};

} // namespace

QString sduiReadableSize(const Json& value)
{
    // A value that does not convert to a number is shown as its own text, so a size already
    // written out by the sender passes through.
    const auto number = sduiAsDouble(value);
    if (!number)
        return sduiStringify(value);
    const auto oneDecimal = [](double v) {
        // Rounding before formatting settles ties away from zero: 1280 bytes are 1.25 KB and show
        // as "1.3 KB".
        const double rounded = std::round(v * 10) / 10;
        return QString::number(rounded, 'f', 1);
    };
    // Below 1024 the value is shown in whole bytes; negative numbers also end here.
    if (*number < 1024)
        return QString::number(std::llround(*number)) + u" B"_s;
    // MB is the largest unit, so 5 * 1024 MB reads "5120.0 MB".
    if (*number >= 1048576)
        return oneDecimal(*number / 1048576) + u" MB"_s;
    return oneDecimal(*number / 1024) + u" KB"_s;
}

QWidget* sduiSteps(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const auto items = dataItemsOf(rc, node);
    if (items.empty())
        return sduiNothing(parent);
    // The bar variant takes precedence over the direction: a node asking for both "bar" and "v"
    // gets the bar.
    const bool bar = rc.text(node, "variant", u"dots"_s) == u"bar"_s;
    const bool vertical = rc.text(node, "direction", u"h"_s) == u"v"_s;
    const qreal dot = std::max<qreal>(0, rc.number(node, "size", 22));
    std::vector<std::pair<QString, QString>> steps;
    for (const Json& item : items)
        steps.emplace_back(dataMemberText(item, "state", bar ? u"todo"_s : u"pending"_s), dataMemberText(item, "title"));
    if (bar || vertical) {
        auto* view = new SduiStepsPainted(std::move(steps), dot, bar, rc.palette(), parent);
        view->setObjectName(bar ? u"sdui-steps-bar"_s : u"sdui-steps-list"_s);
        return view;
    }
    // The strip is centred on the first current step. Without one the second loop overwrites the
    // anchor at each done step and so ends on the last: done, done, pending gives 1. If neither
    // state occurs it stays -1 and the strip starts at the left.
    int anchor = -1;
    for (size_t i = 0; i < steps.size() && anchor < 0; ++i)
        anchor = steps[i].first == u"current"_s ? int(i) : -1;
    if (anchor < 0) {
        for (size_t i = 0; i < steps.size(); ++i)
            anchor = steps[i].first == u"done"_s ? int(i) : anchor;
    }
    // The minimum slot is measured from a six-character sample in the bold weight of the current
    // step, plus the 12 of margin the row takes off, so titles up to about that length fit on one
    // line. The alternative, dot + 16, leaves at least 8 of connector on each side of a large dot.
    const qreal sample = QFontMetricsF(sduiFont({ rc.palette().subtle, 11.5, 700 }, parent)).horizontalAdvance(u"审批节点名"_s);
    const qreal minStep = std::max(sample + 12, dot + 16);
    // With a host, the scroll state is kept under this node's slot and found again when the page
    // is rebuilt. Without one, each build gets a new state and centres the strip afresh.
    auto state = rc.host() ? rc.host()->viewStates().obtain<DataStepStripState>(rc.slot(), [] { return std::make_shared<DataStepStripState>(); })
                           : std::make_shared<DataStepStripState>();
    return new SduiStepStrip(std::move(steps), dot, minStep, anchor, rc.palette(), std::move(state), parent);
}

QWidget* sduiTimeline(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const auto items = dataItemsOf(rc, node);
    if (items.empty())
        return sduiNothing(parent);
    const SduiPalette& palette = rc.palette();
    std::vector<DataTimelineEntry> entries;
    for (const Json& item : items) {
        DataTimelineEntry e { dataMemberText(item, "title"), dataMemberText(item, "subtitle"), dataMemberText(item, "note"), {}, {} };
        // If the time cannot be parsed, e.time stays empty and the entry is shown without one.
        if (const auto at = sduiParseTime(sduiMember(item, "at")))
            e.time = sduiFormatTime(*at, u"MM-dd HH:mm"_s);
        const QString tone = dataMemberText(item, "tone", u"neutral"_s);
        // Three tones share the primary colour, and an unknown tone falls through to the same hint
        // colour as "neutral".
        if (tone == u"warning"_s || tone == u"primary"_s || tone == u"info"_s)
            e.dot = palette.primary;
        else if (tone == u"success"_s)
            e.dot = palette.success;
        else if (tone == u"danger"_s)
            e.dot = palette.danger;
        else
            e.dot = palette.hint;
        entries.push_back(std::move(e));
    }
    auto* view = new SduiTimelineView(std::move(entries), palette, parent);
    view->setObjectName(u"sdui-timeline"_s);
    return view;
}

QWidget* sduiPeople(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const auto items = dataItemsOf(rc, node);
    if (items.empty())
        return sduiNothing(parent);
    std::vector<DataPerson> people;
    for (const Json& item : items) {
        const QString role = dataMemberText(item, "role");
        // Copied and viewing roles are told apart from the rest here; the view itself knows just
        // the flag.
        people.push_back({ dataMemberText(item, "name"), role == u"cc"_s || role == u"viewer"_s });
    }
    auto* view = new SduiPeopleView(rc.optionalText(node, "label"), std::move(people), rc.palette(), parent);
    view->setObjectName(u"sdui-people"_s);
    return view;
}

QWidget* sduiAttachments(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const auto items = dataItemsOf(rc, node);
    if (items.empty())
        return sduiNothing(parent);
    std::vector<DataFileRow> rows;
    for (const Json& item : items) {
        DataFileRow row { dataMemberText(item, "name", u"附件"_s), dataMemberText(item, "url"), std::nullopt };
        // A missing or null size leaves the optional empty, and the name may then use the whole
        // row.
        if (const Json& size = sduiMember(item, "size"); !size.is_null())
            row.size = sduiReadableSize(size);
        rows.push_back(std::move(row));
    }
    auto* view = new SduiAttachmentsView(std::move(rows), rc.palette(), rc.hostPointer(), parent);
    view->setObjectName(u"sdui-attachments"_s);
    return view;
}

QWidget* sduiProgress(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    // Clamped once, before the percentage text and the drawing are derived, so the two agree: an
    // input of 1.4 shows a full bar and "100%".
    const double value = std::clamp(rc.number(node, "value", 0), 0.0, 1.0);
    const QColor color = rc.color(node, "color", palette.primary).value_or(palette.primary);
    const auto label = rc.optionalText(node, "label");
    const QString percent = dataPercentText(value);
    QBoxLayout* column = nullptr;
    QWidget* box = sduiHolder(parent, QBoxLayout::TopToBottom, &column);
    // "ring" selects the circular form; every other kind falls through to the bar.
    if (rc.text(node, "kind", u"bar"_s) == u"ring"_s) {
        const qreal size = std::max<qreal>(0, rc.number(node, "size", 48));
        auto* ring = new SduiPaintedView(QSizeF(size, size), [=, line = palette.line, ink = palette.ink](QPainter& p, const QRectF& r) {
            // Insetting by half the pen width of 5 keeps the stroke inside the view.
            const QRectF arc = r.adjusted(2.5, 2.5, -2.5, -2.5);
            p.setPen(QPen(line, 5));
            p.drawEllipse(arc);
            p.setPen(QPen(color, 5, Qt::SolidLine, Qt::FlatCap));
            // Starts at twelve o'clock and runs clockwise because the span is negative; 0.25 gives
            // -1440 sixteenths of a degree. The flat cap stops the arc at its exact end, where a
            // round one would overstate small values.
            p.drawArc(arc, 90 * 16, int(std::lround(-value * 360 * 16)));
            // The text scales with the ring, 11.52 for the default size of 48. The floor of 1
            // keeps the font size positive when the node asks for size 0.
            p.setFont(sduiFont({ ink, std::max<qreal>(1, size * 0.24), 600 }, nullptr));
            p.setPen(ink);
            p.drawText(r, Qt::AlignCenter, percent);
        }, box);
        ring->setObjectName(u"sdui-progress-ring"_s);
        ring->setAccessibleName(percent);
        column->addWidget(ring, 0, Qt::AlignLeft);
        if (label) {
            column->addSpacing(6);
            SduiTextSpec spec { palette.muted, 12 };
            spec.align = Qt::AlignHCenter;
            auto* text = sduiTextOf(*label, spec, box);
            // A short label is widened to the ring's size so that its centred text sits under the
            // ring. A longer one keeps its natural width and extends to the right, as both are
            // left-aligned.
            text->setFixedWidth(std::max(int(size), text->sizeHint().width()));
            column->addWidget(text, 0, Qt::AlignLeft);
        }
        box->setObjectName(u"sdui-progress"_s);
        return box;
    }
    // The percentage is painted as text only together with a label; the stretch of 1 on the label
    // pushes it to the right edge. Without a label it is still available as the bar's accessible
    // name.
    if (label) {
        QBoxLayout* row = nullptr;
        QWidget* line = sduiHolder(box, QBoxLayout::LeftToRight, &row);
        row->addWidget(sduiTextOf(*label, { palette.ink, 13, 400, 1.35 }, line), 1);
        auto* shown = sduiTextOf(percent, { palette.ink, 13, 600, 1.35 }, line);
        shown->setObjectName(u"sdui-progress-percent"_s);
        row->addWidget(shown);
        column->addWidget(line);
        column->addSpacing(5);
    }
    // The view is created with no width of its own. The open width limits and the expanding policy
    // set below let the layout stretch it, and the fill is computed from the width at paint time:
    // 0.35 of 200 is 70.
    auto* bar = new SduiPaintedView(QSizeF(0, 6), [value, color, line = palette.line](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(line);
        p.drawRoundedRect(r, 3, 3);
        if (value > 0) {
            p.setBrush(color);
            p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * value, r.height()), 3, 3);
        }
    }, box);
    bar->setMinimumWidth(0);
    bar->setMaximumWidth(QWIDGETSIZE_MAX);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->setAccessibleName(percent);
    bar->setObjectName(u"sdui-progress-bar"_s);
    column->addWidget(bar);
    box->setObjectName(u"sdui-progress"_s);
    return box;
}

QWidget* sduiLottie(QWidget* parent, const SduiRenderContext& rc)
{
    // Builds a 96-high panel with a notice in place of the animation. It takes no node, so the
    // result depends on the palette alone and stretches in width like the progress bar.
    const SduiPalette& palette = rc.palette();
    auto* view = new SduiPaintedView(QSizeF(0, 96), [line = palette.line, muted = palette.muted](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        // Halves the line colour's own alpha instead of setting a fixed one, so a palette with an
        // already translucent line stays in proportion.
        p.setBrush(sduiAlpha(line, line.alphaF() * 0.5));
        p.drawRoundedRect(r, 10, 10);
        p.setFont(sduiFont({ muted, 12 }, nullptr));
        p.setPen(muted);
        p.drawText(r, Qt::AlignCenter, u"动画暂不支持播放"_s);
    }, parent);
    view->setMinimumWidth(0);
    view->setMaximumWidth(QWIDGETSIZE_MAX);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view->setObjectName(u"sdui-lottie-placeholder"_s);
    view->setAccessibleName(u"动画暂不支持播放"_s);
    return view;
}

QWidget* sduiChart(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    const SduiPalette& palette = rc.palette();
    const QString kind = rc.text(node, "kind", u"bar"_s);
    QStringList labels;
    for (const Json& label : rc.list(node, "labels"))
        labels.append(sduiStringify(label));
    const bool showValues = rc.flag(node, "show_values", false);
    auto series = std::make_shared<ReportChartSeriesList>();
    std::vector<QColor> collected;
    size_t longest = 0;
    for (const Json& raw : rc.list(node, "series")) {
        const Json& object = raw.is_object() ? raw : sduiAsMap(Json());
        std::vector<std::optional<double>> numbers;
        QStringList valueLabels;
        const Json& values = sduiAsList(sduiMember(object, "values"));
        for (const Json& v : values) {
            // A value that is not a number is kept as an empty entry instead of being skipped, so
            // later values stay above their own labels. Its value label is likewise an empty
            // string, which keeps the two lists the same length.
            numbers.push_back(sduiAsDouble(v));
            if (showValues)
                valueLabels.append(sduiAsDouble(v) ? sduiStringify(v) : QString());
        }
        ReportChartSeriesDisplay display(dataMemberText(object, "name"), std::move(numbers), std::move(valueLabels));
        // Counts entries as sent, readable or not, because each of them takes a slot.
        longest = std::max(longest, values.size());
        if (const auto color = sduiColor(sduiMember(object, "color"), palette))
            collected.push_back(*color);
        series->push_back(std::move(display));
    }
    if (series->empty())
        return sduiNothing(parent);
    if (kind == u"pie"_s) {
        std::vector<double> slices;
        // A pie shows the first series and ignores the others. Missing and negative values become
        // 0 and keep their index: 3, null, -2, 1 gives slices of 75%, 0%, 0% and 25%.
        for (const auto& v : series->front().values)
            slices.push_back(v && *v > 0 ? *v : 0);
        double total = 0;
        for (double v : slices)
            total += v;
        // SduiPieChart divides by this total, so a pie with nothing above 0 must not be built.
        if (total <= 0)
            return sduiNothing(parent);
        std::vector<QColor> colors = collected;
        if (colors.empty())
            colors = { palette.primary, palette.success, palette.warning, palette.danger, palette.info };
        return new SduiPieChart(std::move(slices), std::move(colors), labels, palette, parent);
    }
    ReportChartThemePtr theme;
    // Colours given in the data replace the standard theme altogether, with axis, grid and value
    // labels then taken from the page's palette. Without them the report theme for the light or
    // dark mode is used.
    if (!collected.empty()) {
        auto made = std::make_shared<ReportChartTheme>();
        made->axis = palette.muted;
        made->grid = palette.line;
        made->valueLabel = palette.muted;
        made->series = collected;
        theme = made;
    } else {
        theme = ReportChartTheme::forBrightness(palette.isDark());
    }
    // The longer of the labels and the longest series decides the slots: three labels with five
    // values give five slots, the last two unlabelled.
    const int points = int(std::max<size_t>(size_t(labels.size()), longest));
    // Protects the division by the point count in SduiSeriesChart, for instance when the series
    // have no values and there are no labels.
    if (points == 0)
        return sduiNothing(parent);
    // Kinds other than "line" are drawn as bars, including unknown ones.
    return new SduiSeriesChart(series, points, theme, kind == u"line"_s, showValues, labels, palette, parent);
}

} // namespace pelican
