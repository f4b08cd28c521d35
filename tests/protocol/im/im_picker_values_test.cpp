/*
 * Checks two small value types: the equality and text form of an avatar tile, and the name shown
 * for a person option. Neither needs any setup beyond building the value.
 */
#include "protocol/im/im_avatar_tile.h"
#include "protocol/im/im_person_option.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(ImAvatarTileTest, EqualityAndTextForm)
{
    const ImAvatarTile a { QStringLiteral("Ann"), QStringLiteral("http://a"), true };
    EXPECT_EQ(a, (ImAvatarTile { QStringLiteral("Ann"), QStringLiteral("http://a"), true }));
    EXPECT_NE(a, (ImAvatarTile { QStringLiteral("Ann"), std::nullopt, true }));
    EXPECT_EQ(a.toString(), QStringLiteral("ImAvatarTile(Ann, avatarUrl: http://a, isAgent: true)"));
    EXPECT_EQ((ImAvatarTile { QStringLiteral("Bo"), std::nullopt, false }).toString(), QStringLiteral("ImAvatarTile(Bo, avatarUrl: null, isAgent: false)"));
}

TEST(ImPersonOptionTest, DisplayNameFallsBackToThePrincipalTail)
{
    // A name is trimmed and used if anything is left. Otherwise the part after the first colon is
    // shown, so "agent:a:b" gives "a:b". With no colon, or nothing after it, the whole principal
    // is shown.
    struct Case {
        QString principal;
        QString name;
        QString shown;
    } const cases[] = {
        { u"staff:12"_s, u" 王芳 "_s, u"王芳"_s },
        { u"staff:12"_s, u"  "_s, u"12"_s },
        { u"agent:a:b"_s, {}, u"a:b"_s },
        { u"staff:"_s, {}, u"staff:"_s },
        { u"plain"_s, {}, u"plain"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ((ImPersonOption { c.principal, c.name, {}, std::nullopt }).displayName(), c.shown) << c.principal.toStdString();
}

} // namespace
} // namespace pelican
