#pragma once

#include "core/task.h"
#include "protocol/im/im_group_announcement.h"

#include <QString>

namespace pelican {

/// Reading and replacing a group's announcement. Argument errors come before any request;
/// answers that do not decode strictly fail with `FormatError`.
class ImGroupAnnouncementApi {
public:
    virtual ~ImGroupAnnouncementApi();
    virtual Task<ImGroupAnnouncementSnapshot> groupAnnouncementGet(QString roomId) = 0;
    virtual Task<ImGroupAnnouncementSetResponse> groupAnnouncementSet(ImGroupAnnouncementSetRequest request) = 0;
};

} // namespace pelican
