/*
 * Gives the abstract mode controller interface its out-of-line virtual destructor.
 */
#include "state/identity/compass_mode_controller.h"

namespace pelican {

CompassModeController::~CompassModeController() = default;

} // namespace pelican
