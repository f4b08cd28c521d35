/*
 * Runs whole uploads through VodUploadClient, from the sign request through apply and PUT to
 * commit, against a scripted transport and a fake clock. The fixture scripts a success for each
 * step, and a test replaces the replies of the step it studies, starts the upload and moves the
 * clock until the upload ends. It then checks the result or the diagnostic, the requests the
 * transport recorded and the time of the end. Clients built in one test share the signature cache,
 * the activity registry and the transport, so call counts add up over all uploads of that test.
 */
#include "activity/activity_registry.h"
#include "core/errors.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "media/upload/vod_scripted_transport.h"
#include "media/upload/vod_sign.h"
#include "media/upload/vod_sign_cache.h"
#include "media/upload/vod_storage_requests.h"
#include "media/upload/vod_test_support.h"
#include "media/upload/vod_upload_client.h"
#include "media/upload/vod_upload_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Reply = test::ScriptedVodTransport::Reply;

// The signature is pasted in without JSON escaping. That works because vodSignatureExpiringAt
// returns Base64, which has no quotes or backslashes.
QString vodFlowSignAnswer(const QString& signature)
{
    return u"{\"code\":0,\"data\":{\"sign\":\""_s + signature + u"\"}}"_s;
}

const QString kVodFlowApplyAnswer = uR"({"code":0,"data":{
  "video":{"storagePath":"/1250000000/abc/f0.mp4"},"storageAppId":1250000000,
  "storageBucket":"vodugc","storageRegionV5":"ap-shanghai","vodSessionKey":"sessKey",
  "tempCertificate":{"secretId":"AKIDtemp","secretKey":"skTemp","token":"tokTemp"}}})"_s;
// The URL is plain http on purpose: the upload result is expected to show it as https.
const QString kVodFlowCommitAnswer = uR"({"code":0,"data":{"fileId":"528589",
  "video":{"url":"http://1250000000.vod2.myqcloud.com/abc/f0.mp4"}}})"_s;
const QString kVodFlowRefused = uR"({"code":10009,"message":"signature expired"})"_s;

// One upload started and watched while the fake clock moves.
struct VodFlowOutcome {
    // Set last, after the result or the failure and the end time, so a test that sees it true can
    // read the other fields.
    bool done = false;
    std::optional<ImFileUploadResult> result;
    std::optional<VodUploadException> failure;
    // Measured with elapsedMs, so it includes time added through monotonicExtraMs. It stays -1
    // while the upload runs.
    qint64 endedAtMs = -1;
};

struct VodUploadFlowTest : ::testing::Test {
    // Declared first because startMs and sig read it in their initializers, and members are
    // initialized in declaration order. For the same reason dir must stay above videoPath.
    test::FakeClock fakeClock;
    ActivityRegistry registry;
    // Clients get a pointer to this one cache, so a later upload can find the signature an earlier
    // one fetched, even when each run builds a new client.
    VodSignCache cache;
    std::shared_ptr<test::ScriptedVodTransport> transport
        = std::make_shared<test::ScriptedVodTransport>();
    test::TempDir dir;
    QString videoPath = dir.filePath(u"clip.mp4"_s);
    // Four full pieces of 65536 bytes and a last one of 37856, so one complete PUT gives five
    // progress reports.
    qint64 videoSize = 300000;
    // Monotonic time runs with the fake clock, plus what a test adds without firing timers.
    qint64 monotonicExtraMs = 0;
    qint64 startMs = fakeClock.nowMillis();
    // The expiry is in seconds, hence the division of the microseconds. Ten hours ahead is far
    // beyond the ten minutes settle may use, so the signature does not run out during an upload.
    const QString sig = test::vodSignatureExpiringAt(fakeClock.nowMicros() / 1000000 + 36000);
    std::vector<std::pair<qint64, qint64>> progress;

