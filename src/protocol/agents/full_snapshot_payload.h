#pragma once

#include "core/json.h"
#include "protocol/agents/agent_model_catalog.h"
#include "protocol/agents/device_meta.h"
#include "protocol/agents/session_snapshot.h"
#include "protocol/agents/usage_dto.h"

#include <optional>
#include <vector>

namespace pelican {

/// Everything a device reports about itself in a "full_snapshot".
struct FullSnapshotPayload {
    DeviceMeta device;
    std::vector<SessionSnapshot> sessions;
    std::optional<UsageDTO> usage;
    std::optional<PiModelCatalogDTO> piModels;
    std::optional<CodexModelCatalogDTO> codexModels;
    std::optional<CodexModelCatalogDTO> grokModels; ///< the Grok catalogue has the Codex shape

    /// Throws `FormatError` on the first field that does not decode.
    static FullSnapshotPayload fromJson(const Json& json);
    Json toJson() const;
};

} // namespace pelican
