/*
 * Derives the identities under which managed artifacts are cached. A scope holds provider,
 * principal and conversation; a key adds artifact id, content version and purpose to the scope's
 * JSON. Both constructors throw on bad input, before any hash can be asked for. Each hash is taken
 * over canonical JSON, so equal fields give equal names.
 */
#include "state/artifact/managed_artifact_cache_key.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"
#include "protocol/artifact/artifact_failure.h"
#include "protocol/artifact/artifact_strict_json.h"

#include <QCryptographicHash>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

ArtifactCacheScope::ArtifactCacheScope(
    BusinessProviderCode provider, QString principal, ArtifactScope scope)
    : m_provider(provider)
    , m_principal(std::move(principal))
    , m_scope(std::move(scope))
{
    // Tests the member, because the parameter has been moved from by now.
    if (m_principal.isEmpty())
        throw ArtifactFormatException(u"invalid:principal_namespace"_s);
}

Json ArtifactCacheScope::toJson() const
{
    Json out = Json::object();
    out["provider"] = json::toStd(wireCode(m_provider));
    out["principal"] = json::toStd(m_principal);
    out["scope_kind"] = json::toStd(wireName(m_scope.kind()));
    out["scope_id"] = json::toStd(m_scope.id());
    return out;
}

QString ArtifactCacheScope::scopeKey() const { return sha256Hex(json::writeCanonical(toJson())); }

ManagedArtifactCacheKey::ManagedArtifactCacheKey(ArtifactCacheScope scope, QString artifactId,
    QString contentVersion, ArtifactPurpose purpose)
    : m_scope(std::move(scope))
    , m_artifactId(std::move(artifactId))
    , m_contentVersion(std::move(contentVersion))
    , m_purpose(purpose)
{
    // The limit counts UTF-8 bytes, not QChars: 200 Chinese characters of three bytes each make
    // 600 and are refused.
    const qsizetype versionBytes = utf8ByteLength(m_contentVersion);
    if (!artifact::isArtifactId(m_artifactId) || versionBytes < 1 || versionBytes > 512)
        throw ArtifactFormatException(u"invalid:cache_key"_s);
}

Json ManagedArtifactCacheKey::identity() const
{
    // Starts from the scope's fields, so one artifact id used in two conversations or by two
    // principals gets two storage keys.
    Json out = m_scope.toJson();
    out["artifact_id"] = json::toStd(m_artifactId);
    out["content_version"] = json::toStd(m_contentVersion);
    out["purpose"] = json::toStd(wireName(m_purpose));
    return out;
}

QString ManagedArtifactCacheKey::storageKey() const
{
    return sha256Hex(json::writeCanonical(identity()));
}

} // namespace pelican
