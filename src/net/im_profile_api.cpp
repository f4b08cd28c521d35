/*
 * Defines the ImProfileApi destructor out of line, with default behaviour.
 */
#include "net/im_profile_api.h"

namespace pelican {

ImProfileApi::~ImProfileApi() = default;

} // namespace pelican
