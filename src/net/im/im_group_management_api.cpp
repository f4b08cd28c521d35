/*
 * Defines the interface's destructor out of line, in one translation unit.
 */
#include "net/im/im_group_management_api.h"

namespace pelican {

ImGroupManagementApi::~ImGroupManagementApi() = default;

} // namespace pelican
