/*
 * Feeds a table of links to sduiPageIdFromDeepLink and compares every result with the expected
 * page id, or with nullopt where the link must be refused.
 */
#include "protocol/workbench/sdui_deep_link.h"

#include <QList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(SduiDeepLink, TurnsLinksIntoPageIds)
{
    // Scheme and host match in any letter case and outer spaces are dropped. An escape is judged
    // by what it decodes to: a%2Db becomes a-b, while an escaped slash, space or non-ASCII letter
    // refuses the link. A bare trailing question mark stays in the id.
    const QList<std::pair<QString, std::optional<QString>>> cases {
        { u"pelican://page/order/detail?id=7"_s, u"order/detail?id=7"_s },
        { u" PELICAN://Page/a "_s, u"a"_s },
        { u"pelican://page/a%2Db"_s, u"a-b"_s },
        { u"pelican://page/a?"_s, u"a?"_s },
        { u"pelican://page/"_s, std::nullopt },
        { u"pelican://page//a"_s, std::nullopt },
        { u"pelican://page/a/"_s, std::nullopt },
        { u"pelican://page/../x"_s, std::nullopt },
        { u"pelican://page/a%2Fb"_s, std::nullopt },
        { u"pelican://page/a%20b"_s, std::nullopt },
        { u"pelican://page/a%zz"_s, std::nullopt },
        { u"pelican://page/a%C3%A9"_s, std::nullopt },
        { u"pelican://page/a#top"_s, std::nullopt },
        { u"pelican://user@page/a"_s, std::nullopt },
        { u"pelican://page:80/a"_s, std::nullopt },
        { u"pelican:/page/a"_s, std::nullopt },
        { u"otherapp://page/a"_s, std::nullopt },
        { u"pelican://pages/a"_s, std::nullopt },
        { u"https://page/a"_s, std::nullopt },
    };
    for (const auto& [link, id] : cases)
        EXPECT_EQ(sduiPageIdFromDeepLink(link), id) << link.toStdString();
}

} // namespace
} // namespace pelican
