/*
 * Turns a loaded bundle detail into list rows, lays each row out in its own coordinates, hit-tests
 * points against that layout and paints the read-only file card. roomBundleRows sorts the items,
 * adds day dividers and reduces each body to parts; layoutRoomBundleRow then measures those parts,
 * and hitRoomBundleRow reads the resulting geometry. The geometry's boxes and lines share the
 * index of the row's parts, so a row and its geometry must be used as a pair. No state is kept
 * between calls, so a change of width, spacing, text scale or card size needs a new layout.
 */
#include "ui/room/bundle/room_bundle_rows.h"

#include "core/time_format.h"
#include "protocol/im/im_rich_body.h"
#include "ui/image/chat_image_bubble.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kBundleUnknownTimeLabel = u"时间未知"_s;
constexpr qreal kBrPadX = 16;
constexpr qreal kBrAvatar = 34;
constexpr qreal kBrAvatarGap = 10;
constexpr qreal kBrMetaGap = 8;
constexpr qreal kBrBodyGap = 4;
constexpr qreal kBrBlockGap = 8;
constexpr qreal kBrSenderMax = 320;
constexpr qreal kBrTextPx = 14;
constexpr qreal kBrTextLineHeight = 1.5;
constexpr qreal kBrReadonlyCardWidth = 300;
constexpr qreal kBrReadonlyCardHeight = 56;
// Both the limit handed to the bubble sizing and the box used when that sizing gives no answer.
const QSizeF kBrImageMax(190, 260);

// Parsed microseconds are cut to milliseconds for QDateTime. The local zone decides the day:
// 2026-01-01T20:00Z falls on 2 January at UTC+8, so dividers can differ between machines.
// Unparsable text gives none, which both label functions turn into the unknown-time label.
std::optional<QDateTime> bundleRowLocalTime(const QString& sentAt)
{
    const auto micros = parseIsoMicros(sentAt.trimmed());
    if (!micros)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*micros / 1000).toLocalTime();
}

// A blank id, name or type, or a negative size, turns a file item into an unsupported part. A size
// of zero passes.
bool usableBundleRowFile(const ImFileMeta& file)
{
    return !file.resourceId().trimmed().isEmpty() && !file.name.trimmed().isEmpty()
        && !file.mime.trimmed().isEmpty() && file.size >= 0;
}

bool bundleImageMime(const QString& mime) { return mime.trimmed().startsWith(u"image/"_s); }

RoomBundlePart bundleTextPart(QString text) { return { RoomBundlePart::Kind::Text, std::move(text), std::nullopt }; }
RoomBundlePart bundleUnsupportedPart() { return { RoomBundlePart::Kind::Unsupported, {}, std::nullopt }; }

// `spaced` is written on every path but becomes true only for a rich item that has its body; the
// fallback text of a rich item without one stays unspaced, like plain text.
std::vector<RoomBundlePart> bundleBodyOf(const ImBundleItem& item, bool& spaced)
{
    spaced = false;
    if (item.renderType == u"rich"_s) {
        if (!item.richBody)
            return { bundleTextPart(imRichFallbackText(item.text)) };
        spaced = true;
        std::vector<RoomBundlePart> parts;
        for (const ImRichBlock& block : item.richBody->blocks) {
            // Within a rich body the presence of a file alone makes an image part; the mime type
            // is not consulted here. A block with neither file nor text becomes an empty text
            // part, which still takes one line of height.
            if (block.file)
                parts.push_back({ RoomBundlePart::Kind::Image, {}, block.file });
            else
                parts.push_back(bundleTextPart(block.text.value_or(QString())));
        }
        return parts;
    }
    if (item.renderType == u"text"_s) {
        if (!item.text || item.text->trimmed().isEmpty())
            return { bundleUnsupportedPart() };
        return { bundleTextPart(*item.text) };
    }
    if (item.renderType == u"file"_s) {
        const auto file = item.fileMeta();
        if (!file || !usableBundleRowFile(*file))
            return { bundleUnsupportedPart() };
        return { { bundleImageMime(file->mime) ? RoomBundlePart::Kind::Image : RoomBundlePart::Kind::File, {}, file } };
    }
    return { bundleUnsupportedPart() };
}

