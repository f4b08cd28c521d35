/*
 * Defines the destructor out of line, which gives it one home.
 */
#include "state/compass_mode_controller.h"

namespace pelican {

CompassModeController::~CompassModeController() = default;

} // namespace pelican
