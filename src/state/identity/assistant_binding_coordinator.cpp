/*
 * Gives the abstract assistant binding interface its out-of-line virtual destructor.
 */
#include "state/identity/assistant_binding_coordinator.h"

namespace pelican {

AssistantBindingCoordinator::~AssistantBindingCoordinator() = default;

} // namespace pelican
