/*
 * Defines the interface's virtual destructor out of line, in one translation unit.
 */
#include "state/identity/identity_shell_bindings.h"

namespace pelican {

IdentityShellBindings::~IdentityShellBindings() = default;

} // namespace pelican
