/*
 * Shows a report reference as a card with a badge, title, version pill, status line and, where the
 * report can be opened, open and share buttons. Each card first turns the reference into a plain
 * facts struct, and a shared frame builder then creates the child widgets from those facts alone.
 * What a status means is therefore decided in the facts functions, and the layout code needs no
 * knowledge of it. A second, degraded card uses the same frame with fixed wording and no buttons.
 * The facts are computed once, so a changed reference needs a new card.
 */
#include "ui/assistant/assistant_report_cards.h"

#include "protocol/report/report_display_timestamp.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pelican {

namespace {

constexpr int kReportCardMinWidth = 300;
constexpr int kReportCardMaxWidth = 420;
constexpr qreal kReportCardRadius = 12;
constexpr int kReportBadge = 40;
constexpr int kReportBadgeIcon = 20;

// Supplies a generic title when the reference has none, so the title line is not blank.
QString reportCardTitle(const ReportRefV1& ref)
{
    return ref.title.isEmpty() ? QStringLiteral("报表") : ref.title;
}

// `chart` leaves the switch and shares the final return, which also covers a value outside the
// enum. Without a default label, compilers that check switches can point out a newly added badge.
AssistantGlyph reportBadgeGlyph(AssistantReportBadge badge)
{
    switch (badge) {
    case AssistantReportBadge::warning: return AssistantGlyph::Warning;
    case AssistantReportBadge::lock: return AssistantGlyph::Lock;
    case AssistantReportBadge::desktop: return AssistantGlyph::Desktop;
    case AssistantReportBadge::chart: break;
    }
    return AssistantGlyph::Chart;
}

// Returns the fill first and the ink second; ReportBadgeView unpacks the pair in that order. The
// accent tone is the fallback.
std::pair<QColor, QColor> reportToneColors(AssistantReportTone tone)
{
    const AssistantTokens& t = theme().assistant;
    switch (tone) {
    case AssistantReportTone::dim: return { t.neutralFill, t.hint };
    case AssistantReportTone::failed: return { t.failureFill, t.failure };
    case AssistantReportTone::accent: break;
    }
    return { t.accentFill, t.accent };
}

/// The badge, painted; the frame around it is the card's own paint.
class ReportBadgeView : public QWidget {
public:
    ReportBadgeView(AssistantReportBadge badge, AssistantReportTone tone, QWidget* parent)
        : QWidget(parent)
        , m_badge(badge)
        , m_tone(tone)
    {
        setFixedSize(kReportBadge, kReportBadge);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto [fill, icon] = reportToneColors(m_tone);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect(), 10, 10);
        // Centres the icon in the badge: (40 - 20) / 2 leaves 10 on each side.
        const qreal inset = (kReportBadge - kReportBadgeIcon) / 2.0;
        paintAssistantGlyph(p, reportBadgeGlyph(m_badge),
            QRectF(inset, inset, kReportBadgeIcon, kReportBadgeIcon), icon);
    }

private:
    AssistantReportBadge m_badge;
    AssistantReportTone m_tone;
};

