/*
 * Defines the agent interface's virtual destructor out of line, once.
 */
#include "net/im/im_agent_api.h"

namespace pelican {

ImAgentApi::~ImAgentApi() = default;

} // namespace pelican
