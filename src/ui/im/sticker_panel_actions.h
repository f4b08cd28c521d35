#pragma once

#include "state/sticker/builtin_sticker.h"
#include "state/sticker/sticker_favorite.h"
#include "ui/kit/overlays/confirm_dialog.h"

#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace pelican {

class StickerLibrary;

/// The tab the emoji panel shows; kept by the panel's host.
enum class StickerPanelTab { Emoji, Favorites, Builtin };

struct BuiltinStickerSelection {
    const BuiltinSticker* sticker = nullptr;
};
struct FavoriteStickerSelection {
    StickerFavorite favorite;
};
/// What a tap on a sticker chose.
using StickerSelection = std::variant<BuiltinStickerSelection, FavoriteStickerSelection>;

/// What a room hands to the sticker tabs: the library to show and where choices go.
struct StickerPanelActions {
    QPointer<StickerLibrary> library;
    /// Absent: tapping a sticker does nothing.
    std::function<void(const StickerSelection&)> onSelect {};
    /// Absent: the add tile does nothing.
    std::function<void()> onAdd {};
    /// A long press or a secondary click on a favourite.
    /// Absent: favourites cannot be removed.
    std::function<void(const StickerFavorite&)> onRemove {};
};

/// "sticker-builtin-<id>".
QString builtinStickerCellKey(const QString& id);
/// "sticker-fav-<id>".
QString favoriteStickerCellKey(const QString& id);
/// "super-sticker-tab-<category name>".
QString superStickerCategoryTabKey(BuiltinStickerCategory category);

/// What a room tells after adding a favourite: none for `Added`, else "该表情已在收藏中",
/// "图片过大，无法收藏" or "收藏失败，请重试". A picker that turned every image away as too large
/// gives the `TooLarge` text too.
std::optional<QString> stickerAddNotice(StickerAddStatus status);
/// The question a room asks before removing a favourite.
ConfirmDialogSpec stickerRemovalQuestion();
/// What a room tells when the removal was not recorded.
QString stickerRemoveFailedNotice();

/// The application asset at `assetPath` ("assets/stickers/…"); null when it is missing or does
/// not decode. Cached.
QPixmap stickerAssetPixmap(const QString& assetPath);

} // namespace pelican
