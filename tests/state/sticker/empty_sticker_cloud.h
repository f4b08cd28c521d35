#pragma once

#include "core/json.h"
#include "core/task.h"
#include "net/im/im_sticker_api.h"
#include "protocol/im/im_api_exception.h"

namespace pelican::test {

/// A sticker cloud that lists nothing; changes never reach it.
class EmptyStickerCloud final : public ImStickerApi {
public:
    Task<StickerCloudSnapshot> listStickerFavorites() override { co_return StickerCloudSnapshot {}; }
    Task<StickerCloudSnapshot> setStickerFavorite(Json) override
    {
        throw ImApiException(ImErrorKind::Network);
        co_return StickerCloudSnapshot {};
    }
};

} // namespace pelican::test
