/*
 * Builds the pieces a report canvas is put together from: the icon button, rule, banner, progress
 * line, loading and message views, and the version history card, plus the text helpers for a
 * version. Banners, message views and the history card take their content at construction and have
 * no setters, so a changed state is shown by building new ones and retiring the old with
 * `reportRetireWidget`. Clicks on the message view's button and on a history row leave through
 * functions passed in at construction. The progress line is the exception that changes by itself,
 * restarting its sweep for as long as it stays shown.
 */
#include "ui/report/report_canvas_pane_parts.h"

#include "protocol/report/report_display_timestamp.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_canvas_pane.h"
#include "ui/report/report_chart.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

namespace {

constexpr int kCanvasIconBox = 44;
constexpr int kCanvasIcon = 19;

// Starts from the neutral dialog text button and overrides two things: a minimum height of 32,
// with a zero minimum width that sets no lower bound there, and a one-pixel border. The border
// colour is read from the theme when the style is made.
ButtonStyle reportOutlinedSmallButton()
{
    ButtonStyle style = desktopNeutralDialogTextButtonStyle();
    style.minimumSize = QSizeF(0, 32);
    style.border = BorderSide { theme().report.cardBorder, 1 };
    return style;
}

} // namespace

QString reportVersionHeadline(const ReportHistoryItem& version, bool withNumber)
{
    // An empty summary falls back to the change kind's label, so version 3 of kind "refresh"
    // without a summary reads "v3 · 数据刷新", or just "数据刷新" when `withNumber` is false.
    const QString text = version.summary.isEmpty() ? reportChangeKindLabel(version.changeKind) : version.summary;
    return withNumber ? QStringLiteral("v") + QString::number(version.versionNo) + QStringLiteral(" · ") + text : text;
}

QString reportVersionTimes(const ReportHistoryItem& version)
{
    // Parts are collected first and joined last, so a missing time leaves no stray separator; with
    // both missing the result is an empty string.
    QStringList parts;
    if (!version.createdAt.isEmpty())
        parts << QStringLiteral("生成于 ") + reportDisplayTimestamp(version.createdAt);
    // An absent data time and a present but empty one are treated alike.
    if (version.dataAsOf && !version.dataAsOf->isEmpty())
        parts << QStringLiteral("数据截止 ") + reportDisplayTimestamp(*version.dataAsOf);
    return parts.join(QStringLiteral(" · "));
}

void reportRetireWidget(QWidget* widget)
{
    // Null is accepted, so callers can retire a view that was not built yet.
    if (!widget)
        return;
    widget->hide();
    // From here no parent owns the widget, so the deferred delete below is what frees it; the
    // caller must not keep using its pointer.
    widget->setParent(nullptr);
    widget->deleteLater();
}

AssistantButton* reportCanvasIconButton(const QString& key, AssistantGlyph glyph, const QString& toolTip, bool selected)
{
    auto* button = new AssistantButton(key);
    button->setPreferredSize(QSize(kCanvasIconBox, kCanvasIconBox));
    button->setToolTip(toolTip);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setPaintFace([glyph](QPainter& p, const AssistantButton& b, const QRectF& face) {
        const ReportTokens& t = theme().report;
        // The tint is inset by 4 on each side, so a 44 × 44 face gets a 36 × 36 tile.
        if (b.isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.infoFill);
            p.drawRoundedRect(face.adjusted(4, 4, -4, -4), 8, 8);
        }
        // Disabled is tested first, so a button that is both disabled and checked keeps its tint
        // but draws the glyph in the muted colour.
        const QColor color = !b.isEnabled() ? t.meta : b.isChecked() ? t.strongAccent : t.body;
        // Centres the glyph: in a 44 wide face the centre is 22, so the icon runs from 12.5 to
        // 31.5.
        const QRectF icon(face.center() - QPointF(kCanvasIcon / 2.0, kCanvasIcon / 2.0), QSizeF(kCanvasIcon, kCanvasIcon));
        paintAssistantGlyph(p, glyph, icon, color);
    });
    // The checked look follows the pane's state, not clicks.
    QObject::connect(button, &QAbstractButton::toggled, button, [button, selected] {
        // A click flips the checked state before `clicked` is emitted. Putting it back would emit
        // `toggled` again and re-enter this handler, so signals are blocked, but just for this
        // scope: `clicked` still goes out afterwards. As `selected` is captured by value, a
        // different selection needs a new button.
        const QSignalBlocker block(button);
        button->setChecked(selected);
    });
    return button;
}

