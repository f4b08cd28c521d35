#pragma once

#include "net/im/im_enterprise_binding_api.h"
#include "net/im/im_external_person_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// External people and enterprise bindings over the IM request core.
class ImExternalPersonClient final : public ImExternalPersonApi, public ImEnterpriseBindingApi {
public:
    explicit ImExternalPersonClient(std::shared_ptr<ImClient> core);

    /// "enterprise_sn" only when given (then unpadded, name "enterpriseSN").
    Task<ImExternalPerson> externalPersonLookup(
        QString roomId, QString mobile, std::optional<QString> enterpriseSn) override;
    /// Only the client request id is checked; no size limit.
    Task<ImBatchMutationResponse> externalMemberAdd(ImExternalAddRequest request) override;
    /// Only the client request id is checked; no size limit.
    Task<ImEnterpriseClearResponse> clearEnterpriseBinding(ImEnterpriseClearRequest request) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
