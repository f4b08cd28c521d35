/*
 * Defines the interface's destructor out of line, in one translation unit.
 */
#include "net/im/im_forward_api.h"

namespace pelican {

ImForwardApi::~ImForwardApi() = default;

} // namespace pelican
