/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "state/workbench/sdui_surfaces.h"

namespace pelican {

SduiSurfaces::~SduiSurfaces() = default;

} // namespace pelican
