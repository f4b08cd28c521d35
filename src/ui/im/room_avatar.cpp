/*
 * Draws the square face of a room or person as a photo, a grid of member tiles, a group icon or an
 * initial. The RoomAvatar widget and paintRoomFace both end in drawRoomFace and differ in the
 * callback that hands it photos: the widget reads its own image slots, a painted list asks its
 * PaintedPhotos. The widget fills its slots once, on its first show, and a slot's change signal
 * repaints it. While a photo is not there the callback answers null and a fallback is drawn, so
 * painting does not wait for a load.
 */
#include "ui/im/room_avatar.h"

#include "ui/kit/paint/image_cover.h"

#include "ui/im/painted_photos.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/image_slot.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace avatar_paint {

void drawCellFallback(QPainter& p, const PaintContext& ctx, const QRectF& cell, const ImAvatarTile& tile)
{
    const auto& t = ctx.theme->avatar;
    const bool agent = tile.isAgent;
    p.fillRect(cell, agent ? t.agentCellFill : t.palette[size_t(avatarPaletteIndex(tile.name))]);
    p.setPen(t.cellInk);
    // Glyph sizes follow the cell, not the user's text scale.
    p.setFont(ctx.theme->font(cell.width() * (agent ? t.agentCellFactor : t.initialCellFactor), agent ? 700 : 600));
    p.drawText(cell, Qt::AlignCenter, agent ? ctx.theme->agent.defaultGlyph : avatarInitial(tile.name));
}

void drawInitialFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& title)
{
    const auto& t = ctx.theme->avatar;
    const qreal radius = t.radiusFactor * box.width();
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel outline inside the box and on whole pixels: for a
    // side of 40 the path runs from 0.5 to 39.5 and the stroke covers 0 to 40.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, t.faceFill);
    p.setPen(QPen(t.faceBorder, 1));
    p.drawPath(path);
    p.setPen(t.faceInk);
    p.setFont(ctx.theme->font(t.initialFactor * box.width(), 600));
    p.drawText(box, Qt::AlignCenter, avatarInitial(title));
}

} // namespace avatar_paint

RoomAvatar::RoomAvatar(QString title, qreal size, std::optional<bool> isGroup, std::optional<QString> avatarUrl,
    QList<ImAvatarTile> tiles, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_size(size)
    , m_isGroup(isGroup)
    , m_avatarUrl(std::move(avatarUrl))
    , m_tiles(std::move(tiles))
    , m_photo(new ImageSlot(this))
{
    setFixedSize(sizeHint());
    // Cut before the slots are made, so that m_cellPhotos holds one slot per kept tile at the same
    // index; startLoads and paint rely on that pairing.
    if (m_tiles.size() > kMaxAvatarTiles)
        m_tiles = m_tiles.mid(0, kMaxAvatarTiles);
    for (int i = 0; i < m_tiles.size(); ++i)
        m_cellPhotos.append(new ImageSlot(this));
    connect(m_photo, &ImageSlot::changed, this, qOverload<>(&QWidget::update));
    for (auto* slot : m_cellPhotos)
        connect(slot, &ImageSlot::changed, this, qOverload<>(&QWidget::update));
    setAccessibleName(m_title);
}

RoomAvatar::~RoomAvatar() = default;

QSize RoomAvatar::sizeHint() const
{
    // Rounded up so a fractional size still fits: 35.5 gives a widget of 36, while paint goes on
    // drawing at 35.5.
    const int side = int(std::ceil(m_size));
    return QSize(side, side);
}

void RoomAvatar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startLoads();
}

void RoomAvatar::startLoads()
{
    // Loads start once the avatar is in its window, so the scopes above it are in place.
    if (m_started)
        return;
    // Set before the early returns, so hiding and showing again does not restart the loads. The
    // decode sizes therefore stay those of the pixel ratio at the first show.
    m_started = true;
    const int side = agentPhotoDecodeSize(m_size, devicePixelRatioF());
    // A usable photo of the room itself ends the work here; the tile photos are then not
    // requested, even if that photo fails later.
    if (auto url = usablePhotoUrl(m_avatarUrl)) {
        m_photo->setUrl(*url, side);
        return;
    }
    if (roomAvatarFace(m_isGroup, m_avatarUrl, int(m_tiles.size())) != RoomAvatarFace::Grid)
        return;
    // Indexed by tile below, so the layout must give a rectangle for each tile.
    const auto cells = memberGridCells(m_size, int(m_tiles.size()));
    for (int i = 0; i < m_tiles.size(); ++i) {
        if (auto url = usablePhotoUrl(m_tiles[i].avatarUrl))
            m_cellPhotos[i]->setUrl(*url, agentPhotoDecodeSize(cells[size_t(i)].width(), devicePixelRatioF()));
    }
}

