/*
 * Lets the user pick one chat room for a report and hands its id back through a coroutine.
 * `showReportShareDialog` puts the dialog on a modal route and awaits it; submitting closes that
 * route with the chosen id, cancelling dismisses it. The constructor builds either a painted list
 * or an empty notice from the targets, and the choice then lives in one optional id that the
 * submit button, the row keys and the painting read. A changed choice starts a fade, whose
 * progress `rowHighlight` turns into a weight per row and `paintRow` into colours.
 */
#include "ui/report/report_share_dialog.h"

#include "protocol/report/report_display_timestamp.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace pelican {

namespace {

constexpr int kShareRowHeight = 60;
constexpr int kShareRowGap = 6;
constexpr int kShareDialogWidth = 420;
constexpr int kShareDialogMaxHeight = 560;
constexpr qreal kShareBadge = 36;
constexpr int kShareHighlightMs = 200;

ButtonStyle reportShareSubmitStyle()
{
    ButtonStyle style = desktopNeutralDialogFilledButtonStyle();
    const ReportTokens& t = theme().report;
    style.ground.normal = t.strongAccent;
    return style;
}

/// The share glyph as a mask icon the button tints.
QIcon reportShareIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintAssistantGlyph(p, AssistantGlyph::Share, QRectF(0, 0, 48, 48), Qt::black);
    p.end();
    return QIcon(pixmap);
}

// Blends each channel linearly, alpha included: 0.2 to 0.6 at t = 0.5 gives 0.4. `t` is not
// clamped here, so it is expected within 0 to 1.
QColor mixedColor(const QColor& from, const QColor& to, qreal t)
{
    const auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
        mix(from.alphaF(), to.alphaF()));
}

} // namespace

QString reportShareTargetKey(const QString& roomId) { return QStringLiteral("report-share-target-") + roomId; }

