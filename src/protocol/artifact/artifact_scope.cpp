/*
 * Makes conversation scopes whose id length is checked on creation, so `toJson` needs no check of
 * its own.
 */
#include "protocol/artifact/artifact_scope.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/artifact/artifact_failure.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

bool ArtifactScope::isValidId(const QString& id)
{
    // The limit counts UTF-8 bytes, not characters: 63 three-byte characters (189 bytes) pass, 64
    // (192 bytes) do not.
    const qsizetype bytes = utf8ByteLength(id);
    return bytes >= 1 && bytes <= 191;
}

ArtifactScope ArtifactScope::conversation(QString id)
{
    if (!isValidId(id))
        throw ArtifactFormatException(u"invalid:scope_id"_s);
    return ArtifactScope(std::move(id));
}

Json ArtifactScope::toJson() const
{
    Json out = Json::object();
    out["conversation_id"] = json::toStd(m_id);
    return out;
}

} // namespace pelican
