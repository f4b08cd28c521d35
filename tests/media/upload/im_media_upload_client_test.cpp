#include "core/errors.h"
#include "log/log.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_media_upload_client.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "media/upload/vod_upload_exception.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The result is taken by value so that the coroutine owns it; a reference to the caller's
// temporary could dangle before the task is awaited.
Task<DocUploadResult> imMediaDocAnswer(DocUploadResult result) { co_return result; }
Task<ImFileUploadResult> imMediaVodAnswer(ImFileUploadResult result) { co_return result; }
Task<ImFileUploadResult> imMediaVodFailure(VodUploadException failure)
{
    throw failure;
    // Never reached, but the co_return makes this function a coroutine. Without it the exception
    // would leave the call itself instead of arriving through the awaited task.
    co_return ImFileUploadResult::vod(u"x"_s, 1, u"x"_s);
}
// Writes through the pointer, so the variable behind it must outlive the task.
Task<> imMediaReady(ImMediaRuntimeAvailability* seen, ImMediaRuntimeAvailability value)
{
    *seen = value;
    co_return;
}

// Records what each leg was asked; the file lengths come from a table, not the disk.
struct ImMediaRouterTest : ::testing::Test {
    std::optional<ImUploadRequest> docAsked;
    std::optional<ImUploadRequest> vodAsked;
    // The length lookup reads this at the time of the call, so a test can change it between
    // uploads.
    qint64 diskLength = 1000;
    // Reads expectedSize before the request is moved away, and needs it to be set, which request()
    // does. The answer repeats that size, so it passes the router's length check.
    std::function<Task<ImFileUploadResult>(ImUploadRequest)> vodLeg = [this](ImUploadRequest r) {
        const qint64 bytes = *r.expectedSize;
        vodAsked = std::move(r);
        return imMediaVodAnswer(ImFileUploadResult::vod(u"fid"_s, bytes, u"https://v.example/a.mp4"_s));
    };

    // The callbacks capture the fixture and look up vodLeg when called, so a test can replace that
    // leg before it uploads.
    ImMediaUploadClient router()
    {
        return ImMediaUploadClient(
            [this](ImUploadRequest r) {
                docAsked = std::move(r);
                return imMediaDocAnswer(DocUploadResult { u"42"_s, u"https://d.example/42"_s });
            },
            [this](ImUploadRequest r) { return vodLeg(std::move(r)); },
            [this](const QString&) { return diskLength; });
    }

    // The path is never opened; the size comes from diskLength, and expected is what the caller
    // claims the size to be.
    static ImUploadRequest request(QString name, QString mime, qint64 expected)
    {
        ImUploadRequest r;
        r.filePath = u"/tmp/whatever"_s;
        r.fileName = std::move(name);
        r.mime = std::move(mime);
        r.expectedSize = expected;
        r.cancelToken = std::make_shared<ImUploadCancelToken>();
        return r;
    }

    // Turns success and failure into one string so that tables can compare either. The video leg's
    // own exception is caught here too, through the shared failure type.
    QString outcomeOf(ImUploadRequest r)
    {
        try {
            const ImFileUploadResult result = test::await(router().upload(std::move(r)));
            return result.toString();
        } catch (const ImUploadFailure& e) {
            return e.safeDiagnostic();
        }
    }
};