ReportCanvasRule::ReportCanvasRule(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
}

void ReportCanvasRule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme().report.cardBorder);
}

ReportCanvasBanner::ReportCanvasBanner(Tone tone, AssistantGlyph glyph, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_tone(tone)
    , m_text(text)
{
    const ReportTokens& t = theme().report;
    setObjectName(tone == Tone::info ? QStringLiteral("report-canvas-info-banner") : QStringLiteral("report-canvas-warning-banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(new AssistantGlyphView(glyph, tone == Tone::info ? t.strongAccent : t.warningTone, 14), 0, Qt::AlignTop);
    auto* label = new AssistantElidedLabel(text, theme().font(12), t.body, 2);
    row->addWidget(label, 1);
    // The label may cut the text after two lines; the accessible name keeps it whole.
    setAccessibleName(text);
}

void ReportCanvasBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_tone == Tone::info ? theme().report.infoFill : theme().report.warningFill);
}

ReportCanvasProgressLine::ReportCanvasProgressLine(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(2);
}

QRectF ReportCanvasProgressLine::segment() const
{
    // A third of the width, entering on the left and leaving on the right.
    const qreal w = width() / 3.0;
    // At width 300 the segment is 100 wide: phase 0 puts it at -100, just outside the left edge,
    // 0.5 at 100, in the middle, and 1 at 300, just outside the right edge. Both ends are out of
    // sight, so jumping from 1 back to 0 does not show.
    return { -w + m_phase * (width() + w), 0, w, qreal(height()) };
}

void ReportCanvasProgressLine::showEvent(QShowEvent*) { sweep(); }

void ReportCanvasProgressLine::hideEvent(QHideEvent*) { m_sweep.cancel(); }

// Runs one pass and starts itself again when that pass finishes. The duration is asked for anew
// each time, so a change in the motion setting takes effect at the next pass.
void ReportCanvasProgressLine::sweep()
{
    const int ms = motionDuration(this, kSweepMs);
    // Without motion no animation is started, which also keeps the finish callback from restarting
    // endlessly with zero length. Phase 0.5 leaves the segment resting in the middle.
    if (ms <= 0) {
        m_phase = 0.5;
        update();
        return;
    }
    m_phase = 0;
    m_sweep.start(
        ms, QEasingCurve(QEasingCurve::InOutSine),
        [this](qreal v) {
            m_phase = v;
            update();
        },
        [this] { sweep(); });
}

void ReportCanvasProgressLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme().report.infoFill);
    // Painted over the track; the parts of the segment beyond the edges are clipped by the widget.
    p.fillRect(segment(), theme().report.accent);
}

ReportCanvasLoadingView::ReportCanvasLoadingView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("report-canvas-state"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new BusySpinner(theme().report.strongAccent, 20), 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(assistantLabel(QStringLiteral("正在打开报表…"), 13, 400, theme().report.caption), 0, Qt::AlignHCenter);
    column->addStretch(1);
}

