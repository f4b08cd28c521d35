/*
 * Follows image bytes from the clipboard into temporary files and back again. The type is sniffed
 * from the leading bytes; pasted bytes and copied files then become temporaries marked as owned,
 * within a size limit. Refusals take different forms: unknown pasted bytes give an empty result,
 * oversized ones throw, draft copies report a status, and clipboard writes return false. The
 * fixture moves the app's directories into a temporary one and fixes the clock, which makes the
 * names predictable. The last test uses the real Qt clipboard, so it needs a running
 * QGuiApplication.
 */
#include "core/platform_paths.h"
#include "log/log.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"
#include "support/event_loop.h"
#include "media/im_media_test_log.h"
#include "support/fake_clock.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// The eight signature bytes plus four of filler, which is enough to be sniffed as PNG but cannot
// be decoded. Tests that need a real picture use clipPngOf.
const QByteArray kClipPng("\x89PNG\r\n\x1a\n....", 12);

QByteArray clipPngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reads as an empty clipboard and records each accepted write in order. With refuse set it throws
// before recording, like a clipboard given bytes it cannot use.
class ClipFakeClipboard final : public ImClipboard {
public:
    QByteArray imageBytes() override { return {}; }
    QStringList filePaths() override { return {}; }
    void setImageBytes(const QByteArray& bytes) override
    {
        if (refuse)
            throw FormatError(u"bad"_s);
        set.append(bytes);
    }
    QList<QByteArray> set;
    bool refuse = false;
};

class ClipboardImagesTest : public ::testing::Test {
protected:
    // Log lines outlive a single test, so they are cleared on both sides; otherwise a line from an
    // earlier test could satisfy logHasLine.
    void SetUp() override { Log::resetForTesting(); }
    void TearDown() override { Log::resetForTesting(); }

    QString temp() const { return PlatformPaths::temporaryDir(); }
    // Lists the directory afresh on each call, so an unchanged count shows that a refused image
    // left no file behind.
    QStringList tempFiles() const { return QDir(temp()).entryList(QDir::Files); }
    QString source(const QString& name, const QByteArray& bytes) const
    {
        return dir.writeFile(name, bytes);
    }

    // Never passed to the code under test, yet its time appears in the file names, so it must be
    // alive during the calls.
    test::FakeClock clock;
    // Must stay above paths, whose initialiser asks it for a directory.
    test::TempDir dir;
    PlatformPathsOverride paths { dir.filePath(u"app"_s) };
};

