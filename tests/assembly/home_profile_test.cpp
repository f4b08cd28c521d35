/*
 * Drives signature saving and avatar uploading through a HomePage that talks to a fake HTTP
 * server. SetUp takes the page from its first frame to the sign-in screen, logs a staff member in
 * and returns only once an IM session exists. The document upload is a callback that suspends on a
 * shared completer, so a test decides when the upload ends and what may happen before that.
 * Results are read from the recorded requests, the toast texts, the profile state and the pending
 * log lines.
 */
#include "assembly/home_profile.h"

#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "auth/tokens/service_token_cache.h"
#include "core/completer.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "log/log.h"
#include "media/upload/doc_upload_exception.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/im_profile_state.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Answers identity look-ups without HTTP: the profile is the one already in the session, and a
// token is made on the spot for whatever audience is asked. The login in SetUp therefore needs no
// routes for them.
class ProfileIdentityApi final : public IdentityApiAccess {
public:
    Task<Me> me(StoredAppSession session) override { co_return session.me; }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        return std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
    }
};

/// A signed-in CRM identity with its IM session; avatar uploads wait for the test.
class HomeProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One test searches the pending log lines, so lines left by an earlier test must not be
        // there to match.
        Log::resetForTesting();
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        http.route("POST", u"/im/profile.signature.set"_s, FakeHttpReply::json(200, R"({"signature":null})"));
        // The reply carries no URL on purpose: the upload test relies on this to see the uploaded
        // address kept.
        http.route("POST", u"/im/profile.avatar.set"_s, FakeHttpReply::json(200, R"({})"));
        HomePageInputs p;
        p.channels = &channels;
        p.secureStore = std::make_shared<MemorySecureStore>();
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        p.identityApi = std::make_shared<ProfileIdentityApi>();
        p.uploadDocument = [this](ImUploadRequest request) -> Task<DocUploadResult> {
            // The name is recorded before the coroutine suspends, so uploads.size() == 1 tells a
            // test that the upload has begun and is now waiting for uploadAnswer.
            uploads << request.fileName;
            const SharedFuture<DocUploadResult> answer = uploadAnswer.future();
            co_return co_await answer;
        };
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
        HomePageViewHooks hooks;
        hooks.toast = [this](QString text) { notices << text; };
        // Agrees at once, so logout() can run to its end in a test without a dialog.
        hooks.confirmLogout = [](QString) -> Task<bool> { co_return true; };
        page->setViewHooks(hooks);
        page->onFirstFrame();
        ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
        const Json me = Json::parse(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42},)"
                                    R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})");
        // Read only after the sign-in screen is up, because the login outcome is handed over
        // together with the lease that is current at that moment.
        const auto lease = *page->identity()->providerLeaseGuard().current();
        test::await(page->onLoginSuccess(
            CrmBusinessLoginOutcome(LoginResult::v2(u"app-1"_s, u"https://id.example/api.do"_s, me)), lease));
        // The tests start from a live IM session; without one a signature write throws, as the
        // first test shows.
        ASSERT_TRUE(test::runUntil([&] { return page->imRuntime()->hasSession(); }));
    }

    void TearDown() override
    {
        // The page is disposed, then destroyed, and the event queue is drained last, while the
        // fake server and channels it used are still alive as members.
        page->dispose();
        page.reset();
        test::drainEvents();
    }

    static LocalFile avatar()
    {
        LocalFile file;
        file.path = u"/tmp/avatar-1.png"_s;
        file.name = u"avatar-1.png"_s;
        file.mime = u"image/png"_s;
        file.size = 10;
        return file;
    }

    // Counts by exact path over the whole test, including requests made during SetUp. Adding the
    // comparison adds 1 for a match and 0 otherwise.
    int requestsTo(const QString& path) const
    {
        int n = 0;
        for (const auto& r : http.requests())
            n += r.path == path;
        return n;
    }

    test::TempDir root;
    // Built from root, so it must stay declared after it; on destruction the override then goes
    // before the directory.
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    test::FakeHttpServer http;
    // One completer serves the whole test: an upload started before it completes waits, and two
    // uploads would get the same answer.
    Completer<DocUploadResult> uploadAnswer;
    QStringList uploads;
    QStringList notices;
    std::unique_ptr<HomePage> page;
};