ReportCanvasStateView::ReportCanvasStateView(AssistantGlyph glyph, const QString& title, const QString& text,
    const QString& actionLabel, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    const ReportTokens& t = theme().report;
    setObjectName(QStringLiteral("report-canvas-state"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto* tile = new ReportPaintedBox(QSize(48, 48), [glyph](QPainter& p, const QSizeF& size) {
        const ReportTokens& tokens = theme().report;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokens.neutral);
        p.drawRoundedRect(QRectF(QPointF(0, 0), size), 14, 14);
        // A 24 glyph in the 48 tile leaves 12 on each side.
        paintAssistantGlyph(p, glyph, QRectF(12, 12, 24, 24), tokens.meta);
    });
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* titleLabel = assistantLabel(title, 15, 600, t.ink);
    titleLabel->setObjectName(QStringLiteral("report-canvas-state-title"));
    titleLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleLabel);
    column->addSpacing(6);
    auto* textLabel = assistantLabel(text, 13, 400, t.caption);
    textLabel->setWordWrap(true);
    textLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(textLabel);
    // Without an action there is no button, `actionLabel` goes unused and `actionButton()` stays
    // null.
    if (action) {
        column->addSpacing(10);
        auto* button = new StyledButton(desktopNeutralDialogTextButtonStyle(), actionLabel);
        button->setObjectName(QStringLiteral("report-canvas-retry"));
        QObject::connect(button, &QAbstractButton::clicked, this, [action] { action(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_action = button;
    }
    column->addStretch(1);
}

ReportCanvasHistoryCard::ReportCanvasHistoryCard(bool loading, const std::optional<QString>& error, Rows rows,
    std::function<void(const ReportHistoryItem&)> onRollback, QWidget* parent)
    : QWidget(parent)
    , m_content(new QWidget)
{
    const ReportTokens& t = theme().report;
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(t.overlayShadow);
    setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto* note = assistantLabel(QStringLiteral("历史版本只用于回退；回退会以该版本内容生成新的当前版本"), 12, 400, t.meta);
    note->setWordWrap(true);
    // The note has to stay the first item of this layout, because `heightForWidth` measures item 0
    // as the note.
    column->addWidget(note);
    auto* list = new QVBoxLayout(m_content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The order decides what shows: loading hides an error, and an error hides the rows, even if
    // some were passed.
    if (loading) {
        list->addWidget(new BusySpinner(t.strongAccent, 16), 0, Qt::AlignHCenter);
    } else if (error) {
        list->addWidget(assistantLabel(*error, 12, 400, t.caption));
    } else if (rows.empty()) {
        list->addWidget(assistantLabel(QStringLiteral("还没有历史版本"), 12, 400, t.caption));
    } else {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0)
                list->addWidget(new ReportCanvasRule);
            const Row& r = rows[i];
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 6, 0, 6);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(new AssistantElidedLabel(reportVersionHeadline(r.version, true), theme().font(13), t.ink));
            texts->addWidget(new AssistantElidedLabel(reportVersionTimes(r.version), theme().font(11), t.meta));
            line->addLayout(texts, 1);
            // The current version gets a pill and no rollback button, whatever its other flags
            // say.
            if (r.version.isCurrent) {
                line->addWidget(new ReportPill(QStringLiteral("当前"), true), 0, Qt::AlignVCenter);
            } else if (r.rollingBack) {
                auto* spinner = new BusySpinner(t.strongAccent, 16);
                // The spinner carries the same object name as the button it replaces, so a lookup
                // by version finds whichever is there.
                spinner->setObjectName(reportCanvasRollbackKey(r.version.versionId));
                line->addWidget(spinner, 0, Qt::AlignVCenter);
            } else {
                auto* button = new StyledButton(reportOutlinedSmallButton(), QStringLiteral("回退到此版"));
                button->setObjectName(reportCanvasRollbackKey(r.version.versionId));
                button->setEnabled(r.enabled);
                // Copied because `rows` ends with the constructor, while the click handler lives
                // on with the button.
                const ReportHistoryItem version = r.version;
                QObject::connect(button, &QAbstractButton::clicked, this, [onRollback, version] { onRollback(version); });
                line->addWidget(button, 0, Qt::AlignVCenter);
            }
            list->addWidget(row);
        }
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of `m_content`, which was created without a parent.
    scroll->setWidget(m_content);
    scroll->viewport()->setAutoFillBackground(false);
    // `setWidget` switches this fill on, so it must be cleared after that call; otherwise the
    // content would paint a plain background over the rounded card.
    m_content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

int ReportCanvasHistoryCard::heightForWidth(int width) const
{
    // 24 is the left and right margin of 12 each, so a card 300 wide measures the note at 276. The
    // lower bound of 1 keeps the width positive for very narrow cards.
    const int note = layout()->itemAt(0)->widget()->heightForWidth(std::max(1, width - 24));
    // Top margin, note, spacing, full list, bottom margin: a note of 32 and a list of 120 give
    // 180. The numbers repeat those set in the constructor and must change with them. Given less
    // height than this, the list scrolls.
    return 10 + note + 8 + m_content->sizeHint().height() + 10;
}

void ReportCanvasHistoryCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme().report.card);
    p.drawRoundedRect(rect(), 12, 12);
}

} // namespace pelican
