#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace pelican {

/// A player of one local media file: the app's runs on Qt Multimedia, tests use a fake. It
/// never starts playing by itself.
class LocalMediaPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Opens the local file at `path` without playing it: `loaded` when it can be played,
    /// `errorOccurred` when not. Anything but a local file is refused.
    virtual void open(const QString& path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 ms) = 0;
    virtual bool isPlaying() const = 0;
    /// The view showing the video, made once and owned by `parent`; null for audio.
    virtual QWidget* videoView(QWidget* parent) = 0;
    /// Switches the video view in and out of full screen.
    virtual void toggleFullScreen() { }

Q_SIGNALS:
    void loaded();
    void playingChanged(bool playing);
    void durationChanged(qint64 ms);
    void positionChanged(qint64 ms);
    void errorOccurred();
};

/// Makes a player for a video (true) or an audio file.
using LocalMediaPlayerFactory = std::function<std::unique_ptr<LocalMediaPlayer>(bool video)>;

/// The Qt Multimedia player, local files only; a `StateError` when the media module is not there.
std::unique_ptr<LocalMediaPlayer> makeQtLocalMediaPlayer(bool video);
/// Set by the media module's registration.
void provideQtLocalMediaPlayer(LocalMediaPlayerFactory make);

/// Hands a player factory to the media views below the node it is a child of; outside every
/// scope they use the Qt Multimedia player.
class LocalMediaPlayerScope : public QObject {
    Q_OBJECT
public:
    /// Becomes a child of `node` (which owns it).
    LocalMediaPlayerScope(LocalMediaPlayerFactory factory, QObject* node);

    /// The factory of the nearest scope at or above `context`, else the Qt one.
    static LocalMediaPlayerFactory of(const QObject* context);

private:
    LocalMediaPlayerFactory m_factory;
};

} // namespace pelican
