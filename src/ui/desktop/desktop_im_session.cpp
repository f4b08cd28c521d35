/*
 * Defines out of line the destructor of an abstract session interface.
 */
#include "ui/desktop/desktop_im_session.h"

namespace pelican {

DesktopImSession::~DesktopImSession() = default;

} // namespace pelican
