#pragma once

#include "protocol/im/im_bundle_detail.h"
#include "protocol/im/im_file_meta.h"
#include "ui/kit/paint/paint_context.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

/// The local day of an ISO-8601 time as "2026年1月2日", or "时间未知".
QString roomBundleDateLabel(const QString& sentAt);
/// The local "HH:mm" of an ISO-8601 time, or "时间未知".
QString roomBundleTimeLabel(const QString& sentAt);

/// One piece of a bundle item's body.
struct RoomBundlePart {
    enum class Kind { Text, Image, File, Unsupported };
    Kind kind = Kind::Unsupported;
    /// Text: the plain text, never read as Markdown.
    QString text;
    /// Image and File: the file shown.
    std::optional<ImFileMeta> file;
};

/// One row of the bundle list: a day divider, or one forwarded message.
struct RoomBundleRow {
    enum class Kind { Date, Item };
    Kind kind = Kind::Item;
    /// Unique within the list.
    QString key;
    /// Date: the day label.
    QString dateLabel;
    qint64 ordinal = 0;
    QString sender;
    QString time;
    bool agent = false;
    std::optional<QString> avatarUrl;
    std::vector<RoomBundlePart> parts;
    /// The blocks of a rich body: every part is followed by a gap.
    bool spacedParts = false;
};

/// The rows of a loaded bundle: its items by ordinal (the detail is not changed), each after a
/// day divider whenever its day differs from the previous item's.
std::vector<RoomBundleRow> roomBundleRows(const ImBundleDetail& detail);

/// A laid-out line of a text part: the text's range and the baseline origin in row coordinates.
struct RoomBundleTextLine {
    qsizetype start = 0;
    qsizetype length = 0;
    QPointF baseline;
};

/// Where the parts of one row lie, in row coordinates.
struct RoomBundleRowGeometry {
    qreal width = 0;
    qreal height = 0;
    /// Date rows: the chip.
    QRectF chip;
    QRectF avatar;
    QRectF sender;
    QString senderShown;
    bool senderElided = false;
    QRectF time;
    /// One box per part, and the lines of text parts (empty for the others).
    std::vector<QRectF> parts;
    std::vector<std::vector<RoomBundleTextLine>> lines;
};

/// The box a file part's card takes, or none for the read-only card.
using RoomBundleCardSize = std::function<std::optional<QSizeF>(int part)>;

/// Space above a row of the list: the list's top padding for the first row, else the gap.
struct RoomBundleRowSpacing {
    qreal top = 0;
    qreal bottom = 0;
};

/// The pure layout of `row` at `width`.
RoomBundleRowGeometry layoutRoomBundleRow(const RoomBundleRow& row, qreal width, RoomBundleRowSpacing spacing,
    const PaintContext& ctx, const RoomBundleCardSize& cardSize);

/// What lies under a point of a row.
struct RoomBundleHit {
    enum class Target { None, Image, Card, Sender };
    Target target = Target::None;
    int part = -1;
};
RoomBundleHit hitRoomBundleRow(const RoomBundleRow& row, const RoomBundleRowGeometry& geometry, QPointF point);

/// The read-only card of a file without actions, as the bundle draws it without a file cache.
QSizeF roomBundleReadonlyCardSize(qreal available);
void paintRoomBundleReadonlyCard(QPainter& p, const PaintContext& ctx, const QRectF& box, const ImFileMeta& file);

} // namespace pelican