TEST_F(ImMediaRouterTest, RefusesBeforeAnyLegRuns)
{
    // The rows also fix the order of checks. An unsupported video is refused even when its file is
    // missing, and 104857601 bytes against an expected 104857600 is reported as drift, not as too
    // large. The size limit is named when both numbers agree.
    struct Case {
        QString name;
        QString mime;
        qint64 diskLength;
        qint64 expected;
        const char* outcome;
    };
    const Case cases[] = {
        { u"clip.m4v"_s, u"video/mp4"_s, -1, 1000, "code=im_media_unsupported_video stage=route ambiguous=false" },
        { u"clip"_s, u"video/mp4"_s, 1000, 1000, "code=im_media_unsupported_video stage=route ambiguous=false" },
        { u"  "_s, u"text/plain"_s, 1000, 1000, "code=im_media_name_empty stage=preflight ambiguous=false" },
        { QString(256, u'文'), u"text/plain"_s, 1000, 1000, "code=im_media_name_too_long stage=preflight ambiguous=false" },
        { u"a.pdf"_s, u"application/pdf"_s, -1, 1000, "code=im_media_missing_file stage=preflight ambiguous=false" },
        { u"a.pdf"_s, u"application/pdf"_s, 0, 0, "code=im_media_empty stage=preflight ambiguous=false" },
        { u"a.pdf"_s, u"application/pdf"_s, 999, 1000, "code=im_media_size_drift stage=preflight ambiguous=false" },
        { u"a.mp4"_s, u"video/mp4"_s, 104857601, 104857600, "code=im_media_size_drift stage=preflight ambiguous=false" },
        { u"a.mp4"_s, u"video/mp4"_s, 104857601, 104857601, "code=im_media_too_large stage=preflight ambiguous=false" },
    };
    for (const Case& c : cases) {
        diskLength = c.diskLength;
        EXPECT_EQ(outcomeOf(request(c.name, c.mime, c.expected)), QString::fromLatin1(c.outcome)) << c.outcome;
    }
    // Must come before the upload below, which succeeds and fills docAsked.
    EXPECT_FALSE(docAsked);
    EXPECT_FALSE(vodAsked);

    // At the limits: 255 code points (here with a surrogate pair each) and exactly 100 MiB.
    diskLength = 104857600;
    // 251 emoji plus the four characters of .pdf make 255 code points but 506 UTF-16 units, so a
    // check that used QString's size would refuse this name.
    QString longName;
    for (int i = 0; i < 251; ++i)
        longName += u"😀"_s;
    longName += u".pdf"_s;
    EXPECT_EQ(outcomeOf(request(longName, u"application/pdf"_s, 104857600)),
        u"ImFileUploadResult(storage=doc bytes=104857600)"_s);
}

// An audio/mp4 file is not a video: it goes to the document leg with its name, type and cancel
// token unchanged.
TEST_F(ImMediaRouterTest, SendsDocumentsWithTheCallersType)
{
    const QString outcome = outcomeOf(request(u"voice.m4a"_s, u"audio/mp4"_s, 1000));
    EXPECT_EQ(outcome, u"ImFileUploadResult(storage=doc bytes=1000)"_s);
    ASSERT_TRUE(docAsked);
    EXPECT_EQ(docAsked->fileName, u"voice.m4a"_s);
    EXPECT_EQ(docAsked->mime, u"audio/mp4"_s);
    EXPECT_TRUE(docAsked->cancelToken);
    EXPECT_FALSE(vodAsked);
}

// The extension decides, whatever its case, even under a general binary type. The video leg then
// gets the type that belongs to the extension instead of the caller's.
TEST_F(ImMediaRouterTest, SendsVideosWithTheirCanonicalType)
{
    EXPECT_EQ(outcomeOf(request(u"a.MPG"_s, u"application/octet-stream"_s, 1000)),
        u"ImFileUploadResult(storage=vod bytes=1000)"_s);
    ASSERT_TRUE(vodAsked);
    EXPECT_EQ(vodAsked->mime, u"video/mpeg"_s);
    EXPECT_EQ(vodAsked->expectedSize, 1000);
    EXPECT_FALSE(docAsked);
}

TEST_F(ImMediaRouterTest, ChecksWhatTheVideoLegAnswers)
{
    // A video leg that answers with document storage is refused, although the size is right.
    vodLeg = [](ImUploadRequest) {
        return imMediaVodAnswer(ImFileUploadResult::doc(u"d"_s, 1000, u"https://d.example/d"_s));
    };
    EXPECT_EQ(outcomeOf(request(u"a.mp4"_s, u"video/mp4"_s, 1000)),
        u"code=im_media_vod_leg_wrong_storage stage=vod ambiguous=false"_s);
    // 999 bytes stored against 1000 expected counts as a failure after the upload.
    vodLeg = [](ImUploadRequest) {
        return imMediaVodAnswer(ImFileUploadResult::vod(u"v"_s, 999, u"https://v.example/v"_s));
    };
    EXPECT_EQ(outcomeOf(request(u"a.mp4"_s, u"video/mp4"_s, 1000)),
        u"code=im_media_length_drift stage=vod ambiguous=false"_s);
    // The leg's own failure passes through unchanged and keeps its code, its stage and its
    // ambiguous flag.
    vodLeg = [](ImUploadRequest) {
        return imMediaVodFailure(VodUploadException(u"vod_put_timeout"_s, u"put"_s, true));
    };
    EXPECT_EQ(outcomeOf(request(u"a.mp4"_s, u"video/mp4"_s, 1000)),
        u"code=vod_put_timeout stage=put ambiguous=true"_s);
}