// Repeats get a counter from 2: "k", "k~2", "k~3". The result is recorded too, so a suffixed key
// cannot be handed out again.
QString bundleUniqueKey(QString key, QSet<QString>& taken)
{
    QString out = key;
    for (int n = 2; taken.contains(out); ++n)
        out = key + u"~"_s + QString::number(n);
    taken.insert(out);
    return out;
}

QSizeF bundleImageBox(const ImFileMeta& file)
{
    const auto side = [](const std::optional<qint64>& v) -> std::optional<int> {
        if (!v)
            return std::nullopt;
        // Clamping comes before the narrowing to int; otherwise 4294967301 (2^32 + 5) would wrap
        // to 5 and pass for a tiny picture.
        return int(std::clamp<qint64>(*v, 0, 1 << 20));
    };
    return chatImageBubbleSize(side(file.w), side(file.h), kBrImageMax, true).value_or(kBrImageMax);
}

/// Plain text wrapped to `width` with a line height of 1.5, as ranges of the text.
std::vector<RoomBundleTextLine> layoutBundleText(
    const QString& text, const QFont& font, qreal lineHeight, qreal width, QPointF origin, qreal& height)
{
    QString laid = text;
    // QTextLayout breaks lines at LineSeparator. The swap is one character for one, so the ranges
    // computed on `laid` are valid in the original text as well.
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<RoomBundleTextLine> lines;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        // Centres the glyphs in the fixed line height: with a line height of 21, a natural height
        // of 17 and an ascent of 13, the lead is 2 and the baseline lies 15 below the line's top.
        // A taller fallback font makes the lead negative, while the line pitch stays the same.
        const qreal lead = (lineHeight - line.height()) / 2;
        qsizetype length = line.textLength();
        // Drops the break character from the line's range. A blank line ends up with length 0 but
        // still advances y by a full line.
        while (length > 0 && laid.at(line.textStart() + length - 1) == QChar::LineSeparator)
            --length;
        lines.push_back({ line.textStart(), length, origin + QPointF(0, y + lead + line.ascent()) });
        y += lineHeight;
    }
    layout.endLayout();
    height = std::max(y, lineHeight);
    return lines;
}

} // namespace

QString roomBundleDateLabel(const QString& sentAt)
{
    const auto local = bundleRowLocalTime(sentAt);
    if (!local)
        return kBundleUnknownTimeLabel;
    const QDate d = local->date();
    return u"%1年%2月%3日"_s.arg(d.year()).arg(d.month()).arg(d.day());
}

QString roomBundleTimeLabel(const QString& sentAt)
{
    const auto local = bundleRowLocalTime(sentAt);
    return local ? local->toString(u"HH:mm"_s) : kBundleUnknownTimeLabel;
}

std::vector<RoomBundleRow> roomBundleRows(const ImBundleDetail& detail)
{
    std::vector<const ImBundleItem*> sorted;
    sorted.reserve(detail.items.size());
    for (const auto& item : detail.items)
        sorted.push_back(&item);
    // Sorts pointers, so the detail stays untouched. Being stable, it keeps the incoming order of
    // items with equal ordinals.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const ImBundleItem* a, const ImBundleItem* b) { return a->ordinal < b->ordinal; });
    std::vector<RoomBundleRow> rows;
    rows.reserve(sorted.size() + 8);
    QSet<QString> taken;
    QString lastDate;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const ImBundleItem& item = *sorted[i];
        const QString date = roomBundleDateLabel(item.sentAt);
        // Only the previous item's day is compared. Items that run 1 January, 2 January, 1 January
        // by ordinal get three dividers, and neighbours with unreadable times share one
        // unknown-time divider.
        if (i == 0 || date != lastDate) {
            RoomBundleRow divider;
            divider.kind = RoomBundleRow::Kind::Date;
            // The key uses the row index rather than the date, because the same day may head more
            // than one group.
            divider.key = bundleUniqueKey(u"room-bundle-detail-date:"_s + QString::number(rows.size()), taken);
            divider.dateLabel = date;
            rows.push_back(std::move(divider));
            lastDate = date;
        }
        RoomBundleRow row;
        // Two items with ordinal 5 get keys ending in ":5" and ":5~2".
        row.key = bundleUniqueKey(u"room-bundle-detail-item:"_s + QString::number(item.ordinal), taken);
        row.ordinal = item.ordinal;
        const QString name = item.senderDisplayName.trimmed();
        row.sender = name.isEmpty() ? u"未知发送者"_s : name;
        row.time = roomBundleTimeLabel(item.sentAt);
        row.agent = item.senderRole == u"agent"_s;
        row.avatarUrl = item.senderAvatarUrl;
        row.parts = bundleBodyOf(item, row.spacedParts);
        rows.push_back(std::move(row));
    }
    return rows;
}

