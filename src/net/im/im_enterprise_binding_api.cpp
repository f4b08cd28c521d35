/*
 * Defines the interface's destructor out of line, in one translation unit.
 */
#include "net/im/im_enterprise_binding_api.h"

namespace pelican {

ImEnterpriseBindingApi::~ImEnterpriseBindingApi() = default;

} // namespace pelican
