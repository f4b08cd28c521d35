#pragma once

#include "core/completer.h"
#include "core/platform_paths.h"
#include "media/file_cache/desktop_file_location.h"
#include "media/file_cache/im_file_access.h"
#include "media/file_cache/im_file_actions.h"
#include "media/file_cache/im_file_cache.h"
#include "media/file_cache/im_file_cache_transport.h"
#include "media/playback/media_playback.h"
#include "media/playback/room_voice_playback.h"
#include "media/playback/video_preview_session.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"

#include <QUrl>

#include <memory>
#include <vector>

namespace pelican::test {

/// File downloads the test answers step by step: the head, chunks, the end or a failure.
class ScriptedFileTransport final : public ImFileCacheTransport {
public:
    // Held through a shared pointer by both the list and the suspended get(), so either may let go
    // first.
    struct Exchange {
        QUrl url;
        HeadFn head;
        ChunkFn chunk;
        Completer<> done;
    };

    // Records the exchange before it suspends, so a test can wait for `exchanges` to grow and then
    // answer. It returns once `done` is completed; a failed `done` throws out of the await to
    // whoever asked for the download.
    Task<> get(QUrl url, bool, HeadFn onHead, ChunkFn onChunk, RequestScope*) override
    {
        auto ex = std::make_shared<Exchange>();
        ex->url = url;
        ex->head = std::move(onHead);
        ex->chunk = std::move(onChunk);
        exchanges.push_back(ex);
        auto done = ex->done.future();
        co_await done;
    }

    // Needs at least one exchange, as back() on an empty vector is undefined. Tests therefore wait
    // for the request before they call head(), chunk(), finish() or fail().
    Exchange& last() { return *exchanges.back(); }
    /// The head; a refused one ends the exchange as the real transport does.
    void head(int status, qint64 length)
    {
        auto& ex = last();
        // The receiver refuses a head, such as a 404, by throwing. The exception is passed to
        // `done`, so get() ends with it; uncaught it would land in the test instead.
        try {
            ex.head(ImFileHttpHead { status, length });
        } catch (...) {
            ex.done.fail(std::current_exception());
        }
    }
    void chunk(const QByteArray& bytes) { last().chunk(bytes); }
    void finish() { last().done.complete(); }
    void fail() { last().done.fail(std::make_exception_ptr(std::runtime_error("connection reset"))); }
    /// Ends every exchange still open, as closing the connections would.
    void failPending()
    {
        for (const auto& ex : exchanges)
            ex->done.fail(std::make_exception_ptr(std::runtime_error("connection reset")));
    }

    std::vector<std::shared_ptr<Exchange>> exchanges;
};

/// The system dialogs and launcher of the file actions, recorded.
class RecordingFilePlatform final : public ImFileActionsPlatform {
public:
    // Answers with `answer`, which is empty until a test sets it.
    Task<std::optional<QString>> pickSaveDestination(std::optional<QString>, QString suggestedName, QString, QString) override
    {
        asked.append(suggestedName);
        std::optional<QString> chosen = answer;
        co_return chosen;
    }
    bool launch(const QUrl& url) override
    {
        // Recorded before answering, so refused launches are listed as well.
        launched.append(url);
        return launchAnswer;
    }
    QStringList asked;
    std::optional<QString> answer;
    QList<QUrl> launched;
    bool launchAnswer = true;
};

/// A real file cache and its room front over the scripted transport, in a temporary folder.
struct ScriptedFileCache {
    explicit ScriptedFileCache(const QString& root)
        : paths(root)
    {
    }
    // The order of the members matters, since they are built from top to bottom. The path override
    // must be in place before `cache` asks for the documents folder, and `access` comes last
    // because it takes the addresses of three others. Those addresses also tie the struct to the
    // place where it was built, so it must not be copied or moved.
    PlatformPathsOverride paths;
    std::shared_ptr<ScriptedFileTransport> transport = std::make_shared<ScriptedFileTransport>();
    ImFileCache cache { PlatformPaths::documentsDir(),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, QStringLiteral("u-1")), transport };
    DesktopFileLocation location;
    FakeChannelHost host;
    std::shared_ptr<RecordingFilePlatform> platform = std::make_shared<RecordingFilePlatform>();
    ImFileActions actions { platform, &host, &location };
    ImFileCacheAccess access { &cache, &actions, &location };
};

/// A document of `size` bytes on the IM document host.
inline ImFileMeta scriptedDocument(const QString& id, const QString& name, qint64 size, const QString& mime = QStringLiteral("application/pdf"))
{
    ImFileMeta m;
    m.docId = id;
    m.url = QStringLiteral("https://") + imDocumentDomains().first() + QStringLiteral("/f/") + id;
    m.name = name;
    m.size = size;
    m.mime = mime;
    return m;
}

