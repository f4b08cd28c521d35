/*
 * Covers the naming of per-user cache folders. A provider and a subject form a principal such as
 * "provider:crm:staff:42", and its UTF-8 bytes in unpadded base64url form the folder name.
 * Principals too long for a file name get a shortened name instead, which must still be stable and
 * distinct. The tests check the names as text and finally create a real folder and file.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/errors.h"
#include "core/platform_paths.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using P = BusinessProviderCode;

// Turns a plain folder name back into its principal; Qt decodes base64 without the padding. It
// does not suit shortened names, which no longer hold the whole principal.
QString decode(const QString& name)
{
    return QString::fromUtf8(
        QByteArray::fromBase64(name.toLatin1(), QByteArray::Base64UrlEncoding));
}

TEST(PrincipalCacheNamespaceTest, PrincipalsAndDirectoryNames)
{
    struct Case {
        PrincipalCacheNamespace ns;
        QString principal;
    };
    const Case cases[] = {
        { PrincipalCacheNamespace::forProvider(P::Crm, u"staff:42"_s), u"provider:crm:staff:42"_s },
        { PrincipalCacheNamespace::forLegacyHub(P::Crm, u"hub-7"_s),
            u"provider:crm:legacy-hub:hub-7"_s },
        { PrincipalCacheNamespace::forProvider(P::Sable, u"sable-user:9"_s),
            u"provider:sable:sable-user:9"_s },
        // Inner blanks and non-ASCII pass through UTF-8 unchanged; the subject is not trimmed.
        { PrincipalCacheNamespace::forProvider(P::Birch, u" 王 芳?"_s),
            u"provider:birch: 王 芳?"_s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.principal));
        EXPECT_EQ(c.ns.principal(), c.principal);
        EXPECT_EQ(decode(c.ns.directoryName()), c.principal);
        // Padding is left out, and the two characters below belong to the ordinary base64
        // alphabet. A "/" would split the name into two path parts.
        EXPECT_FALSE(c.ns.directoryName().contains(u'='));
        EXPECT_FALSE(c.ns.directoryName().contains(u'/'));
        EXPECT_FALSE(c.ns.directoryName().contains(u'+'));
    }
    // 20 bytes: padded base64 has 28 characters, one of them "=".
    const auto twenty = PrincipalCacheNamespace::forProvider(P::Crm, u"staff:1"_s);
    // 9 bytes for "provider:", 4 for "crm:" and 7 for "staff:1". Six groups of three give 24
    // characters and the last two bytes give 3, hence 27.
    ASSERT_EQ(twenty.principal().toUtf8().size(), 20);
    EXPECT_EQ(twenty.directoryName(), u"cHJvdmlkZXI6Y3JtOnN0YWZmOjE"_s);
    EXPECT_EQ(twenty.directoryName().size(), 27);
}

TEST(PrincipalCacheNamespaceTest, EqualityAndTextForm)
{
    const auto a = PrincipalCacheNamespace::forProvider(P::Crm, u"staff:42"_s);
    const auto b = PrincipalCacheNamespace::forProvider(P::Crm, u"staff:42"_s);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.directoryPathUnder(u"/base"_s), b.directoryPathUnder(u"/base"_s));
    // The same subject under the legacy hub or another provider is a different principal, so their
    // caches stay apart.
    EXPECT_FALSE(a == PrincipalCacheNamespace::forLegacyHub(P::Crm, u"staff:42"_s));
    EXPECT_FALSE(a == PrincipalCacheNamespace::forProvider(P::Sable, u"staff:42"_s));

    EXPECT_EQ(a.toString(), u"PrincipalCacheNamespace("_s + a.directoryName() + u')');
    // The text form shows the encoded name only, so the subject is not readable at a glance.
    EXPECT_FALSE(a.toString().contains(u"staff"_s));
    EXPECT_EQ(a.directoryPathUnder(u"/base"_s), u"/base/principal_cache/"_s + a.directoryName());
}

TEST(PrincipalCacheNamespaceTest, RejectsBlankSubjects)
{
    // Blank means nothing but whitespace, including U+3000. Outer blanks around real text are
    // accepted and kept, as the first test shows.
    for (const auto& subject : { QString(), u"   "_s, u"\t\u3000"_s }) {
        try {
            PrincipalCacheNamespace::forProvider(P::Crm, subject);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), u"stableSubject"_s);
            EXPECT_EQ(e.message(), u"must not be empty or whitespace"_s);
        }
        EXPECT_THROW(PrincipalCacheNamespace::forLegacyHub(P::Crm, subject), ArgumentError);
    }
}

TEST(PrincipalCacheNamespaceTest, LongBirchPrincipalStaysWithinTheFileNameLimit)
{
    // Declared before the override, so it is destroyed after it and the folder outlasts the
    // redirected paths.
    test::TempDir root;
    const PlatformPathsOverride paths(root.path());
    // Makes the principal 214 bytes long: 15 for "provider:birch:", 12 for "erp-account:", 180 for
    // this address and 7 for the colon and two Chinese characters. Plain base64url would need 286
    // characters.
    const QString erp
        = u"https://erp.example-garment-cloud.com/tenants/shanghai-east/"_s + QString(120, u'x');
    const auto longNs
        = PrincipalCacheNamespace::forProvider(P::Birch, u"erp-account:"_s + erp + u":王芳"_s);
    const auto otherAccount
        = PrincipalCacheNamespace::forProvider(P::Birch, u"erp-account:"_s + erp + u":李娜"_s);
    ASSERT_GT(longNs.principal().toUtf8().size(), 191)
        << "plain base64url would exceed 255 characters";

    EXPECT_EQ(longNs.directoryName().size(), PrincipalCacheNamespace::kMaxDirectoryNameLength);
    // A dot is not in the base64url alphabet, so a shortened name cannot equal a plain one.
    EXPECT_TRUE(longNs.directoryName().contains(u'.'));
    EXPECT_NE(longNs.directoryName(), otherAccount.directoryName())
        << "the accounts differ only at the end";
    // Built again from the same input, the name must match, or a user's cache would not be found
    // the next time.
    EXPECT_EQ(longNs.directoryName(),
        PrincipalCacheNamespace::forProvider(P::Birch, u"erp-account:"_s + erp + u":王芳"_s)
            .directoryName());

    // The folder can really be created and used.
    const QString dir = longNs.documentsDirectoryPath();
    EXPECT_TRUE(dir.startsWith(PlatformPaths::documentsDir() + u"/principal_cache/"_s));
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile file(dir + u"/im_read_cursors.json"_s);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));

    // A principal whose plain name just fits keeps it.
    const QString fits = QString(191 - 15, u'a');
    const auto edge = PrincipalCacheNamespace::forProvider(P::Birch, fits);
    ASSERT_EQ(edge.principal().toUtf8().size(), 191);
    EXPECT_EQ(edge.directoryName().size(), 255);
    EXPECT_EQ(decode(edge.directoryName()), edge.principal());
}

} // namespace
} // namespace pelican
