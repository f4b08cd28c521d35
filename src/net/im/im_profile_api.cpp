/*
 * Holds the profile interface's out-of-line destructor, needed by every derived class.
 */
#include "net/im/im_profile_api.h"

namespace pelican {

ImProfileApi::~ImProfileApi() = default;

} // namespace pelican
