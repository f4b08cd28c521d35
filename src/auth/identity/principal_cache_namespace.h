#pragma once

#include "auth/identity/business_provider_code.h"

#include <QDir>
#include <QString>

namespace pelican {

/// Names one signed-in person for storage: the principal text and the name of the folder that
/// holds the person's files under "principal_cache" of a base directory. Immutable value; two
/// namespaces are equal when their principals are.
class PrincipalCacheNamespace {
public:
    /// The longest folder name the file systems we run on accept (bytes of one path component).
    static constexpr qsizetype kMaxDirectoryNameLength = 255;

    /// "provider:<wire code>:<subject>". Throws `ArgumentError` on "stableSubject" when the
    /// subject is empty or white space only; the subject is used untrimmed.
    static PrincipalCacheNamespace forProvider(
        BusinessProviderCode provider, QString stableSubject);
    /// "provider:<wire code>:legacy-hub:<subject>" for a sign-in with legacy hub credentials only.
    static PrincipalCacheNamespace forLegacyHub(
        BusinessProviderCode provider, QString stableSubject);

    const QString& principal() const { return m_principal; }
    /// The unpadded base64url of the principal's UTF-8 bytes. A principal whose encoding would
    /// exceed `kMaxDirectoryNameLength` keeps the first part of the encoding, then "." and the
    /// unpadded base64url SHA-256 of the principal, 255 characters in all ("." is outside the
    /// base64url alphabet, so such a name never equals a plain one).
    const QString& directoryName() const { return m_directoryName; }

    /// `base` + "/principal_cache/" + directory name; neither creates nor checks the folder.
    QString directoryPathUnder(const QString& base) const;
    QDir directoryUnder(const QString& base) const { return QDir(directoryPathUnder(base)); }
    /// The folder under the application documents directory, where per-principal stores live.
    QString documentsDirectoryPath() const;

    /// "PrincipalCacheNamespace(<directory name>)": never shows the principal.
    QString toString() const;

    friend bool operator==(const PrincipalCacheNamespace& a, const PrincipalCacheNamespace& b)
    {
        return a.m_principal == b.m_principal;
    }

private:
    explicit PrincipalCacheNamespace(QString principal);

    QString m_principal;
    QString m_directoryName;
};

} // namespace pelican
