/*
 * Gives the idle-install interface's virtual destructor its out-of-line definition.
 */
#include "update/idle_update_install_trigger.h"

namespace pelican {

IdleUpdateInstallTrigger::~IdleUpdateInstallTrigger() = default;

} // namespace pelican
