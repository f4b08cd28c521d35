/*
 * Defines the virtual destructor once, outside the header that declares the interface.
 */
#include "state/identity/im_runtime.h"

namespace pelican {

ImRuntime::~ImRuntime() = default;

} // namespace pelican
