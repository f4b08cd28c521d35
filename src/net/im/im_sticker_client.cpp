/*
 * Reads and changes the sticker favourites with one POST each on the shared request core, decoding
 * both answers as a full snapshot.
 */
#include "net/im/im_sticker_client.h"

#include "core/json_object.h"
#include "net/im/im_client.h"

namespace pelican {

ImStickerClient::ImStickerClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<StickerCloudSnapshot> ImStickerClient::listStickerFavorites()
{
    // A local reference keeps the core alive during the wait, even if this client is destroyed.
    auto core = m_core;
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/sticker.favorite.list"), Json::object());
    // A missing answer is passed on as JSON null, so it is rejected rather than read as an empty
    // list.
    co_return StickerCloudSnapshot::fromJson(answer.value_or(Json()));
}

Task<StickerCloudSnapshot> ImStickerClient::setStickerFavorite(Json change)
{
    auto core = m_core;
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/sticker.favorite.set"), std::move(change));
    co_return StickerCloudSnapshot::fromJson(answer.value_or(Json()));
}

} // namespace pelican
