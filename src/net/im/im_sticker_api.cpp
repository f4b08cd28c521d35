/*
 * Defines the virtual destructor through which implementations of the sticker interface are
 * destroyed.
 */
#include "net/im/im_sticker_api.h"

namespace pelican {

ImStickerApi::~ImStickerApi() = default;

} // namespace pelican
