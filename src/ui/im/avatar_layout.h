#pragma once

#include "protocol/im/im_avatar_tile.h"
#include "ui/kit/style/theme.h"

#include <QList>
#include <QRectF>

#include <optional>
#include <vector>

namespace pelican {

/// The face a `RoomAvatar` shows, by the data it has.
enum class RoomAvatarFace { Photo, Grid, Group, Initial };

/// The most tiles a member grid shows.
constexpr int kMaxAvatarTiles = 9;

/// Tiles per row, top to bottom, for `count` tiles (1..9 or more).
std::vector<int> avatarTileRows(int count);

/// The cells of a member grid of side `size` for `count` tiles (at most nine), in tile order.
std::vector<QRectF> memberGridCells(qreal size, int count);

/// The first code point of the trimmed text, or "#" when it is empty.
QString avatarInitial(const QString& text);

/// The palette entry of a member name: the sum of its code points modulo 100000, modulo 6.
int avatarPaletteIndex(const QString& name);

/// The trimmed URL when it is not blank.
std::optional<QString> usablePhotoUrl(const std::optional<QString>& url);

/// Which face a room avatar picks: photo, else grid (not a person and two or more tiles), else
/// group icon (a group), else the initial. A photo that is loading or failed shows the initial.
RoomAvatarFace roomAvatarFace(const std::optional<bool>& isGroup, const std::optional<QString>& avatarUrl,
    int tileCount);

/// The glyph face of an agent runtime kind (exact match), or null for the default face.
const AgentFaceTokens* agentFaceFor(const QString& runtimeKind, const Theme& theme);
/// The default agent face casts its warm shadow from this size on.
bool agentAvatarHasShadow(qreal size, const Theme& theme);
/// The physical pixel size a photo of side `size` is decoded at.
int agentPhotoDecodeSize(qreal size, qreal devicePixelRatio);

} // namespace pelican
