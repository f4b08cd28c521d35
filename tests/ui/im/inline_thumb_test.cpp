/*
 * Checks how an inline thumbnail is sized, how its file is decoded and what its clicks report.
 * Sizing and decoding are static functions tested directly, while a widget decodes on its own
 * after construction. Tests therefore wait until isDecoding() is false before they read
 * isBroken(), which has no final answer until then.
 */
#include "support/event_loop.h"
#include "support/test_images.h"
#include "ui/im/inline_thumb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Uses EXPECT because GoogleTest's ASSERT cannot be used in a function that returns a value. The
// file is closed on return, so a caller can decode the path at once.
QString writeThumbFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(InlineThumbTest, FitsTheAspectRatioInto280By160)
{
    struct Case {
        double aspect;
        QSizeF box;
    };
    // The width is 160 times the aspect ratio, capped at 280. At 2.0 it would be 320, so the cap
    // applies and the height drops to 280 / 2 = 140. Zero, negative, NaN and infinite ratios fall
    // back to 1.6, giving 256.
    const Case cases[] = {
        { 2.0, { 280, 140 } },
        { 1.75, { 280, 160 } },
        { 1.0, { 160, 160 } },
        { 0.5, { 80, 160 } },
        { 0.0, { 256, 160 } },
        { -3.0, { 256, 160 } },
        { std::numeric_limits<double>::quiet_NaN(), { 256, 160 } },
        { std::numeric_limits<double>::infinity(), { 256, 160 } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InlineThumb::boxSize(c.aspect, 160), c.box) << c.aspect;
        // The outer size adds 6 to the width and nothing to the height.
        EXPECT_EQ(InlineThumb::outerSize(c.aspect, 160), c.box + QSizeF(6, 0)) << c.aspect;
    }
}

TEST(InlineThumbTest, DecodesAtTheShownSizeOrShowsTheBrokenIcon)
{
    QTemporaryDir dir;
    const QString wide
        = writeThumbFile(dir, u"wide.png"_s, test::pngBytes(QSize(2000, 500), Qt::red));
    // With a 4:1 picture the width is the limit: 280 wide leaves a height of about 70.
    const QImage image = InlineThumb::decode(wide, QSize(280, 160));
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.width(), 280);
    EXPECT_LE(image.height(), 160);
    EXPECT_TRUE(
        InlineThumb::decode(writeThumbFile(dir, u"bad.png"_s, "not a picture"), QSize(280, 160))
            .isNull());
    EXPECT_TRUE(InlineThumb::decode(dir.filePath(u"missing.png"_s), QSize(280, 160)).isNull());

    InlineAttachment broken;
    // Reuses the unreadable file written above. The aspect is left at its default, which gives a
    // box of 256 by 160 and a widget 262 wide.
    broken.file.path = dir.filePath(u"bad.png"_s);
    InlineThumb thumb(broken, 0, 160, {}, {});
    ASSERT_TRUE(test::runUntil([&] { return !thumb.isDecoding(); }));
    EXPECT_TRUE(thumb.isBroken());
    EXPECT_EQ(thumb.objectName(), u"inline-thumb"_s);
    EXPECT_EQ(thumb.size(), QSize(262, 160));
    const QImage shot = thumb.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST(InlineThumbTest, TapAndSecondaryTapReportAttachmentAndOrdinal)
{
    QTemporaryDir dir;
    InlineAttachment a;
    a.file.path = writeThumbFile(dir, u"a.png"_s, test::pngBytes(QSize(100, 100), Qt::blue));
    a.file.name = u"a.png"_s;
    a.aspect = 1.0;
    QStringList seen;
    // The ordinal 3 is only passed through, so it must come back unchanged in both handlers.
    InlineThumb thumb(
        a, 3, 160,
        [&](const InlineAttachment& x, int k) {
            seen << u"tap "_s + x.file.name + QString::number(k);
        },
        [&](const InlineAttachment& x, int k) {
            seen << u"menu "_s + x.file.name + QString::number(k);
        });
    thumb.show();
    ASSERT_TRUE(test::runUntil([&] { return !thumb.isDecoding(); }));
    EXPECT_FALSE(thumb.isBroken());
    EXPECT_EQ(thumb.cursor().shape(), Qt::PointingHandCursor);
    // The point is the middle of the 160 by 160 box that an aspect of 1.0 gives, well inside the
    // picture.
    QTest::mouseClick(&thumb, Qt::LeftButton, {}, QPoint(80, 80));
    QTest::mouseClick(&thumb, Qt::RightButton, {}, QPoint(80, 80));
    EXPECT_EQ(seen, (QStringList { u"tap a.png3"_s, u"menu a.png3"_s }));
}

} // namespace
} // namespace pelican
