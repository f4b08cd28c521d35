#pragma once

#include "core/task.h"
#include "protocol/im/im_batch_mutation_response.h"
#include "protocol/im/im_external_person.h"

#include <QString>

#include <optional>

namespace pelican {

/// Looking up and adding external people (customers) to a room.
class ImExternalPersonApi {
public:
    virtual ~ImExternalPersonApi();
    /// The person with that mobile number as the room sees them; the number is sent as given.
    virtual Task<ImExternalPerson> externalPersonLookup(
        QString roomId, QString mobile, std::optional<QString> enterpriseSn) = 0;
    /// May answer "applying": send the same request again to learn the outcome.
    virtual Task<ImBatchMutationResponse> externalMemberAdd(ImExternalAddRequest request) = 0;
};

} // namespace pelican