/// An outlined text button of 44 high, 12-pt medium text, optional 14-pixel icon.
AssistantButton* reportSmallAction(const QString& key, const QString& label, std::optional<AssistantGlyph> icon,
    std::function<void()> onPressed, QWidget* parent)
{
    auto* button = new AssistantButton(key, parent);
    button->setText(label);
    button->setAccessibleName(label);
    // A missing callback disables the button, and its ink then changes to the hint colour in the
    // face below. To keep a button enabled without an effect, pass a function that does nothing.
    button->setEnabled(bool(onPressed));
    const QFont font = theme().font(12, 500);
    const int textWidth = QFontMetrics(font).horizontalAdvance(label);
    // Must match the offsets used in painting. For a text 50 wide with an icon the button is 50 +
    // 24 + 18 = 92 wide and its face runs from 1 to 91; the text starts at 1 + 12 + 18 = 31 and
    // ends 10 before the face's right edge, at 81, which is exactly 50.
    button->setPreferredSize(QSize(textWidth + 24 + (icon ? 18 : 0), 44));
    // The outlined face is 12 lower than the widget: 32 of the 44 are drawn, with 6 left free
    // above and below.
    button->setFaceRect([](const QRectF& bounds) { return bounds.adjusted(1, 6, -1, -6); });
    // The font and icon are captured by value because the button calls this long after the
    // function has returned.
    button->setPaintFace([font, icon](QPainter& p, const AssistantButton& b, const QRectF& face) {
        const AssistantTokens& t = theme().assistant;
        const QColor ink = b.isEnabled() ? t.body : t.hint;
        p.setPen(QPen(t.cardBorder, 1));
        p.setBrush(t.card);
        p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        qreal x = face.left() + 12;
        if (icon) {
            paintAssistantGlyph(p, *icon, QRectF(x, face.center().y() - 7, 14, 14), ink);
            x += 18;
        }
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(x, face.top(), face.right() - x - 10, face.height()), Qt::AlignVCenter | Qt::AlignLeft,
            b.text());
    });
    // Connected only when set, since calling an empty std::function throws.
    if (onPressed)
        QObject::connect(button, &QAbstractButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

/// Title over a wrapping meta line, badge before and actions after: the report card frame.
void buildReportCardFrame(QWidget* card, const AssistantReportCardFacts& facts, const QList<QWidget*>& actions)
{
    // Installs the card's layout, so it may run only once per card. The action buttons must
    // already exist as children of the card; they are placed left to right in list order.
    const AssistantTokens& t = theme().assistant;
    card->setMinimumWidth(kReportCardMinWidth);
    card->setMaximumWidth(kReportCardMaxWidth);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new ReportBadgeView(facts.badge, facts.tone, card), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* title = new AssistantElidedLabel(facts.title, theme().font(13, 600), t.title, 1, card);
    title->setObjectName(QStringLiteral("assistant-report-title"));
    column->addWidget(title);
    // The version and status on one line, the data time under them.
    auto* meta = new QHBoxLayout;
    meta->setSpacing(6);
    // The pill and the data time are optional facts: without a value no widget is made, and the
    // status text moves to the start of its line.
    if (facts.pill) {
        auto* pill = new ReportPill(*facts.pill, facts.pillHighlighted, card);
        pill->setObjectName(QStringLiteral("assistant-report-pill"));
        meta->addWidget(pill, 0, Qt::AlignVCenter);
    }
    QLabel* status = assistantLabel(facts.statusText, 12, 400, t.secondary, card);
    status->setObjectName(QStringLiteral("assistant-report-status"));
    meta->addWidget(status);
    meta->addStretch(1);
    column->addLayout(meta);
    if (facts.dataAsOf) {
        QLabel* time = assistantLabel(*facts.dataAsOf, 12, 400, t.secondary, card);
        time->setObjectName(QStringLiteral("assistant-report-data-as-of"));
        column->addWidget(time);
    }
    row->addLayout(column, 1);
    for (QWidget* action : actions)
        row->addWidget(action, 0, Qt::AlignVCenter);
    card->setAccessibleName(facts.accessibleName);
}

// Called from the paintEvent of both cards. It draws only the background frame; the badge, texts
// and buttons are child widgets that paint themselves on top.
void paintReportCardFrame(QWidget* card)
{
    QPainter p(card);
    paintAssistantCardFrame(p, QRectF(card->rect()), kReportCardRadius, theme().assistant.card);
}

} // namespace

// A report without data can still be opened; failed, denied and unknown ones can't. This result
// decides whether the card has any buttons.
bool reportRefOpenable(const ReportRefV1& ref)
{
    const ReportRefStatus status = ref.status();
    return status == ReportRefStatus::ready || status == ReportRefStatus::empty;
}

// Maps the status to text, badge and tone. `ready` and `empty` set only the text and keep the
// badge and tone that the struct starts with; `unknown` changes the tone but not the badge.
AssistantReportCardFacts assistantReportCardFacts(const ReportRefV1& ref)
{
    AssistantReportCardFacts facts;
    facts.title = reportCardTitle(ref);
    const ReportRefStatus status = ref.status();
    switch (status) {
    case ReportRefStatus::ready: facts.statusText = QStringLiteral("可查看"); break;
    case ReportRefStatus::empty: facts.statusText = QStringLiteral("无数据"); break;
    case ReportRefStatus::failed:
        facts.statusText = QStringLiteral("生成失败");
        facts.badge = AssistantReportBadge::warning;
        facts.tone = AssistantReportTone::failed;
        break;
    case ReportRefStatus::denied:
        facts.statusText = QStringLiteral("未生成新版本");
        facts.badge = AssistantReportBadge::lock;
        facts.tone = AssistantReportTone::failed;
        break;
    case ReportRefStatus::unknown:
        facts.statusText = QStringLiteral("状态未知");
        facts.tone = AssistantReportTone::dim;
        break;
    }
    // Version numbers count from 1 here: 3 gives the pill \"本轮 v3\", while 0 or less gives none.
    // Only a ready report has its pill highlighted.
    if (ref.versionNo > 0) {
        facts.pill = QStringLiteral("本轮 v%1").arg(ref.versionNo);
        facts.pillHighlighted = status == ReportRefStatus::ready;
    }
    // An empty time leaves the optional unset, and the frame then drops the whole line.
    if (!ref.dataAsOf.isEmpty())
        facts.dataAsOf = QStringLiteral("数据截止 ") + reportDisplayTimestamp(ref.dataAsOf);
    facts.actions = reportRefOpenable(ref);
    facts.accessibleName = QStringLiteral("报表 ") + ref.title + QStringLiteral("，") + facts.statusText;
    return facts;
}

