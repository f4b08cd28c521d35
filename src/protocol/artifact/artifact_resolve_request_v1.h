#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_kinds.h"
#include "protocol/artifact/artifact_scope.h"

#include <QString>

namespace pelican {

/// Asks the hub for access to an artifact's bytes.
/// {"conversation_id":"c-1","artifact_id":"a1","purpose":"preview"}
struct ArtifactResolveRequestV1 {
    ArtifactScope scope;
    QString artifactId;
    ArtifactPurpose purpose;

    /// Re-checks the artifact id first: "invalid:artifact_id" before anything can be sent.
    Json toJson() const;
};

} // namespace pelican
