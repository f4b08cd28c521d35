/*
 * Tries the voice recorder against whatever audio inputs the test machine has: permission must
 * match their presence, and without one start() must throw StateError, leave the recorder idle and
 * create no file.
 */
#include "core/errors.h"
#include "ui/media/plugin_voice_recorder.h"
#include "support/event_loop.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::TempDir;

TEST(PluginVoiceRecorderTest, PermissionMeansAnInputDeviceExists)
{
    TempDir dir;
    PluginVoiceRecorder recorder;
    const bool hasInput = !QMediaDevices::audioInputs().isEmpty();
    EXPECT_EQ(recorder.hasPermission(), hasInput);
    // Nothing recorded yet: stopping gives no file and cancelling is harmless.
    EXPECT_EQ(recorder.stop(), std::nullopt);
    recorder.cancel();
    // Only a machine without inputs takes this branch; elsewhere nothing is recorded.
    if (!hasInput) {
        const QString path = dir.filePath(QStringLiteral("none.wav"));
        EXPECT_THROW(recorder.start(path), StateError);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
} // namespace pelican
