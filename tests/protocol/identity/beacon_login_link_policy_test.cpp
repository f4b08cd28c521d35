/*
 * Checks which links count as the personal login page of a given host, and when opening one is
 * refused because its `for` value names a different staff id. An empty optional from the policy
 * means no objection; otherwise it holds the refusal text.
 */
#include "protocol/identity/beacon_login_link_policy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kHost = u"beacon.test"_s;

std::optional<QString> denied(const QString& link, std::optional<QString> staff)
{
    return beaconLoginOpenDeniedReason(Uri::parse(link), staff, kHost);
}

TEST(BeaconLoginLinkPolicy, RecognisesTheLoginPageOnly)
{
    // Host case, scheme and port make no difference, but a trailing slash already fails.
    EXPECT_TRUE(isBeaconPersonalLoginUri(Uri::parse(u"https://BEACON.Test/login?for=1"_s), kHost));
    EXPECT_TRUE(isBeaconPersonalLoginUri(Uri::parse(u"http://beacon.test:8080/login"_s), kHost));
    EXPECT_FALSE(isBeaconPersonalLoginUri(Uri::parse(u"https://beacon.test/login/"_s), kHost));
    EXPECT_FALSE(isBeaconPersonalLoginUri(Uri::parse(u"https://other.test/login"_s), kHost));
    EXPECT_FALSE(isBeaconPersonalLoginUri(Uri::parse(u"https://beacon.test/login"_s), QString()));
}

TEST(BeaconLoginLinkPolicy, RefusesLinksMadeOutForSomeoneElse)
{
    const QString refusal = u"这不是你的登录链接"_s;
    // A link with no `for` value, or a blank one, is open to everybody, even with no staff id
    // known.
    EXPECT_EQ(denied(u"https://beacon.test/login"_s, std::nullopt), std::nullopt);
    EXPECT_EQ(denied(u"https://beacon.test/login?for=%20"_s, std::nullopt), std::nullopt);
    EXPECT_EQ(denied(u"https://beacon.test/login?for=42"_s, std::nullopt), refusal);
    EXPECT_EQ(denied(u"https://beacon.test/login?for=42"_s, u"7"_s), refusal);
    EXPECT_EQ(denied(u"https://beacon.test/login?for=42"_s, QString::number(42)), std::nullopt);
    // %2042%20 decodes to 42 between blanks, which are trimmed before comparing.
    EXPECT_EQ(denied(u"https://beacon.test/login?for=%2042%20"_s, u"42"_s), std::nullopt);
    EXPECT_EQ(denied(u"https://beacon.test/other?for=42"_s, std::nullopt), std::nullopt);
}

} // namespace
} // namespace pelican
