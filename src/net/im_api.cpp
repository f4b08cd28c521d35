#include "net/im_api.h"

namespace pelican {

ImApi::~ImApi() = default;

} // namespace pelican
