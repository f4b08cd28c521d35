/*
 * Shows a system notice as a card widget with a coloured rail, icon chip, source, status pill,
 * texts, label and value rows, time and action buttons. One layout function measures everything
 * for a given width, and the height query, the resize handler and the painter each call it anew
 * with the same inputs, so their positions agree. The buttons are child widgets made once in the
 * constructor; the rest is painted. Tone, icon and actions fall back to defaults tied to the
 * notice's source.
 */
#include "ui/room/message/system_notice_card.h"

#include "core/clock.h"
#include "protocol/workbench/sdui_deep_link.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/room/message/room_card_text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace pelican {

namespace {

constexpr qreal kPadH = 16;
constexpr qreal kPadTop = 13;
constexpr qreal kPadBottom = 16;
constexpr qreal kRail = 4;
constexpr qreal kChip = 28;
const QColor kNoticeHairline = QColor::fromRgba(0x121F1D1A);

// Inner SVG shapes by icon name, drawn in a 24 by 24 box. They carry no colour or stroke of their
// own and take both from the element that systemNoticeIconSvg wraps around them. "notifications"
// has to stay, as it is the fallback there.
const QHash<QString, QString>& glyphs()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("fact_check"),
            QStringLiteral(R"(<rect x="3.6" y="4.2" width="16.8" height="15.6" rx="2.4"/><path d="M7.4 9h5.2M7.4 12.6h3.4"/><path d="m13.4 15.6 1.8 1.8 3.4-3.6"/>)") },
        { QStringLiteral("check_circle"), QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="m8 12.3 2.7 2.7L16.4 9"/>)") },
        { QStringLiteral("cancel"), QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M5.8 18.2 18.2 5.8"/>)") },
        { QStringLiteral("visibility"),
            QStringLiteral(R"(<path d="M2.4 12S6 6.4 12 6.4 21.6 12 21.6 12 18 17.6 12 17.6 2.4 12 2.4 12Z"/><circle cx="12" cy="12" r="2.6"/>)") },
        { QStringLiteral("graphic_eq"), QStringLiteral(R"(<path d="M4 10.4v3.2M8 6.6v10.8M12 3.6v16.8M16 7.6v8.8M20 10.4v3.2"/>)") },
        { QStringLiteral("mail"),
            QStringLiteral(R"(<path d="M3.6 8.4v9.2a2 2 0 0 0 2 2h12.8a2 2 0 0 0 2-2V8.4a2 2 0 0 0-2-2H5.6a2 2 0 0 0-2 2Z"/><path d="m4.2 8 7.8 5.4L19.8 8"/>)") },
        { QStringLiteral("notifications"),
            QStringLiteral(R"(<path d="M18 8.5a6 6 0 1 0-12 0c0 6-2.5 6.5-2.5 8.5h17c0-2-2.5-2.5-2.5-8.5Z"/><path d="M14 20.5a2.2 2.2 0 0 1-4 0"/>)") },
    };
    return table;
}

QString toneIcon(ImNoticeTone tone)
{
    switch (tone) {
    case ImNoticeTone::Pending: return QStringLiteral("fact_check");
    case ImNoticeTone::Success: return QStringLiteral("check_circle");
    case ImNoticeTone::Danger: return QStringLiteral("cancel");
    case ImNoticeTone::Info: return QStringLiteral("notifications");
    case ImNoticeTone::Meeting: return QStringLiteral("graphic_eq");
    case ImNoticeTone::Neutral: return QStringLiteral("visibility");
    }
    return QStringLiteral("notifications");
}

// An explicit tone wins. Otherwise a source with a known default counts as a meeting, and the rest
// is plain information.
ImNoticeTone toneKindOf(const ImSystemNotice& notice)
{
    if (notice.tone)
        return *notice.tone;
    return systemNoticeSourceDefault(notice.source) ? ImNoticeTone::Meeting : ImNoticeTone::Info;
}

