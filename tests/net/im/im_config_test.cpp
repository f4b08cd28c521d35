/*
 * Checks how a base address and a stored session become an authentication mode, scopes and a
 * principal, which client metadata is accepted, and what the build-time config holds. The tests
 * work on plain values, without a server or event loop. Plans come from ImBootstrapPlan::resolve,
 * fed by a helper that varies just the subject and two capability flags.
 */
#include "auth/identity/stored_app_session.h"
#include "core/errors.h"
#include "net/im/im_bootstrap_plan.h"
#include "net/im/room_client_metadata.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// The secret and identity address are fixed, so two plans made from these sessions can differ only
// through sub, im or compass.
StoredAppSession session(const QString& sub, bool im, bool compass)
{
    StoredAppSession s;
    s.appSession = QStringLiteral("secret");
    s.identityApiUrl = QStringLiteral("https://id.example");
    s.me.principal.sub = sub;
    s.me.capabilities.im = im;
    s.me.capabilities.compass = compass;
    return s;
}

TEST(ImBootstrapPlanTest, ResolvesModeScopesAndPrincipal)
{
    const ImConfig config { QStringLiteral("https://im.example/im") };
    const auto plan = ImBootstrapPlan::resolve(config, session(QStringLiteral("staff:7"), true, true));
    EXPECT_EQ(plan.authMode, ImAuthMode::Bearer);
    // List equality includes order, so the same scopes in another order would fail.
    EXPECT_EQ(plan.scopes,
        (QStringList { QStringLiteral("im.read"), QStringLiteral("im.write"), QStringLiteral("agent.discover"),
            QStringLiteral("agent.room.manage"), QStringLiteral("agent.visibility.manage") }));
    EXPECT_EQ(plan.principal, QStringLiteral("staff:7"));

    EXPECT_EQ(ImBootstrapPlan::resolve(ImConfig {}, session(QStringLiteral("staff:7"), true, true)).authMode,
        ImAuthMode::Disabled)
        << "an empty base address disables IM";
    // The compass capability alone is not enough: without im the mode stays Disabled.
    EXPECT_EQ(ImBootstrapPlan::resolve(config, session(QStringLiteral("staff:7"), false, true)).authMode,
        ImAuthMode::Disabled);
    const auto none = ImBootstrapPlan::resolve(config, std::nullopt);
    EXPECT_EQ(none.authMode, ImAuthMode::Disabled);
    EXPECT_TRUE(none.scopes.isEmpty());
    EXPECT_EQ(none.principal, std::nullopt);
    EXPECT_EQ(toString(ImAuthMode::Bearer), QStringLiteral("ImAuthMode.bearer"));
}

TEST(ImBootstrapPlanTest, SameBearerIdentity)
{
    const ImConfig config { QStringLiteral("https://im.example/im") };
    const auto withCompass = ImBootstrapPlan::resolve(config, session(QStringLiteral("staff:7"), true, true));
    const auto without = ImBootstrapPlan::resolve(config, session(QStringLiteral("staff:7"), true, false));
    const auto again = ImBootstrapPlan::resolve(config, session(QStringLiteral("staff:7"), true, true));
    EXPECT_TRUE(withCompass.sameBearerIdentity(again));
    // The subject is the same on both sides; losing compass is enough to make it another identity.
    EXPECT_FALSE(withCompass.sameBearerIdentity(without));
    const auto disabled = ImBootstrapPlan::resolve(config, std::nullopt);
    // A disabled plan does not even match itself, so this method cannot serve as general equality.
    EXPECT_FALSE(disabled.sameBearerIdentity(disabled));
}

TEST(RoomClientMetadataTest, PatternAndBuild)
{
    const auto ok = RoomClientMetadata::package(QStringLiteral("27"), QStringLiteral("1.0.0"));
    EXPECT_EQ(ok.build(), 27);
    const auto headers = RoomClientMetadata(1, QStringLiteral("1.0.0")).headers();
    ASSERT_EQ(headers.size(), 3);
    EXPECT_EQ(headers[0], qMakePair(QStringLiteral("X-Room-Client"), QStringLiteral("pelican")));
    EXPECT_EQ(headers[2], qMakePair(QStringLiteral("X-Room-Build"), QStringLiteral("1")));

    // Each pair is build, then version. One half is always a value accepted above ("27" or
    // "1.0.0"), so the other half causes the refusal.
    const std::pair<const char*, const char*> bad[] = {
        { "27", "1.0.0+5" },
        { "27", "1.0.0-Beta" },
        { "0", "1.0.0" },
        { "", "1.0.0" },
        { "abc", "1.0.0" },
        { "-3", "1.0.0" },
        { "27", "1.0.0\n" },
        { "27", "" },
        { "27", "1.0 0" },
    };
    for (const auto& [build, version] : bad) {
        try {
            RoomClientMetadata::package(QString::fromLatin1(build), QString::fromLatin1(version));
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << build << " " << version;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("invalid Room client metadata"));
        }
    }
    // The constructor enforces the length itself: 64 characters pass and 65 are refused.
    EXPECT_THROW(RoomClientMetadata(1, QString(65, QLatin1Char('a'))), FormatError);
    EXPECT_NO_THROW(RoomClientMetadata(1, QString(64, QLatin1Char('a'))));
}

TEST(ImConfigTest, TextFormNeverShowsASession)
{
    const ImConfig config { QStringLiteral("https://im.example/im") };
    EXPECT_EQ(config.toString(), QStringLiteral("ImConfig(baseUrl=https://im.example/im, devSession=absent)"));
    EXPECT_EQ(config.selectAuth(false), ImAuthMode::Disabled);
    EXPECT_EQ(ImConfig::fromBuildDefine(), ImConfig::fromBuildDefine());
}

TEST(ImConfigTest, BuildDefaultIsASecureAddressUnderIm)
{
    // Strict parsing leaves a malformed address with empty parts, so the scheme check fails on it
    // too.
    const QUrl url(ImConfig::fromBuildDefine().baseUrl, QUrl::StrictMode);
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/im"));
}

} // namespace
} // namespace pelican