TEST_F(ImMediaRouterTest, MeasuresRealFilesIncludingASparse100MiBOne)
{
    test::TempDir dir;
    const QString path = dir.filePath(u"big.bin"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(104857600));
    file.close();
    EXPECT_EQ(imStatFileLength(path), 104857600);
    // A missing file and a directory both give -1, the value that the router reports as a missing
    // file.
    EXPECT_EQ(imStatFileLength(dir.filePath(u"none"_s)), -1);
    EXPECT_EQ(imStatFileLength(dir.path()), -1);
}

TEST(ImMediaRuntimeTest, AFailedStartIsLoggedAndTheStartGoesOn)
{
    // Clears earlier log lines so that the count of one below belongs to this test.
    Log::resetForTesting();
    // Starts at the opposite of the expected value, so the callback must really have run. The
    // backend's exception does not escape: it becomes Unavailable in the return value, the
    // callback and the shared state.
    ImMediaRuntimeAvailability seen = ImMediaRuntimeAvailability::Available;
    const auto value = test::await(initializeImMediaRuntime(
        [&seen](ImMediaRuntimeAvailability v) { return imMediaReady(&seen, v); },
        [] { throw StateError(u"no backend"_s); }));
    EXPECT_EQ(value, ImMediaRuntimeAvailability::Unavailable);
    EXPECT_EQ(seen, ImMediaRuntimeAvailability::Unavailable);
    EXPECT_EQ(imMediaRuntimeAvailability(), ImMediaRuntimeAvailability::Unavailable);
    ASSERT_EQ(Log::pendingLines().size(), 1);
    EXPECT_TRUE(Log::pendingLines()[0].endsWith(u"W [im.media] runtime unavailable"_s));

    // A second start with a working backend replaces the Unavailable left by the first.
    const auto ready = test::await(initializeImMediaRuntime(
        [&seen](ImMediaRuntimeAvailability v) { return imMediaReady(&seen, v); }, [] { }));
    EXPECT_EQ(ready, ImMediaRuntimeAvailability::Available);
    EXPECT_EQ(seen, ImMediaRuntimeAvailability::Available);
    EXPECT_EQ(toString(imMediaRuntimeAvailability()), u"ImMediaRuntimeAvailability.available"_s);
    Log::resetForTesting();
}

TEST(ImMediaRuntimeTest, ABackendCountsWhenItsPluginIsThere)
{
    QTemporaryDir fake;
    ASSERT_TRUE(QDir(fake.path()).mkpath(u"multimedia"_s));
    // The folder and file name look like a media plugin but the content is junk, so a matching
    // name alone must not count as an installed backend.
    QFile junk(fake.path() + u"/multimedia/libjunkmediaplugin.so"_s);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a plugin");
    junk.close();
    EXPECT_FALSE(imMediaBackendInstalled({ fake.path() }, QString()));
    // A plugin root that does not exist gives false, not an error.
    EXPECT_FALSE(imMediaBackendInstalled({ fake.path() + u"/none"_s }, QString()));

    // The machine's own plugins: one is found exactly when a player has a backend, and a
    // backend asked for by a key no plugin has is not.
    const QStringList roots = QCoreApplication::libraryPaths();
    EXPECT_EQ(imMediaBackendInstalled(roots, QString()), QMediaPlayer().isAvailable());
    EXPECT_FALSE(imMediaBackendInstalled(roots, u"no-such-backend"_s));
}

} // namespace
} // namespace pelican