TEST(ClipboardFormatTest, TypesAreSniffedFromTheFirstBytesOnly)
{
    // BMP needs just two bytes, while PNG needs all eight of its signature, so seven fail. RIFF
    // alone is not enough: WEBP must follow at byte 8, which rules out WAVE and the 11-byte stub.
    // Lengths are given where a literal holds zero bytes, since it would otherwise end at the
    // first one.
    const struct {
        QByteArray bytes;
        const char* ext;
    } cases[] = {
        { kClipPng, "png" },
        { QByteArray("BMwhatever"), "bmp" },
        { QByteArray("BM"), "bmp" },
        { QByteArray("\xff\xd8\xff\xe0", 4), "jpg" },
        { QByteArray("GIF87a..."), "gif" },
        { QByteArray("GIF89a"), "gif" },
        { QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp" },
        { QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr },
        { QByteArray("RIFF\0\0\0\0WEB", 11), nullptr },
        { QByteArray("GIF88a"), nullptr },
        { QByteArray("\x89PNG\r\n\x1a", 7), nullptr },
        { QByteArray("%PDF-1.7"), nullptr },
        { QByteArray(), nullptr },
    };
    for (const auto& c : cases) {
        const auto format = detectImClipboardImageFormat(c.bytes);
        // A null ext means that no format may be found. In the other branch a missing format
        // becomes an empty string, so the case fails with its bytes printed instead of reading an
        // empty optional.
        if (c.ext)
            EXPECT_EQ(format ? format->ext : QString(), QString::fromLatin1(c.ext)) << c.bytes.toHex().toStdString();
        else
            EXPECT_FALSE(format) << c.bytes.toHex().toStdString();
    }
    EXPECT_EQ(detectImClipboardImageFormat(kClipPng)->mime, u"image/png"_s);
    EXPECT_EQ(detectImClipboardImageFormat("GIF89a")->mime, u"image/gif"_s);
}

TEST_F(ClipboardImagesTest, PastedBytesBecomeAnOwnedTemporaryUpToTheLimit)
{
    const auto pasted = writeImClipboardImageBytes(kClipPng);
    ASSERT_TRUE(pasted);
    const QString stamp = QString::number(clock.nowMicros());
    EXPECT_EQ(pasted->path, temp() + u"/im-paste-"_s + stamp + u".png"_s);
    EXPECT_EQ(pasted->name, u"image-"_s + stamp + u".png"_s);
    EXPECT_EQ(pasted->size, kClipPng.size());
    EXPECT_EQ(pasted->mime, u"image/png"_s);
    EXPECT_TRUE(pasted->ownedTemporary);
    EXPECT_EQ(QFileInfo(pasted->path).size(), kClipPng.size());

    EXPECT_FALSE(writeImClipboardImageBytes("plain text"));
    EXPECT_EQ(tempFiles().size(), 1);

    // One byte over the limit but with a valid PNG start, so size is the only ground for refusal.
    QByteArray big(kImClipboardImageMaxBytes + 1, '\0');
    big.replace(0, kClipPng.size(), kClipPng);
    EXPECT_THROW(writeImClipboardImageBytes(big), ImClipboardImageTooLargeException);
    // The stamp in the name comes from the clock, so without this step the next PNG would get the
    // same path as the first.
    clock.advance(1);
    // Borrows the bytes of big without copying them, so big has to outlive the call. A size
    // exactly at the limit is accepted.
    const auto atLimit
        = writeImClipboardImageBytes(QByteArray::fromRawData(big.constData(), kImClipboardImageMaxBytes));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->size, kImClipboardImageMaxBytes);
}

