/*
 * Draws the card for a report shared in a room, in a full form with an open button and a degraded
 * form without one. The reference and status are first reduced to RoomReportCardFacts, which fix
 * the texts, the icon and whether the card can be opened. layoutCard turns those facts and a width
 * into rectangles, and paintCard draws them. Size hints, button placement and painting each call
 * layoutCard again with the same facts, so they agree without a cached layout; a change in
 * geometry belongs there.
 */
#include "ui/room/message/room_report_card.h"

#include "protocol/report/report_display_timestamp.h"
#include "ui/room/message/room_card_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr qreal kTile = 40;
constexpr qreal kReportMinWidth = 260;
constexpr qreal kReportMaxWidth = 420;
// These values carry alpha in the top byte: 0x12 is 18 of 255, about 7 percent, so the border
// tints whatever lies under it.
const QColor kBorder = QColor::fromRgba(0x121F1D1A);
const QColor kGrey = QColor::fromRgba(0xFF9A9A9A);
const QColor kGreyGround = QColor::fromRgba(0xFFEDEAE5);
const QColor kBrand = QColor::fromRgba(0xFFC25E3F);
const QColor kBrandGround = QColor::fromRgba(0x21D97757);

QFont reportMetaFont() { return roomCardFont(12); }
QFont reportPillFont() { return roomCardFont(11, 600); }
QFont reportTitleFont() { return roomCardFont(13, 600); }

QString titleOf(const ReportRoomRefV1& ref)
{
    return ref.title.isEmpty() ? QStringLiteral("报表") : ref.title;
}

