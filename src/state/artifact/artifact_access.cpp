/*
 * Turns a contract revision of at least 1 into a snapshot that carries the fixed byte ceiling; 0
 * and negative revisions throw instead.
 */
#include "state/artifact/artifact_access.h"

#include "protocol/artifact/artifact_failure.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ArtifactContractSnapshot ArtifactContractSnapshot::negotiated(qint64 revision)
{
    if (revision < 1)
        throw ArtifactFormatException(u"invalid:contract_revision"_s);
    return ArtifactContractSnapshot { revision, kMaxBytes };
}

ArtifactAccess::~ArtifactAccess() = default;

} // namespace pelican
