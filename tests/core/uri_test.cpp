/*
 * Checks how Uri takes a text apart and writes it back: which parts are normalised, what an absent
 * part looks like, and how malformed text is refused. Parsing has two entry points, one that
 * throws FormatError and one that returns an empty optional, and the same bad inputs go through
 * both.
 */
#include "core/errors.h"
#include "core/uri.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(Uri, LowerCasesSchemeAndHostAndKeepsTheRest)
{
    const auto u = Uri::parse(u"WSS://Hub.Example:8443/Ws/A?x=1#Top"_s);
    EXPECT_EQ(u.scheme(), u"wss"_s);
    EXPECT_EQ(u.host(), u"hub.example"_s);
    EXPECT_EQ(u.port(), 8443);
    EXPECT_TRUE(u.hasExplicitPort());
    EXPECT_EQ(u.path(), u"/Ws/A"_s);
    EXPECT_TRUE(u.hasQuery());
    EXPECT_TRUE(u.hasFragment());
    EXPECT_FALSE(u.isAbsolute()); // a fragment makes it non-absolute
}

TEST(Uri, PortsExplicitAndImplicit)
{
    struct Case {
        const char16_t* text;
        int port;
        int effective;
    };
    // port() reports only what the text says, with -1 for none, while effectivePort() falls back
    // to the scheme's default. An explicit 443 on https is still reported as explicit, and ftp
    // stays at -1 because no default is known for it here.
    for (const auto& c : { Case { u"http://h/", -1, 80 }, Case { u"https://h", -1, 443 },
             Case { u"ws://h/ws", -1, 80 }, Case { u"wss://h/ws", -1, 443 },
             Case { u"https://h:443/", 443, 443 }, Case { u"http://h:8080", 8080, 8080 },
             Case { u"ftp://h", -1, -1 } }) {
        const auto u = Uri::parse(QString::fromUtf16(c.text));
        EXPECT_EQ(u.port(), c.port) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(u.effectivePort(), c.effective) << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(Uri, BareQueryCountsAndUserInfoIsSeen)
{
    // A delimiter with nothing after it still counts as a query or fragment, so these checks can't
    // be replaced by testing for empty text.
    EXPECT_TRUE(Uri::parse(u"https://h/wf?"_s).hasQuery());
    EXPECT_FALSE(Uri::parse(u"https://h/wf"_s).hasQuery());
    EXPECT_TRUE(Uri::parse(u"https://h/wf#"_s).hasFragment());
    EXPECT_EQ(Uri::parse(u"https://me:pw@h/"_s).userInfo(), u"me:pw"_s);
    // QString compares null and empty as equal, so this accepts either form for a missing user
    // info.
    EXPECT_EQ(Uri::parse(u"https://h/"_s).userInfo(), QString());
    EXPECT_TRUE(Uri::parse(u"https://h/"_s).isAbsolute());
    EXPECT_FALSE(Uri::parse(u"/relative/path"_s).isAbsolute());
}

TEST(Uri, EmptyHostParses)
{
    const auto u = Uri::parse(u"ws:///ws"_s);
    EXPECT_EQ(u.scheme(), u"ws"_s);
    EXPECT_TRUE(u.host().isEmpty());
    EXPECT_EQ(u.path(), u"/ws"_s);
}

TEST(Uri, StrictParseThrowsAndLenientGivesNone)
{
    // In order: a port above 65535, a port that is not a number, an unclosed IPv6 bracket, a raw
    // space, and a percent sign without two hex digits.
    for (const auto* text : { u"http://h:99999/", u"http://h:abc/", u"http://[::1/",
             u"http://h/a b", u"http://h/%zz" }) {
        const QString t = QString::fromUtf16(text);
        EXPECT_THROW(Uri::parse(t), FormatError) << t.toStdString();
        EXPECT_FALSE(Uri::tryParse(t).has_value()) << t.toStdString();
    }
}

TEST(Uri, FormatErrorDoesNotRepeatTheInput)
{
    try {
        // The raw space near the end makes the text malformed, while the query holds a token that
        // must not reach the error message and, through it, a log.
        Uri::parse(u"https://h/?token=s3cr3t x"_s);
        FAIL() << "expected FormatError";
    } catch (const FormatError& e) {
        EXPECT_FALSE(e.message().contains(u"s3cr3t"_s));
    }
}

TEST(Uri, TextFormIsEncoded)
{
    // The escaped space stays %20 in the output; decoding it would produce text that the strict
    // parser refuses.
    EXPECT_EQ(Uri::parse(u"HTTPS://H.Example:8443/a%20b?q=1"_s).toString(),
        u"https://h.example:8443/a%20b?q=1"_s);
}

} // namespace
} // namespace pelican
