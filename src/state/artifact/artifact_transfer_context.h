#pragma once

#include "auth/identity/business_provider_code.h"
#include "protocol/artifact/artifact_scope.h"
#include "state/artifact/managed_artifact_cache_key.h"

#include <QString>

namespace pelican {

/// The conversation identity a transfer controller works for.
struct ArtifactTransferContext {
    BusinessProviderCode provider;
    /// The principal of the signed-in person's cache namespace.
    QString principal;
    ArtifactScope scope;

    /// Throws `ArtifactFormatException` "invalid:principal_namespace" for an empty principal.
    ArtifactCacheScope cacheScope() const;
    /// Provider name, U+0000, principal, U+0000, "conversation", U+0000, conversation id.
    QString identity() const;
};

} // namespace pelican