/// A voice playback the test drives: every call is recorded; `open` and `stop` wait until the
/// test answers them when told to.
class FakeVoicePlayback final : public RoomVoicePlayback {
public:
    // The flags are read at each call, so a test may switch them between two calls. Every held
    // call adds its own Completer to the matching list.
    struct Log {
        QStringList calls;
        int made = 0;
        int disposed = 0;
        bool holdOpen = false;
        bool holdStop = false;
        bool failOpen = false;
        std::vector<Completer<>> openWaits;
        std::vector<Completer<>> stopWaits;
    };
    explicit FakeVoicePlayback(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
        ++m_log->made;
    }
    Task<> open(QString path) override
    {
        // Logged before the failure check, so a test can wait for the call even when it throws.
        m_log->calls << QStringLiteral("open:") + path;
        if (m_log->failOpen)
            throw std::runtime_error("cannot open");
        if (m_log->holdOpen) {
            m_log->openWaits.emplace_back();
            // The future is kept in the coroutine, not a reference into the vector, which may move
            // its elements when another call is held.
            auto wait = m_log->openWaits.back().future();
            co_await wait;
        }
    }
    Task<> play() override
    {
        m_log->calls << QStringLiteral("play");
        co_return;
    }
    Task<> pause() override
    {
        m_log->calls << QStringLiteral("pause");
        co_return;
    }
    Task<> stop() override
    {
        m_log->calls << QStringLiteral("stop");
        if (m_log->holdStop) {
            m_log->stopWaits.emplace_back();
            auto wait = m_log->stopWaits.back().future();
            co_await wait;
        }
    }
    // Only counts; unlike the two fakes below it leaves a held open() waiting.
    void dispose() override { ++m_log->disposed; }
    // play() and pause() emit nothing by themselves, so a test must report the change of state
    // here.
    void emitPlaying(bool playing) { Q_EMIT playingChanged(playing); }
    void emitCompleted() { Q_EMIT completedChanged(true); }
    void emitError() { Q_EMIT errorOccurred(QStringLiteral("decoder")); }

private:
    std::shared_ptr<Log> m_log;
};

/// A preview session the test drives.
class FakePreviewSession final : public VideoPreviewSession {
public:
    struct Log {
        std::vector<VideoMessageSource> made;
        // The pointers turn null once a session is destroyed, so a test can see whether it still
        // lives.
        std::vector<QPointer<FakePreviewSession>> sessions;
        int disposed = 0;
        bool failOpen = false;
    };
    FakePreviewSession(const VideoMessageSource& source, std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
        m_log->made.push_back(source);
        m_log->sessions.push_back(this);
    }
    Task<> open() override
    {
        auto wait = opened.future();
        co_await wait;
        // Checked after the wait, so failOpen may be set at any time until `opened` is completed.
        if (m_log->failOpen)
            throw std::runtime_error("video preview source unavailable");
    }
    QImage frame() const override { return image; }
    // As the real player does, disposing ends a pending open.
    void dispose() override
    {
        ++m_log->disposed;
        opened.fail(std::make_exception_ptr(std::runtime_error("video preview disposed")));
    }

    // Sends two signals, width first: a listener sees the new width before the new height.
    void size(int w, int h)
    {
        Q_EMIT widthChanged(w);
        Q_EMIT heightChanged(h);
    }
    void duration(qint64 ms) { Q_EMIT durationChanged(ms); }
    void error() { Q_EMIT errorOccurred(QStringLiteral("decode")); }

    Completer<> opened;
    QImage image;

private:
    std::shared_ptr<Log> m_log;
};

/// A media player the test drives (the video player's).
class FakeMediaPlayback final : public MediaPlayback {
public:
    struct Log {
        std::vector<MediaPlaybackConfig> configs;
        QStringList calls;
        std::vector<QPointer<FakeMediaPlayback>> players;
        bool failOpen = false;
    };
    FakeMediaPlayback(const MediaPlaybackConfig& config, std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
        m_log->configs.push_back(config);
        m_log->players.push_back(this);
    }
    Task<> open(QString source, bool play) override
    {
        m_log->calls << QStringLiteral("open:%1:%2").arg(source).arg(play);
        auto wait = opened.future();
        co_await wait;
        if (m_log->failOpen)
            throw std::runtime_error("refused");
    }
    void play() override { m_log->calls << QStringLiteral("play"); }
    void pause() override { m_log->calls << QStringLiteral("pause"); }
    void stop() override { m_log->calls << QStringLiteral("stop"); }
    void seek(qint64 ms) override { m_log->calls << QStringLiteral("seek:%1").arg(ms); }
    Task<> setVolume(int volume) override
    {
        m_log->calls << QStringLiteral("volume:%1").arg(volume);
        co_return;
    }
    // Stays false even after emitPlaying(true); the playing state reaches listeners through the
    // signal alone.
    bool isPlaying() const override { return false; }
    QImage frame() const override { return {}; }
    // As the real player does, disposing ends a pending open.
    void dispose() override
    {
        m_log->calls << QStringLiteral("dispose");
        opened.fail(std::make_exception_ptr(std::runtime_error("media player disposed")));
    }

    void emitDuration(qint64 ms) { Q_EMIT durationChanged(ms); }
    void emitPosition(qint64 ms) { Q_EMIT positionChanged(ms); }
    void emitPlaying(bool p) { Q_EMIT playingChanged(p); }
    void emitError() { Q_EMIT errorOccurred(QStringLiteral("network")); }

    Completer<> opened;

private:
    std::shared_ptr<Log> m_log;
};

} // namespace pelican::test