TEST_F(ClipboardImagesTest, DraftCopiesAreSniffedAndJoinedWithASlash)
{
    // The name ends in .dat, so the .png of the copy can only come from its bytes.
    const QString png = source(u"shot.dat"_s, kClipPng);
    const auto first = test::await(copyImImageToOwnedDraft(png));
    ASSERT_EQ(first.status, ImDraftImageCopyStatus::Copied);
    ASSERT_TRUE(first.file);
    EXPECT_EQ(QFileInfo(first.file->path).absolutePath(), QFileInfo(temp()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(first.file->path).fileName().startsWith(u"im-draft-"_s));
    EXPECT_TRUE(first.file->path.endsWith(u".png"_s));
    EXPECT_TRUE(first.file->name.startsWith(u"image-"_s));
    EXPECT_EQ(first.file->size, kClipPng.size());
    EXPECT_EQ(first.file->mime, u"image/png"_s);
    EXPECT_TRUE(first.file->ownedTemporary);
    // The clock has not moved, yet the second copy gets its own path: draft names depend on more
    // than the time.
    const auto second = test::await(copyImImageToOwnedDraft(png));
    ASSERT_TRUE(second.file);
    EXPECT_NE(second.file->path, first.file->path);
    EXPECT_EQ(tempFiles().size(), 2);

    // The reverse of shot.dat: a .png name does not help when the bytes are text.
    EXPECT_EQ(test::await(copyImImageToOwnedDraft(source(u"fake.png"_s, "just text"))).status,
        ImDraftImageCopyStatus::Unsupported);
    EXPECT_EQ(test::await(copyImImageToOwnedDraft(dir.filePath(u"missing.png"_s))).status,
        ImDraftImageCopyStatus::Unreadable);
    EXPECT_EQ(test::await(copyImImageToOwnedDraft(u"  "_s)).status, ImDraftImageCopyStatus::Unreadable);
    EXPECT_EQ(test::await(copyImImageToOwnedDraft(dir.path())).status, ImDraftImageCopyStatus::Unreadable);

    QFile large(source(u"large.png"_s, kClipPng));
    // Grows the file behind its PNG start, so it still sniffs as an image and fails on size alone.
    ASSERT_TRUE(large.resize(kImClipboardImageMaxBytes + 1));
    EXPECT_EQ(test::await(copyImImageToOwnedDraft(large.fileName())).status, ImDraftImageCopyStatus::TooLarge);
    EXPECT_EQ(tempFiles().size(), 2);
}

TEST_F(ClipboardImagesTest, StreamedCopyStopsPastItsLimit)
{
    const QString png = source(u"a.png"_s, kClipPng);
    QFile target(dir.filePath(u"copy"_s));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    EXPECT_THROW(streamImDraftImageFileWithLimit(png, target, kClipPng.size() - 1),
        ImDraftImageCopyTooLarge);
    // The stopped copy may have left bytes in the target, so it is emptied before the retry. The
    // limit is inclusive: 11 stops the 12-byte file, 12 lets it through.
    target.resize(0);
    EXPECT_NO_THROW(streamImDraftImageFileWithLimit(png, target, kClipPng.size()));
    // Closing flushes the buffered bytes, without which the size on disk could read short.
    target.close();
    EXPECT_EQ(QFileInfo(target.fileName()).size(), kClipPng.size());
}

TEST_F(ClipboardImagesTest, ImagesGoOntoTheClipboardUnlessEmptyOrUnreadable)
{
    ClipFakeClipboard clipboard;
    EXPECT_FALSE(writeImageBytesToClipboard(clipboard, {}));
    EXPECT_TRUE(clipboard.set.isEmpty());
    EXPECT_TRUE(writeImageBytesToClipboard(clipboard, kClipPng));
    EXPECT_TRUE(writeImageFileToClipboard(clipboard, source(u"a.png"_s, kClipPng)));
    EXPECT_EQ(clipboard.set, (QList<QByteArray> { kClipPng, kClipPng }));
    EXPECT_FALSE(writeImageFileToClipboard(clipboard, u" "_s));
    EXPECT_FALSE(writeImageFileToClipboard(clipboard, dir.filePath(u"missing.png"_s)));
    EXPECT_TRUE(test::logHasLine(u"action=copy_file exception=FileSystemError"_s));
    // The clipboard's exception does not reach the caller: it turns into false and a log line
    // naming its type.
    clipboard.refuse = true;
    EXPECT_FALSE(writeImageBytesToClipboard(clipboard, kClipPng));
    EXPECT_TRUE(test::logHasLine(u"action=copy_bytes exception=FormatError"_s));
}

TEST_F(ClipboardImagesTest, QtClipboardOffersEncodedBytesImagesAndLocalFiles)
{
    QtImClipboard clipboard;
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);

    // The clipboard takes ownership of the data object, so it is not deleted here. PNG wins
    // although JPEG was added first, and its bytes come back untouched, even though they are no
    // real image.
    auto* data = new QMimeData;
    data->setData(u"image/jpeg"_s, "jpeg-bytes");
    data->setData(u"image/png"_s, "png-bytes");
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(clipboard.imageBytes(), QByteArray("png-bytes"));

    // Now there is a picture but no encoded bytes supplied by the test, and reading it has to
    // yield a PNG of the same size.
    QGuiApplication::clipboard()->setImage(image);
    const QByteArray encoded = clipboard.imageBytes();
    EXPECT_EQ(detectImClipboardImageFormat(encoded)->ext, u"png"_s);
    EXPECT_EQ(QImage::fromData(encoded).size(), image.size());

    auto* files = new QMimeData;
    files->setUrls({ QUrl::fromLocalFile(u"/tmp/a.png"_s), QUrl(u"https://example.com/b.png"_s) });
    QGuiApplication::clipboard()->setMimeData(files);
    // The web address is left out, as only local files have a path to offer.
    EXPECT_EQ(clipboard.filePaths(), QStringList { u"/tmp/a.png"_s });
    EXPECT_TRUE(clipboard.imageBytes().isEmpty());

    clipboard.setImageBytes(clipPngOf(image));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), image.size());
    EXPECT_THROW(clipboard.setImageBytes("not an image"), FormatError);
}

} // namespace
} // namespace pelican
