#include "net/im/im_api.h"

namespace pelican {

ImApi::~ImApi() = default;

} // namespace pelican