void paintTileIcon(QPainter& p, const QRectF& box, RoomReportIcon icon, const QColor& color)
{
    // Saved and restored because the pen and brush set here would otherwise leak into the rest of
    // the card.
    p.save();
    QPen pen(color, 1.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal s = box.width();
    const QPointF o = box.topLeft();
    // Icon points are fractions of the box, so at(0.5, 0.25) in a box of 20 lies 10 across and 5
    // down. Both axes scale by the width, so the box has to be square.
    auto at = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    switch (icon) {
    case RoomReportIcon::Chart:
        p.drawLine(at(0.15, 0.85), at(0.85, 0.85));
        p.drawLine(at(0.3, 0.85), at(0.3, 0.55));
        p.drawLine(at(0.5, 0.85), at(0.5, 0.25));
        p.drawLine(at(0.7, 0.85), at(0.7, 0.45));
        break;
    case RoomReportIcon::Padlock:
        p.drawRoundedRect(QRectF(at(0.2, 0.45), at(0.8, 0.88)), 2, 2);
        // Qt counts arc angles in sixteenths of a degree; 180 * 16 from 0 is the upper half, the
        // shackle of the lock.
        p.drawArc(QRectF(at(0.32, 0.12), at(0.68, 0.62)), 0, 180 * 16);
        break;
    case RoomReportIcon::Cross:
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawLine(at(0.36, 0.36), at(0.64, 0.64));
        p.drawLine(at(0.64, 0.36), at(0.36, 0.64));
        break;
    case RoomReportIcon::Monitor:
        p.drawRoundedRect(QRectF(at(0.1, 0.15), at(0.9, 0.68)), 2, 2);
        p.drawLine(at(0.5, 0.68), at(0.5, 0.85));
        p.drawLine(at(0.32, 0.86), at(0.68, 0.86));
        break;
    }
    p.restore();
}

struct MetaItem {
    QRectF box;
    QString text;
    bool pill = false;
};

// The flowing meta line: items 8 apart across and 2 apart between lines.
QList<MetaItem> flowMeta(const RoomReportCardFacts& facts, qreal x, qreal y, qreal width, qreal* bottom)
{
    QList<MetaItem> items;
    const QFontMetricsF mf(reportMetaFont());
    const QFontMetricsF pf(reportPillFont());
    QList<std::pair<QString, bool>> all;
    for (const auto& m : facts.meta)
        all.push_back({ m, false });
    // The pill comes last, so it is the item that follows all plain texts in the flow.
    if (facts.pill)
        all.push_back({ *facts.pill, true });
    qreal cx = x;
    qreal cy = y;
    qreal lineH = 0;
    for (const auto& [text, pill] : all) {
        // An item is never wider than the line; plain text cut by this limit is elided when
        // painted. The 12 gives the centred pill text 6 on either side.
        const qreal w = std::min(width, (pill ? pf.horizontalAdvance(text) + 12 : mf.horizontalAdvance(text)));
        const qreal h = pill ? std::ceil(pf.height()) + 2 : std::ceil(mf.height());
        // In a width of 100, items of 60 and 50 do not share a line: the second would start at 68
        // and end at 118, so it wraps. The test for cx > x keeps the first item of a line in
        // place, however wide, and so avoids empty lines.
        if (cx > x && cx + w > x + width) {
            cy += lineH + 2;
            cx = x;
            lineH = 0;
        }
        items.push_back({ QRectF(cx, cy, w, h), text, pill });
        cx += w + 8;
        lineH = std::max(lineH, h);
    }
    *bottom = cy + lineH;
    return items;
}

struct CardLayout {
    qreal width = 0;
    qreal height = 0;
    QRectF tile;
    QRectF title;
    QList<MetaItem> meta;
    QRectF button;
};

// Works in two passes. Everything is first placed from the top edge to learn the heights, then
// tile, text column and button are each centred in the tallest of them.
CardLayout layoutCard(const RoomReportCardFacts& facts, qreal width, bool degraded)
{
    CardLayout l;
    // The full card is laid out at no less than 260, so a width of 200 is treated as 260, while
    // the degraded card follows it down. Both stop growing at 420.
    l.width = std::clamp(width, degraded ? 0.0 : kReportMinWidth, kReportMaxWidth);
    const qreal left = 12;
    const qreal top = 10;
    const qreal right = degraded ? 12 : 8;
    const qreal bottom = 10;
    l.tile = QRectF(left, top, kTile, kTile);
    qreal columnRight = l.width - right;
    // The button is placed first because it moves the right edge of the text column, from which
    // the title and meta widths follow. Without it l.button stays empty and adds no height below.
    if (facts.canOpen) {
        const qreal bw = std::max<qreal>(44, QFontMetricsF(roomCardFont(12, 500)).horizontalAdvance(QStringLiteral("打开")) + 20);
        l.button = QRectF(columnRight - bw, top, bw, 44);
        columnRight = l.button.left() - 6;
    }
    const qreal cx = l.tile.right() + 10;
    // The floor of 1 keeps the column width positive when tile and button use up the space.
    const qreal cw = std::max<qreal>(1, columnRight - cx);
    const qreal titleH = std::ceil(QFontMetricsF(reportTitleFont()).height());
    l.title = QRectF(cx, top, cw, titleH);
    qreal metaBottom = 0;
    l.meta = flowMeta(facts, cx, top + titleH + 2, cw, &metaBottom);
    // With a button, a title of 18 and one meta line of 16, the column is 18 + 2 + 16 = 36 high
    // and the button's 44 wins. The card is then 64 high, the column moves down by 4 and the tile
    // by 2.
    const qreal contentH = std::max({ kTile, metaBottom - top, l.button.height() });
    l.height = std::ceil(top + contentH + bottom);
    // The column is centred beside the tile.
    const qreal shift = std::max<qreal>(0, (contentH - (metaBottom - top)) / 2);
    l.title.translate(0, shift);
    for (auto& m : l.meta)
        m.box.translate(0, shift);
    // moveTop shifts the rectangle and keeps its size, where setTop would stretch it.
    l.tile.moveTop(top + (contentH - kTile) / 2);
    if (!l.button.isEmpty())
        l.button.moveTop(top + (contentH - 44) / 2);
    return l;
}

void paintCard(QPainter& p, const RoomReportCardFacts& facts, const CardLayout& l, qreal height)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the border of width 1 falls on whole pixels and is not cut at the
    // edge.
    const QRectF card(0.5, 0.5, l.width - 1, height - 1);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 12, 12);
    // Only the chart icon is drawn in brand colours; the other icons turn the tile grey.
    const bool grey = facts.icon != RoomReportIcon::Chart;
    p.setPen(Qt::NoPen);
    p.setBrush(grey ? kGreyGround : kBrandGround);
    p.drawRoundedRect(l.tile, 10, 10);
    paintTileIcon(p, QRectF(l.tile.center() - QPointF(10, 10), QSizeF(20, 20)), facts.icon, grey ? kGrey : kBrand);
    p.setFont(reportTitleFont());
    p.setPen(QColor::fromRgba(0xFF202020));
    p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(reportTitleFont()).elidedText(facts.title, Qt::ElideRight, l.title.width()));
    for (const auto& m : l.meta) {
        if (m.pill) {
            p.setPen(Qt::NoPen);
            p.setBrush(kBrandGround);
            p.drawRoundedRect(m.box, m.box.height() / 2, m.box.height() / 2);
            p.setFont(reportPillFont());
            p.setPen(kBrand);
            p.drawText(m.box, Qt::AlignCenter, m.text);
        } else {
            p.setFont(reportMetaFont());
            p.setPen(QColor::fromRgba(0xFF666666));
            // The extra half pixel keeps a text that exactly fills its box from being elided
            // through rounding.
            p.drawText(m.box, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(reportMetaFont()).elidedText(m.text, Qt::ElideRight, m.box.width() + 0.5));
        }
    }
}

} // namespace

QString roomReportCardKey(const QString& shareId)
{
    return QStringLiteral("room-report-card-") + shareId;
}