ReportShareDialog::ReportShareDialog(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_cancel(new StyledButton(desktopNeutralDialogTextButtonStyle(), QStringLiteral("取消")))
    , m_submit(new StyledButton(reportShareSubmitStyle(), QStringLiteral("发送")))
{
    const ReportTokens& t = theme().report;
    setObjectName(QStringLiteral("report-share-dialog"));
    m_cancel->setObjectName(QStringLiteral("report-share-cancel"));
    m_submit->setObjectName(QStringLiteral("report-share-submit"));
    m_submit->setIcon(reportShareIcon());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    TextStyle heading;
    heading.color = t.ink;
    heading.size = 17;
    heading.weight = 600;
    column->addWidget(reportLabel(QStringLiteral("分享报表"), heading));
    auto* subtitle = reportLabel(subtitleText(m_inputs), reportCaptionStyle(false));
    subtitle->setObjectName(QStringLiteral("report-share-subtitle"));
    column->addWidget(subtitle);
    // Without targets both `m_list` and `m_selected` stay unset, so `refresh` disables the submit
    // button and returns before it touches the list.
    if (m_inputs.targets.isEmpty()) {
        m_empty = reportLabel(QStringLiteral("暂无可分享的群"), reportBodyStyle(false));
        m_empty->setObjectName(QStringLiteral("report-share-empty"));
        column->addWidget(m_empty);
    } else {
        m_list = new PaintedListView;
        m_list->setObjectName(QStringLiteral("report-share-targets"));
        m_list->setSpacing(kShareRowGap / 2);
        m_list->setPainter([this](QPainter& p, const PaintContext&, const QRectF& box, int row) { paintRow(p, box, row); },
            [](int, int) { return kShareRowHeight; },
            [this](int row) { return m_inputs.targets.value(row).title; });
        const int rows = int(m_inputs.targets.size());
        // Reserves room for five rows at most: three targets ask for 3 * 66 = 198 pixels, eight
        // ask for 5 * 66 = 330.
        m_list->setMinimumHeight(std::min(rows, 5) * (kShareRowHeight + kShareRowGap));
        column->addWidget(m_list, 1);
        connect(m_list, &PaintedListView::rowClicked, this, [this](int row, QPointF) {
            if (row >= 0 && row < m_inputs.targets.size())
                select(m_inputs.targets.at(row).roomId);
        });
        // Set directly rather than through `select`, so no fade runs on opening: `m_fadeProgress`
        // starts at 1 and the row is drawn fully lit at once.
        m_selected = m_inputs.targets.first().roomId;
    }
    auto* note = reportLabel(noteText(m_inputs.versionNo), reportCaptionStyle(false));
    note->setObjectName(QStringLiteral("report-share-note"));
    column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    connect(m_submit, &QAbstractButton::clicked, this, [this] {
        // Looked up at click time, because the dialog is constructed before `showModal` receives
        // it. With no route the click does nothing.
        auto* route = ModalRoute::of(this);
        if (route && m_selected)
            route->close(QVariant(*m_selected));
    });
    refresh(std::nullopt);
}

// Unknown parts are left out together with their separator: title "Sales", version 3 and no data
// time give "Sales · v3".
QString ReportShareDialog::subtitleText(const Inputs& inputs)
{
    QStringList parts { inputs.title };
    if (inputs.versionNo > 0)
        parts << QStringLiteral("v") + QString::number(inputs.versionNo);
    if (!inputs.dataAsOf.isEmpty())
        parts << QStringLiteral("数据截止 ") + reportDisplayTimestamp(inputs.dataAsOf);
    return parts.join(QStringLiteral(" · "));
}

QString ReportShareDialog::noteText(qint64 versionNo)
{
    QString note = QStringLiteral("群成员看到的始终是这份报表的最新版本");
    if (versionNo > 0)
        note += QStringLiteral("（当前 v") + QString::number(versionNo) + QStringLiteral("）");
    return note
        + QStringLiteral("，你之后的调整、刷新或回退会即时体现；仅可在应用内预览，不可下载。分享前会重新校验你的权限与群成员。");
}

QString ReportShareDialog::badgeText(const QString& title)
{
    if (title.isEmpty())
        return QStringLiteral("?");
    // Cuts at a grapheme boundary, since one visible character, such as an emoji, can span several
    // UTF-16 units and a cut inside it would draw a broken glyph.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = finder.toNextBoundary();
    // `toNextBoundary` answers -1 when it finds none; one code unit is taken then.
    return title.left(end > 0 ? end : 1);
}

void ReportShareDialog::select(const QString& roomId)
{
    // Choosing the same row again must not restart the fade.
    if (m_selected == roomId)
        return;
    // Copied before `m_selected` is overwritten; the fade callback keeps it so that each step
    // refreshes the old row along with the new one.
    const auto previous = m_selected;
    m_selected = roomId;
    m_leaving = previous;
    // Zeroed before the refresh, so the fade begins where the picture stood: the new row at 0 and
    // the leaving one at 1 - 0 = 1.
    m_fadeProgress = 0;
    refresh(previous);
    m_fade.start(
        motionDuration(this, kShareHighlightMs), easeOutCurve(),
        [this, previous](qreal v) {
            m_fadeProgress = v;
            refresh(previous);
        },
        [this] { m_leaving.reset(); });
}

// The two rows mirror each other: at progress 0.25 the chosen row answers 0.25 and the leaving one
// 0.75. Rows outside the list and rows not involved answer 0.
qreal ReportShareDialog::rowHighlight(int row) const
{
    if (row < 0 || row >= m_inputs.targets.size())
        return 0;
    const QString& roomId = m_inputs.targets.at(row).roomId;
    if (m_selected == roomId)
        return m_fadeProgress;
    if (m_leaving == roomId)
        return 1 - m_fadeProgress;
    return 0;
}

void ReportShareDialog::refresh(const std::optional<QString>& previous)
{
    m_submit->setEnabled(m_selected.has_value());
    if (!m_list)
        return;
    QStringList keys;
    for (const auto& target : m_inputs.targets)
        keys << reportShareTargetKey(target.roomId);
    const QString before = previous ? reportShareTargetKey(*previous) : QString();
    const QString now = m_selected ? reportShareTargetKey(*m_selected) : QString();
    // The keys are the same on each call; the predicate singles out the rows whose look changes. A
    // missing id matches none, as each key carries the prefix.
    m_list->setKeys(keys, [&](const QString& key) { return key == before || key == now; });
}

void ReportShareDialog::paintRow(QPainter& p, const QRectF& box, int row) const
{
    const ReportTokens& t = theme().report;
    const RoomForwardTarget& target = m_inputs.targets.at(row);
    const bool selected = m_selected == target.roomId;
    const qreal lit = rowHighlight(row);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel border inside the box and on whole pixels, where
    // antialiasing does not smear it over two.
    const QRectF frame = box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(mixedColor(t.cardBorder, t.strongAccent, lit), 1 + 0.5 * lit));
    p.setBrush(mixedColor(t.card, t.infoFill, lit));
    p.drawRoundedRect(frame, 10, 10);
    // Radio mark.
    const QRectF radio(box.left() + 12, box.center().y() - 9, 18, 18);
    // The radio mark follows the choice at once; only the frame and its fill fade with `lit`.
    p.setPen(QPen(selected ? t.strongAccent : t.meta, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(radio.adjusted(1, 1, -1, -1));
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.strongAccent);
        p.drawEllipse(radio.adjusted(5, 5, -5, -5));
    }
    // Columns run from the left edge of the box: radio 12 to 30, badge 42 to 78, text from 90.
    const QRectF badge(radio.right() + 12, box.center().y() - kShareBadge / 2, kShareBadge, kShareBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(t.neutral);
    p.drawRoundedRect(badge, 8, 8);
    p.setPen(t.body);
    p.setFont(theme().font(15, 600));
    p.drawText(badge, Qt::AlignCenter, badgeText(target.title));
    const qreal textLeft = badge.right() + 12;
    // Held at 0 so that a very narrow row does not yield a negative width.
    const qreal textWidth = std::max<qreal>(0, box.right() - 12 - textLeft);
    const QFont titleFont = theme().font(14, 600);
    p.setFont(titleFont);
    p.setPen(t.ink);
    p.drawText(QRectF(textLeft, box.top() + 10, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(titleFont).elidedText(target.title, Qt::ElideRight, textWidth));
    p.setFont(theme().font(12));
    p.setPen(t.caption);
    p.drawText(QRectF(textLeft, box.top() + 32, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
        target.isGroup ? QStringLiteral("群聊") : QStringLiteral("单聊"));
    p.restore();
}

QSize ReportShareDialog::sizeHint() const
{
    const int rows = int(m_inputs.targets.size());
    // An empty list counts as one row, 230 + 66 = 296. Five rows give exactly 560, the cap, so
    // further rows no longer make the dialog taller.
    const int wanted = 230 + std::max(1, rows) * (kShareRowHeight + kShareRowGap);
    return { kShareDialogWidth, std::min(wanted, kShareDialogMaxHeight) };
}

void ReportShareDialog::paintEvent(QPaintEvent*)
{
    const auto& d = theme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), d.radius, d.radius);
    p.fillPath(path, d.ground);
}

void ReportShareDialog::keyPressEvent(QKeyEvent* event)
{
    // Goes through `click` so that Enter takes the same path as the button. With the button
    // disabled the key falls to `QWidget`, which leaves it for the parent.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_submit->isEnabled()) {
        m_submit->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

Task<std::optional<QString>> showReportShareDialog(QWidget* context, ReportShareDialog::Inputs inputs)
{
    auto showing = showModal(context, new ReportShareDialog(std::move(inputs)));
    const auto answer = co_await std::move(showing);
    // A route that ended without a value, as on cancel, becomes nullopt, so callers test one case
    // only.
    if (!answer || !answer->canConvert<QString>())
        co_return std::nullopt;
    co_return answer->toString();
}

} // namespace pelican