// The measured parts of a card at one width; painting and height share it.
struct NoticeLayout {
    qreal width = 0;
    qreal height = 0;
    QRectF chip;
    QRectF source;
    QRectF pill;
    QString pillText;
    RoomWrappedText title;
    QPointF titleAt;
    std::optional<qreal> subtitleDivider;
    RoomWrappedText subtitle;
    QPointF subtitleAt;
    RoomWrappedText body;
    QPointF bodyAt;
    struct Field {
        RoomWrappedText label;
        RoomWrappedText value;
        QPointF labelAt;
        QPointF valueAt;
    };
    QList<Field> fields;
    RoomWrappedText footnote;
    QPointF footnoteAt;
    std::optional<qreal> footerDivider;
    RoomWrappedText time;
    QPointF timeAt;
    // Set only when there are buttons, which resizeEvent relies on before it divides by their
    // number.
    std::optional<qreal> buttonsTop;
};

QFont sourceFont()
{
    QFont f = roomCardFont(11.5, 600);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.69);
    return f;
}

// Walks down the card with `y` as the top of the next part; an absent part adds neither height nor
// gap. The chip starts at 4 + 13 = 17 and the title at 17 + 28 + 10 = 55. The lower bound on
// `inner` keeps the text width positive on cards narrower than the padding.
NoticeLayout layoutNotice(const ImSystemNotice& n, const std::optional<QString>& time, int actions, qreal width)
{
    NoticeLayout l;
    l.width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * kPadH);
    qreal y = kRail + kPadTop;
    l.chip = QRectF(kPadH, y, kChip, kChip);
    qreal right = kPadH + inner;
    if (n.status) {
        const QFont pf = roomCardFont(11, 700);
        // The status may take at most half the inner width, so the source keeps some room. On a
        // card 360 wide, a status 40 wide gives a pill from 286 to 344, and the source then runs
        // from 53 to 278.
        const qreal textW = std::min(QFontMetricsF(pf).horizontalAdvance(*n.status), inner / 2);
        const qreal h = roomLineHeight(pf, 1.2) + 6;
        l.pill = QRectF(right - textW - 18, y + (kChip - h) / 2, textW + 18, h);
        // The extra half pixel keeps rounding from eliding a text that just fits.
        l.pillText = QFontMetricsF(pf).elidedText(*n.status, Qt::ElideRight, textW + 0.5);
        right = l.pill.left() - 8;
    }
    l.source = QRectF(l.chip.right() + 9, y, std::max<qreal>(0, right - l.chip.right() - 9), kChip);
    y += kChip + 10;
    l.title = roomWrapText(n.displayTitle(), roomCardFont(16, 700), inner, 1.35, n.subtitle ? 2 : 3);
    l.titleAt = QPointF(kPadH, y);
    y += l.title.height();
    if (n.subtitle) {
        y += 10;
        l.subtitleDivider = y;
        y += 1 + 10;
        l.subtitle = roomWrapText(*n.subtitle, roomCardFont(14, 600), inner, 1.45, 2);
        l.subtitleAt = QPointF(kPadH, y);
        y += l.subtitle.height();
    }
    if (n.body) {
        y += n.subtitle ? 10 : 6;
        l.body = roomWrapText(*n.body, roomCardFont(13.5), inner, 1.55, actions > 0 ? 3 : 0);
        l.bodyAt = QPointF(kPadH, y);
        y += l.body.height();
    }
    if (!n.fields.empty()) {
        y += 12;
        const QFont lf = roomCardFont(12.5);
        qreal labelW = 0;
        for (const auto& f : n.fields)
            labelW = std::max(labelW, QFontMetricsF(lf).horizontalAdvance(f.label));
        // All values start in one column behind the widest label. A widest label of 61.3 rounds up
        // to 62, so with an inner width of 328 the values start at 16 + 62 + 14 = 92 and are 252
        // wide. The cap stops a long label from squeezing out the values.
        labelW = std::min(std::ceil(labelW), inner / 2);
        for (std::size_t i = 0; i < n.fields.size(); ++i) {
            NoticeLayout::Field f;
            f.label = roomWrapText(n.fields[i].label, lf, labelW, 1.5);
            f.value = roomWrapText(n.fields[i].value, roomCardFont(13.5, 400, false, true), inner - labelW - 14, 1.5);
            f.labelAt = QPointF(kPadH, y);
            f.valueAt = QPointF(kPadH + labelW + 14, y);
            // The taller side sets the row height, so a wrapped label cannot run into the next
            // row.
            y += std::max(f.label.height(), f.value.height());
            if (i + 1 < n.fields.size())
                y += 7;
            l.fields.push_back(f);
        }
    }
    if (n.footnote) {
        y += 10;
        l.footnote = roomWrapText(*n.footnote, roomCardFont(12), inner, 1.3, 1);
        l.footnoteAt = QPointF(kPadH, y);
        y += l.footnote.height();
    }
    // Time and buttons share one divider, drawn if either is there.
    if (time || actions > 0) {
        y += 14;
        l.footerDivider = y;
        y += 1;
    }
    if (time) {
        y += 12;
        l.time = roomWrapText(*time, roomCardFont(12, 400, false, true), inner, 1.3, 1);
        l.timeAt = QPointF(kPadH, y);
        y += l.time.height();
    }
    if (actions > 0) {
        y += 10;
        l.buttonsTop = y;
        // Must match the button height set in resizeEvent. The buttons stand side by side, so
        // their number does not change the card's height.
        y += 40;
    }
    // Rounded up, so that the conversion to int in heightForWidth does not shave the bottom
    // padding.
    l.height = std::ceil(y + kPadBottom);
    return l;
}

} // namespace

