/*
 * Tests how avatars are laid out, coloured and loaded. The first tests call plain functions for
 * the tile grid, the choice of face, the initials, the palette and the badge tones, with no
 * network involved. The ImageFixture tests serve images from a loopback server through a cache
 * attached to a host widget; photos arrive asynchronously, so these tests poll the event loop
 * before they check pixels or states. They cover both RoomAvatar, a widget per avatar, and
 * FaceStrip, which paints many faces through one PaintedPhotos.
 */
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/im/agent_avatar.h"
#include "ui/im/avatar_layout.h"
#include "ui/im/im_identity_badge.h"
#include "ui/im/painted_photos.h"
#include "ui/im/room_avatar.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// Up to four tiles use at most two columns, five or more use three. The short row comes first: 7
// gives 1, 3, 3. Zero still yields one tile, and counts above nine are cut to the full grid, so 14
// gives 3, 3, 3.
TEST(AvatarLayoutTest, TileRowsFollowTheCountTable)
{
    const struct {
        int n;
        std::vector<int> rows;
    } cases[] = {
        { 0, { 1 } }, { 1, { 1 } }, { 2, { 2 } }, { 3, { 1, 2 } }, { 4, { 2, 2 } }, { 5, { 2, 3 } },
        { 6, { 3, 3 } }, { 7, { 1, 3, 3 } }, { 8, { 2, 3, 3 } }, { 9, { 3, 3, 3 } }, { 14, { 3, 3, 3 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(avatarTileRows(c.n), c.rows) << c.n;
}

TEST(AvatarLayoutTest, GridCellsAreCentredRowsSeparatedByOnePixel)
{
    // Seven tiles in 40 px: three columns of 38/3, one centred tile above two full rows.
    const auto cells = memberGridCells(40, 7);
    ASSERT_EQ(cells.size(), 7u);
    const qreal cell = (40.0 - 2) / 3;
    EXPECT_DOUBLE_EQ(cells[0].width(), cell);
    EXPECT_DOUBLE_EQ(cells[0].center().x(), 20);
    EXPECT_DOUBLE_EQ(cells[1].left(), 0);
    EXPECT_DOUBLE_EQ(cells[2].left(), cells[1].right() + 1);
    EXPECT_DOUBLE_EQ(cells[1].top(), cells[0].bottom() + 1);
    // Three cells and two gaps fill the side exactly: 3 x 38/3 + 2 = 40.
    EXPECT_DOUBLE_EQ(cells[6].right(), 40);
    // Two tiles: one row, vertically centred.
    const auto two = memberGridCells(41, 2);
    // One gap leaves 41 - 1 = 40 px for two cells, so each is 20 wide. The single row is centred
    // on 41 / 2 = 20.5.
    EXPECT_DOUBLE_EQ(two[0].width(), 20);
    EXPECT_DOUBLE_EQ(two[0].center().y(), 20.5);
    EXPECT_EQ(memberGridCells(40, 10).size(), 9u);
}

// A URL that is not blank wins over everything else. Without one, two or more tiles make a grid
// unless the room is known not to be a group: `false` with 5 tiles still shows the initial. With a
// single tile, a known group gets the group face and an unknown room the initial. A URL of spaces
// counts as none.
TEST(AvatarLayoutTest, FaceChoiceByAvailableData)
{
    const auto url = std::optional<QString>(QStringLiteral("http://x/a.png"));
    const auto blank = std::optional<QString>(QStringLiteral("   "));
    const struct {
        std::optional<bool> isGroup;
        std::optional<QString> url;
        int tiles;
        RoomAvatarFace face;
    } cases[] = {
        { std::nullopt, url, 5, RoomAvatarFace::Photo },
        { false, url, 0, RoomAvatarFace::Photo },
        { std::nullopt, blank, 0, RoomAvatarFace::Initial },
        { std::nullopt, std::nullopt, 2, RoomAvatarFace::Grid },
        { std::nullopt, std::nullopt, 1, RoomAvatarFace::Initial },
        { true, blank, 1, RoomAvatarFace::Group },
        { true, std::nullopt, 3, RoomAvatarFace::Grid },
        { false, std::nullopt, 5, RoomAvatarFace::Initial },
    };
    for (const auto& c : cases)
        EXPECT_EQ(roomAvatarFace(c.isGroup, c.url, c.tiles), c.face) << c.tiles;
}

TEST(AvatarLayoutTest, InitialsAndPaletteColours)
{
    // Leading spaces are skipped, a blank name falls back to "#", and an emoji is taken whole
    // although it is two UTF-16 units.
    EXPECT_EQ(avatarInitial(QStringLiteral("  王小明")), QStringLiteral("王"));
    EXPECT_EQ(avatarInitial(QStringLiteral("   ")), QStringLiteral("#"));
    EXPECT_EQ(avatarInitial(QStringLiteral("😀 party")), QStringLiteral("😀"));
    EXPECT_EQ(avatarPaletteIndex(QString()), 0);
    // "a" is code point 97, and 97 % 6 = 1.
    EXPECT_EQ(avatarPaletteIndex(QStringLiteral("a")), 1);
    // Ties index 1 to a fixed colour, so reordering the palette fails here and not only in
    // people's avatars.
    EXPECT_EQ(theme().avatar.palette[size_t(avatarPaletteIndex(QStringLiteral("a")))], QColor::fromRgba(0xFF7FA6C9));
    // A surrogate pair counts as one code point: U+1F600 = 128512; 128512 % 100000 = 28512 -> 0.
    EXPECT_EQ(avatarPaletteIndex(QStringLiteral("😀")), 28512 % 6);
    EXPECT_EQ(avatarPaletteIndex(QStringLiteral("李雷")), avatarPaletteIndex(QStringLiteral("李雷")));
}

TEST(AvatarLayoutTest, AgentFacesMatchTheRuntimeKindExactly)
{
    EXPECT_EQ(agentFaceFor(QStringLiteral("codex"), theme())->glyph, QStringLiteral(">_"));
    EXPECT_EQ(agentFaceFor(QStringLiteral("kimi"), theme())->glyph, QStringLiteral("☾"));
    // The match is case-sensitive, and a kind without an entry gives null, so callers have to
    // check before they read the glyph.
    EXPECT_EQ(agentFaceFor(QStringLiteral("Codex"), theme()), nullptr);
    EXPECT_EQ(agentFaceFor(QStringLiteral("claude"), theme()), nullptr);
    // The shadow starts at 30 px, and 30 itself is included.
    EXPECT_FALSE(agentAvatarHasShadow(29, theme()));
    EXPECT_TRUE(agentAvatarHasShadow(30, theme()));
    EXPECT_EQ(agentPhotoDecodeSize(30, 1.5), 45);
    // Fractions round up so that the decoded photo is not smaller than its box: 29 x 1.25 = 36.25
    // becomes 37.
    EXPECT_EQ(agentPhotoDecodeSize(29, 1.25), 37);
    // The widget looks at the kind as well as the size: codex has a glyph face and gets no shadow
    // even at 40 px, while claude has none and follows the 30 px limit.
    AgentAvatar claude(QStringLiteral("claude"), 30);
    AgentAvatar small(QStringLiteral("claude"), 29);
    AgentAvatar codex(QStringLiteral("codex"), 40);
    EXPECT_TRUE(claude.hasShadow());
    EXPECT_FALSE(small.hasShadow());
    EXPECT_FALSE(codex.hasShadow());
}

// The flag has three states. Unset is a valid one with tones and a label of its own to look up,
// not an error.
TEST(ImIdentityBadgeTest, ToneByFlagAndBrightness)
{
    const auto& t = theme();
    EXPECT_EQ(ImIdentityBadge::toneFor(std::nullopt, Brightness::Light, t).text, QColor::fromRgba(0xFF596579));
    EXPECT_EQ(ImIdentityBadge::toneFor(std::nullopt, Brightness::Dark, t).fill, QColor::fromRgba(0xFF303642));
    EXPECT_EQ(ImIdentityBadge::toneFor(true, Brightness::Light, t).fill, QColor::fromRgba(0xFFFFF4E7));
    EXPECT_EQ(ImIdentityBadge::toneFor(true, Brightness::Dark, t).text, QColor::fromRgba(0xFFFCC78D));
    EXPECT_EQ(ImIdentityBadge::toneFor(false, Brightness::Dark, t).text, QColor::fromRgba(0xFFC25E3F));
    EXPECT_EQ(ImIdentityBadge::labelFor(true), QStringLiteral("外部群"));
    EXPECT_EQ(ImIdentityBadge::labelFor(std::nullopt), QStringLiteral("群聊"));
}

// Members are destroyed in reverse order: the host and its avatars go first, then the cache they
// load from, then the client and the server.
struct ImageFixture : ::testing::Test {
    test::FakeHttpServer server;
    HttpClient client;
    NetworkImageCache cache { &client };
    QWidget host;

    void SetUp() override
    {
        // Views below `host` find the cache through this scope, so it has to exist before any
        // avatar is created there.
        new NetworkImageCacheScope(&cache, &host);
        // One solid colour lets a test recognise the photo at any pixel, however it is scaled or
        // cropped.
        server.route("GET", QStringLiteral("/photo.png"),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(200, 100), Qt::red), "image/png"));
        // Succeeds as a request but cannot be decoded. The tests also ask for /missing.png, which
        // has no route, so both ways of failing are covered.
        server.route("GET", QStringLiteral("/broken.png"), test::FakeHttpReply::text(200, "not an image", "image/png"));
    }
    QString url(const char* path) const { return server.url(QString::fromUtf8(path)).toString(); }
};

TEST_F(ImageFixture, RoomAvatarShowsThePhotoOnceLoadedAndTheInitialOnFailure)
{
    auto* photo = new RoomAvatar(QStringLiteral("Ann"), 40, false, url("/photo.png"), {}, &host);
    auto* broken = new RoomAvatar(QStringLiteral("Bo"), 40, false, url("/broken.png"), {}, &host);
    auto* missing = new RoomAvatar(QStringLiteral("Cy"), 40, false, url("/missing.png"), {}, &host);
    host.show();
    EXPECT_EQ(photo->shownFace(), RoomAvatarFace::Initial); // while loading
    ASSERT_TRUE(test::runUntil([&] { return photo->shownFace() == RoomAvatarFace::Photo; }));
    // The initial is shown both while loading and after a failure, so only the end of loading
    // proves that the checks below see the failed state.
    ASSERT_TRUE(test::runUntil([&] { return !broken->isLoading() && !missing->isLoading(); }));
    EXPECT_EQ(broken->shownFace(), RoomAvatarFace::Initial);
    EXPECT_EQ(missing->shownFace(), RoomAvatarFace::Initial);
}

TEST_F(ImageFixture, GridCellsFallBackToAgentOrInitialWhenTheirPhotoFails)
{
    const QList<ImAvatarTile> tiles {
        { QStringLiteral("Ann"), url("/photo.png"), false },
        { QStringLiteral("Bot"), url("/missing.png"), true },
        { QStringLiteral("Cy"), std::nullopt, false },
    };
    auto* avatar = new RoomAvatar(QStringLiteral("群"), 48, std::nullopt, std::nullopt, tiles, &host);
    host.show();
    // Checked before any photo can arrive: the grid is chosen from the tiles themselves, and each
    // cell fills in later.
    EXPECT_EQ(avatar->shownFace(), RoomAvatarFace::Grid);
    ASSERT_TRUE(test::runUntil([&] { return avatar->cellShowsPhoto(0); }));
    // Waits for the failing request too; otherwise cell 1 could lack its photo merely because it
    // was still loading.
    ASSERT_TRUE(test::runUntil([&] { return !avatar->isLoading(); }));
    EXPECT_FALSE(avatar->cellShowsPhoto(1));
    EXPECT_FALSE(avatar->cellShowsPhoto(2));
}

/// A painted list of faces: every paint draws each face through one `PaintedPhotos`, as the
/// rows of a list do; nothing of it is a widget per face.
class FaceStrip : public QWidget {
public:
    static constexpr qreal kSide = 32;
    explicit FaceStrip(QWidget* parent, int capacity)
        : QWidget(parent)
        , photos(new PaintedPhotos(this, capacity))
    {
        resize(1200, 400);
    }
    QList<RoomFace> faces;
    PaintedPhotos* photos;

    // Thirty faces to a row, 40 px apart: face 31 sits at x = 40, y = 40. The 1200 px width holds
    // exactly one such row.
    QRectF boxOf(int i) const { return QRectF((i % 30) * 40, (i / 30) * 40, kSide, kSide); }
    QColor colourAt(int face, QPointF inFace) const
    {
        const QPointF at = boxOf(face).topLeft() + inFace;
        // grab() renders the strip, so each call runs paintEvent again and can itself start loads.
        // The image is in device pixels, hence the factor on the point.
        return const_cast<FaceStrip*>(this)->grab().toImage().pixelColor((at * devicePixelRatioF()).toPoint());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const PaintContext ctx = PaintContext::forWidget(this);
        for (int i = 0; i < faces.size(); ++i)
            paintRoomFace(p, ctx, boxOf(i), faces[i], photos);
    }
};

TEST_F(ImageFixture, PaintedFacesDrawTheirPhotosOnceArrivedAndTheInitialMeanwhile)
{
    auto* strip = new FaceStrip(&host, 16);
    const QList<ImAvatarTile> tiles {
        { QStringLiteral("Ann"), url("/photo.png"), false },
        { QStringLiteral("Bo"), url("/broken.png"), false },
    };
    // The last face has the same name as the one before it but no URL, so it serves as the
    // reference for how a plain initial looks.
    strip->faces = {
        { QStringLiteral("Ann"), false, url("/photo.png"), {} },
        { QStringLiteral("群"), true, std::nullopt, tiles },
        { QStringLiteral("Bo"), false, url("/broken.png"), {} },
        { QStringLiteral("Bo"), false, std::nullopt, {} },
    };
    host.show();
    const QPointF centre(FaceStrip::kSide / 2, FaceStrip::kSide / 2);
    // Two tiles lie side by side: the first cell's centre and the second's.
    const QPointF leftCell(FaceStrip::kSide / 4, FaceStrip::kSide / 2);
    const QPointF rightCell(FaceStrip::kSide * 3 / 4, FaceStrip::kSide / 2);
    EXPECT_NE(strip->colourAt(0, QPointF(4, 4)), QColor(Qt::red)) << "the initial while the photo loads";
    ASSERT_TRUE(test::runUntil([&] { return strip->colourAt(0, centre) == QColor(Qt::red); }));
    ASSERT_TRUE(test::runUntil([&] { return strip->colourAt(1, leftCell) == QColor(Qt::red); }));
    test::drainEvents();
    EXPECT_NE(strip->colourAt(1, rightCell), QColor(Qt::red)) << "a failed tile keeps its initial cell";
    // Compared near the left edge and at the centre, so both the background and the letter area
    // have to match.
    for (const QPointF at : { QPointF(4, FaceStrip::kSide / 2), centre })
        EXPECT_EQ(strip->colourAt(2, at), strip->colourAt(3, at)) << "a failed photo keeps the initial face";
    // Each colour read above painted the whole strip again, so a fetch on every paint would show
    // as a much larger count.
    int photoRequests = 0;
    for (const auto& r : server.requests())
        photoRequests += r.path == QStringLiteral("/photo.png");
    EXPECT_EQ(photoRequests, 2) << "the face and the tile decode at their own sizes, each fetched once";
}

TEST_F(ImageFixture, AListPaintingMoreFacesThanItsCapacityFetchesEachOnceAndLaterGivesTheStaleOnesUp)
{
    for (int i = 0; i < 90; ++i)
        server.route("GET", QStringLiteral("/p%1.png").arg(i),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(8, 8), Qt::blue), "image/png"));
    auto* strip = new FaceStrip(&host, 16);
    for (int i = 0; i < 90; ++i)
        strip->faces.append({ QStringLiteral("P%1").arg(i), false, url(QStringLiteral("/p%1.png").arg(i).toUtf8().constData()), {} });
    host.show();
    const QPointF centre(FaceStrip::kSide / 2, FaceStrip::kSide / 2);
    // Grabs once per poll and checks all 90 faces on that image; colourAt() would paint the strip
    // again for each face.
    ASSERT_TRUE(test::runUntil([&] {
        const QImage shown = strip->grab().toImage();
        for (int i = 0; i < 90; ++i) {
            const QPointF at = (strip->boxOf(i).topLeft() + centre) * strip->devicePixelRatioF();
            if (shown.pixelColor(at.toPoint()) != QColor(Qt::blue))
                return false;
        }
        return true;
    }));
    // repaint() paints at once, whereas update() could merge the three into one. Draining events
    // afterwards lets any extra request show up in the count.
    for (int round = 0; round < 3; ++round)
        strip->repaint();
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 90) << "every face fetched once, however often the list paints";
    // The capacity of 16 does not limit what is on show: if faces of the current list lost their
    // loaders, they would be fetched again on the next paint, without end.
    EXPECT_EQ(strip->photos->loaderCount(), 90);

    // The list scrolls to other faces: the old ones give their loaders up down to the capacity.
    strip->faces = { { QStringLiteral("Ann"), false, url("/photo.png"), {} } };
    // Adds a single loader for the new face, 90 + 1 = 91. The second paint brings no new face, so
    // it drops nothing.
    strip->repaint();
    strip->repaint();
    EXPECT_EQ(strip->photos->loaderCount(), 91) << "nothing goes while no face is new";
    // Another new face arrives after the 90 old ones have been left out of whole paints, and only
    // now are they given up, down to 16 or fewer.
    strip->faces = { { QStringLiteral("Bo"), false, url("/broken.png"), {} } };
    strip->repaint();
    EXPECT_LE(strip->photos->loaderCount(), 16);
}

// With no scope above it, the avatar never starts a load, so it is idle from the outset and not
// waiting for a cache to appear.
TEST(ImageSlotTest, ViewOutsideEveryCacheScopeShowsItsFallbackWithoutLoading)
{
    test::FakeHttpServer server;
    QWidget host;
    auto* avatar = new RoomAvatar(QStringLiteral("Ann"), 40, false,
        server.url(QStringLiteral("/photo.png")).toString(), {}, &host);
    EXPECT_FALSE(avatar->isLoading());
    EXPECT_EQ(avatar->shownFace(), RoomAvatarFace::Initial);
    // Gives a request started by mistake the chance to reach the server before the count is read.
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace pelican
