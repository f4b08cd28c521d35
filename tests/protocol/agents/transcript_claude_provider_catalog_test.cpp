/*
 * Pins down the JSON form of a provider catalog in both directions. Text goes through Json::parse
 * into tryParse, which answers with an optional: a single broken rule in the document means no
 * catalog at all, not a trimmed one. The second test then reads the fields of an accepted value
 * and sends it back through toJson.
 */
#include "core/json_object.h"
#include "protocol/agents/claude_provider_catalog.h"

#include <gmock/gmock.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;

// Gives every id a different, well-formed name, "p-0" up to "p-256" at most here, so that only the
// length of the list can decide whether the catalog is accepted.
Json idList(int count)
{
    Json ids = Json::array();
    for (int i = 0; i < count; ++i)
        ids.push_back("p-" + std::to_string(i));
    return ids;
}

TEST(ClaudeProviderCatalogTest, AcceptsOnlyCatalogsThatKeepEveryRule)
{
    struct Case {
        const char* json;
        bool valid;
    };
    const Case cases[] = {
        { R"({"version":1,"ids":["anthropic","bedrock-eu","0"],"default_provider":"anthropic"})",
            true },
        { R"({"version":1,"ids":[],"default_provider":null})", true },
        { R"({"version":1,"ids":["a"],"default_provider":"elsewhere"})",
            true }, // need not be listed
        { R"({"version":1,"ids":["abcdefghijklmnopqrstuvwx"]})", true }, // 24 characters
        { R"({"version":1,"ids":["abcdefghijklmnopqrstuvwxy"]})", false }, // 25 characters
        { R"({"version":1,"ids":["Anthropic"]})", false },
        { R"({"version":1,"ids":["my provider"]})", false },
        { R"({"version":1,"ids":["a_b"]})", false },
        { R"({"version":1,"ids":[""]})", false },
        { R"({"version":1,"ids":["a","b","a"]})", false },
        { R"({"version":1,"ids":["a",7]})", false },
        { R"({"version":1,"ids":["a"],"default_provider":7})", false },
        { R"({"version":1,"ids":["a"],"default_provider":"Bad"})", false },
        { R"({"version":2,"ids":["a"]})", false },
        { R"({"version":"1","ids":["a"]})", false },
        { R"({"version":1.5,"ids":["a"]})", false },
        { R"({"ids":["a"]})", false },
        { R"({"version":1})", false },
        { R"({"version":1,"ids":"a"})", false },
        { R"(["a"])", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeProviderCatalogDTO::tryParse(Json::parse(c.json)).has_value(), c.valid)
            << c.json;

    // The list limit is inclusive: 256 ids pass and 257 are refused.
    EXPECT_TRUE(ClaudeProviderCatalogDTO::tryParse({ { "version", 1 }, { "ids", idList(256) } })
                    .has_value());
    EXPECT_FALSE(ClaudeProviderCatalogDTO::tryParse({ { "version", 1 }, { "ids", idList(257) } })
                     .has_value());
}

TEST(ClaudeProviderCatalogTest, KeepsOrderAndWritesItsJsonForm)
{
    const auto catalog = ClaudeProviderCatalogDTO::tryParse(Json::parse(
        R"({"ids":["zeta","alpha"],"version":1,"default_provider":"alpha","extra":true})"));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->ids, (QStringList { u"zeta"_s, u"alpha"_s }));
    EXPECT_EQ(catalog->defaultProvider, u"alpha"_s);
    // Compares the dumped text, so key order counts: ids came first in the input but is written
    // last, and the unknown key extra is gone.
    EXPECT_EQ(catalog->toJson().dump(),
        R"({"version":1,"default_provider":"alpha","ids":["zeta","alpha"]})");
    EXPECT_EQ(ClaudeProviderCatalogDTO::tryParse(catalog->toJson()), catalog);

    const auto noDefault
        = ClaudeProviderCatalogDTO::tryParse(Json::parse(R"({"version":1,"ids":["a"]})"));
    ASSERT_TRUE(noDefault);
    // A missing default leaves its key out of the output; it is not written as null.
    EXPECT_EQ(noDefault->toJson().dump(), R"({"version":1,"ids":["a"]})");
}

} // namespace
} // namespace pelican