SystemNoticeTonePalette noticeStatusPalette(ImNoticeTone tone)
{
    auto c = [](QRgb v) { return QColor::fromRgba(v); };
    switch (tone) {
    case ImNoticeTone::Pending: return { c(0xFFFEBC2E), c(0x33FEBC2E), c(0xFFB8860B) };
    case ImNoticeTone::Success: return { c(0xFF28C840), c(0x2928C840), c(0xFF12813A) };
    case ImNoticeTone::Danger: return { c(0xFFFF5F57), c(0x24FF5F57), c(0xFFC2352C) };
    case ImNoticeTone::Meeting: return { c(0xFF5B9DFF), c(0xFFE7E9FF), c(0xFF4C57D6) };
    case ImNoticeTone::Neutral: return { c(0xFFC9C4BC), c(0xFFEDEAE5), c(0xFF666666) };
    case ImNoticeTone::Info: break;
    }
    // Serves Info and also any value outside the enumerators.
    return { c(0xFFD97757), c(0x21D97757), c(0xFFC25E3F) };
}

// Works on local calendar dates, not on elapsed hours: a notice from 23:50 read at 00:10 is
// already "昨天". A time of zero or less means there is none.
std::optional<QString> systemNoticeTimeText(qint64 createdAtSeconds, const QDateTime& nowLocal)
{
    if (createdAtSeconds <= 0)
        return std::nullopt;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(createdAtSeconds).toLocalTime();
    const QDate today = nowLocal.toLocalTime().date();
    const QString hm = at.toString(QStringLiteral("HH:mm"));
    // Calendar days between the local dates: a 23- or 25-hour day still counts as one.
    const qint64 days = at.date().daysTo(today);
    if (days == 0)
        return QStringLiteral("今天 ") + hm;
    // Tested before the year, so 31 December still reads "昨天" on 1 January. A date in the future
    // has a negative difference and falls through to the dated forms.
    if (days == 1)
        return QStringLiteral("昨天 ") + hm;
    if (at.date().year() == today.year())
        return at.toString(QStringLiteral("MM-dd ")) + hm;
    return QString::number(at.date().year()) + at.toString(QStringLiteral("-MM-dd ")) + hm;
}

// The notice's own icon counts only if it can be drawn here. A known source comes before the tone,
// so such a notice with an explicit Danger tone and no icon keeps the "graphic_eq" shape but takes
// the Danger colours.
QString systemNoticeIconName(const ImSystemNotice& notice)
{
    if (notice.icon && glyphs().contains(*notice.icon))
        return *notice.icon;
    if (systemNoticeSourceDefault(notice.source))
        return QStringLiteral("graphic_eq");
    return toneIcon(toneKindOf(notice));
}

QByteArray systemNoticeIconSvg(const QString& icon, const QColor& ink)
{
    const QString body = glyphs().value(icon, glyphs().value(QStringLiteral("notifications")));
    // Both values go into one arg() call, which fills the markers in a single pass, so nothing
    // inside the shapes is read as a marker.
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="%1" )"
                          R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">%2</svg>)")
        .arg(SystemNoticeCard::hex(ink), body)
        .toUtf8();
}

