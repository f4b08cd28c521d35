/*
 * Gives the engine interface's virtual destructor its out-of-line definition.
 */
#include "update/background_update_check_trigger.h"

namespace pelican {

BackgroundUpdateCheckTrigger::~BackgroundUpdateCheckTrigger() = default;

} // namespace pelican
