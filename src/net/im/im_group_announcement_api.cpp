/*
 * Defines the interface's destructor out of line, in one translation unit.
 */
#include "net/im/im_group_announcement_api.h"

namespace pelican {

ImGroupAnnouncementApi::~ImGroupAnnouncementApi() = default;

} // namespace pelican