SystemNoticeCard::SystemNoticeCard(ImSystemNotice notice, qint64 createdAtSeconds,
    std::function<void(const QString&)> onOpenTarget, Clock now, QWidget* parent)
    : QWidget(parent)
    , m_notice(std::move(notice))
    , m_createdAt(createdAtSeconds)
    , m_onOpen(std::move(onOpenTarget))
    , m_now(std::move(now))
{
    setObjectName(QStringLiteral("system-notice-card"));
    // Without a clock from the caller the application clock is used, its microseconds cut to
    // milliseconds.
    if (!m_now)
        m_now = [] { return QDateTime::fromMSecsSinceEpoch(clock().nowMicros() / 1000).toLocalTime(); };
    // Needs m_onOpen to be in place already: without a callback the list is empty and no button is
    // made.
    const auto actions = openableActions();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto* b = new RoomCardButton(actions[i].label,
            { QColor::fromRgba(0xFFF4F2EF), QColor::fromRgba(0xFFC25E3F), std::nullopt, 10, 40, 8, 0, roomCardFont(14, 600) }, this);
        b->setObjectName(QStringLiteral("system-notice-action-%1").arg(i));
        // The target is captured by value, because the local list is gone by the time of a click.
        connect(b, &QAbstractButton::clicked, this, [this, target = actions[i].target] {
            if (m_onOpen)
                m_onOpen(target);
        });
        m_buttons.push_back(b);
    }
    undoMobileTextScale(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

SystemNoticeCard::~SystemNoticeCard() = default;

ImNoticeTone SystemNoticeCard::toneKind() const
{
    return toneKindOf(m_notice);
}

// Colours the status pill alone; the rail and the chip follow toneKind().
ImNoticeTone SystemNoticeCard::statusToneKind() const
{
    return resolveNoticeStatusTone(m_notice.source, m_notice.tone, m_notice.statusTone);
}

std::vector<ImSystemNoticeAction> SystemNoticeCard::openableActions() const
{
    return openableActionsOf(m_notice, bool(m_onOpen));
}

std::vector<ImSystemNoticeAction> SystemNoticeCard::openableActionsOf(const ImSystemNotice& notice, bool canOpen)
{
    std::vector<ImSystemNoticeAction> out;
    if (!canOpen)
        return out;
    const auto source = systemNoticeSourceDefault(notice.source);
    // Works on a copy, since the label may be replaced. An action whose target yields no page id
    // is dropped, so a button always has a page to name.
    for (auto action : notice.effectiveActions()) {
        if (!sduiPageIdFromDeepLink(action.target))
            continue;
        // The source's label is used only if the notice listed no actions itself; labels it did
        // supply are kept.
        if (notice.actions.empty() && source)
            action.label = source->actionLabel;
        out.push_back(std::move(action));
    }
    return out;
}

std::optional<QString> SystemNoticeCard::timeText() const
{
    return systemNoticeTimeText(m_createdAt, m_now());
}

// Writes red, green and blue as two digits each, so 10 becomes "0a", and drops the alpha. The
// values 217, 119 and 87 give "#d97757".
QString SystemNoticeCard::hex(const QColor& color)
{
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'));
}

int SystemNoticeCard::heightForWidth(int width) const
{
    // Past the maximum width the card stops growing, so its height stays the same too.
    const qreal w = std::min<qreal>(width, kMaxWidth);
    return int(layoutNotice(m_notice, timeText(), int(m_buttons.size()), w).height);
}

QSize SystemNoticeCard::sizeHint() const
{
    return QSize(int(kMaxWidth), heightForWidth(int(kMaxWidth)));
}

QSize SystemNoticeCard::minimumSizeHint() const
{
    return QSize(200, heightForWidth(200));
}

void SystemNoticeCard::resizeEvent(QResizeEvent*)
{
    const qreal w = std::min<qreal>(width(), kMaxWidth);
    const auto l = layoutNotice(m_notice, timeText(), int(m_buttons.size()), w);
    // Rounds outwards to whole pixels so the part covers its text; a text without lines gets an
    // empty rectangle.
    const auto textBox = [](QPointF at, const RoomWrappedText& text) {
        return text.lines.isEmpty() ? QRect() : QRectF(at, QSizeF(text.width, text.height())).toAlignedRect();
    };
    placeAccessiblePart(this, QStringLiteral("system-notice-rail"), QRectF(0, 0, w, kRail).toAlignedRect());
    placeAccessiblePart(this, QStringLiteral("system-notice-status"), l.pillText.isEmpty() ? QRect() : l.pill.toAlignedRect(), l.pillText);
    placeAccessiblePart(this, QStringLiteral("system-notice-subtitle"), textBox(l.subtitleAt, l.subtitle), m_notice.subtitle.value_or(QString()));
    placeAccessiblePart(this, QStringLiteral("system-notice-footnote"), textBox(l.footnoteAt, l.footnote), m_notice.footnote.value_or(QString()));
    if (!l.buttonsTop)
        return;
    const qreal inner = w - 2 * kPadH;
    const int n = int(m_buttons.size());
    // Equal widths with gaps of 8. On a card 360 wide, two buttons get (328 - 8) / 2 = 160 each
    // and start at 16 and 184. The return above ensures that n is at least 1.
    const qreal each = (inner - 8 * (n - 1)) / n;
    for (int i = 0; i < n; ++i)
        m_buttons[i]->setGeometry(QRectF(kPadH + i * (each + 8), *l.buttonsTop, each, 40).toRect());
}

void SystemNoticeCard::paintEvent(QPaintEvent*)
{
    const qreal w = std::min<qreal>(width(), kMaxWidth);
    const auto l = layoutNotice(m_notice, timeText(), int(m_buttons.size()), w);
    const auto tone = noticeStatusPalette(toneKind());
    const auto status = noticeStatusPalette(statusToneKind());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps it crisp.
    const QRectF card(0.5, 0.5, w - 1, std::min<qreal>(height(), l.height) - 1);
    // The two soft shadows, as faint offset rings under the card.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x0A000000));
    p.drawRoundedRect(card.translated(0, 1), 16, 16);
    QPainterPath clip;
    clip.addRoundedRect(card, 16, 16);
    p.fillPath(clip, Qt::white);
    // The rail is a plain rectangle, and the clip cuts it to the card's rounded top corners.
    // Restoring drops the clip before the outline is drawn, which would otherwise lose its outer
    // half.
    p.save();
    p.setClipPath(clip);
    p.fillRect(QRectF(0, 0, w, kRail), tone.accent);
    p.restore();
    p.setPen(QPen(kNoticeHairline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);

    p.setPen(Qt::NoPen);
    p.setBrush(tone.tint);
    p.drawRoundedRect(l.chip, 9, 9);
    QSvgRenderer svg(systemNoticeIconSvg(iconName(), tone.ink));
    svg.render(&p, QRectF(l.chip.center() - QPointF(9.5, 9.5), QSizeF(19, 19)));

    if (m_notice.source && !m_notice.source->isEmpty()) {
        const QFont sf = sourceFont();
        p.setFont(sf);
        p.setPen(QColor::fromRgba(0xFF767676));
        p.drawText(l.source, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetricsF(sf).elidedText(*m_notice.source, Qt::ElideRight, l.source.width()));
    }
    if (m_notice.status) {
        p.setPen(Qt::NoPen);
        p.setBrush(status.tint);
        p.drawRoundedRect(l.pill, l.pill.height() / 2, l.pill.height() / 2);
        // Has to be the font layoutNotice measured and elided the pill text with, or the text may
        // no longer fit.
        p.setFont(roomCardFont(11, 700));
        p.setPen(status.ink);
        p.drawText(l.pill, Qt::AlignCenter, l.pillText);
    }
    const QColor ink = QColor::fromRgba(0xFF202020);
    l.title.paint(p, l.titleAt, ink);
    if (l.subtitleDivider)
        p.fillRect(QRectF(kPadH, *l.subtitleDivider, w - 2 * kPadH, 1), kNoticeHairline);
    l.subtitle.paint(p, l.subtitleAt, ink);
    l.body.paint(p, l.bodyAt, QColor::fromRgba(0xFF383838));
    for (const auto& f : l.fields) {
        f.label.paint(p, f.labelAt, QColor::fromRgba(0xFF767676));
        f.value.paint(p, f.valueAt, QColor::fromRgba(0xFF383838));
    }
    const QColor muted = QColor::fromRgba(0xFF9A9A9A);
    l.footnote.paint(p, l.footnoteAt, muted);
    if (l.footerDivider)
        p.fillRect(QRectF(kPadH, *l.footerDivider, w - 2 * kPadH, 1), kNoticeHairline);
    l.time.paint(p, l.timeAt, muted);
}

} // namespace pelican
