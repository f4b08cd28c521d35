#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// One member tile of a group avatar: name, photo URL and whether the member is an agent.
struct ImAvatarTile {
    QString name;
    std::optional<QString> avatarUrl;
    bool isAgent = false;

    bool operator==(const ImAvatarTile&) const = default;
    /// "ImAvatarTile(<name>, avatarUrl: <url or null>, isAgent: <true|false>)".
    QString toString() const;
};

} // namespace pelican