    // Also called directly by JudgesStatusesByStep to restore the file and all four scripts
    // between cases, so it must stay safe to repeat.
    void SetUp() override
    {
        writeVideo(videoSize);
        transport->script(u"sign"_s, { Reply::ok(vodFlowSignAnswer(sig)) });
        transport->script(u"apply"_s, { Reply::ok(kVodFlowApplyAnswer) });
        transport->script(u"put"_s, { Reply::answer(200) });
        transport->script(u"commit"_s, { Reply::ok(kVodFlowCommitAnswer) });
    }
    // Ends requests that are still waiting while the fixture exists, because the coroutine made in
    // start holds a raw pointer to it.
    void TearDown() override { transport->failPending(); }

    // The client's budget is measured with this value, while its timers follow the fake clock.
    // Raising monotonicExtraMs therefore uses up budget without waking anything that is waiting.
    qint64 elapsedMs() const { return fakeClock.nowMillis() - startMs + monotonicExtraMs; }
    void writeVideo(qint64 size)
    {
        // Truncation matters when a test rewrites the file with a smaller size. The data is
        // flushed and the file closed when the QFile goes out of scope, so the new size is on disk
        // when the helper returns.
        QFile file(videoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(size, 'v'));
    }

    VodUploadClient client(VodUploadTimeouts timeouts = {})
    {
        VodUploadClient::Inputs options;
        options.signCache = &cache;
        // The callback reads the fixture, so a client must not be used after the test that made
        // it.
        options.elapsed = [this] { return elapsedMs(); };
        options.signUrlSetting = QString();
        return VodUploadClient(registry, timeouts, transport, options);
    }

    ImUploadRequest request(std::shared_ptr<ImUploadCancelToken> token = {})
    {
        ImUploadRequest r;
        r.filePath = videoPath;
        r.fileName = u"clip.mp4"_s;
        r.mime = u"video/mp4"_s;
        // Taken from the member and not from the disk, so a test can make the announced size and
        // the real one disagree.
        r.expectedSize = videoSize;
        r.onProgress = [this](qint64 sent, qint64 total) { progress.emplace_back(sent, total); };
        r.cancelToken = std::move(token);
        return r;
    }

    std::shared_ptr<VodFlowOutcome> start(const VodUploadClient& c, ImUploadRequest r)
    {
        auto outcome = std::make_shared<VodFlowOutcome>();
        // The task, the outcome and the fixture are parameters and not captures. The lambda object
        // is gone once this statement ends, while parameters live in the coroutine frame across
        // each suspension.
        [](Task<ImFileUploadResult> t, std::shared_ptr<VodFlowOutcome> o, VodUploadFlowTest* self) -> Task<> {
            // Other exception types are not caught here. They would skip the lines that set done,
            // and settle would then fail.
            try {
                o->result = co_await std::move(t);
            } catch (const VodUploadException& e) {
                o->failure = e;
            }
            o->endedAtMs = self->elapsedMs();
            o->done = true;
        }(c.upload(std::move(r)), outcome, this);
        // The upload has already run to its first wait at this point; the lease test relies on
        // that.
        return outcome;
    }

    // Moves the fake clock in 100 ms steps until the upload ends (10 minutes at most).
    void settle(const std::shared_ptr<VodFlowOutcome>& outcome)
    {
        for (int i = 0; i < 6000 && !outcome->done; ++i)
            fakeClock.advance(100);
        // A failed assertion returns from settle alone, so the calling test goes on with an
        // outcome that has not ended.
        ASSERT_TRUE(outcome->done);
    }

    std::shared_ptr<VodFlowOutcome> run(VodUploadTimeouts timeouts = {}, ImUploadRequest r = {})
    {
        // The client is a local that lives until settle returns, so it outlasts the upload it
        // started. A request without a file path stands for the default one.
        const VodUploadClient c = client(timeouts);
        auto outcome = start(c, r.filePath.isEmpty() ? request() : std::move(r));
        settle(outcome);
        return outcome;
    }

