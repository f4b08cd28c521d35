/*
 * Turns a provider and a subject into a principal text and a folder name derived from it. Both
 * factories check the subject and pass the finished text to the constructor, which computes the
 * name once. The derivation has to stay stable, since a changed name would point to another folder
 * and leave earlier files behind.
 */
#include "auth/identity/principal_cache_namespace.h"

#include "core/errors.h"
#include "core/platform_paths.h"
#include "core/text.h"

#include <QCryptographicHash>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// This alphabet has no slash, so the encoded name stays a single path component.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QString checkedSubject(QString subject)
{
    if (isUnicodeBlank(subject))
        throw ArgumentError(u"stableSubject"_s, u"must not be empty or whitespace"_s, subject);
    return subject;
}

QString directoryNameOf(const QString& principal)
{
    const QByteArray bytes = principal.toUtf8();
    QString name = QString::fromLatin1(bytes.toBase64(kBase64Url));
    if (name.size() <= PrincipalCacheNamespace::kMaxDirectoryNameLength)
        return name;
    // A longer name cannot be created at all, and the person's files would be lost on every run.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64(kBase64Url));
    // The digest's 32 bytes encode to 43 characters, so 255 - 1 - 43 keeps 211 of the plain name.
    // A 191-byte principal encodes to 255 characters and is used whole; 192 bytes give 256 and are
    // shortened.
    const qsizetype keep = PrincipalCacheNamespace::kMaxDirectoryNameLength - 1 - digest.size();
    return name.left(keep) + u'.' + digest;
}

} // namespace

// The folder name reads m_principal, so that member must stay declared first: members are
// initialized in declaration order.
PrincipalCacheNamespace::PrincipalCacheNamespace(QString principal)
    : m_principal(std::move(principal))
    , m_directoryName(directoryNameOf(m_principal))
{
}

PrincipalCacheNamespace PrincipalCacheNamespace::forProvider(
    BusinessProviderCode provider, QString stableSubject)
{
    const QString subject = checkedSubject(std::move(stableSubject));
    return PrincipalCacheNamespace(u"provider:"_s + wireCode(provider) + u':' + subject);
}

PrincipalCacheNamespace PrincipalCacheNamespace::forLegacyHub(
    BusinessProviderCode provider, QString stableSubject)
{
    // The extra segment gives a legacy sign-in a different principal from forProvider for the same
    // provider and subject.
    const QString subject = checkedSubject(std::move(stableSubject));
    return PrincipalCacheNamespace(
        u"provider:"_s + wireCode(provider) + u":legacy-hub:"_s + subject);
}

QString PrincipalCacheNamespace::directoryPathUnder(const QString& base) const
{
    return base + u"/principal_cache/"_s + m_directoryName;
}

QString PrincipalCacheNamespace::documentsDirectoryPath() const
{
    return directoryPathUnder(PlatformPaths::documentsDir());
}

QString PrincipalCacheNamespace::toString() const
{
    return u"PrincipalCacheNamespace("_s + m_directoryName + u')';
}

} // namespace pelican
