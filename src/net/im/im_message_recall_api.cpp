/*
 * Holds the recall interface's out-of-line destructor, which its implementations link against.
 */
#include "net/im/im_message_recall_api.h"

namespace pelican {

ImMessageRecallApi::~ImMessageRecallApi() = default;

} // namespace pelican
