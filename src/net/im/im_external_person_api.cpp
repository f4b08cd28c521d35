/*
 * Defines the interface's destructor out of line, in one translation unit.
 */
#include "net/im/im_external_person_api.h"

namespace pelican {

ImExternalPersonApi::~ImExternalPersonApi() = default;

} // namespace pelican
