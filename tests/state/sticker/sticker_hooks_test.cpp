/*
 * Runs the two hooks that join the sticker library to the network, uploadStickerFavorite and
 * stickerFavoriteDownloader, against a local HTTP server and a recording cache function. The
 * fixture supplies a library over a cloud that stays idle, a document client pointed at the
 * server, and a flag that plays the current identity. An upload posts the image, asks for its URL
 * and returns a memo; the tests check that result and what reached the server. Flipping the flag
 * before or during an upload must end it in a StateError.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "media/upload/im_upload_cancel_token.h"
#include "net/im/im_sticker_api.h"
#include "state/sticker/builtin_sticker.h"
#include "state/sticker/sticker_hooks.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Never called: the hooks are tested alone.
class HooksStickerCloud final : public ImStickerApi {
public:
    Task<StickerCloudSnapshot> listStickerFavorites() override { co_return StickerCloudSnapshot {}; }
    Task<StickerCloudSnapshot> setStickerFavorite(Json) override { co_return StickerCloudSnapshot {}; }
};

class StickerHooksTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after dir and before library, because members are built in this order: the override
    // needs the directory and must be in place when the library is built.
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Http };
    bool identityCurrent = true;
    StickerLibrary library { StickerLibraryInputs { std::make_shared<HooksStickerCloud>(),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"h"_s), u"https://im.example"_s,
        [] { return true; }, {}, {}, {} } };

    // The base URL ends in /doc/, so the client's requests land on the /doc/v3/... routes that the
    // tests register.
    DocUploadClient client()
    {
        DocUploadClient::Options options;
        options.baseUrls = { server.url(u"/doc/"_s) };
        return DocUploadClient(std::move(options));
    }
    // The identity check reads the fixture's flag each time it is called, so a test can change the
    // answer while an upload is running. The asset loader returns the same 11 bytes whatever name
    // it is asked for.
    Task<StickerUploadMemo> upload(StickerFavorite favorite)
    {
        return uploadStickerFavorite(&library, client(), std::make_shared<ImUploadCancelToken>(),
            [this] { return identityCurrent; },
            [](const QString&) -> std::optional<QByteArray> { return QByteArray("\x89PNG mascot"); },
            std::move(favorite));
    }
    static StickerFavorite builtinFavorite()
    {
        StickerFavorite f;
        // 64 characters, the length of a SHA-256 in hex, which is the form of id the library gives
        // its favourites.
        f.id = QString(64, u'a');
        f.file = u"doge-v1.png"_s;
        f.mime = u"image/png"_s;
        // Matches the loader's bytes: one 0x89 byte, "PNG", a space and "mascot" make 1 + 3 + 1 +
        // 6 = 11.
        f.size = 11;
        f.builtinId = u"doge-v1"_s;
        return f;
    }
};

TEST_F(StickerHooksTest, ABuiltinFavouriteIsUploadedFromItsCopyUnderItsWireName)
{
    server.route("POST", u"/doc/v3/upload.do"_s,
        test::FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-7"},"msgId":"m"})"));
    // Here the code is the string "0", while the upload reply has the number 0; the client has to
    // take both as success.
    server.route("GET", u"/doc/v3/urls.do"_s,
        test::FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.example/d-7"]}})"));
    const auto memo = test::await(upload(builtinFavorite()), 30000);
    EXPECT_EQ(memo, (StickerUploadMemo { u"d-7"_s, u"https://docs.example/d-7"_s, 11 }));
    bool named = false;
    for (const auto& record : server.requests())
        for (const auto& part : record.parts)
            named = named || (part.fileName == u"pelican-doge-v1.png"_s && part.data == "\x89PNG mascot");
    EXPECT_TRUE(named);
}

TEST_F(StickerHooksTest, AMovedIdentityFailsTheUpload)
{
    identityCurrent = false;
    EXPECT_THROW(test::await(upload(builtinFavorite())), StateError);
    // No request at all shows that the identity is checked before anything is sent, not just when
    // the result comes back.
    EXPECT_TRUE(server.requests().empty());

    // A favourite with no image anywhere has nothing to send.
    identityCurrent = true;
    auto missing = builtinFavorite();
    // Without a builtin id there is no asset to copy, and no image for this id was put into the
    // library's directory, so the upload has no source left.
    missing.builtinId.reset();
    try {
        test::await(upload(missing));
        ADD_FAILURE() << "uploaded a missing file";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"sticker file unavailable"_s);
    }

    // The identity moves while the file is on its way.
    server.route("POST", u"/doc/v3/upload.do"_s,
        test::FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-8"},"msgId":"m"})"));
    // held() keeps this reply back until release(), which leaves a gap between the finished POST
    // and the URL answer.
    server.route("GET", u"/doc/v3/urls.do"_s,
        test::FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.example/d-8"]}})").held());
    auto task = upload(builtinFavorite());
    // One waiting request means the upload has passed its first identity check and is now at the
    // URL lookup, so the flip below hits the later check.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }, 30000));
    identityCurrent = false;
    server.release();
    try {
        test::await(std::move(task), 30000);
        ADD_FAILURE() << "a retired identity kept the upload";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"retired identity"_s);
    }
}

TEST_F(StickerHooksTest, TheDownloaderAsksTheCacheWithTheFavouritesMetadata)
{
    QStringList asked;
    auto download = stickerFavoriteDownloader(
        [&](QString url, QString docId, qint64 size, QString mime, QString name) -> Task<std::optional<QString>> {
            asked << url << docId << QString::number(size) << mime << name;
            co_return u"/cache/x"_s;
        });
    auto favorite = builtinFavorite();
    favorite.builtinId.reset();
    favorite.file = u"abc.webp"_s;
    favorite.mime = u"image/webp"_s;
    favorite.docId = u"d1"_s;
    favorite.url = u"https://docs.example/d1"_s;
    EXPECT_EQ(test::await(download(favorite)), u"/cache/x"_s);
    // The arguments arrive as URL, document id, size, MIME type and name. The name is built, not
    // copied: "sticker-", the first 12 characters of the id and the extension of the favourite's
    // file, so "abc.webp" gives "sticker-aaaaaaaaaaaa.webp".
    EXPECT_EQ(asked,
        (QStringList { u"https://docs.example/d1"_s, u"d1"_s, u"11"_s, u"image/webp"_s,
            u"sticker-aaaaaaaaaaaa.webp"_s }));
}

} // namespace
} // namespace pelican
