/*
 * Hands the kernel clock's local time to the workbench.
 */
#include "model/workbench/sdui_clock.h"

#include "core/clock.h"

namespace pelican {

QDateTime SduiClock::now() { return clock().nowLocal(); }

} // namespace pelican
