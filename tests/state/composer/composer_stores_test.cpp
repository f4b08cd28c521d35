/*
 * Covers the small files that remember recent emoji and the composer's height, and the arithmetic
 * that turns a window height into a card height. The stores write below a temporary directory, and
 * damaged or missing files must load as empty instead of failing.
 */
#include "core/platform_paths.h"
#include "state/composer/composer_height_store.h"
#include "state/composer/emoji_recents_store.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class ComposerStoresTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after dir because it needs that path, and so it is also undone before the directory
    // goes.
    PlatformPathsOverride paths { dir.path() };
    // Creates the folder first, since a test may write bytes before a store has saved anything.
    void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

TEST_F(ComposerStoresTest, RecentsLoadTable)
{
    EmojiRecentsStore store(u"emoji_recents.json"_s);
    EXPECT_TRUE(store.path().endsWith(u"/emoji_recents.json"_s));
    EXPECT_TRUE(store.load().isEmpty()); // missing
    // Entries that are not usable strings are skipped one by one, so 5 and the empty string go and
    // 😀 stays. A wrong shape, cut-off JSON or bytes that are not UTF-8 give an empty list.
    const std::vector<std::pair<QByteArray, QStringList>> cases {
        { R"({"recents":[5,"","😀"]})", { u"😀"_s } },
        { R"({"recents":["👍","[狗头]","🔥"]})", { u"👍"_s, u"[狗头]"_s, u"🔥"_s } },
        { R"({"recents":"😀"})", {} },
        { R"(["😀"])", {} },
        { R"({"recents":[)", {} },
        { "\xff\xfe", {} },
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        write(store.path(), bytes);
        EXPECT_EQ(store.load(), expected);
    }
    // One byte above the size limit, which must also load as empty.
    write(store.path(), QByteArray(EmojiRecentsStore::kMaxFileBytes + 1, ' '));
    EXPECT_TRUE(store.load().isEmpty());
}

TEST_F(ComposerStoresTest, RecentsSaveRoundTripsAndSharesTheFile)
{
    EmojiRecentsStore first(u"emoji_recents.json"_s);
    EmojiRecentsStore reactions(u"reaction_emoji_recents.json"_s);
    first.save({ u"😀"_s, u"[狗头]"_s });
    reactions.save({ u"👍"_s });
    // A new store with the same file name reads what the first one saved, while the reactions keep
    // their own file and list.
    EXPECT_EQ(EmojiRecentsStore(u"emoji_recents.json"_s).load(), (QStringList { u"😀"_s, u"[狗头]"_s }));
    EXPECT_EQ(reactions.load(), QStringList { u"👍"_s });
}

// Heights from 96 to 2000 are accepted with both ends included; 95 and 2001 are dropped rather
// than clamped. A number written as a string is not converted.
TEST_F(ComposerStoresTest, HeightLoadTable)
{
    ComposerHeightStore store;
    EXPECT_TRUE(store.path().endsWith(u"/composer_height.json"_s));
    EXPECT_EQ(store.load(), std::nullopt);
    const std::vector<std::pair<QByteArray, std::optional<double>>> cases {
        { R"({"desktop_card_height":95})", std::nullopt },
        { R"({"desktop_card_height":2001})", std::nullopt },
        { R"({"desktop_card_height":96})", 96.0 },
        { R"({"desktop_card_height":2000})", 2000.0 },
        { R"({"desktop_card_height":240.5})", 240.5 },
        { R"({"desktop_card_height":"240"})", std::nullopt },
        { R"([240])", std::nullopt },
        { R"({"desktop_card_height":)", std::nullopt },
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        write(store.path(), bytes);
        EXPECT_EQ(store.load(), expected);
    }
}

// Only the later call of each pair is awaited, yet the earlier one must have taken effect before
// it. Were the order reversed, the first pair would leave a file behind and the second would leave
// none.
TEST_F(ComposerStoresTest, HeightWritesRunInCallOrder)
{
    ComposerHeightStore store;
    auto save = store.save(240);
    auto clear = store.clear();
    test::await(std::move(clear));
    EXPECT_FALSE(QFile::exists(store.path()));
    auto clear2 = store.clear();
    auto save2 = store.save(300);
    test::await(std::move(save2));
    EXPECT_EQ(store.load(), 300.0);
}

// The maxima match 60% of the window: 480 of 800 and 180 of 300. For 100 that would be 60, so the
// floor of 96 applies.
TEST(ComposerCardMetrics, WindowHeights)
{
    // 800: 144 -> 148, maximum 480; an inline image raises the card to 280.
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::defaultHeight(800), 148);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::maximumHeight(800), 480);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::cardHeight(800, std::nullopt, false), 148);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::cardHeight(800, std::nullopt, true), 280);
    // A given height is held between the floor and the window's maximum: 600 comes down to 480 and
    // 50 goes up to 96.
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::cardHeight(800, 600, false), 480);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::cardHeight(800, 50, false), 96);
    // 300: default 148, maximum 180; the image only reaches 180.
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::defaultHeight(300), 148);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::maximumHeight(300), 180);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::cardHeight(300, std::nullopt, true), 180);
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::maximumHeight(100), 96);
    // The default stops growing at 184, even in a tall window.
    EXPECT_DOUBLE_EQ(ComposerCardMetrics::defaultHeight(2000), 184);
}

} // namespace
} // namespace pelican
