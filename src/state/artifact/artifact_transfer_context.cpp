/*
 * Derives the cache scope and a comparable identity string from one context; the U+0000 separators
 * keep neighbouring parts from running together.
 */
#include "state/artifact/artifact_transfer_context.h"

namespace pelican {

ArtifactCacheScope ArtifactTransferContext::cacheScope() const
{
    return ArtifactCacheScope(provider, principal, scope);
}

QString ArtifactTransferContext::identity() const
{
    const QChar nul(u'\0');
    return wireCode(provider) + nul + principal + nul + wireName(scope.kind()) + nul + scope.id();
}

} // namespace pelican
