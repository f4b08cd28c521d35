#pragma once

#include "net/im/im_group_announcement_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The announcement operations over the IM request core.
class ImAnnouncementClient final : public ImGroupAnnouncementApi {
public:
    explicit ImAnnouncementClient(std::shared_ptr<ImClient> core);

    Task<ImGroupAnnouncementSnapshot> groupAnnouncementGet(QString roomId) override;
    /// Checks of `im::checkedBody`, then the request's JSON as the body.
    Task<ImGroupAnnouncementSetResponse> groupAnnouncementSet(ImGroupAnnouncementSetRequest request) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
