/*
 * Holds the reaction interface's out-of-line destructor, shared by its implementations.
 */
#include "net/im/im_reaction_api.h"

namespace pelican {

ImReactionApi::~ImReactionApi() = default;

} // namespace pelican
