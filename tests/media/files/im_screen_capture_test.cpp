/*
 * Checks how SystemImScreenCapturer turns the reply of an ImRegionCapture into a captured,
 * cancelled or failed result. A scripted capture records the path it is asked for, can write bytes
 * there, and then replies or throws. Because the fixture shares that object with the capturer, a
 * test changes its fields between calls to steer the next outcome. The expected path is built from
 * the fake clock, and the log is reset around each test so that lines can be counted.
 */
#include "core/platform_paths.h"
#include "log/log.h"
#include "media/files/im_screen_capture.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

class CapFakeRegionCapture final : public ImRegionCapture {
public:
    Task<std::optional<QString>> captureRegionTo(QString path) override
    {
        asked.append(path);
        if (fail)
            throw StateError(u"empty screen grab"_s);
        // An empty array is still a set optional, so it leaves a file of zero bytes, while nullopt
        // leaves no file at all.
        if (bytes) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(*bytes);
        }
        std::optional<QString> chosen = answer;
        co_return chosen;
    }
    QStringList asked;
    std::optional<QByteArray> bytes;
    std::optional<QString> answer;
    bool fail = false;
};

class ImScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { Log::resetForTesting(); }
    void TearDown() override { Log::resetForTesting(); }

    test::FakeClock clock;
    test::TempDir dir;
    // Members are built in declaration order: the override needs the directory above it, and the
    // capturer below needs region to be set.
    PlatformPathsOverride paths { dir.path() };
    std::shared_ptr<CapFakeRegionCapture> region = std::make_shared<CapFakeRegionCapture>();
    SystemImScreenCapturer capturer { region };
};

TEST_F(ImScreenCaptureTest, ASelectionWrittenAsPngIsCaptured)
{
    const QString stamp = QString::number(clock.nowMillis());
    const QString expected = PlatformPaths::temporaryDir() + u"/im-screenshot-"_s + stamp + u".png"_s;
    region->bytes = QByteArray("\x89PNG\r\n\x1a\n", 8);
    // The blanks and the line break around the path must be gone from result.file->path.
    region->answer = u"  "_s + expected + u"\n"_s;
    const auto result = test::await(capturer.captureRegion());
    EXPECT_EQ(region->asked, QStringList { expected });
    ASSERT_EQ(result.status, ImScreenCaptureStatus::Captured);
    ASSERT_TRUE(result.file);
    EXPECT_EQ(result.file->path, expected);
    EXPECT_EQ(result.file->name, u"截图-"_s + stamp + u".png"_s);
    EXPECT_EQ(result.file->size, 8);
    EXPECT_EQ(result.file->mime, u"image/png"_s);
    EXPECT_TRUE(result.file->ownedTemporary);
}

TEST_F(ImScreenCaptureTest, CancelMissingOrEmptyFilesAndFailures)
{
    EXPECT_EQ(test::await(capturer.captureRegion()).status, ImScreenCaptureStatus::Cancelled);
    // A blank reply counts as a cancel just like no reply, and neither leaves a log line.
    region->answer = u" "_s;
    EXPECT_EQ(test::await(capturer.captureRegion()).status, ImScreenCaptureStatus::Cancelled);
    EXPECT_TRUE(Log::pendingLines().isEmpty());

    region->answer = dir.filePath(u"nothing.png"_s);
    EXPECT_EQ(test::await(capturer.captureRegion()).status, ImScreenCaptureStatus::Failed);
    region->bytes = QByteArray();
    region->answer = PlatformPaths::temporaryDir() + u"/im-screenshot-"_s
        + QString::number(clock.nowMillis()) + u".png"_s;
    const auto empty = test::await(capturer.captureRegion());
    EXPECT_EQ(empty.status, ImScreenCaptureStatus::Failed);
    EXPECT_FALSE(empty.file);

    region->fail = true;
    EXPECT_EQ(test::await(capturer.captureRegion()).status, ImScreenCaptureStatus::Failed);
    // The one line comes from the throw; the missing and the empty file before it failed without
    // logging.
    EXPECT_EQ(Log::pendingLines().size(), 1);
    EXPECT_TRUE(Log::pendingLines().first().contains(u"region capture failed (StateError)"_s));

    // With no capture object the call still ends in Failed, and the log names
    // MissingPluginException.
    SystemImScreenCapturer without(nullptr);
    EXPECT_EQ(test::await(without.captureRegion()).status, ImScreenCaptureStatus::Failed);
    EXPECT_TRUE(Log::pendingLines().last().contains(u"(MissingPluginException)"_s));
    EXPECT_NO_THROW(test::await(without.openPermissionSettings()));
}

} // namespace
} // namespace pelican
