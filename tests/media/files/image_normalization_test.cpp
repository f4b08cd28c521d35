/*
 * Checks that images are turned upright, shrunk to fit 2048 pixels a side, flattened on white and
 * encoded as JPEG. The size and blending rules are tested first as plain functions, then
 * normalizeImageToJpeg on bytes, then the two callers that work on files. Those treat bad input
 * differently: a camera capture throws, while an assistant image passes through unchanged. Results
 * are decoded again by the helpers, so the checks see real pixels and sizes. The last test covers
 * which family names accept images.
 */
#include "core/errors.h"
#include "core/platform_paths.h"
#include "media/files/image_normalization.h"
#include "support/event_loop.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Bytes that do not decode leave the image null, so a later size comparison fails.
QImage normDecode(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

QByteArray normFormat(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is detected from the content, with no file name to go by.
    return QImageReader(&buffer).format();
}

QByteArray normTransparentPng(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Opaque red covers just the left half of the top row; the rest stays transparent, so a pixel
    // near the bottom right shows what the transparency was flattened to.
    for (int x = 0; x < size.width() / 2; ++x)
        image.setPixel(x, 0, qRgba(255, 0, 0, 255));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

TEST(ImageNormalizationTest, BoundsAndFlattening)
{
    EXPECT_EQ(boundedImageSize({ 4000, 3000 }), QSize(2048, 1536));
    // The scale is 2048 / 3000, and 100 x 0.6827 = 68.27 rounds to 68.
    EXPECT_EQ(boundedImageSize({ 3000, 100 }), QSize(2048, 68));
    EXPECT_EQ(boundedImageSize({ 2048, 2048 }), QSize(2048, 2048));
    // 1 x 2048 / 100000 is about 0.02, so the short side is held at 1 rather than falling to 0.
    EXPECT_EQ(boundedImageSize({ 100000, 1 }), QSize(2048, 1));

    QImage half(1, 1, QImage::Format_ARGB32);
    // With alpha 128, white adds 127 to each channel: red 0 + 127 = 127, green 50.2 + 127 = 177.2,
    // blue 128 + 127 = 255.
    half.setPixel(0, 0, qRgba(0, 100, 255, 128));
    const QImage flat = flattenOnWhite(half);
    EXPECT_FALSE(flat.hasAlphaChannel());
    // round(c x a + 255 x (1 - a)), a = 128 / 255.
    EXPECT_EQ(flat.pixel(0, 0), qRgb(127, 177, 255));
}

TEST(ImageNormalizationTest, WorkerOrientsFitsAndRejectsGarbage)
{
    // Stored 400 x 200, recorded as turned a quarter clockwise: it shows 200 x 400.
    QImage stored(400, 200, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    const auto upright = normalizeImageToJpeg(test::jpegWithOrientation(stored, 6));
    ASSERT_TRUE(upright);
    EXPECT_EQ(normFormat(*upright), "jpeg");
    EXPECT_EQ(normDecode(*upright).size(), QSize(200, 400));

    const auto big = normalizeImageToJpeg(test::pngBytes({ 4000, 3000 }, Qt::green));
    ASSERT_TRUE(big);
    EXPECT_EQ(normDecode(*big).size(), QSize(2048, 1536));

    const auto flat = normalizeImageToJpeg(normTransparentPng({ 40, 40 }));
    ASSERT_TRUE(flat);
    const QColor corner = normDecode(*flat).pixelColor(39, 39);
    // JPEG is lossy, so white is checked as above 245 and not as exactly 255.
    EXPECT_GT(corner.red(), 245);
    EXPECT_GT(corner.green(), 245);
    EXPECT_GT(corner.blue(), 245);

    EXPECT_FALSE(normalizeImageToJpeg("not an image"));
    EXPECT_FALSE(normalizeImageToJpeg({}));
}

class ImageNormalizationFilesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    void SetUp() override { QDir().mkpath(PlatformPaths::temporaryDir()); }
};

TEST_F(ImageNormalizationFilesTest, CameraCaptureBecomesOneUprightJpegAndTheFileGoes)
{
    QImage stored(300, 100, QImage::Format_RGB32);
    stored.fill(Qt::red);
    // Orientation 8 is a quarter turn, so the stored 300 x 100 must come out as 100 x 300.
    const QString capture = dir.writeFile(u"shot.jpg"_s, test::jpegWithOrientation(stored, 8));
    const auto images = test::await(pendingImagesFromCameraCapture(capture));
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].ext, u"jpg"_s);
    EXPECT_TRUE(images[0].fileName.endsWith(u"-0.jpg"_s));
    EXPECT_EQ(normDecode(images[0].bytes).size(), QSize(100, 300));
    EXPECT_FALSE(QFileInfo::exists(capture));

    const QString garbage = dir.writeFile(u"bad.jpg"_s, "garbage");
    // The message is checked too, so the exception is caught by hand; reaching ADD_FAILURE means
    // nothing was thrown.
    try {
        test::await(pendingImagesFromCameraCapture(garbage));
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), u"camera image decode failed"_s);
    }
    // The capture file goes even when decoding fails.
    EXPECT_FALSE(QFileInfo::exists(garbage));
}