RoomBundleRowGeometry layoutRoomBundleRow(const RoomBundleRow& row, qreal width, RoomBundleRowSpacing spacing,
    const PaintContext& ctx, const RoomBundleCardSize& cardSize)
{
    RoomBundleRowGeometry g;
    g.width = width;
    if (row.kind == RoomBundleRow::Kind::Date) {
        const QFont font = ctx.font(11);
        const QFontMetricsF fm(font);
        // The chip adds 10 on each side of the text and 2 above and below it; the ceilings keep
        // fractional text widths from being cut.
        const QSizeF chip(std::ceil(fm.horizontalAdvance(row.dateLabel)) + 20, std::ceil(fm.height()) + 4);
        g.chip = QRectF(QPointF((width - chip.width()) / 2, spacing.top), chip);
        g.height = std::ceil(spacing.top + chip.height() + spacing.bottom);
        return g;
    }
    const qreal top = spacing.top;
    g.avatar = QRectF(kBrPadX, top, kBrAvatar, kBrAvatar);
    const qreal x = kBrPadX + kBrAvatar + kBrAvatarGap;
    // At width 400 the column starts at 60 (16 + 34 + 10) and is 324 wide. The floor of 1 keeps it
    // positive in a very narrow list.
    const qreal column = std::max<qreal>(1, width - x - kBrPadX);
    const QFont senderFont = ctx.font(13, 700);
    const QFont timeFont = ctx.font(11);
    const QFontMetricsF sfm(senderFont);
    const QFontMetricsF tfm(timeFont);
    const qreal metaHeight = std::ceil(std::max(sfm.height(), tfm.height()));
    const qreal timeWidth = std::ceil(tfm.horizontalAdvance(row.time));
    // The time is reserved first and the sender gets the rest. With a column of 324 and a time 30
    // wide that is 286; in wider lists the cap of 320 applies.
    const qreal senderRoom = std::max<qreal>(0, std::min(kBrSenderMax, column - kBrMetaGap - timeWidth));
    g.senderShown = sfm.elidedText(row.sender, Qt::ElideRight, senderRoom);
    g.senderElided = g.senderShown != row.sender;
    const qreal senderWidth = std::min(senderRoom, std::ceil(sfm.horizontalAdvance(g.senderShown)));
    g.sender = QRectF(x, top, senderWidth, metaHeight);
    g.time = QRectF(x + senderWidth + kBrMetaGap, top, timeWidth, metaHeight);
    qreal y = top + metaHeight + kBrBodyGap;
    const QFont textFont = ctx.font(kBrTextPx);
    // The pixel constant is unscaled, so the text scale enters here: 21 at scale 1, and 27 (26.25
    // rounded up) at 1.25.
    const qreal textLine = std::ceil(kBrTextPx * ctx.textScale * kBrTextLineHeight);
    for (int i = 0; i < int(row.parts.size()); ++i) {
        const RoomBundlePart& part = row.parts[size_t(i)];
        std::vector<RoomBundleTextLine> lines;
        QSizeF size;
        switch (part.kind) {
        case RoomBundlePart::Kind::Text: {
            qreal height = 0;
            lines = layoutBundleText(part.text, textFont, textLine, column, QPointF(x, y), height);
            size = QSizeF(column, height);
            break;
        }
        case RoomBundlePart::Kind::Image:
            size = bundleImageBox(*part.file);
            break;
        case RoomBundlePart::Kind::File: {
            // Both an empty callback and one that returns none lead to the read-only size. A real
            // card is narrowed to the column but keeps its height.
            const auto card = cardSize ? cardSize(i) : std::nullopt;
            size = card ? QSizeF(std::min(card->width(), column), card->height()) : roomBundleReadonlyCardSize(column);
            break;
        }
        case RoomBundlePart::Kind::Unsupported:
            size = QSizeF(column, std::ceil(QFontMetricsF(ctx.font(13)).height()));
            break;
        }
        // Pushed together for every kind, with no lines for non-text parts, so that one part index
        // serves both vectors.
        g.parts.push_back(QRectF(QPointF(x, y), size));
        g.lines.push_back(std::move(lines));
        y += size.height();
        // The gap also follows the last part, so three spaced parts add 24 to the row.
        if (row.spacedParts)
            y += kBrBlockGap;
    }
    // The avatar sets a minimum: a body ending 22 below the top still reserves 34, so the next row
    // cannot overlap the picture.
    g.height = std::ceil(std::max(y, top + kBrAvatar) + spacing.bottom);
    return g;
}

