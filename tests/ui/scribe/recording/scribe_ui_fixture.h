/*
 * Supplies the recording tests with a real ScribeRuntime whose edges are fakes, plus a scripted
 * audio player and file picker. The fixture configures the runtime globally, opens it against a
 * local HTTPS server, and closes and unconfigures it on destruction. Tests steer the fakes through
 * shared objects: what they write there is read at the next call, and the fakes count their calls
 * in the same place.
 */
#pragma once

#include "core/errors.h"
#include "core/platform_paths.h"
#include "media/files/im_file_pickers.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "scribe/scribe_test_support.h"
#include "support/fake_clock.h"
#include "ui/scribe/recording/scribe_audio_player.h"

#include <QStringList>

namespace pelican::test {

/// The system file dialog of the tests: answers the scripted files, or nothing (cancelled).
class FakeAudioPicker : public ImPickerPlatform {
public:
    // Records the call and returns next without using it up, so the same files come back at every
    // open until the test replaces them.
    Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup> group) override
    {
        ++opens;
        lastGroup = group;
        co_return next;
    }
    Task<QList<ImPickedFile>> pickGallery(bool) override { co_return {}; }
    Task<std::optional<ImPickedFile>> pickImage(ImImageSource, int) override { co_return std::nullopt; }

    QList<ImPickedFile> next;
    std::optional<ImFileTypeGroup> lastGroup;
    int opens = 0;
};

/// A real runtime over a fake platform recorder, a fake document uploader and a loopback
/// gateway; time runs on the fake clock.
class ScribeUiFixture : public ::testing::Test {
protected:
    // The configuration has to be in place before open(), and the gateway route before anything is
    // sent to the server.
    ScribeUiFixture()
    {
        ScribeRuntimeConfig config;
        config.hosts = scribeLoopbackHosts(server);
        // The lambda holds its own reference to the script, so every recorder it makes shares the
        // one the test changes.
        config.recorder = [script = script] { return std::make_unique<FakeAudioRecorder>(script); };
        config.probe = std::make_shared<FakeDurationProbe>();
        // The settings are ignored and the same uploader is returned each time, which lets a test
        // set hold on it beforehand.
        config.uploader = [this](ScribeUploaderSettings) { return uploader; };
        config.activities = &registry;
        ScribeRuntime::configure(config);
        server.route("POST", kScribeGatewayPath, scribeOk(R"({"id":9})"));
        runtime = await(ScribeRuntime::open(
            scribeSession(server.url(kScribeGatewayPath)), [] { return true; }));
    }
    // Waits for the runtime to close while the server, clock and directories still exist. The
    // empty configuration then replaces the one that points to registry and captures this, both
    // about to go away.
    ~ScribeUiFixture() override
    {
        if (runtime) {
            const SharedFuture<> closed = runtime->close();
            runUntil([&] { return closed.isFinished(); });
        }
        ScribeRuntime::configure({});
    }

    FakeClock clock;
    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    TempDir root;
    // Takes its directory from root, so root must stay declared above it.
    PlatformPathsOverride paths { root.path() };
    ActivityRegistry registry;
    std::shared_ptr<FakeAudioRecorder::Script> script = std::make_shared<FakeAudioRecorder::Script>();
    std::shared_ptr<FakeDocumentUploader> uploader = std::make_shared<FakeDocumentUploader>();
    std::shared_ptr<FakeAudioPicker> picker = std::make_shared<FakeAudioPicker>();
    // Declared last and so released first, before the registry and the server it was set up with.
    std::shared_ptr<ScribeRuntime> runtime;
};

/// The player of the tests: opens, plays and reports what the script says.
class FakeScribePlayer : public ScribeAudioPlayer {
public:
    // Shared with the test, so calls can be counted and state changed even after the player itself
    // is gone.
    struct Script {
        bool failOpen = false;
        bool failRate = false;
        int opens = 0;
        int plays = 0;
        int pauses = 0;
        QList<qint64> seeks;
        double rate = 1.0;
        ScribePlayerState state;
    };
    explicit FakeScribePlayer(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    Task<> open(QString) override
    {
        // Counted before the failure check, so a refused open still shows up in opens.
        ++m_script->opens;
        if (m_script->failOpen)
            throw StateError(QStringLiteral("no such audio"));
        co_return;
    }
    Task<> play() override
    {
        ++m_script->plays;
        m_script->state.playing = true;
        co_return;
    }
    Task<> pause() override
    {
        ++m_script->pauses;
        m_script->state.playing = false;
        co_return;
    }
    void seek(qint64 ms) override
    {
        m_script->seeks.append(ms);
        m_script->state.positionMs = ms;
    }
    void setRate(double rate) override
    {
        // Thrown straight to the caller, since this is no coroutine; rate keeps its former value.
        if (m_script->failRate)
            throw StateError(QStringLiteral("rate refused"));
        m_script->rate = rate;
    }
    ScribePlayerState state() const override { return m_script->state; }

private:
    std::shared_ptr<Script> m_script;
};

} // namespace pelican::test