RoomAvatarFace RoomAvatar::shownFace() const
{
    // Repeats the choice drawRoomFace makes, including the step down from a photo that is not
    // loaded to the initial; change both together.
    const auto face = roomAvatarFace(m_isGroup, m_avatarUrl, int(m_tiles.size()));
    if (face == RoomAvatarFace::Photo && !m_photo->isLoaded())
        return RoomAvatarFace::Initial;
    return face;
}

bool RoomAvatar::cellShowsPhoto(int index) const
{
    return index >= 0 && index < m_cellPhotos.size() && m_cellPhotos[index]->isLoaded();
}

bool RoomAvatar::isLoading() const
{
    if (m_photo->state() == ImageSlot::State::Loading)
        return true;
    return std::any_of(m_cellPhotos.begin(), m_cellPhotos.end(),
        [](const ImageSlot* slot) { return slot->state() == ImageSlot::State::Loading; });
}

void RoomAvatar::paint(QPainter& p, const PaintContext& ctx) const
{
    const RoomFace face { m_title, m_isGroup, m_avatarUrl, m_tiles };
    avatar_paint::drawRoomFace(p, ctx, QRectF(0, 0, m_size, m_size), face,
        [this](int cell, const QString&, int) -> const QImage* {
            // The URL and side are ignored because startLoads already gave them to the slots. An
            // index past the list yields null from value(), which draws the fallback.
            const ImageSlot* slot = cell < 0 ? m_photo : m_cellPhotos.value(cell);
            return slot && slot->isLoaded() ? &slot->image() : nullptr;
        });
}

void paintRoomFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const RoomFace& face,
    PaintedPhotos* photos)
{
    avatar_paint::drawRoomFace(p, ctx, box, face,
        [photos](int, const QString& url, int side) { return photos ? photos->photo(url, side) : nullptr; });
}

namespace avatar_paint {

void drawRoomFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const RoomFace& face,
    const FacePhotos& photos)
{
    const auto& t = ctx.theme->avatar;
    const qreal size = box.width();
    const qreal radius = t.radiusFactor * size;
    const QList<ImAvatarTile> tiles = face.tiles.mid(0, kMaxAvatarTiles);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    RoomAvatarFace shown = roomAvatarFace(face.isGroup, face.avatarUrl, int(tiles.size()));
    const QImage* photo = nullptr;
    if (shown == RoomAvatarFace::Photo) {
        // Dereferenced without a check: roomAvatarFace may answer Photo only when usablePhotoUrl
        // accepts the same URL.
        photo = photos(-1, *usablePhotoUrl(face.avatarUrl), agentPhotoDecodeSize(size, ctx.devicePixelRatio));
        // The step down goes straight to the initial, even for a group or a face that has tiles.
        if (!photo)
            shown = RoomAvatarFace::Initial;
    }
    switch (shown) {
    case RoomAvatarFace::Photo:
        drawCover(p, *photo, box, radius);
        break;
    case RoomAvatarFace::Grid: {
        // The cells are drawn with square corners, so this clip is what rounds the outer corners
        // of the grid. The restore at the end removes it again.
        QPainterPath clip;
        clip.addRoundedRect(box, radius, radius);
        p.setClipPath(clip);
        p.fillRect(box, t.gridFill);
        const auto cells = memberGridCells(size, int(tiles.size()));
        for (size_t i = 0; i < cells.size(); ++i) {
            // The layout starts at the origin; a cell at (20, 0) in a box at (100, 50) is drawn at
            // (120, 50).
            const QRectF cell = cells[i].translated(box.topLeft());
            const auto url = usablePhotoUrl(tiles[int(i)].avatarUrl);
            const QImage* cellPhoto = url
                ? photos(int(i), *url, agentPhotoDecodeSize(cells[i].width(), ctx.devicePixelRatio))
                : nullptr;
            if (cellPhoto)
                drawCover(p, *cellPhoto, cell, 0);
            else
                drawCellFallback(p, ctx, cell, tiles[int(i)]);
        }
        break;
    }
    case RoomAvatarFace::Group: {
        QPainterPath path;
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.fillPath(path, t.faceFill);
        p.setPen(QPen(t.faceBorder, 1));
        p.drawPath(path);
        const qreal icon = t.groupIconFactor * size;
        paintGroupIcon(p, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon), t.faceInk);
        break;
    }
    case RoomAvatarFace::Initial:
        drawInitialFace(p, ctx, box, face.title);
        break;
    }
    p.restore();
}

} // namespace avatar_paint

void RoomAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
