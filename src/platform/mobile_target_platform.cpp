/*
 * Answers with a constant; the running system is not asked.
 */
#include "platform/mobile_target_platform.h"

namespace pelican {

bool isMobileTargetPlatform() { return false; }

} // namespace pelican