TEST_F(ImageNormalizationFilesTest, AssistantImagesAreRemadeOnlyWhenTooLarge)
{
    LocalFile fits;
    // 2048 is the limit itself and still fits, so the file is handed back as it was.
    fits.path = dir.writeFile(u"fits.png"_s, normTransparentPng({ 2048, 2048 }));
    fits.name = u"fits.png"_s;
    fits.mime = u"image/png"_s;
    const auto same = test::await(normalizeAssistantImage(fits), 120000);
    EXPECT_FALSE(same.normalized);
    EXPECT_EQ(same.file, fits);

    LocalFile junk;
    junk.path = dir.writeFile(u"junk.png"_s, "junk");
    junk.name = u"junk.png"_s;
    EXPECT_FALSE(test::await(normalizeAssistantImage(junk)).normalized);

    struct Case {
        QString name;
        QString expected;
    };
    // The ending is matched by case: .png becomes .jpg, while .PNG keeps its name although the
    // mime type is now JPEG.
    for (const Case& c :
        { Case { u"shot.png"_s, u"shot.jpg"_s }, Case { u"shot.PNG"_s, u"shot.PNG"_s } }) {
        LocalFile large;
        large.path = dir.writeFile(u"in-"_s + c.name, normTransparentPng({ 3000, 3000 }));
        large.name = c.name;
        // The input is an owned temporary: it must be gone afterwards, and the new file is owned
        // in its place, so the loop removes it at the end.
        large.ownedTemporary = true;
        // Encoding 3000 x 3000 in a Debug build under a loaded machine can pass the default guard.
        const auto made = test::await(normalizeAssistantImage(large), 120000);
        ASSERT_TRUE(made.normalized);
        EXPECT_EQ(made.file.name, c.expected);
        EXPECT_EQ(made.file.mime, u"image/jpeg"_s);
        EXPECT_TRUE(made.file.ownedTemporary);
        EXPECT_TRUE(QFileInfo(made.file.path).fileName().startsWith(u"im-img-norm-"_s));
        EXPECT_EQ(QFileInfo(made.file.path).size(), made.file.size);
        const QImage out(made.file.path);
        EXPECT_EQ(out.size(), QSize(2048, 2048));
        EXPECT_GT(out.pixelColor(2000, 2000).red(), 245);
        EXPECT_FALSE(QFileInfo::exists(large.path));
        QFile::remove(made.file.path);
    }
}

TEST(AgentImageRulesTest, FamiliesAndCodexInstruction)
{
    EXPECT_TRUE(supportsImageAttachments(u"claude"_s));
    EXPECT_TRUE(supportsImageAttachments(u"grok"_s));
    EXPECT_FALSE(supportsImageAttachments(u"kimi"_s));
    // A blank instruction is refused for codex with the flag set; clearing the flag or naming
    // claude makes it acceptable.
    EXPECT_FALSE(codexImageInstructionValid(u"codex"_s, u"  "_s, true));
    EXPECT_TRUE(codexImageInstructionValid(u"codex"_s, u"  "_s, false));
    EXPECT_TRUE(codexImageInstructionValid(u"claude"_s, u""_s, true));
}

} // namespace
} // namespace pelican
