/*
 * Holds the stateless rules behind avatars: which face to show, how member tiles are arranged, and
 * which initial, palette index and decode size to use. The results depend only on the arguments,
 * so widgets and painted rows that pass the same values get the same answer.
 */
#include "ui/im/avatar_layout.h"

#include <algorithm>
#include <cmath>

namespace pelican {

std::vector<int> avatarTileRows(int count)
{
    // For 2 to 9 the row lengths add up to the count. Zero, one and negative counts fall to the
    // single tile, as would a cap raised above 9 without new cases.
    switch (std::min(count, kMaxAvatarTiles)) {
    case 2:
        return { 2 };
    case 3:
        return { 1, 2 };
    case 4:
        return { 2, 2 };
    case 5:
        return { 2, 3 };
    case 6:
        return { 3, 3 };
    case 7:
        return { 1, 3, 3 };
    case 8:
        return { 2, 3, 3 };
    case 9:
        return { 3, 3, 3 };
    default:
        return { 1 };
    }
}

std::vector<QRectF> memberGridCells(qreal size, int count)
{
    const int n = std::clamp(count, 0, kMaxAvatarTiles);
    const auto rows = avatarTileRows(n);
    const int columns = std::max(1, *std::max_element(rows.begin(), rows.end()));
    const qreal gap = 1;
    // The widest row sets the cell size. For size 40 and 5 members the rows are 2 and 3, the cell
    // is (40 - 2) / 3 = 12.67, the block is 26.33 high and starts at y = 6.83.
    const qreal cell = (size - (columns - 1) * gap) / columns;
    const qreal blockHeight = rows.size() * cell + (rows.size() - 1) * gap;
    qreal y = (size - blockHeight) / 2;
    std::vector<QRectF> cells;
    for (const int perRow : rows) {
        const qreal rowWidth = perRow * cell + (perRow - 1) * gap;
        qreal x = (size - rowWidth) / 2;
        // The check against `n` matters for a count of 0, where the row table still has one tile
        // but no cell may be returned.
        for (int i = 0; i < perRow && int(cells.size()) < n; ++i) {
            cells.emplace_back(x, y, cell, cell);
            x += cell + gap;
        }
        y += cell + gap;
    }
    return cells;
}

QString avatarInitial(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("#");
    // A character outside the basic plane, such as most emoji, takes two `QChar`s; cutting between
    // them would leave half a character.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 && trimmed.at(1).isLowSurrogate() ? 2 : 1;
    return trimmed.left(length);
}

int avatarPaletteIndex(const QString& name)
{
    qint64 h = 0;
    // "ab" gives 97 + 98 = 195, and 195 % 6 = 3. As 100000 is no multiple of 6, dropping the inner
    // modulo would change the index of names with larger sums.
    for (const char32_t c : name.toUcs4())
        h = (h + c) % 100000;
    return int(h % 6);
}

std::optional<QString> usablePhotoUrl(const std::optional<QString>& url)
{
    if (!url)
        return std::nullopt;
    const QString trimmed = url->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

RoomAvatarFace roomAvatarFace(const std::optional<bool>& isGroup, const std::optional<QString>& avatarUrl,
    int tileCount)
{
    if (usablePhotoUrl(avatarUrl))
        return RoomAvatarFace::Photo;
    // An unknown `isGroup` counts as a group here but not below: with two or more tiles it gives
    // the grid, with fewer the initial.
    if (isGroup.value_or(true) && tileCount >= 2)
        return RoomAvatarFace::Grid;
    if (isGroup.value_or(false))
        return RoomAvatarFace::Group;
    return RoomAvatarFace::Initial;
}

// The match is exact and case-sensitive. The pointer refers into `theme`, so it must not outlive
// it; null means the default face.
const AgentFaceTokens* agentFaceFor(const QString& runtimeKind, const Theme& theme)
{
    if (runtimeKind == QStringLiteral("codex"))
        return &theme.agent.codex;
    if (runtimeKind == QStringLiteral("kimi"))
        return &theme.agent.kimi;
    if (runtimeKind == QStringLiteral("pi"))
        return &theme.agent.pi;
    if (runtimeKind == QStringLiteral("grok"))
        return &theme.agent.grok;
    return nullptr;
}

bool agentAvatarHasShadow(qreal size, const Theme& theme)
{
    return size >= theme.agent.shadowMinSize;
}

int agentPhotoDecodeSize(qreal size, qreal devicePixelRatio)
{
    // Rounded up so that the photo is not decoded smaller than it is painted: 33 at a ratio of
    // 1.25 is 41.25, so 42.
    return int(std::ceil(size * devicePixelRatio));
}

} // namespace pelican
