#pragma once

#include "core/json.h"
#include "core/task.h"
#include "protocol/im/sticker_cloud_snapshot.h"

namespace pelican {

/// The user's cloud sticker favourites; both calls answer the whole list.
class ImStickerApi {
public:
    virtual ~ImStickerApi();
    virtual Task<StickerCloudSnapshot> listStickerFavorites() = 0;
    /// `change` is the change request the sticker library built; sent unchanged.
    virtual Task<StickerCloudSnapshot> setStickerFavorite(Json change) = 0;
};

} // namespace pelican
