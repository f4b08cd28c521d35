#pragma once

#include "net/im/im_sticker_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The cloud sticker favourites over the IM request core. Both answers are decoded strictly:
/// no answer, or one that is not a snapshot, fails with `FormatError`.
class ImStickerClient final : public ImStickerApi {
public:
    explicit ImStickerClient(std::shared_ptr<ImClient> core);

    Task<StickerCloudSnapshot> listStickerFavorites() override;
    Task<StickerCloudSnapshot> setStickerFavorite(Json change) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
