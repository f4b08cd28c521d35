/*
 * Covers the two web addresses derived from a hub address, and the switch for speech recognition.
 * The derivations differ on purpose in these tables: authBaseFrom drops a default port and throws
 * on a malformed one, while deriveAsrBaseUrl keeps the port as written and returns an empty string
 * for an unusable address.
 */
#include "core/errors.h"
#include "auth/identity/hub_config.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

struct AddressCase {
    const char16_t* hub;
    const char16_t* expected;
};

TEST(HubConfig, AuthBaseFromHubAddress)
{
    for (const auto& c : { AddressCase { u"wss://h:8443/ws?x=1", u"https://h:8443" },
             AddressCase { u"wss://h:443/ws", u"https://h" },
             AddressCase { u"ws://h:80/ws", u"http://h" },
             AddressCase { u"ws://h:443/ws", u"http://h:443" },
             AddressCase { u"https://h/x", u"https://h" },
             AddressCase { u"WSS://Me:pw@Hub.Example/ws#f", u"https://hub.example" },
             AddressCase { u"ftp://h:21/a", u"ftp://h:21" },
             AddressCase { u"ws://[::1]:9000/ws", u"http://[::1]:9000" } }) {
        EXPECT_EQ(
            HubConfig::authBaseFrom(QString::fromUtf16(c.hub)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.hub).toStdString();
    }
    EXPECT_THROW(HubConfig::authBaseFrom(u"wss://h:port/ws"_s), FormatError);
}

TEST(HubConfig, AsrBaseFromHubAddress)
{
    // Unlike above, plain http is raised to https, and only ws gives http.
    for (const auto& c : { AddressCase { u"ws://h:9000/ws", u"http://h:9000" },
             AddressCase { u"wss://h:443/ws", u"https://h:443" },
             AddressCase { u"http://h:8080", u"https://h:8080" },
             AddressCase { u"wss://H/ws", u"https://h" }, AddressCase { u"ws:///ws", u"" },
             AddressCase { u"not a uri", u"" }, AddressCase { u"wss://h:port", u"" },
             AddressCase { u"", u"" } }) {
        EXPECT_EQ(
            HubConfig::deriveAsrBaseUrl(QString::fromUtf16(c.hub)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.hub).toStdString();
    }
}

TEST(HubConfig, AsrEnabledOnlyWithAToken)
{
    HubConfig config;
    EXPECT_FALSE(config.asrEnabled());
    // A single blank is enough: the token is not trimmed before the check.
    config.asrToken = u" "_s;
    EXPECT_TRUE(config.asrEnabled());
}

} // namespace
} // namespace pelican
