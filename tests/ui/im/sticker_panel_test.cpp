/*
 * Exercises the sticker panel's grids and tab strip on top of a real sticker library whose cloud
 * is a fake. The library is the shared state: tests change it by adding, removing, marking as used
 * or syncing, and then read what the grids show. Taps, long presses and context menus go the other
 * way, from cells through the panel's actions into vectors and a counter in the fixture. Sync runs
 * are steered by the fake's offline flag and gate, and presses by a fake clock. The last test
 * checks fixed texts and object keys without a widget.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "net/im/im_sticker_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/sticker/builtin_sticker.h"
#include "state/sticker/sticker_library.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/im/builtin_sticker_grid.h"
#include "ui/im/favorite_sticker_grid.h"
#include "ui/im/sticker_cell.h"
#include "ui/im/sticker_tab_strip.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// A cloud that lists nothing, or refuses while offline; changes never reach it.
class PanelStickerCloud final : public ImStickerApi {
public:
    bool offline = false;
    // Counts each call on entry, so listings that wait or fail are included.
    int lists = 0;
    /// While set, a listing waits for it.
    std::optional<Completer<>> listGate;
    Task<StickerCloudSnapshot> listStickerFavorites() override
    {
        ++lists;
        if (listGate) {
            auto gate = listGate->future();
            co_await gate;
        }
        // Read after the gate, not before it, so a test can decide while the listing waits whether
        // it will fail.
        if (offline)
            throw ImApiException(ImErrorKind::Network);
        co_return StickerCloudSnapshot {};
    }
    Task<StickerCloudSnapshot> setStickerFavorite(Json) override
    {
        // The co_return below is not reached, but it makes this function a coroutine. The
        // exception is therefore kept in the task and met by whoever awaits it, instead of leaving
        // the call itself.
        throw ImApiException(ImErrorKind::Network);
        co_return StickerCloudSnapshot {};
    }
};

// Members are built from top to bottom and destroyed in reverse. The directory, path override,
// clock and cloud must stay above the library so that they exist before it and outlast it.
class StickerPanelTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    std::shared_ptr<PanelStickerCloud> cloud = std::make_shared<PanelStickerCloud>();
    StickerLibrary library { StickerLibraryInputs { cloud,
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"p"_s), u"https://im.example"_s,
        [] { return true; }, {}, {}, {} } };
    void TearDown() override
    {
        // Lets a listing that still waits come to its end before the members go. A test may have
        // opened the gate already, so this counts on a second complete() being accepted.
        if (cloud->listGate)
            cloud->listGate->complete();
    }
    std::vector<StickerSelection> selections;
    std::vector<QString> removals;
    int adds = 0;

    StickerPanelActions actions()
    {
        // The callbacks hold the fixture's address and only record what they are given. A removal
        // request therefore leaves the favourite in the library.
        return { &library, [this](const StickerSelection& s) { selections.push_back(s); }, [this] { ++adds; },
            [this](const StickerFavorite& f) { removals.push_back(f.id); } };
    }
    QString addFavorite(char seed)
    {
        // The seed goes into both the file name and the content, so different seeds make different
        // favourites. The content is the 8-byte PNG signature and 16 filler bytes: it starts like
        // a PNG but holds no picture.
        const auto path = dir.writeFile(u"f"_s + QChar::fromLatin1(seed) + u".png"_s,
            QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, seed));
        // Reads the favourite without a check, so it is meant for files that the library accepts.
        return library.addFromFile(path, u"image/png"_s).favorite->id;
    }
    template<typename W>
    static void showAt(W& widget)
    {
        widget.resize(400, 320);
        widget.show();
        QCoreApplication::processEvents();
    }
    static QPoint centre(QWidget* w) { return w->rect().center(); }
};

TEST_F(StickerPanelTest, EveryBuiltinAssetShipsAtItsSize)
{
    for (const auto& sticker : builtinStickers()) {
        SCOPED_TRACE(sticker.id.toStdString());
        const auto bytes = loadBuiltinStickerAsset(sticker.assetPath());
        // Must stop the test here, since the next line reads through the optional.
        ASSERT_TRUE(bytes);
        const auto image = QImage::fromData(*bytes);
        EXPECT_EQ(image.size(), QSize(sticker.pixelSize, sticker.pixelSize));
    }
    // A missing asset becomes an empty array, which decodes to a null image, so a lost file fails
    // here just like a broken one.
    for (const char* tab : { "assets/stickers/tabs/favorites.png", "assets/stickers/tabs/pack.png" })
        EXPECT_FALSE(QImage::fromData(loadBuiltinStickerAsset(QString::fromLatin1(tab)).value_or(QByteArray())).isNull());
}

TEST_F(StickerPanelTest, ANewUserSeesTheAddCellTheHintAndThePopularStickers)
{
    // The flag changes the hint: the floating panel tells of hovering and right-clicking, the
    // other one of a long press.
    for (bool floating : { true, false }) {
        FavoriteStickerGrid favorites(actions(), floating ? 5 : 4, floating);
        showAt(favorites);
        const auto cells = favorites.findChildren<StickerCell*>();
        // Without favourites the add cell is the only StickerCell in the grid.
        ASSERT_EQ(cells.size(), 1);
        EXPECT_EQ(cells[0]->objectName(), u"sticker-add-favorite"_s);
        EXPECT_EQ(cells[0]->accessibleName(), u"从相册添加表情"_s);
        auto* hint = favorites.findChild<QLabel*>(u"sticker-favorites-empty"_s);
        ASSERT_TRUE(hint && hint->isVisible());
        EXPECT_EQ(hint->text(),
            floating ? u"悬停或右键聊天里的图片、表情，点「收藏表情」即可收藏到这里"_s
                     : u"长按聊天里的图片或表情，选择「收藏表情」即可收藏到这里"_s);
    }

    BuiltinStickerGrid builtin(actions(), 5, true);
    showAt(builtin);
    EXPECT_EQ(builtin.category(), BuiltinStickerCategory::Popular);
    ASSERT_EQ(builtin.shownIds().size(), 21u);
    EXPECT_EQ(builtin.shownIds().front(), u"doge-v1"_s);
    auto* doge = builtin.findChild<StickerCell*>(u"sticker-builtin-doge-v1"_s);
    ASSERT_TRUE(doge);
    EXPECT_EQ(doge->content(), StickerCell::Content::Image);
    EXPECT_EQ(doge->delayedToolTip(), u"狗头"_s);

    QTest::mouseClick(builtin.findChild<QAbstractButton*>(u"super-sticker-tab-faces"_s), Qt::LeftButton);
    const auto faces = builtin.shownIds();
    ASSERT_EQ(faces.size(), 43u);
    // Indexes 0 to 21 come before doge-v1 and 21 ids run from it to the end, 22 + 21 = 43. Adding
    // or removing a face shifts both these positions and the total.
    EXPECT_EQ(faces[21], u"1fae1"_s);
    EXPECT_EQ(faces[22], u"doge-v1"_s);
    auto* grin = builtin.findChild<StickerCell*>(u"sticker-builtin-1f600"_s);
    ASSERT_TRUE(grin);
    EXPECT_EQ(grin->content(), StickerCell::Content::Image); // a WebP asset decodes
}

TEST_F(StickerPanelTest, TheRecentTabFollowsSentStickers)
{
    BuiltinStickerGrid builtin(actions(), 4, false);
    showAt(builtin);
    QTest::mouseClick(builtin.findChild<QAbstractButton*>(u"super-sticker-tab-recent"_s), Qt::LeftButton);
    // The recent tab is not one of the categories, so it is reported as an empty optional.
    EXPECT_EQ(builtin.category(), std::nullopt);
    auto* empty = builtin.findChild<QLabel*>(u"super-sticker-recent-empty"_s);
    ASSERT_TRUE(empty && empty->isVisible());
    EXPECT_EQ(empty->text(), u"还没有用过的超级表情"_s);

    library.markBuiltinUsed(u"1f44d"_s);
    // An id without a sticker must leave no trace: the list below holds the other two only, with
    // the one used last in front.
    library.markBuiltinUsed(u"no-such-sticker"_s);
    library.markBuiltinUsed(u"doge-v1"_s);
    // The tab was opened before the stickers were marked, so the grid has to follow the library
    // without another click.
    EXPECT_EQ(builtin.shownIds(), (std::vector<QString> { u"doge-v1"_s, u"1f44d"_s }));
    EXPECT_FALSE(empty->isVisible());

    auto* cell = builtin.findChild<StickerCell*>(u"sticker-builtin-1f44d"_s);
    ASSERT_TRUE(cell);
    QTest::mouseClick(cell, Qt::LeftButton, {}, centre(cell));
    ASSERT_EQ(selections.size(), 1u);
    // std::get throws if the selection holds the other kind, so this checks the kind of sticker
    // along with its id.
    EXPECT_EQ(std::get<BuiltinStickerSelection>(selections[0]).sticker->id, u"1f44d"_s);
}

TEST_F(StickerPanelTest, TheStatusLineTellsPendingChangesAndProblems)
{
    // Set before the first favourite is added, so that the sync started by the additions fails.
    cloud->offline = true;
    FavoriteStickerGrid favorites(actions(), 4, false);
    showAt(favorites);
    addFavorite('a');
    addFavorite('b');
    addFavorite('c');
    test::runUntil([&] { return !library.isSyncing(); });
    // The offline run left a problem; while it shows, the pending count does not.
    EXPECT_EQ(favorites.statusText(), u"收藏尚未同步，联网后可重试"_s);
    auto* retry = favorites.findChild<QPushButton*>(u"sticker-sync-retry"_s);
    ASSERT_TRUE(retry && retry->isVisible());

    // A run that clears the message shows the pending count, without "重试".
    cloud->offline = false;
    // The additions above have already caused listings, and their number is not fixed here, so the
    // check compares with a count taken just before the click.
    const auto listsBefore = cloud->lists;
    QTest::mouseClick(retry, Qt::LeftButton);
    // Checked with no event processing in between: the click itself must have started the run up
    // to its listing.
    EXPECT_EQ(cloud->lists, listsBefore + 1);
    test::runUntil([&] { return !library.isSyncing(); });
    EXPECT_EQ(library.pendingChangeCount(), 3);
    // Without an uploader none of the three could be sent.
    EXPECT_EQ(favorites.statusText(), u"部分收藏尚未同步，可重试或移除后重新收藏"_s);
    // Three favourites and the add cell. The failed sync takes none of them away.
    EXPECT_EQ(favorites.findChildren<StickerCell*>().size(), 4);
}

TEST_F(StickerPanelTest, WhileARunWaitsTheLineCountsPendingChanges)
{
    FavoriteStickerGrid favorites(actions(), 4, false);
    showAt(favorites);
    auto* retry = favorites.findChild<QPushButton*>(u"sticker-sync-retry"_s);
    // The gate must exist before refresh(), or the listing would run through and no run would be
    // under way for the checks that follow.
    cloud->listGate.emplace();
    library.refresh();
    EXPECT_EQ(favorites.statusText(), u"正在同步收藏…"_s);
    EXPECT_FALSE(retry->isVisible());
    for (char seed : { 'x', 'y', 'z' })
        addFavorite(seed);
    // Additions made during a run count at once, one for each of the three seeds.
    EXPECT_EQ(favorites.statusText(), u"正在同步 3 张收藏…"_s);
    EXPECT_FALSE(retry->isVisible());
    // The waiting listing reads this flag only after the gate opens, so the run already under way
    // is the one that fails.
    cloud->offline = true;
    cloud->listGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return !library.isSyncing(); }));
    EXPECT_EQ(favorites.statusText(), u"收藏尚未同步，联网后可重试"_s);
    EXPECT_TRUE(retry->isVisible());
}

TEST_F(StickerPanelTest, TapsLongPressesAndSecondaryClicks)
{
    FavoriteStickerGrid favorites(actions(), 4, true);
    showAt(favorites);
    const auto id = addFavorite('q');
    auto* cell = favorites.findChild<StickerCell*>(u"sticker-fav-"_s + id);
    auto* add = favorites.findChild<StickerCell*>(u"sticker-add-favorite"_s);
    ASSERT_TRUE(cell && add);
    EXPECT_EQ(cell->accessibleName(), u"收藏的表情"_s);
    // The picture is filled in some time after the cell appears, so the test waits for the content
    // to leave Empty, whether or not the file could be decoded.
    ASSERT_TRUE(test::runUntil([&] { return cell->content() != StickerCell::Content::Empty; }));

    QTest::mouseClick(cell, Qt::LeftButton, {}, centre(cell));
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(std::get<FavoriteStickerSelection>(selections[0]).favorite.id, id);

    QTest::mousePress(cell, Qt::LeftButton, {}, centre(cell));
    EXPECT_TRUE(cell->isPressed());
    // Goes a little past the press animation, so the scale has reached its end value and can be
    // compared exactly.
    clock.advance(theme().sticker.pressMs + 16);
    EXPECT_DOUBLE_EQ(cell->imageScale(), theme().sticker.pressedScale);
    // The button is still down and the time since the press now exceeds longPressMs, so the
    // removal is asked for before the release.
    clock.advance(theme().sticker.longPressMs);
    QTest::mouseRelease(cell, Qt::LeftButton, {}, centre(cell));
    EXPECT_EQ(removals, (std::vector<QString> { id }));
    EXPECT_EQ(selections.size(), 1u); // the long press is not also a tap

    // Sent by hand, because QTest's mouse functions produce mouse events only and no context menu
    // event. The favourite is still there after the first request, so a second one is recorded.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, centre(cell), cell->mapToGlobal(centre(cell)));
    QCoreApplication::sendEvent(cell, &menu);
    EXPECT_EQ(removals.size(), 2u);

    QTest::mousePress(add, Qt::LeftButton, {}, centre(add));
    clock.advance(theme().sticker.longPressMs);
    QTest::mouseRelease(add, Qt::LeftButton, {}, centre(add));
    EXPECT_EQ(adds, 0); // a long press on the add cell does nothing
    EXPECT_EQ(removals.size(), 2u);
    QTest::mouseClick(add, Qt::LeftButton, {}, centre(add));
    EXPECT_EQ(adds, 1);

    library.remove(id);
    // Deferred deletions are not carried out by a plain sendPostedEvents(), so they are asked for
    // by type. Without this the removed cell could still be found as a child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(favorites.findChild<StickerCell*>(u"sticker-fav-"_s + id));
}

TEST_F(StickerPanelTest, TheTabStripReportsTheTappedTab)
{
    // Declared before the strip, whose callback refers to it.
    std::vector<StickerPanelTab> tapped;
    StickerTabStrip strip(StickerPanelTab::Emoji, [&](StickerPanelTab t) { tapped.push_back(t); }, true);
    showAt(strip);
    EXPECT_EQ(strip.height(), 46);
    struct Case {
        const char* key;
        const char* label;
        StickerPanelTab tab;
    };
    for (const auto& c : { Case { "sticker-tab-emoji", "表情符号", StickerPanelTab::Emoji },
             Case { "sticker-tab-favorites", "收藏的表情", StickerPanelTab::Favorites },
             Case { "sticker-tab-builtin", "超级表情", StickerPanelTab::Builtin } }) {
        auto* button = strip.findChild<QAbstractButton*>(QString::fromLatin1(c.key));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(c.label));
        EXPECT_EQ(button->size(), QSize(52, 46));
        // Holds in all three passes although other buttons are clicked along the way, since a
        // click only reports the tab.
        EXPECT_EQ(button->isChecked(), c.tab == StickerPanelTab::Emoji);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(tapped.back(), c.tab);
    }
    // The host decides: the raised button moves only when it sets the tab.
    EXPECT_TRUE(strip.findChild<QAbstractButton*>(u"sticker-tab-emoji"_s)->isChecked());
    strip.setTab(StickerPanelTab::Builtin);
    EXPECT_TRUE(strip.findChild<QAbstractButton*>(u"sticker-tab-builtin"_s)->isChecked());
    EXPECT_FALSE(strip.findChild<QAbstractButton*>(u"sticker-tab-emoji"_s)->isChecked());
}

TEST(StickerPanelTexts, TheRoomsNoticesAndRemovalQuestion)
{
    // A successful addition has no notice, which is an empty optional and not an empty text.
    const std::vector<std::pair<StickerAddStatus, std::optional<QString>>> cases {
        { StickerAddStatus::Added, std::nullopt },
        { StickerAddStatus::Exists, u"该表情已在收藏中"_s },
        { StickerAddStatus::TooLarge, u"图片过大，无法收藏"_s },
        { StickerAddStatus::Failed, u"收藏失败，请重试"_s },
    };
    for (const auto& [status, notice] : cases)
        EXPECT_EQ(stickerAddNotice(status), notice);
    const auto question = stickerRemovalQuestion();
    EXPECT_EQ(question.title, u"移出收藏？"_s);
    EXPECT_EQ(question.message, u"该表情将从你的收藏中移除，已发送的消息不受影响。"_s);
    EXPECT_EQ(question.confirmLabel, u"移出"_s);
    EXPECT_EQ(question.cancelLabel, u"取消"_s);
    // The tests above find cells and tabs by these names, so a changed prefix breaks those lookups
    // too.
    EXPECT_EQ(builtinStickerCellKey(u"1f600"_s), u"sticker-builtin-1f600"_s);
    EXPECT_EQ(favoriteStickerCellKey(u"ab"_s), u"sticker-fav-ab"_s);
    EXPECT_EQ(superStickerCategoryTabKey(BuiltinStickerCategory::Gestures), u"super-sticker-tab-gestures"_s);
}

} // namespace
} // namespace pelican
