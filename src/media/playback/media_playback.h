#pragma once

#include "core/task.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// How a player of the media runtime is made.
struct MediaPlaybackConfig {
    bool muted = false;
    /// Read-ahead and read-behind buffer; 0 leaves the runtime's default.
    qint64 bufferBytes = 0;
    /// The protocols a source may use ("file", "https", ...); empty: any the runtime knows.
    QStringList allowedProtocols;
    /// The runtime reports errors only.
    bool logErrorsOnly = false;
    /// Frames are delivered (a video); otherwise audio only.
    bool video = false;
    /// Keeps the display from sleeping while it plays.
    bool keepDisplayAwake = false;
};

/// The URL a player may open for `source` under `protocols`: a local path (or file URL) only
/// where "file" is allowed, an https URL with a host only where "https" is; none otherwise.
std::optional<QUrl> mediaSourceUrl(const QString& source, const QStringList& protocols);

/// One player of the media runtime. Positions and durations are milliseconds. Every operation
/// is a no-op after `dispose`. UI thread.
class MediaPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaPlayback() override;

    /// Opens `source` (refused by `mediaSourceUrl` with a `StateError`); completes when the
    /// media is loaded, fails when it cannot be. Starts playing at once when `play` is set.
    virtual Task<> open(QString source, bool play) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(qint64 ms) = 0;
    /// 0 to 100.
    virtual Task<> setVolume(int volume) = 0;
    virtual bool isPlaying() const = 0;
    /// The newest video frame; null before the first or for audio.
    virtual QImage frame() const = 0;
    virtual void dispose() = 0;

Q_SIGNALS:
    void playingChanged(bool playing);
    /// The end of the media was reached.
    void completed();
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    /// The pixel size of the video, once known and on every change.
    void videoSizeChanged(QSize size);
    void frameChanged();
    void errorOccurred(QString message);
};

using MediaPlaybackFactory = std::function<std::unique_ptr<MediaPlayback>(const MediaPlaybackConfig&)>;

/// The Qt Multimedia player; a `StateError` when the media module is not there.
std::unique_ptr<MediaPlayback> makeQtMediaPlayback(const MediaPlaybackConfig& config);
/// Set by the media module's registration.
void provideQtMediaPlayback(MediaPlaybackFactory make);

/// Asked with true while a player that keeps the display awake plays, false when it stops. The
/// desktop build has nothing to do here; a platform that dims the screen sets it.
void setMediaDisplayAwakeHook(std::function<void(bool)> hook);
/// What a player that keeps the display awake tells the hook.
void noteMediaDisplayAwake(bool awake);

} // namespace pelican
