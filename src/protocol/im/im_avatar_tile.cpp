/*
 * Writes a tile as one readable line, with the word null standing for an unset avatar URL.
 */
#include "protocol/im/im_avatar_tile.h"

namespace pelican {

QString ImAvatarTile::toString() const
{
    return QStringLiteral("ImAvatarTile(") + name + QStringLiteral(", avatarUrl: ")
        + (avatarUrl ? *avatarUrl : QStringLiteral("null")) + QStringLiteral(", isAgent: ")
        + (isAgent ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")");
}

} // namespace pelican
