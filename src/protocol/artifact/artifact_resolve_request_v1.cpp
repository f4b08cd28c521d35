/*
 * Serialises a resolve request for the hub, flattening the scope to its conversation id.
 */
#include "protocol/artifact/artifact_resolve_request_v1.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/artifact/artifact_failure.h"
#include "protocol/artifact/artifact_strict_json.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

Json ArtifactResolveRequestV1::toJson() const
{
    // `artifactId` is a plain public field, so its form is checked here; the scope's id was
    // checked when the scope was made.
    if (!artifact::isArtifactId(artifactId))
        throw ArtifactFormatException(u"invalid:artifact_id"_s);
    Json out = Json::object();
    out["conversation_id"] = json::toStd(scope.id());
    out["artifact_id"] = json::toStd(artifactId);
    out["purpose"] = json::toStd(wireName(purpose));
    return out;
}

} // namespace pelican
