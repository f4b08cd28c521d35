#pragma once

#include "core/task.h"
#include "protocol/identity/ai_data_consent_snapshot.h"

#include <QString>

#include <optional>

namespace pelican {

/// The account's AI consent record on the maker's servers. Each call answers the account's
/// snapshot after it; an expected revision tells the server where the client thinks it is.
class AiDataConsentRemote {
public:
    virtual ~AiDataConsentRemote();

    virtual Task<AiDataConsentSnapshot> aiConsentGet(QString disclosureVersion) = 0;
    virtual Task<AiDataConsentSnapshot> aiConsentGrant(std::optional<qint64> expectedRevision) = 0;
    virtual Task<AiDataConsentSnapshot> aiConsentRevoke(std::optional<qint64> expectedRevision) = 0;
    /// Releases the link; later calls fail.
    virtual void close() = 0;
};

} // namespace pelican