    // The success text means no more than that no failure is stored. An upload that is still
    // running gives it too, so settle first.
    static QString diagnostic(const std::shared_ptr<VodFlowOutcome>& o)
    {
        return o->failure ? o->failure->safeDiagnostic() : u"<success>"_s;
    }
};

TEST_F(VodUploadFlowTest, SignsAppliesPutsAndCommits)
{
    auto outcome = run();
    ASSERT_TRUE(outcome->result) << diagnostic(outcome).toStdString();
    EXPECT_EQ(outcome->result->storage(), ImFileStorage::Vod);
    EXPECT_EQ(outcome->result->resourceId(), u"528589"_s);
    EXPECT_EQ(outcome->result->url(), u"https://1250000000.vod2.myqcloud.com/abc/f0.mp4"_s);
    EXPECT_EQ(outcome->result->uploadedBytes(), videoSize);

    // Checked with ASSERT because the lines below index the list, which is in sending order: sign,
    // apply, PUT, commit.
    ASSERT_EQ(transport->calls().size(), 4u);
    const auto& calls = transport->calls();
    EXPECT_EQ(calls[0].uri.toString(), defaultVodSignUrl());
    EXPECT_EQ(calls[1].body,
        (u"{\"signature\":\""_s + sig + u"\",\"videoName\":\"clip\",\"videoType\":\"mp4\"}"_s).toUtf8());
    const auto& put = calls[2];
    EXPECT_EQ(put.uri.toString(),
        u"https://vodugc-1250000000.cos.ap-shanghai.myqcloud.com/1250000000/abc/f0.mp4"_s);
    EXPECT_EQ(put.contentType, u"video/mp4"_s);
    EXPECT_EQ(put.securityToken, u"tokTemp"_s);
    EXPECT_EQ(put.contentLength, videoSize);
    EXPECT_EQ(put.body.size(), videoSize);
    // The expected value is computed after the run. It matches because the scripted replies have
    // no delay, so the clock still shows the second in which the PUT was signed; a commit delayed
    // by some seconds would break this.
    EXPECT_EQ(put.authorization,
        vodCosAuthorization(u"vodugc-1250000000.cos.ap-shanghai.myqcloud.com"_s, u"AKIDtemp"_s,
            u"skTemp"_s, fakeClock.nowMicros() / 1000000, u"/1250000000/abc/f0.mp4"_s));
    EXPECT_EQ(calls[3].body, QByteArray("{\"signature\":\"") + sig.toUtf8() + "\",\"vodSessionKey\":\"sessKey\"}");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(videoSize, videoSize));
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(VodUploadFlowTest, HoldsTheActivityLeaseWhileItRuns)
{
    // The three-second delay keeps the upload running while the snapshot is read. Without it the
    // upload could end, and give the lease back, before the check.
    transport->script(u"commit"_s, { Reply::ok(kVodFlowCommitAnswer, 3000) });
    const VodUploadClient c = client();
    auto outcome = start(c, request());
    EXPECT_EQ(registry.snapshot().activeSiteIds, QStringList { u"vodUpload"_s });
    settle(outcome);
    EXPECT_TRUE(outcome->result);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(VodUploadFlowTest, RetriesARefusedConnectionAfter2And5And10Seconds)
{
    // One scripted reply serves all four attempts, since the last reply of a list keeps being
    // given.
    transport->script(u"sign"_s, { Reply::notEstablished() });
    auto outcome = run();
    EXPECT_EQ(diagnostic(outcome), u"code=vod_sign_unreachable stage=sign ambiguous=false"_s);
    const auto gets = transport->callsOf(u"sign"_s);
    ASSERT_EQ(gets.size(), 4u);
    EXPECT_EQ(gets[1].atMs - gets[0].atMs, 2000);
    EXPECT_EQ(gets[2].atMs - gets[1].atMs, 5000);
    EXPECT_EQ(gets[3].atMs - gets[2].atMs, 10000);
    // The waits add up to 2 + 5 + 10 = 17 s. Nothing is waited for after the fourth refusal.
    EXPECT_EQ(outcome->endedAtMs, 17000);
    EXPECT_EQ(vodUploadFailureText(*outcome->failure), u"网络未连通，请检查网络后重试"_s);
}

TEST_F(VodUploadFlowTest, SkipsAWaitLongerThanWhatIsLeftOfTheBudget)
{
    transport->script(u"sign"_s, { Reply::notEstablished() });
    VodUploadTimeouts timeouts;
    timeouts.totalMs = 15000;
    auto outcome = run(timeouts);
    // Attempts at 0, 2 and 7 s; with 8 s left the 10 s wait is not begun.
    EXPECT_EQ(transport->count(u"sign"_s), 3);
    // The upload ends with the last attempt's own failure as soon as the next wait does not fit,
    // instead of sleeping until 15 s and reporting a deadline.
    EXPECT_EQ(outcome->endedAtMs, 7000);
    EXPECT_EQ(diagnostic(outcome), u"code=vod_sign_unreachable stage=sign ambiguous=false"_s);
}

TEST_F(VodUploadFlowTest, RetriesAPutThatNeverConnectedWithAFreshStream)
{
    transport->script(u"put"_s, { Reply::notEstablished(), Reply::answer(200) });
    auto outcome = run();
    ASSERT_TRUE(outcome->result) << diagnostic(outcome).toStdString();
    EXPECT_EQ(transport->count(u"put"_s), 2);
    // Five reports are one full pass over the file, so the attempt that never connected read
    // nothing. The first report of 65536 bytes shows that the second attempt started at the
    // beginning of the file.
    ASSERT_EQ(progress.size(), 5u);
    using Report = std::pair<qint64, qint64>;
    EXPECT_EQ(progress.front(), Report(64 * 1024, 300000));
    EXPECT_EQ(progress.back(), Report(300000, 300000));
}

TEST_F(VodUploadFlowTest, AStalledPutTimesOutAmbiguouslyAndIsNotRetried)
{
    transport->script(u"put"_s, { Reply::hang() });
    auto outcome = run();
    // The storage may have received the bytes before the silence, so the outcome is unknown. That
    // is why neither a retry nor a commit follows, and why the user is told to check first.
    EXPECT_EQ(diagnostic(outcome), u"code=vod_put_timeout stage=put ambiguous=true"_s);
    EXPECT_EQ(outcome->endedAtMs, 180000);
    ASSERT_EQ(transport->count(u"put"_s), 1);
    EXPECT_TRUE(transport->callsOf(u"put"_s)[0].aborted);
    EXPECT_EQ(transport->count(u"commit"_s), 0);
    EXPECT_EQ(vodUploadFailureText(*outcome->failure), u"上传结果未知，请稍后在会话里确认，勿立即重试"_s);
}

TEST_F(VodUploadFlowTest, ClampsTheLastAttemptToTheBudget)
{
    // 470 s of the 480 s budget pass before the PUT: it may run 10 s, not 180 s.
    transport->script(u"apply"_s, { Reply::ok(kVodFlowApplyAnswer).then([this] { monotonicExtraMs += 470000; }) });
    transport->script(u"put"_s, { Reply::hang() });
    auto outcome = run();
    EXPECT_EQ(diagnostic(outcome), u"code=vod_put_timeout stage=put ambiguous=true"_s);
    // Made up of the 470000 ms added by the apply reply and 10000 ms of fake clock time.
    EXPECT_EQ(outcome->endedAtMs, 480000);
}

TEST_F(VodUploadFlowTest, ASpentBudgetStopsTheFlowBeforeTheNextStep)
{
    // The PUT succeeds and its reply then uses up the whole 480 s. The failure names commit, the
    // step that was about to begin, although no commit request was sent.
    transport->script(u"put"_s, { Reply::answer(200).then([this] { monotonicExtraMs += 480000; }) });
    auto outcome = run();
    EXPECT_EQ(diagnostic(outcome), u"code=vod_flow_deadline_exceeded stage=commit ambiguous=false"_s);
    EXPECT_EQ(transport->count(u"commit"_s), 0);
    EXPECT_EQ(vodUploadFailureText(*outcome->failure), u"上传超时，请检查网络后重试"_s);
}

TEST_F(VodUploadFlowTest, ReplacesACachedSignatureRefusedOnce)
{
    auto first = run();
    ASSERT_TRUE(first->result);
    ASSERT_TRUE(cache.cachedUntil());
    // The second run starts with the cached signature. The first reply refuses it, and the second
    // accepts the newly fetched one.
    transport->script(u"apply"_s, { Reply::ok(kVodFlowRefused), Reply::ok(kVodFlowApplyAnswer) });
    auto second = run();
    ASSERT_TRUE(second->result) << diagnostic(second).toStdString();
    // Counts include the first run: 1 + 1 sign requests and 1 + 2 apply requests.
    EXPECT_EQ(transport->count(u"sign"_s), 2);
    EXPECT_EQ(transport->count(u"apply"_s), 3);

    // Refused again after the fresh fetch: final.
    transport->script(u"apply"_s, { Reply::ok(kVodFlowRefused) });
    auto third = run();
    EXPECT_EQ(diagnostic(third), u"code=vod_apply_sign_rejected stage=apply service_code=10009 ambiguous=false"_s);
    // The third run also begins with a cached signature, so it may fetch once more. The refusal
    // that follows ends the upload instead of starting a loop.
    EXPECT_EQ(transport->count(u"sign"_s), 3);
    EXPECT_EQ(vodUploadFailureText(*third->failure), u"视频服务拒绝了本次上传（服务码 10009）"_s);
}

TEST_F(VodUploadFlowTest, AFreshSignatureRefusedIsNotFetchedAgain)
{
    // The cache is empty here, so the refused signature comes from this upload's own fetch. Asking
    // for another is reserved for signatures taken from the cache.
    transport->script(u"apply"_s, { Reply::ok(kVodFlowRefused) });
    auto outcome = run();
    EXPECT_EQ(outcome->failure->code(), u"vod_apply_sign_rejected"_s);
    EXPECT_EQ(transport->count(u"sign"_s), 1);
    EXPECT_EQ(transport->count(u"apply"_s), 1);
}

TEST_F(VodUploadFlowTest, TwoUploadsShareOneSignatureFetch)
{
    // The delay keeps the first fetch open while the second upload starts, so the second has to
    // join it instead of finding a cached value.
    transport->script(u"sign"_s, { Reply::ok(vodFlowSignAnswer(sig), 1000) });
    const VodUploadClient c = client();
    auto a = start(c, request());
    auto b = start(c, request());
    settle(a);
    settle(b);
    EXPECT_TRUE(a->result && b->result);
    EXPECT_EQ(transport->count(u"sign"_s), 1);
    EXPECT_EQ(transport->count(u"put"_s), 2);
}

TEST_F(VodUploadFlowTest, ACancelledUploadDoesNotFailTheUploadSharingItsFetch)
{
    // The first GET finds no connection; its upload waits 2 s to try again and is cancelled then.
    transport->script(u"sign"_s, { Reply::notEstablished(), Reply::ok(vodFlowSignAnswer(sig)) });
    const VodUploadClient c = client();
    const auto tokenA = std::make_shared<ImUploadCancelToken>();
    // The first upload starts the fetch and the second joins it. Cancelling the first must end it
    // alone; the second then makes its own request, which gives two sign calls in total.
    auto a = start(c, request(tokenA));
    auto b = start(c, request(std::make_shared<ImUploadCancelToken>()));
    fakeClock.advance(1000);
    tokenA->cancel();
    // No clock step lies between the cancel and this check: cancel itself has to end the upload,
    // even during the wait before a retry.
    ASSERT_TRUE(a->done);
    EXPECT_EQ(diagnostic(a), u"code=vod_upload_cancelled ambiguous=false"_s);
    EXPECT_EQ(a->endedAtMs, 1000);
    settle(b);
    ASSERT_TRUE(b->result) << diagnostic(b).toStdString();
    EXPECT_EQ(transport->count(u"sign"_s), 2);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(VodUploadFlowTest, AnUploadOutOfBudgetDoesNotFailTheUploadSharingItsFetch)
{
    transport->script(u"sign"_s, { Reply::hang(), Reply::ok(vodFlowSignAnswer(sig)) });
    VodUploadTimeouts shortBudget;
    shortBudget.totalMs = 5000;
    // Two clients with different budgets still share a fetch, because both point to the fixture's
    // cache.
    const VodUploadClient hurried = client(shortBudget);
    const VodUploadClient patient = client();
    auto a = start(hurried, request());
    auto b = start(patient, request());
    settle(a);
    EXPECT_EQ(diagnostic(a), u"code=vod_sign_timeout stage=sign ambiguous=false"_s);
    EXPECT_EQ(a->endedAtMs, 5000);
    // The hanging request belonged to the upload that ran out of its 5 s, so it is aborted with
    // it. The patient upload gets the second scripted reply from a new request.
    EXPECT_TRUE(transport->callsOf(u"sign"_s)[0].aborted);
    settle(b);
    ASSERT_TRUE(b->result) << diagnostic(b).toStdString();
    EXPECT_EQ(transport->count(u"sign"_s), 2);
}

TEST_F(VodUploadFlowTest, ACancelStopsTheRunningPut)
{
    transport->script(u"put"_s, { Reply::hang() });
    const VodUploadClient c = client();
    const auto token = std::make_shared<ImUploadCancelToken>();
    auto outcome = start(c, request(token));
    fakeClock.advance(5000);
    // Makes sure the PUT is still hanging after 5 s, so that the end seen below comes from the
    // cancel and not from a timeout.
    ASSERT_FALSE(outcome->done);
    token->cancel();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(diagnostic(outcome), u"code=vod_upload_cancelled ambiguous=false"_s);
    EXPECT_EQ(vodUploadFailureText(*outcome->failure), u"已取消发送"_s);
}

TEST_F(VodUploadFlowTest, ACancelWhileTheFileStreamsStopsTheBody)
{
    const auto token = std::make_shared<ImUploadCancelToken>();
    ImUploadRequest r = request(token);
    // Replaces the recording callback and cancels from inside the first report, while the body is
    // being read.
    r.onProgress = [token](qint64, qint64) { token->cancel(); };
    auto outcome = run({}, std::move(r));
    EXPECT_EQ(outcome->failure->code(), u"vod_upload_cancelled"_s);
    // One piece of 65536 bytes went out of 300000. The cancel has to be noticed before the next
    // piece is read.
    EXPECT_EQ(transport->callsOf(u"put"_s)[0].body.size(), 64 * 1024);
    EXPECT_EQ(transport->count(u"commit"_s), 0);
}

TEST_F(VodUploadFlowTest, SendsTheMeasuredLengthOfAFileThatChanges)
{
    // The file is rewritten after the preflight check and before the PUT reads it. It then holds
    // 300010 bytes, but the body must stop at the 300000 measured earlier.
    transport->script(u"apply"_s, { Reply::ok(kVodFlowApplyAnswer).then([this] { writeVideo(videoSize + 10); }) });
    auto grown = run();
    ASSERT_TRUE(grown->result);
    EXPECT_EQ(transport->callsOf(u"put"_s)[0].body.size(), videoSize);

    // Restores the size first, or the next upload would fail its preflight length check and not
    // reach the PUT.
    writeVideo(videoSize);
    transport->script(u"apply"_s, { Reply::ok(kVodFlowApplyAnswer).then([this] { writeVideo(videoSize - 10); }) });
    auto shrunk = run();
    // With 299990 bytes on disk, the body ends 10 bytes short of the announced length. Part of it
    // was already sent, hence the ambiguous result.
    EXPECT_EQ(diagnostic(shrunk), u"code=vod_put_length_drift stage=put ambiguous=true"_s);
}

TEST_F(VodUploadFlowTest, JudgesStatusesByStep)
{
    struct Case {
        const char* kind;
        Reply reply;
        const char* failure;
    };
    // Failures of sign and apply are not ambiguous in any row, because no video data has been sent
    // by then. For PUT and commit, a 4xx status is a clear refusal, while a 5xx status, a broken
    // connection or a timeout leaves the outcome open. The 302 row shows that a redirect counts as
    // an error.
    const Case cases[] = {
        { "sign", Reply::answer(503), "code=vod_sign_http_error stage=sign http=503 ambiguous=false" },
        { "sign", Reply::answer(302, u"{}"_s), "code=vod_sign_http_error stage=sign http=302 ambiguous=false" },
        { "sign", Reply::broken(), "code=vod_sign_failed stage=sign ambiguous=false" },
        { "apply", Reply::answer(500), "code=vod_apply_http_error stage=apply http=500 ambiguous=false" },
        { "apply", Reply::hang(), "code=vod_apply_timeout stage=apply ambiguous=false" },
        { "put", Reply::answer(403), "code=vod_put_http_error stage=put http=403 ambiguous=false" },
        { "put", Reply::answer(503), "code=vod_put_http_error stage=put http=503 ambiguous=true" },
        { "put", Reply::broken(), "code=vod_put_failed stage=put ambiguous=true" },
        { "commit", Reply::answer(404), "code=vod_commit_http_error stage=commit http=404 ambiguous=false" },
        { "commit", Reply::answer(500), "code=vod_commit_http_error stage=commit http=500 ambiguous=true" },
        { "commit", Reply::hang(), "code=vod_commit_timeout stage=commit ambiguous=true" },
        { "commit", Reply::ok(u"{\"code\":0,\"data\":{}}"_s), "code=vod_commit_missing_file stage=commit ambiguous=false" },
    };
    for (const Case& c : cases) {
        // Puts back the success replies that the previous case replaced.
        SetUp();
        // A signature cached by an earlier case would skip the sign request, and the sign rows
        // would then not see their scripted reply.
        cache.invalidate();
        transport->script(QString::fromLatin1(c.kind), { c.reply });
        auto outcome = run();
        EXPECT_EQ(diagnostic(outcome), QString::fromLatin1(c.failure)) << c.failure;
        transport->failPending();
    }
}

TEST_F(VodUploadFlowTest, RefusesBeforeAnyRequest)
{
    const auto cancelled = std::make_shared<ImUploadCancelToken>();
    cancelled->cancel();
    auto early = run({}, request(cancelled));
    EXPECT_EQ(diagnostic(early), u"code=vod_upload_cancelled ambiguous=false"_s);
    EXPECT_EQ(registry.revision(), 0) << "a token cancelled first takes no lease";
    struct Case {
        // Changes the request and the inputs before the client is built, so one table can cover
        // both kinds of mistake.
        std::function<void(ImUploadRequest&, VodUploadClient::Inputs&)> change;
        const char* failure;
    };
    // Values are matched as given: an upper-case letter in the MIME type or a trailing space in
    // the URL is enough to be refused. A good MIME type does not make up for a file name whose
    // extension is not accepted.
    const Case cases[] = {
        { [&](ImUploadRequest& r, auto&) { r.filePath = dir.filePath(u"none.mp4"_s); }, "code=vod_missing_file stage=preflight ambiguous=false" },
        { [&](ImUploadRequest& r, auto&) { r.expectedSize = videoSize + 1; }, "code=vod_length_drift stage=preflight ambiguous=false" },
        { [&](ImUploadRequest& r, auto&) { r.mime = u"video/x-m4v"_s; }, "code=vod_mime_untrusted stage=preflight ambiguous=false" },
        { [&](ImUploadRequest& r, auto&) { r.mime = u"Video/mp4"_s; }, "code=vod_mime_untrusted stage=preflight ambiguous=false" },
        { [&](ImUploadRequest& r, auto&) { r.fileName = u"clip.m4v"_s; }, "code=vod_video_type_undetermined stage=preflight ambiguous=false" },
        { [&](ImUploadRequest&, auto& o) { o.signUrlSetting = u"http://gateway.orbel.example/api.do"_s; }, "code=vod_sign_url_untrusted stage=preflight ambiguous=false" },
        { [&](ImUploadRequest&, auto& o) { o.signUrlSetting = u"https://gateway.orbel.example/api.do "_s; }, "code=vod_sign_url_untrusted stage=preflight ambiguous=false" },
    };
    for (const Case& c : cases) {
        ImUploadRequest r = request();
        VodUploadClient::Inputs options;
        options.signCache = &cache;
        options.elapsed = [this] { return elapsedMs(); };
        options.signUrlSetting = QString();
        c.change(r, options);
        const VodUploadClient custom(registry, {}, transport, options);
        auto outcome = start(custom, std::move(r));
        settle(outcome);
        EXPECT_EQ(diagnostic(outcome), QString::fromLatin1(c.failure)) << c.failure;
    }
    // Covers the cancelled upload and every row above, so preflight failures must come before the
    // first request.
    EXPECT_TRUE(transport->calls().empty());
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    writeVideo(0);
    ImUploadRequest empty = request();
    // Set to 0 to agree with the file. Otherwise the length check could answer before the check
    // for an empty file.
    empty.expectedSize = 0;
    EXPECT_EQ(diagnostic(run({}, std::move(empty))), u"code=vod_empty_file stage=preflight ambiguous=false"_s);
    ImUploadRequest noSize = request();
    noSize.expectedSize.reset();
    // A request without a size is a caller's mistake, so the exception comes out of upload itself
    // and is not delivered through the task.
    EXPECT_THROW(client().upload(std::move(noSize)), ArgumentError);
}

TEST(VodUploadFailureTextTest, NamesEachFailureForTheUser)
{
    struct Case {
        VodUploadException failure;
        const char* text;
    };
    const auto vod = [](const char* code, bool ambiguous = false, std::optional<QString> service = {}) {
        return VodUploadException(QString::fromLatin1(code), u"x"_s, ambiguous, std::nullopt, service);
    };
    // Ambiguity is judged before the code: a failed commit marked ambiguous gets the warning
    // against retrying at once. A service code is added in brackets when there is one, and an
    // unknown code falls back to the general text.
    const Case cases[] = {
        { vod("vod_commit_failed", true), "上传结果未知，请稍后在会话里确认，勿立即重试" },
        { vod("vod_too_large"), "视频超过 100MB 上限" },
        { vod("vod_video_type_undetermined"), "不支持的视频格式，请更换文件" },
        { vod("vod_sign_url_untrusted"), "视频上传未正确配置，请联系管理员" },
        { vod("vod_request_aborted"), "上传已中断，请重试" },
        { vod("vod_apply_timeout"), "视频服务响应超时，请稍后重试" },
        { vod("vod_sign_http_error"), "视频服务暂不可用，请稍后重试" },
        { vod("vod_sign_envelope_rejected"), "视频服务拒绝了本次上传" },
        { vod("vod_commit_envelope_rejected", false, u"4001"_s), "视频服务拒绝了本次上传（服务码 4001）" },
        { vod("vod_region_untrusted"), "视频服务返回异常，请稍后重试" },
        { vod("vod_put_http_error"), "视频上传被拒绝，请重试" },
        { vod("vod_something_new"), "上传失败，请稍后重试" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(vodUploadFailureText(c.failure), QString::fromUtf8(c.text)) << c.text;
    // The "x" is the stage the helper passes in. The text form wraps the same diagnostic the flow
    // tests compare.
    EXPECT_EQ(vod("vod_put_timeout", true).toString(),
        u"VodUploadException(code=vod_put_timeout stage=x ambiguous=true)"_s);
}

} // namespace
} // namespace pelican
