/*
 * Defines the destructor out of line, which anchors the interface's vtable here.
 */
#include "state/workbench/sdui_form_handle.h"

namespace pelican {

SduiFormHandle::~SduiFormHandle() = default;

} // namespace pelican