RoomReportCardFacts roomReportCardFacts(const ReportRoomRefV1& reference, const ReportSharedStatus& status)
{
    RoomReportCardFacts f;
    f.title = titleOf(reference);
    f.accessibleName = QStringLiteral("报表 ") + reference.title;
    // A label means the report cannot be opened: it replaces the whole meta line, and the early
    // return skips canOpen, the versions and the pill.
    if (status.label) {
        // The icon depends on the exact label text, so rewording that label where it is produced
        // would turn the padlock into a cross.
        f.icon = *status.label == QStringLiteral("权限已变化") ? RoomReportIcon::Padlock : RoomReportIcon::Cross;
        f.meta = { *status.label };
        f.accessibleName += QStringLiteral("，") + *status.label;
        return f;
    }
    f.canOpen = true;
    // Shows the current version if the status knows it, else the one that was shared, with wording
    // that tells them apart.
    f.meta.push_back(status.versionNo ? QStringLiteral("当前 v%1").arg(*status.versionNo)
                                      : QStringLiteral("分享时 v%1").arg(reference.sharedVersionNo));
    if (!reference.dataAsOf.isEmpty())
        f.meta.push_back(QStringLiteral("数据截止 ") + reportDisplayTimestamp(reference.dataAsOf));
    f.meta.push_back(QStringLiteral("仅预览"));
    // Shared at v3 and now at v5, the card shows the pill for v5. With equal numbers there is no
    // pill, even if updatedSinceShare is set.
    if (status.updatedSinceShare && status.versionNo && *status.versionNo != reference.sharedVersionNo)
        f.pill = QStringLiteral("已更新至 v%1").arg(*status.versionNo);
    return f;
}

RoomReportCardFacts roomReportDegradedCardFacts(const ReportRoomRefV1& reference)
{
    RoomReportCardFacts f;
    f.title = titleOf(reference);
    f.icon = RoomReportIcon::Monitor;
    f.meta = { QStringLiteral("v%1").arg(reference.sharedVersionNo), QStringLiteral("仅桌面可查看") };
    f.accessibleName = QStringLiteral("报表 ") + reference.title + QStringLiteral("，仅桌面可查看");
    return f;
}

RoomReportCard::RoomReportCard(ReportRoomRefV1 reference, ReportSharedStatus status, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent)
    , m_facts(roomReportCardFacts(reference, status))
    , m_onOpen(std::move(onOpen))
{
    setObjectName(roomReportCardKey(reference.shareId));
    setAccessibleName(m_facts.accessibleName);
    // The button exists only for facts that can be opened, the same condition under which
    // layoutCard reserves its rectangle.
    if (m_facts.canOpen) {
        m_open = new RoomCardButton(QStringLiteral("打开"),
            { Qt::white, QColor::fromRgba(0xFF202020), kBorder, 8, 44, 10, 44, roomCardFont(12, 500) }, this);
        m_open->setObjectName(QStringLiteral("room-report-open"));
        connect(m_open, &QAbstractButton::clicked, this, [this] {
            if (m_onOpen)
                m_onOpen();
        });
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize RoomReportCard::sizeHint() const
{
    // Prefers the widest card; the height is computed for that width because meta items may wrap
    // differently at others.
    return QSize(int(kReportMaxWidth), heightForWidth(int(kReportMaxWidth)));
}

QSize RoomReportCard::minimumSizeHint() const
{
    return QSize(int(kReportMinWidth), heightForWidth(int(kReportMinWidth)));
}

int RoomReportCard::heightForWidth(int width) const
{
    return int(layoutCard(m_facts, width, false).height);
}

void RoomReportCard::resizeEvent(QResizeEvent*)
{
    // The button is a child widget and not part of paintCard, so it must be moved on every resize
    // to stay in the gap left by the text column.
    if (m_open)
        m_open->setGeometry(layoutCard(m_facts, width(), false).button.toRect());
}

void RoomReportCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto l = layoutCard(m_facts, width(), false);
    // The outline does not grow past the laid out height when the widget is taller. In a shorter
    // widget only the outline shrinks; the contents keep their places.
    paintCard(p, m_facts, l, std::min<qreal>(height(), l.height));
}

RoomReportDegradedCard::RoomReportDegradedCard(ReportRoomRefV1 reference, QWidget* parent)
    : QWidget(parent)
    , m_facts(roomReportDegradedCardFacts(reference))
{
    setObjectName(QStringLiteral("room-report-degraded"));
    setAccessibleName(m_facts.accessibleName);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize RoomReportDegradedCard::sizeHint() const
{
    return QSize(int(kReportMaxWidth), heightForWidth(int(kReportMaxWidth)));
}

int RoomReportDegradedCard::heightForWidth(int width) const
{
    // The `true` selects the degraded layout, and paintEvent must pass the same or the height
    // would not match what is drawn.
    return int(layoutCard(m_facts, width, true).height);
}

void RoomReportDegradedCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto l = layoutCard(m_facts, width(), true);
    paintCard(p, m_facts, l, std::min<qreal>(height(), l.height));
}

QWidget* roomReportDegradedCardBuilder(QWidget* context, const ReportRoomRefV1& reference)
{
    // The card becomes a child of `context`, which then deletes it; with a null context the caller
    // owns it.
    return new RoomReportDegradedCard(reference, context);
}

} // namespace pelican
