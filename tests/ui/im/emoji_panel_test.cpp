/*
 * Drives the emoji panel through its public surface and checks which emoji it offers, what a click
 * reports and when the sticker library behind it is listed again. The fixture builds one library
 * over a counting cloud stub and hands the panel options whose callbacks write back into the
 * fixture, so a test clicks a cell and then reads `picked` or `backspaces`. Sticker support
 * depends on the options carrying sticker actions, and two tests take them away from a live panel
 * with setOptions. Time comes from the fake clock, so the refresh period is stepped by hand.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "net/im/im_sticker_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/sticker/sticker_library.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/im/emoji_panel.h"
#include "ui/im/favorite_sticker_grid.h"
#include "ui/im/sticker_cell.h"
#include "ui/im/sticker_tab_strip.h"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// A cloud that lists nothing and counts the listings.
class CountingStickerCloud final : public ImStickerApi {
public:
    int lists = 0;
    Task<StickerCloudSnapshot> listStickerFavorites() override
    {
        ++lists;
        co_return StickerCloudSnapshot {};
    }
    Task<StickerCloudSnapshot> setStickerFavorite(Json) override
    {
        throw ImApiException(ImErrorKind::Network);
        // Never reached, but a co_return makes the function a coroutine, so the exception goes to
        // the Task's promise instead of leaving the call directly.
        co_return StickerCloudSnapshot {};
    }
};

class EmojiPanelTest : public ::testing::Test {
protected:
    // Declaration order matters here: `paths` reads `dir`, and `library` takes `cloud`.
    // Destruction runs backwards, so the library goes before the path override and the directory.
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    std::shared_ptr<CountingStickerCloud> cloud = std::make_shared<CountingStickerCloud>();
    StickerLibrary library { StickerLibraryInputs { cloud,
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"p"_s), u"https://im.example"_s,
        [] { return true; }, {}, {}, {} } };
    QStringList picked;
    int backspaces = 0;

    StickerPanelActions actions()
    {
        // Only a pointer to the library is handed over, so a panel must not outlive the fixture.
        // The panels are locals of the test bodies, which keeps that true.
        return { &library, [](const StickerSelection&) {}, [] {}, [](const StickerFavorite&) {} };
    }
    EmojiPanelInputs options(bool stickers, bool floating = false)
    {
        EmojiPanelInputs o;
        // The sticker token comes first, so a panel that drops it shows a different first recent
        // from one that keeps it.
        o.recents = { u"[狗头]"_s, u"😀"_s };
        o.onSelected = [this](const QString& item) { picked.append(item); };
        o.height = floating ? 440 : 240;
        o.floating = floating;
        if (!floating)
            o.onBackspace = [this] { ++backspaces; };
        if (stickers)
            o.stickerActions = actions();
        return o;
    }
};

TEST_F(EmojiPanelTest, CatalogueAndTheStickerToken)
{
    // Fatal, because first() and last() below need a list that is not empty.
    ASSERT_EQ(emojiPanelCatalogue().size(), 184);
    EXPECT_EQ(emojiPanelCatalogue().first(), u"😀"_s);
    EXPECT_EQ(emojiPanelCatalogue().last(), u"🚀"_s);
    EXPECT_TRUE(emojiPanelCatalogue().contains(u"✌️"_s)); // with its U+FE0F

    EmojiPanel plain(options(false));
    // Without sticker actions the token is filtered out of the recents given, leaving one of the
    // two.
    EXPECT_EQ(plain.visibleRecents(), QStringList { u"😀"_s });
    EXPECT_EQ(plain.catalogueItems().first(), u"😀"_s);
    EXPECT_EQ(plain.findChild<QWidget*>(u"emoji-cell-[狗头]"_s), nullptr);
    EXPECT_EQ(plain.findChild<StickerTabStrip*>(), nullptr);
    EXPECT_EQ(plain.height(), 240);
    EXPECT_EQ(plain.columns(), 8);

    EmojiPanel rooms(options(true, true));
    EXPECT_EQ(rooms.visibleRecents(), (QStringList { u"[狗头]"_s, u"😀"_s }));
    EXPECT_EQ(rooms.catalogueItems().first(), u"[狗头]"_s);
    EXPECT_EQ(rooms.height(), 440 + 46 + 2); // strip and border
    EXPECT_EQ(rooms.columns(), 10);
    EXPECT_EQ(rooms.objectName(), u"composer-emoji-panel"_s);
    EXPECT_EQ(rooms.accessibleName(), u"表情选择面板"_s);
}

TEST_F(EmojiPanelTest, CellsAreButtonsThatPick)
{
    EmojiPanel panel(options(true));
    panel.resize(360, panel.height());
    panel.show();
    // Lets the layout settle before any geometry is read.
    test::drainEvents();
    auto* cell = panel.findChild<QAbstractButton*>(u"emoji-cell-🔥"_s);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->accessibleName(), u"🔥"_s);
    EXPECT_EQ(cell->height(), 44);
    // At the full inner width of 360 - 8 = 352, each of the 8 cells is 44 wide, the same as its
    // height.
    EXPECT_NEAR(cell->width(), cell->parentWidget()->width() / 8.0, 1.0); // the grid's width over 8 columns
    EXPECT_LE(cell->parentWidget()->width(), 360 - 8); // inside the 4-unit side padding
    QTest::mouseClick(cell, Qt::LeftButton);
    EXPECT_EQ(picked, QStringList { u"🔥"_s });
    auto* key = panel.findChild<QAbstractButton*>(u"composer-emoji-backspace"_s);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->accessibleName(), u"删除"_s);
    QTest::mouseClick(key, Qt::LeftButton);
    EXPECT_EQ(backspaces, 1);
    // QRect::right() is left + width - 1, so a 12-unit margin in a 360-wide panel puts it at 347.
    EXPECT_EQ(key->geometry().right(), panel.width() - 12 - 1);

    // The sticker tabs' cells are announced as buttons too.
    panel.setTab(StickerPanelTab::Favorites);
    test::drainEvents();
    auto* add = panel.findChild<StickerCell*>(u"sticker-add-favorite"_s);
    ASSERT_NE(add, nullptr);
    auto* face = QAccessible::queryAccessibleInterface(add);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
}

TEST_F(EmojiPanelTest, RefreshesTheLibraryOnStartAndEvery30s)
{
    EmojiPanel panel(options(true));
    test::drainEvents();
    // Taken as a baseline because the start may list more than once; the later checks count from
    // here.
    const int atStart = cloud->lists;
    EXPECT_GE(atStart, 1);
    // One second short of the period must add nothing, and the next second completes the 30000.
    clock.advance(29000);
    EXPECT_EQ(cloud->lists, atStart);
    clock.advance(1000);
    EXPECT_EQ(cloud->lists, atStart + 1);
    // Without sticker actions the ticks do nothing.
    panel.setOptions(options(false));
    clock.advance(30000);
    EXPECT_EQ(cloud->lists, atStart + 1);
}

TEST_F(EmojiPanelTest, LosingStickerActionsReturnsToTheEmojiTab)
{
    EmojiPanel panel(options(true));
    panel.setTab(StickerPanelTab::Favorites);
    EXPECT_NE(panel.findChild<FavoriteStickerGrid*>(), nullptr);
    panel.setOptions(options(false));
    test::drainEvents();
    EXPECT_EQ(panel.tab(), StickerPanelTab::Emoji);
    // findChild also finds hidden widgets, so this proves the grid is gone and not merely out of
    // sight.
    EXPECT_EQ(panel.findChild<FavoriteStickerGrid*>(), nullptr);
    EXPECT_EQ(panel.height(), 240);
}

} // namespace
} // namespace pelican