// Doesn't look at the reference's status or data time: the card says the same for each report
// apart from title and version. The pill is the bare number, such as \"v3\", without the prefix of
// the full card.
AssistantReportCardFacts assistantReportDegradedCardFacts(const ReportRefV1& ref)
{
    AssistantReportCardFacts facts;
    facts.title = reportCardTitle(ref);
    facts.badge = AssistantReportBadge::desktop;
    facts.tone = AssistantReportTone::dim;
    facts.statusText = QStringLiteral("仅桌面可查看");
    if (ref.versionNo > 0)
        facts.pill = QStringLiteral("v%1").arg(ref.versionNo);
    facts.accessibleName = QStringLiteral("报表 ") + ref.title + QStringLiteral("，仅桌面可查看");
    return facts;
}

// A reason is ignored when sharing is possible. Otherwise it is shown as given, and the general
// text stands in only when there is none.
QString assistantReportShareTooltip(bool canShare, const std::optional<QString>& reason)
{
    if (canShare)
        return QStringLiteral("分享到群");
    return reason ? *reason : QStringLiteral("分享暂不可用");
}

ReportPill::ReportPill(QString label, bool highlighted, QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_highlighted(highlighted)
{
    setAccessibleName(m_label);
    // A fixed policy holds the pill at its size hint, so the row's spare width goes to the stretch
    // behind the status text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ReportPill::sizeHint() const
{
    // Has to use the font that paintEvent draws with. The additions leave 8 on each side of the
    // label and 2 above and below it.
    const QFontMetrics metrics(theme().font(11, 600));
    return { metrics.horizontalAdvance(m_label) + 16, metrics.height() + 4 };
}

void ReportPill::paintEvent(QPaintEvent*)
{
    const AssistantTokens& t = theme().assistant;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_highlighted ? t.accentFill : t.neutralFill);
    // Half the height as radius turns both ends into half circles.
    const qreal r = height() / 2.0;
    p.drawRoundedRect(rect(), r, r);
    p.setFont(theme().font(11, 600));
    p.setPen(m_highlighted ? t.accent : t.secondary);
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

// Only the facts are kept from the reference. Buttons are made before the frame, which takes them
// as a finished list; for a report that can't be opened the list stays empty.
AssistantReportCard::AssistantReportCard(ReportRefV1 reportRef, bool isOpen, std::function<void()> onOpen,
    std::function<void()> onShare, std::optional<QString> shareUnavailableReason, QWidget* parent)
    : QWidget(parent)
    , m_facts(assistantReportCardFacts(reportRef))
{
    setObjectName(QStringLiteral("assistant-report-card-") + reportRef.reportId);
    QList<QWidget*> actions;
    if (m_facts.actions) {
        // `isOpen` changes only the label; the button still calls `onOpen`. Without that callback
        // it gets an empty action and stays enabled, whereas the share button below is disabled
        // and explains itself in its tooltip.
        m_open = reportSmallAction(QStringLiteral("assistant-report-open"),
            isOpen ? QStringLiteral("已打开") : QStringLiteral("打开报表"), std::nullopt,
            onOpen ? std::move(onOpen) : std::function<void()>([] { }), this);
        const bool canShare = bool(onShare);
        m_share = reportSmallAction(
            QStringLiteral("assistant-report-share"), QStringLiteral("分享"), AssistantGlyph::Share, onShare, this);
        m_share->setToolTip(assistantReportShareTooltip(canShare, shareUnavailableReason));
        actions = { m_open, m_share };
    }
    buildReportCardFrame(this, m_facts, actions);
}

void AssistantReportCard::paintEvent(QPaintEvent*)
{
    paintReportCardFrame(this);
}

// Used by AssistantMessageView when no report card builder is set or the builder returns null. It
// takes no callbacks and passes no actions to the frame.
AssistantReportDegradedCard::AssistantReportDegradedCard(ReportRefV1 reportRef, QWidget* parent)
    : QWidget(parent)
    , m_facts(assistantReportDegradedCardFacts(reportRef))
{
    setObjectName(QStringLiteral("assistant-report-degraded"));
    buildReportCardFrame(this, m_facts, {});
}

void AssistantReportDegradedCard::paintEvent(QPaintEvent*)
{
    paintReportCardFrame(this);
}

} // namespace pelican