TEST_F(HomeProfileTest, ASignatureOfSpacesIsSentEmptyAndStoredAsNone)
{
    EXPECT_EQ(test::await(page->saveProfileSignature(u"   "_s)), std::nullopt);
    ASSERT_EQ(requestsTo(u"/im/profile.signature.set"_s), 1);
    // The request count above has been asserted to be 1, so the loop can find only one body.
    Json body;
    for (const auto& sent : http.requests()) {
        if (sent.path == u"/im/profile.signature.set"_s)
            body = Json::parse(sent.body.toStdString());
    }
    // Three spaces go out as an empty string, not as null or a missing key. The server answers
    // null, which the profile holds as no signature.
    EXPECT_EQ(body["signature"], "");
    EXPECT_EQ(page->profile().signature(), std::nullopt);

    // Without an IM session there is nothing to write to.
    test::await(page->teardownIm(false));
    try {
        test::await(page->saveProfileSignature(u"新签名"_s));
        // Reached only when the write returns normally, which would mean that the absent session
        // went unnoticed.
        ADD_FAILURE() << "no IM session";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"profile signature write unavailable"_s);
    }
}

TEST_F(HomeProfileTest, OneAvatarUploadAtATimeAndAnAnswerWithoutUrlKeepsTheUploadedOne)
{
    // Sharing the task lets the upload run while the test goes on, and lets its result be read
    // later.
    const auto first = shareTask(page->uploadProfileAvatar(avatar()));
    ASSERT_TRUE(test::runUntil([&] { return uploads.size() == 1; }));
    EXPECT_TRUE(page->avatarUploadInFlight());
    // This await returns although uploadAnswer is still open, so the second call must end before
    // it reaches the upload callback.
    EXPECT_EQ(test::await(page->uploadProfileAvatar(avatar())), std::nullopt) << "a second pick is ignored";
    EXPECT_EQ(uploads.size(), 1);

    uploadAnswer.complete(DocUploadResult { u"doc-1"_s, u"https://doc.example/f/doc-1.png"_s });
    ASSERT_TRUE(test::runUntil([&] { return first.isFinished(); }));
    // The lambda object lives until the end of the full expression, so its captured copy of the
    // task outlasts the await.
    EXPECT_EQ(test::await([first]() -> Task<std::optional<QString>> { co_return co_await first; }()),
        u"https://doc.example/f/doc-1.png"_s);
    EXPECT_EQ(page->profile().avatarUrl(), u"https://doc.example/f/doc-1.png"_s);
    EXPECT_FALSE(page->avatarUploadInFlight());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(HomeProfileTest, ASignOutDuringAnAvatarUploadLeavesTheProfileAloneAndSaysNothing)
{
    const auto upload = shareTask(page->uploadProfileAvatar(avatar()));
    ASSERT_TRUE(test::runUntil([&] { return uploads.size() == 1; }));
    test::await(page->logout());
    EXPECT_FALSE(page->imRuntime()->hasSession());

    // The upload succeeds after the sign-out, so the resumed task has to notice that its identity
    // is gone before it sends the avatar or touches the profile.
    uploadAnswer.complete(DocUploadResult { u"doc-1"_s, u"https://doc.example/f/doc-1.png"_s });
    ASSERT_TRUE(test::runUntil([&] { return upload.isFinished(); }));
    EXPECT_EQ(test::await([upload]() -> Task<std::optional<QString>> { co_return co_await upload; }()), std::nullopt);
    EXPECT_EQ(requestsTo(u"/im/profile.avatar.set"_s), 0) << "nothing is set for a gone identity";
    EXPECT_EQ(page->profile().avatarUrl(), std::nullopt);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(HomeProfileTest, AFailedAvatarSetIsLoggedByKindAndStatusAndTold)
{
    // Replaces the route from SetUp. The error body holds a marker word that must not turn up in
    // the log line.
    http.route("POST", u"/im/profile.avatar.set"_s, FakeHttpReply::json(500, R"({"error":"secret-detail"})"));
    const auto upload = shareTask(page->uploadProfileAvatar(avatar()));
    ASSERT_TRUE(test::runUntil([&] { return uploads.size() == 1; }));
    uploadAnswer.complete(DocUploadResult { u"doc-1"_s, u"https://doc.example/f/doc-1.png"_s });
    ASSERT_TRUE(test::runUntil([&] { return upload.isFinished(); }));
    EXPECT_EQ(notices, QStringList { u"头像设置失败，请稍后重试"_s });
    QString line;
    for (const QString& l : Log::pendingLines())
        if (l.contains(u"profile.avatar.set failed"_s))
            line = l;
    // This also proves that a line was found: with no match the string stays empty and the check
    // fails. The next check alone would pass on an empty string.
    EXPECT_TRUE(line.contains(u"kind="_s) && line.contains(u"status=500"_s)) << line.toStdString();
    EXPECT_FALSE(line.contains(u"doc.example"_s) || line.contains(u"secret"_s)) << "kind and status only";
    // The flag is cleared on failure too; if it stayed set, a later pick would be ignored.
    EXPECT_FALSE(page->avatarUploadInFlight());
}

} // namespace
} // namespace pelican
