#pragma once

#include "ui/im/avatar_layout.h"
#include "ui/kit/paint/paint_context.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class ImageSlot;
class PaintedPhotos;

/// What the face of a room or person is drawn from.
struct RoomFace {
    QString title;
    std::optional<bool> isGroup;
    std::optional<QString> avatarUrl;
    QList<ImAvatarTile> tiles;
};

/// Paints `face` into the square `box` as a `RoomAvatar` of that side shows it, for painted
/// rows, tiles and cards: the photos come from `photos` (one load per URL and size, the view
/// repainted when one arrives); the fallback faces while they load or when they fail, and
/// always without `photos`.
void paintRoomFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const RoomFace& face,
    PaintedPhotos* photos);

/// The square avatar of a room or person: photo, else member grid, else group icon, else the
/// initial. A photo that loads or fails shows the initial (grid cells: agent or initial cell).
class RoomAvatar : public QWidget {
    Q_OBJECT
public:
    RoomAvatar(QString title, qreal size, std::optional<bool> isGroup = std::nullopt,
        std::optional<QString> avatarUrl = std::nullopt, QList<ImAvatarTile> tiles = {},
        QWidget* parent = nullptr);
    ~RoomAvatar() override;

    /// The face drawn now (a photo counts only once loaded).
    RoomAvatarFace shownFace() const;
    /// Whether grid cell `index` shows its photo now.
    bool cellShowsPhoto(int index) const;
    /// Whether a photo (the avatar's or a cell's) is still loading.
    bool isLoading() const;

    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startLoads();

    QString m_title;
    qreal m_size;
    std::optional<bool> m_isGroup;
    std::optional<QString> m_avatarUrl;
    QList<ImAvatarTile> m_tiles;
    ImageSlot* m_photo;
    QList<ImageSlot*> m_cellPhotos;
    bool m_started = false;
};

/// Drawing shared by the avatar views.
namespace avatar_paint {
/// The photo of the face (`cell` -1) or of grid cell `cell` at its decode side, or null.
using FacePhotos = std::function<const QImage*(int cell, const QString& url, int decodeSide)>;
/// A room face in `box`, its photos from `photos`.
void drawRoomFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const RoomFace& face,
    const FacePhotos& photos);
/// A grid cell's initial or agent face.
void drawCellFallback(QPainter& p, const PaintContext& ctx, const QRectF& cell, const ImAvatarTile& tile);
/// The initial of `title` on the outlined face of a person without a photo.
void drawInitialFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& title);
} // namespace avatar_paint

} // namespace pelican
