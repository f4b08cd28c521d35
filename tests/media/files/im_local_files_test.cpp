/*
 * Follows a file chosen by the user up to the point of upload. Its name and type give an extension
 * and a MIME type, from which the route picks video on demand, the document service or a refusal;
 * preflight checks then return a message for the user, or nothing when the file may go. The first
 * tests feed these functions from tables. The later ones run the pickers over a scripted platform,
 * where an activity guard has to be held during the platform call and be free again afterwards,
 * even on failure.
 */
#include "activity/external_activity_resume_guard.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "media/files/im_file_pickers.h"
#include "media/files/im_file_types.h"
#include "media/files/im_upload_preflight.h"
#include "media/files/im_upload_route.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {
namespace {

using test::FakeClock;

// The path need not exist, as the checks fed from here look only at the fields. A null type is
// worked out from the name; one that is given, however odd, is kept as it stands.
LocalFile localFileNamed(const QString& name, const QString& mime = {})
{
    LocalFile file;
    file.path = QStringLiteral("/tmp/") + name;
    file.name = name;
    file.size = 10;
    file.mime = mime.isNull() ? mimeOfName(name) : mime;
    return file;
}

TEST(ImFileTypesTest, MimeAndExtensionOfNames)
{
    // The text after the last dot counts, in lower case: a.b.XLSX gives xlsx. A leading dot is a
    // dot like any other, so .bashrc has an extension, while a trailing dot gives none. Unknown
    // extensions fall back to application/octet-stream.
    const struct {
        const char* name;
        const char* ext;
        const char* mime;
    } cases[] = {
        { "report.PDF", "pdf", "application/pdf" },
        { "archive.", "", "application/octet-stream" },
        { "README", "", "application/octet-stream" },
        { ".bashrc", "bashrc", "application/octet-stream" },
        { "a.b.XLSX", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { "voice.m4a", "m4a", "audio/mp4" },
        { "clip.MPG", "mpg", "video/mpeg" },
        { "pack.7z", "7z", "application/x-7z-compressed" },
        { "图.Svg", "svg", "image/svg+xml" },
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(imFileExtension(name), QString::fromUtf8(c.ext)) << c.name;
        EXPECT_EQ(mimeOfName(name), QString::fromUtf8(c.mime)) << c.name;
    }
}

TEST(ImFileTypesTest, PathsSplitAtEitherSlash)
{
    // Whichever slash comes last ends the folder part, so mixed separators work on every platform.
    // Unlike imFileExtension, extOfPath has no empty answer: an extension that is missing, too
    // long or contains a space becomes jpg.
    const struct {
        const char* path;
        const char* name;
        const char* ext;
    } cases[] = {
        { "/home/u/报告.PNG", "报告.PNG", "png" },
        { "C:\\Users\\u\\a.jpeg", "a.jpeg", "jpeg" },
        { "C:/Users/u\\mixed/b.gif", "b.gif", "gif" },
        { "plain.webp", "plain.webp", "webp" },
        // The extension is the last segment's: a dotted folder gives none.
        { "/data/v1.2/photo", "photo", "jpg" },
        { "C:\\dir.x\\photo", "photo", "jpg" },
        { "/a/b.toolong", "b.toolong", "jpg" },
        { "/a/b.j g", "b.j g", "jpg" },
        { "/a/b.", "b.", "jpg" },
        { "/a/", "", "jpg" },
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(fileNameOfPath(path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(extOfPath(path), QString::fromUtf8(c.ext)) << c.path;
    }
    // The parts are the time in milliseconds, the position in the batch and the extension. The
    // position keeps images picked at the same moment apart.
    EXPECT_EQ(attachFilename(2, QStringLiteral("png"), 1700000000123),
        QStringLiteral("1700000000123-2.png"));
}

TEST(ImUploadRouteTest, RoutesByExtensionThenPickerType)
{
    // A known extension decides first: sound.aac stays a document although the picker calls it
    // video/mp4. With no extension or an unknown one, a picker type of video leads to a refusal
    // rather than a document upload, and that type is compared without regard to case, outer
    // spaces or a byte order mark. Being video is not enough either: m4v and ts are refused.
    const struct {
        const char* name;
        const char* pickerMime;
        ImUploadRoute route;
        const char* videoMime;
        const char* videoExt;
    } cases[] = {
        { "clip.MPG", "", ImUploadRoute::Vod, "video/mpeg", "mpeg" },
        { "clip.mp4", "application/octet-stream", ImUploadRoute::Vod, "video/mp4", "mp4" },
        { "clip.3gp", "", ImUploadRoute::Vod, "video/3gpp", "3gp" },
        { "clip.m4v", "", ImUploadRoute::UnsupportedVideo, nullptr, nullptr },
        { "clip.ts", "video/mp2t", ImUploadRoute::UnsupportedVideo, nullptr, nullptr },
        { "clip", "video/mp4", ImUploadRoute::UnsupportedVideo, nullptr, nullptr },
        { "clip.bin", " Video/MP4 ", ImUploadRoute::UnsupportedVideo, nullptr, nullptr },
        { "clip.bin", "\xEF\xBB\xBFvideo/mp4", ImUploadRoute::UnsupportedVideo, nullptr, nullptr },
        { "voice.m4a", "audio/mp4", ImUploadRoute::Doc, nullptr, nullptr },
        { "sound.aac", "video/mp4", ImUploadRoute::Doc, nullptr, nullptr },
        { "report.pdf", "", ImUploadRoute::Doc, nullptr, nullptr },
    };
    for (const auto& c : cases) {
        const ImMediaRoute route
            = routeImUpload(QString::fromUtf8(c.name), QString::fromUtf8(c.pickerMime));
        EXPECT_EQ(route.route, c.route) << c.name;
        if (c.videoMime) {
            // Has to stop the test here, since the next lines read through the optional.
            ASSERT_TRUE(route.video) << c.name;
            EXPECT_EQ(route.video->mime, QString::fromUtf8(c.videoMime));
            EXPECT_EQ(route.video->ext, QString::fromUtf8(c.videoExt));
        } else {
            EXPECT_FALSE(route.video) << c.name;
        }
        if (c.route == ImUploadRoute::UnsupportedVideo)
            EXPECT_EQ(route.message, QStringLiteral("暂不支持该视频格式")) << c.name;
        else
            EXPECT_FALSE(route.message) << c.name;
    }
    // The name x has no extension, so the file's own type is what gets it refused.
    EXPECT_EQ(routeImLocalFile(localFileNamed(QStringLiteral("x"), QStringLiteral("video/webm"))).route,
        ImUploadRoute::UnsupportedVideo);
    EXPECT_EQ(toString(ImUploadRoute::UnsupportedVideo), QStringLiteral("ImUploadRoute.unsupportedVideo"));
}

// The picker offers exactly what the route sends to video on demand, and the upload accepts
// every media type the route hands it.
TEST(ImUploadRouteTest, VideoExtensionsAndTypesFollowTheTable)
{
    const QStringList& extensions = imVideoExtensions();
    EXPECT_EQ(extensions.size(), 10);
    EXPECT_TRUE(extensions.contains(QStringLiteral("mpg")));
    // Ties the list of extensions to the routing table: an extension added to one without the
    // other fails here, as does one whose media type the upload would not take.
    for (const auto& ext : extensions) {
        const ImMediaRoute route = routeImUpload(QStringLiteral("clip.") + ext);
        ASSERT_EQ(route.route, ImUploadRoute::Vod) << ext.toStdString();
        EXPECT_TRUE(isImVideoMime(route.video->mime)) << ext.toStdString();
    }
    // The comparison is exact. Capitals and a trailing space, which routeImUpload forgives in a
    // picker type, are refused here.
    for (const char* mime : { "video/x-m4v", "Video/mp4", "video/mp4 ", "" })
        EXPECT_FALSE(isImVideoMime(QString::fromUtf8(mime))) << mime;
}

// Name, type and length are all parameters because the voice check looks at each of them; a length
// of nullopt stands for a recording whose duration is unknown.
LocalFile voiceFile(const QString& name, const QString& mime, std::optional<std::int64_t> ms)
{
    LocalFile file = localFileNamed(name, mime);
    file.kind = QStringLiteral("voice");
    file.durationMs = ms;
    return file;
}

// The name is always s.png, so a refusal can only come from the type or from a duration being
// present.
LocalFile stickerFile(const QString& mime, std::optional<std::int64_t> ms = std::nullopt)
{
    LocalFile file = localFileNamed(QStringLiteral("s.png"), mime);
    file.kind = QStringLiteral("sticker");
    file.durationMs = ms;
    return file;
}

TEST(ImUploadPreflightTest, RefusalsOfEachCheck)
{
    const QString voiceText = QStringLiteral("语音文件无效，请重新录制");
    const QString stickerText = QStringLiteral("表情文件无效，请重新选择");
    const QString audio = QStringLiteral("audio/mp4");
    const QString m4a = QStringLiteral("v.m4a");
    // Its kind is set but is neither voice nor sticker. The voice check refuses it, while the
    // sticker check lets it pass.
    LocalFile otherKind = localFileNamed(QStringLiteral("x.bin"));
    otherKind.kind = QStringLiteral("note");
    // An empty optional means no objection. A voice file needs the m4a extension, the type
    // audio/mp4 and a length from 1 to 60000 ms, both ends included: 60000 passes, 60001 and 0 do
    // not. A sticker needs an image type in exact lower case with something after the slash, and
    // no duration at all.
    const struct {
        LocalFile file;
        std::optional<QString> voice;
        std::optional<QString> sticker;
    } cases[] = {
        { voiceFile(m4a, audio, 60000), std::nullopt, std::nullopt },
        { voiceFile(m4a, audio, 1), std::nullopt, std::nullopt },
        { voiceFile(m4a, audio, 60001), voiceText, std::nullopt },
        { voiceFile(m4a, audio, 0), voiceText, std::nullopt },
        { voiceFile(m4a, audio, std::nullopt), voiceText, std::nullopt },
        { voiceFile(QStringLiteral("v.mp3"), audio, 1000), voiceText, std::nullopt },
        { voiceFile(m4a, QStringLiteral("audio/mpeg"), 1000), voiceText, std::nullopt },
        { otherKind, voiceText, std::nullopt },
        { localFileNamed(QStringLiteral("a.pdf")), std::nullopt, std::nullopt },
        { stickerFile(QStringLiteral("image/png")), std::nullopt, std::nullopt },
        { stickerFile(QStringLiteral("image/PNG")), std::nullopt, stickerText },
        { stickerFile(QStringLiteral(" image/png")), std::nullopt, stickerText },
        { stickerFile(QStringLiteral("image/png\uFEFF")), std::nullopt, stickerText },
        { stickerFile(QStringLiteral("image/")), std::nullopt, stickerText },
        { stickerFile(QStringLiteral("video/mp4")), std::nullopt, stickerText },
        { stickerFile(QStringLiteral("image/gif"), 100), std::nullopt, stickerText },
    };
    // Both checks run on every row, which also shows that each one leaves the other's files alone:
    // a voice file of 60001 ms fails the first and passes the second.
    for (const auto& c : cases) {
        EXPECT_EQ(imVoicePreflightError(c.file), c.voice) << c.file.name.toStdString();
        EXPECT_EQ(imStickerPreflightError(c.file), c.sticker) << c.file.mime.toStdString();
    }

    // The message shows the extension in capitals however it was typed, so notes.Md is reported as
    // .MD.
    EXPECT_EQ(docServiceUploadPreflightError(QStringLiteral("notes.Md")),
        QStringLiteral("文档服务暂不支持 .MD 文件，请压缩为 ZIP 后上传"));
    EXPECT_EQ(docServiceUploadPreflightError(QStringLiteral("page.rtf")),
        QStringLiteral("文档服务暂不支持 .RTF 文件，请压缩为 ZIP 后上传"));
    EXPECT_FALSE(docServiceUploadPreflightError(QStringLiteral("book.xlsx")));
    // Without a dot, md is the whole name and not an extension, so there is nothing to refuse.
    EXPECT_FALSE(docServiceUploadPreflightError(QStringLiteral("md")));

    const QString nameText = QStringLiteral("文件名无效，请重命名后重试");
    // A blank name, a parent folder reference, either kind of slash and a FILE: prefix are all
    // refused. A space inside a name is fine, as the last check shows.
    for (const char* bad : { " ", "..", "a/b.pdf", "a\\b.pdf", "FILE:x.pdf" })
        EXPECT_EQ(imFileNamePreflightError(localFileNamed(QString::fromUtf8(bad))), nameText) << bad;
    EXPECT_FALSE(imFileNamePreflightError(localFileNamed(QStringLiteral("报告 v2.pdf"))));
}

TEST(LocalFileTest, PresentationKindFollowsChecksThenTypeThenRoute)
{
    LocalFile badSticker = stickerFile(QStringLiteral("image/PNG"));
    // The voice and sticker checks come first, then the image type, then the route. A voice file
    // of 0 ms fails its check and is neither image nor video, so it shows as a plain file. The m4v
    // row is typed video/mp4 but still shows as a file, because its route is refused. The type
    // image/ with no subtype does not count as an image.
    const struct {
        LocalFile file;
        ImMediaPresentationKind kind;
    } cases[] = {
        { voiceFile(QStringLiteral("v.m4a"), QStringLiteral("audio/mp4"), 900),
            ImMediaPresentationKind::Voice },
        { voiceFile(QStringLiteral("v.m4a"), QStringLiteral("audio/mp4"), 0),
            ImMediaPresentationKind::File },
        { stickerFile(QStringLiteral("image/webp")), ImMediaPresentationKind::Sticker },
        // A sticker failing its check still shows as the image it is.
        { badSticker, ImMediaPresentationKind::Image },
        { localFileNamed(QStringLiteral("a.jpg")), ImMediaPresentationKind::Image },
        { localFileNamed(QStringLiteral("a.bin"), QStringLiteral("image/")), ImMediaPresentationKind::File },
        { localFileNamed(QStringLiteral("a.mov")), ImMediaPresentationKind::Video },
        { localFileNamed(QStringLiteral("a.m4v"), QStringLiteral("video/mp4")), ImMediaPresentationKind::File },
        { localFileNamed(QStringLiteral("a.pdf")), ImMediaPresentationKind::File },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.file.presentationKind(), c.kind) << c.file.name.toStdString();
}

TEST(ImFilePickResultTest, GateSplitsAtOneHundredMebibytesKeepingOrder)
{
    auto sized = [](const char* name, std::int64_t size) {
        LocalFile file = localFileNamed(QString::fromUtf8(name));
        file.size = size;
        return file;
    };
    // The limit itself is allowed: b, at exactly the limit, is accepted and a, one byte more, is
    // not. An empty file passes too. Each list keeps the order of the input, so a stays ahead of
    // d.
    const auto result = gateImFiles({ sized("a", kImFileMaxBytes + 1), sized("b", kImFileMaxBytes),
        sized("c", 0), sized("d", kImFileMaxBytes * 2) });
    ASSERT_EQ(result.accepted.size(), 2);
    EXPECT_EQ(result.accepted[0].name, QStringLiteral("b"));
    EXPECT_EQ(result.accepted[1].name, QStringLiteral("c"));
    ASSERT_EQ(result.oversized.size(), 2);
    EXPECT_EQ(result.oversized[0].name, QStringLiteral("a"));
    EXPECT_EQ(result.oversized[1].name, QStringLiteral("d"));
}

// Scripted platform picker that notes how many external activities were open during each call.
class FakePickerPlatform final : public ImPickerPlatform {
public:
    explicit FakePickerPlatform(ExternalActivityResumeGuard& guard)
        : m_guard(guard)
    {
    }

    // The scripted answers. They are copied on each call, so one script serves several picks until
    // a test replaces it.
    QList<ImPickedFile> files;
    std::optional<ImPickedFile> image;
    bool fail = false;
    // Gets one entry per platform call, so its length also tells how often the platform was asked.
    QList<int> guardCounts;
    // Empty both before the first call and after a call that passed no group; the other two
    // records are empty only until their method has been called.
    std::optional<ImFileTypeGroup> lastGroup;
    std::optional<bool> lastWithVideos;
    std::optional<std::pair<ImImageSource, int>> lastImage;

    Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup> group) override
    {
        lastGroup = std::move(group);
        return answer(files);
    }
    Task<QList<ImPickedFile>> pickGallery(bool withVideos) override
    {
        lastWithVideos = withVideos;
        return answer(files);
    }
    Task<std::optional<ImPickedFile>> pickImage(ImImageSource source, int maxDimension) override
    {
        lastImage = std::make_pair(source, maxDimension);
        return answer(image);
    }

private:
    // A coroutine, so the exception is stored in the task and reaches whoever awaits it, as with a
    // picker that fails while open. The value is taken by copy because a reference might not
    // outlive a suspended coroutine. The guard is counted before the failure, so failed calls are
    // recorded as well.
    template <typename T> Task<T> answer(T value)
    {
        guardCounts.append(m_guard.activeCount());
        if (fail)
            throw std::runtime_error("picker unavailable");
        co_return value;
    }
    ExternalActivityResumeGuard& m_guard;
};

class ImFilePickersTest : public ::testing::Test {
protected:
    // Microseconds: the names expected below carry the same moment in milliseconds, 1700000000123.
    FakeClock clock { 1700000000123000 };
    // Shared by the platform and the pickers, so a count of 1 seen inside a platform call was
    // opened by the pickers. It is declared first because both depend on it.
    ExternalActivityResumeGuard guard;
    std::shared_ptr<FakePickerPlatform> platform = std::make_shared<FakePickerPlatform>(guard);
    ImFilePickers pickers { platform, guard };
    test::TempDir dir;

    QString writeFile(const QString& name, const QByteArray& bytes) { return dir.writeFile(name, bytes); }
};

TEST_F(ImFilePickersTest, PickFilesNamesBySlashPathRunsGuardedAndGates)
{
    const QString onDisk = writeFile(QStringLiteral("报告.pdf"), QByteArray(7, 'x'));
    // Three cases in one pick: a file without a size, which is measured on disk as 7 bytes; an
    // entry without a path, which ends up in neither list; and one that states its size, so its
    // path need not exist here.
    platform->files = {
        { onDisk, std::nullopt, std::nullopt },
        { {}, 5, std::nullopt },
        { QStringLiteral("C:\\Users\\u\\clip.MOV"), kImFileMaxBytes + 1, std::nullopt },
    };
    const ImFilePickResult result = test::await(pickers.pickFiles());
    // A single entry of 1 means one platform call, made while the guard was held; the next line
    // shows that it was let go.
    EXPECT_EQ(platform->guardCounts, QList<int> { 1 });
    EXPECT_EQ(guard.activeCount(), 0);
    EXPECT_FALSE(platform->lastGroup);

    ASSERT_EQ(result.accepted.size(), 1);
    const LocalFile& pdf = result.accepted[0];
    EXPECT_EQ(pdf.path, onDisk);
    EXPECT_EQ(pdf.name, QStringLiteral("报告.pdf"));
    EXPECT_EQ(pdf.size, 7);
    EXPECT_EQ(pdf.mime, QStringLiteral("application/pdf"));
    EXPECT_FALSE(pdf.ownedTemporary);
    // A "/" path from the dialog gives a bare name that the name check lets through.
    EXPECT_FALSE(imFileNamePreflightError(pdf));

    ASSERT_EQ(result.oversized.size(), 1);
    // Oversized files are named and typed like accepted ones, so the backslash path is cut down to
    // clip.MOV here too.
    EXPECT_EQ(result.oversized[0].name, QStringLiteral("clip.MOV"));
    EXPECT_EQ(result.oversized[0].mime, QStringLiteral("video/quicktime"));
}

TEST_F(ImFilePickersTest, ImageDialogOffersTheImageGroupAndFailuresReleaseTheGuard)
{
    // The scripted list is empty, as if the dialog had been cancelled; only the group handed to
    // the platform matters here.
    test::await(pickers.pickImageFiles());
    ASSERT_TRUE(platform->lastGroup);
    EXPECT_EQ(platform->lastGroup->label, QStringLiteral("图片"));
    EXPECT_EQ(platform->lastGroup->extensions,
        (QStringList { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
            QStringLiteral("gif"), QStringLiteral("webp") }));

    platform->fail = true;
    // The platform's exception reaches the caller unchanged, and the guard is still released on
    // the way out.
    EXPECT_THROW(test::await(pickers.pickFiles()), std::runtime_error);
    EXPECT_EQ(guard.activeCount(), 0);

    // A file that vanished before it could be measured is the file system's failure.
    platform->fail = false;
    // Neither a size nor bytes are given, so the picker has to measure the file on disk, where it
    // does not exist.
    platform->files = { { dir.filePath(QStringLiteral("gone.pdf")), std::nullopt, std::nullopt } };
    EXPECT_THROW(test::await(pickers.pickImMediaFromGallery()), FileSystemError);
    EXPECT_EQ(platform->lastWithVideos, true);
    EXPECT_EQ(guard.activeCount(), 0);
}

TEST_F(ImFilePickersTest, GalleryAndCameraImagesBecomePendingImages)
{
    const QString onDisk = writeFile(QStringLiteral("b.PNG"), "png-bytes");
    // Bytes that come with the entry are used directly, so the /pics paths need not exist; the
    // second entry is read from disk. The index counts on through the batch, and longext is too
    // long for an extension, so the third image is named jpg.
    platform->files = {
        { QStringLiteral("/pics/a.heic"), std::nullopt, QByteArray("heic-bytes") },
        { onDisk, std::nullopt, std::nullopt },
        { QStringLiteral("/pics/c.longext"), std::nullopt, QByteArray("c") },
    };
    const QList<PendingImage> images = test::await(pickers.pickFromGallery());
    EXPECT_EQ(platform->lastWithVideos, false);
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[0], (PendingImage { "heic-bytes", QStringLiteral("1700000000123-0.heic"), QStringLiteral("heic") }));
    EXPECT_EQ(images[1], (PendingImage { "png-bytes", QStringLiteral("1700000000123-1.png"), QStringLiteral("png") }));
    EXPECT_EQ(images[2].fileName, QStringLiteral("1700000000123-2.jpg"));

    platform->image = std::nullopt;
    // No image from the platform means that the camera was cancelled, which gives an empty list
    // and no error.
    EXPECT_TRUE(test::await(pickers.pickFromCamera()).isEmpty());
    // Pictures for a message are requested at up to 2048 on a side, while the avatar test below
    // expects 512.
    EXPECT_EQ(platform->lastImage, std::make_pair(ImImageSource::Camera, 2048));
    platform->image = ImPickedFile { QStringLiteral("/cam/shot.jpg"), std::nullopt, QByteArray("jpg") };
    const auto shot = test::await(pickers.pickFromCamera());
    ASSERT_EQ(shot.size(), 1);
    EXPECT_EQ(shot[0].fileName, QStringLiteral("1700000000123-0.jpg"));
    EXPECT_EQ(platform->guardCounts.last(), 1);
}

TEST_F(ImFilePickersTest, PickedImagesOverTheFileLimitFailWithoutBeingRead)
{
    const QString small = writeFile(QStringLiteral("small.png"), "png-bytes");
    const QString over = writeFile(QStringLiteral("over.png"), {});
    {
        QFile file(over);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(kImFileMaxBytes + 1)); // sparse: nothing is written
    }
    // The limit applies by either way in: the first file would be read from disk, the second
    // already carries its bytes. Those are left uninitialised to save filling over 100 MB, as only
    // their count matters.
    const ImPickedFile tooLarge[] = {
        { over, std::nullopt, std::nullopt },
        { QStringLiteral("/pics/held.png"), std::nullopt,
            QByteArray(qsizetype(kImFileMaxBytes + 1), Qt::Uninitialized) },
    };
    for (const ImPickedFile& picked : tooLarge) {
        // The small image comes first and is fine on its own, yet one image over the limit fails
        // the whole pick.
        platform->files = { { small, std::nullopt, std::nullopt }, picked };
        EXPECT_EQ(test::messageOf([&] { test::await(pickers.pickFromGallery()); }),
            QStringLiteral("文件超过 100MB 限制"))
            << picked.path.toStdString();
        // The pick runs a second time because the call above only captured the message, not the
        // exception's type.
        EXPECT_THROW(test::await(pickers.pickFromGallery()), RangeError);
        EXPECT_EQ(guard.activeCount(), 0);
        platform->image = picked;
        EXPECT_THROW(test::await(pickers.pickFromCamera()), RangeError);
    }

    // Exactly at the limit is still accepted, in line with gateImFiles.
    platform->files = { { small, std::nullopt, std::nullopt },
        { QStringLiteral("/pics/at-limit.png"), std::nullopt,
            QByteArray(qsizetype(kImFileMaxBytes), Qt::Uninitialized) } };
    const QList<PendingImage> images = test::await(pickers.pickFromGallery());
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].bytes, QByteArray("png-bytes"));
    // The bounded read keeps no room for the bound it was allowed.
    EXPECT_LT(images[0].bytes.capacity(), 4096);
    EXPECT_EQ(images[1].bytes.size(), kImFileMaxBytes);
}

TEST_F(ImFilePickersTest, AvatarIsNamedByTimeAndMeasuredFromDisk)
{
    // Nothing is scripted yet, so the platform returns no image and the result is an empty
    // optional.
    EXPECT_FALSE(test::await(pickers.pickAvatarFromGallery()));
    // The entry claims 999 bytes while the file holds 5. The result has to report 5, so the stated
    // size is not relied on for avatars.
    platform->image = ImPickedFile { writeFile(QStringLiteral("me.WEBP"), "12345"), 999, std::nullopt };
    const auto avatar = test::await(pickers.pickAvatarFromCamera());
    EXPECT_EQ(platform->lastImage, std::make_pair(ImImageSource::Camera, 512));
    ASSERT_TRUE(avatar);
    // Built from the time in milliseconds and the lower-cased extension; nothing of the original
    // name me.WEBP is kept.
    EXPECT_EQ(avatar->name, QStringLiteral("avatar-1700000000123.webp"));
    EXPECT_EQ(avatar->size, 5);
    EXPECT_EQ(avatar->mime, QStringLiteral("image/webp"));
    EXPECT_FALSE(avatar->ownedTemporary);
    EXPECT_EQ(guard.activeCount(), 0);
}

} // namespace
} // namespace pelican
