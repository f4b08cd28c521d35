#pragma once

#include "auth/identity/business_provider_code.h"
#include "core/json.h"
#include "protocol/artifact/artifact_kinds.h"
#include "protocol/artifact/artifact_scope.h"

#include <QString>

namespace pelican {

/// One conversation of one principal of one business provider: the unit of the managed
/// artifact cache, with a directory of its own.
class ArtifactCacheScope {
public:
    /// Throws `ArtifactFormatException` "invalid:principal_namespace" for an empty principal.
    ArtifactCacheScope(BusinessProviderCode provider, QString principal, ArtifactScope scope);

    BusinessProviderCode provider() const { return m_provider; }
    const QString& principal() const { return m_principal; }
    const ArtifactScope& scope() const { return m_scope; }

    /// {"provider","principal","scope_kind":"conversation","scope_id"}.
    Json toJson() const;
    /// Lower-case hex SHA-256 of the canonical form of `toJson()`.
    QString scopeKey() const;

    friend bool operator==(const ArtifactCacheScope&, const ArtifactCacheScope&) = default;

private:
    BusinessProviderCode m_provider;
    QString m_principal;
    ArtifactScope m_scope;
};

/// What one cached entry is: the artifact's bytes in one content version for one purpose.
class ManagedArtifactCacheKey {
public:
    /// Throws `ArtifactFormatException` "invalid:cache_key" unless the artifact id matches
    /// "^[A-Za-z0-9_-]{1,64}$" and the content version has 1..512 UTF-8 bytes.
    ManagedArtifactCacheKey(ArtifactCacheScope scope, QString artifactId, QString contentVersion,
        ArtifactPurpose purpose);

    const ArtifactCacheScope& scope() const { return m_scope; }
    const QString& artifactId() const { return m_artifactId; }
    const QString& contentVersion() const { return m_contentVersion; }
    ArtifactPurpose purpose() const { return m_purpose; }

    /// {"provider","principal","scope_kind","scope_id","artifact_id","content_version","purpose"}.
    Json identity() const;
    /// Lower-case hex SHA-256 of the canonical form of `identity()`.
    QString storageKey() const;

    friend bool operator==(const ManagedArtifactCacheKey&, const ManagedArtifactCacheKey&) = default;

private:
    ArtifactCacheScope m_scope;
    QString m_artifactId;
    QString m_contentVersion;
    ArtifactPurpose m_purpose;
};

/// A verified cached file.
struct ManagedArtifactCacheEntry {
    QString path;
    qint64 size = 0;
};

/// The right to write one key: the partial file and the scope generation it was granted in.
struct ManagedArtifactWriteLease {
    ManagedArtifactCacheKey key;
    qint64 generation = 0;
    QString file;
};

} // namespace pelican