// `point` must be in row coordinates, like the geometry. The first box containing it decides, and
// a text or unsupported part ends the search with no target.
RoomBundleHit hitRoomBundleRow(const RoomBundleRow& row, const RoomBundleRowGeometry& geometry, QPointF point)
{
    if (row.kind != RoomBundleRow::Kind::Item)
        return {};
    for (int i = 0; i < int(geometry.parts.size()) && i < int(row.parts.size()); ++i) {
        if (!geometry.parts[size_t(i)].contains(point))
            continue;
        switch (row.parts[size_t(i)].kind) {
        case RoomBundlePart::Kind::Image:
            return { RoomBundleHit::Target::Image, i };
        case RoomBundlePart::Kind::File:
            return { RoomBundleHit::Target::Card, i };
        default:
            return {};
        }
    }
    if (geometry.sender.contains(point))
        return { RoomBundleHit::Target::Sender, -1 };
    return {};
}

QSizeF roomBundleReadonlyCardSize(qreal available)
{
    return QSizeF(std::min(kBrReadonlyCardWidth, available), kBrReadonlyCardHeight);
}

void paintRoomBundleReadonlyCard(QPainter& p, const PaintContext& ctx, const QRectF& box, const ImFileMeta& file)
{
    const auto& t = ctx.theme->session;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    const qreal width = box.width();
    const qreal height = box.height();
    p.setPen(QPen(t.cardBorder, 1));
    p.setBrush(t.card);
    // The half-pixel inset keeps the 1-pixel border inside the box.
    p.drawRoundedRect(QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QRectF tile(10, (height - 36) / 2.0, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(t.neutralFill);
    p.drawRoundedRect(tile, 8, 8);
    p.setPen(QPen(t.secondary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF icon = tile.adjusted(10, 8, -10, -8);
    if (bundleImageMime(file.mime)) {
        p.drawRoundedRect(icon, 2, 2);
        p.drawPolyline(QPolygonF({ icon.bottomLeft() + QPointF(1, -3), icon.center() + QPointF(-1, 2),
            icon.bottomRight() + QPointF(-1, -4) }));
    } else {
        p.drawRect(icon);
        p.drawLine(icon.topLeft() + QPointF(3, 5), icon.topRight() + QPointF(-3, 5));
    }
    const qreal x = tile.right() + 10;
    const QString size = file.sizeLabel();
    p.setFont(ctx.font(13, 600));
    p.setPen(ctx.theme->colors.ink);
    const QFontMetricsF metrics(p.font());
    // Without a size label the name is centred over the full height; with one, the name takes 8 to
    // 30 and the size 30 to 48. At width 300 the text starts at 56 and has 234 to elide into.
    const QRectF nameBox(x, size.isEmpty() ? 0 : 8, width - x - 10, size.isEmpty() ? height : 22);
    p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(file.name, Qt::ElideRight, nameBox.width()));
    if (!size.isEmpty()) {
        p.setFont(ctx.font(11));
        p.setPen(t.hint);
        p.drawText(QRectF(x, 30, width - x - 10, 18), Qt::AlignVCenter | Qt::AlignLeft, size);
    }
    p.restore();
}

} // namespace pelican
