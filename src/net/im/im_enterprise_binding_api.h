#pragma once

#include "core/task.h"
#include "protocol/im/im_external_person.h"

namespace pelican {

/// The binding of a room to a customer enterprise.
class ImEnterpriseBindingApi {
public:
    virtual ~ImEnterpriseBindingApi();
    /// May answer "applying": send the same request again after the delay.
    virtual Task<ImEnterpriseClearResponse> clearEnterpriseBinding(ImEnterpriseClearRequest request) = 0;
};

} // namespace pelican
