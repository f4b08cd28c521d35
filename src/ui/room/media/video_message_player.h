#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/playback/media_playback.h"
#include "protocol/im/im_file_meta.h"

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QSlider;

namespace pelican {

enum class VideoPlayerAction { Forward, Download, OpenExternal };

/// The player of a stored video: muted at first, 1 MiB of buffer each way, errors only,
/// "https", "tls", "tcp", and the display kept awake while it plays.
MediaPlaybackConfig videoPlayerPlaybackConfig();

/// "转发", "下载" and the "更多" menu with "用系统打开"; an absent action is greyed.
class VideoPlayerActionBar : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;
    VideoPlayerActionBar(std::optional<VideoPlayerAction> busy, Callback onForward, Callback onDownload,
        Callback onOpenExternally, QWidget* parent = nullptr);

    void setBusy(std::optional<VideoPlayerAction> busy);
    std::optional<VideoPlayerAction> busy() const { return m_busy; }
    QAbstractButton* forwardButton() const { return m_forward; }
    QAbstractButton* downloadButton() const { return m_download; }
    QAbstractButton* moreButton() const { return m_more; }
    /// Whether a button's tap does something now.
    static bool isActive(const QAbstractButton* button);
    /// Opens the "更多" menu (also what a click does); the menu while open.
    QWidget* openMoreMenu();

private:
    void sync();

    std::optional<VideoPlayerAction> m_busy;
    Callback m_onForward;
    Callback m_onDownload;
    Callback m_onOpenExternally;
    QAbstractButton* m_forward;
    QAbstractButton* m_download;
    QAbstractButton* m_more;
};

struct VideoMessagePlayerInputs {
    ImFileMeta meta;
    /// Absent: "转发" is greyed.
    std::function<Task<>()> onForward {};
    /// Absent: "下载" is greyed.
    std::function<Task<>()> onDownload {};
    /// Absent: "用系统打开" is greyed.
    std::function<Task<>()> onOpenExternally {};
    /// A dialog (true) or a full black page.
    bool dialog = true;
    /// Empty: the Qt player.
    MediaPlaybackFactory playerFactory {};
};

/// Plays one stored video at once, muted, with play and pause, sound, a seek bar, the times
/// and the three actions of the row (one at a time).
class VideoMessagePlayer : public QWidget {
    Q_OBJECT
public:
    explicit VideoMessagePlayer(VideoMessagePlayerInputs inputs, QWidget* parent = nullptr);
    ~VideoMessagePlayer() override;

    MediaPlayback* player() const { return m_player.get(); }
    bool loading() const { return m_loading; }
    bool playing() const { return m_playing; }
    bool failed() const { return m_failed; }
    bool muted() const { return m_muted; }
    qint64 durationMs() const { return m_durationMs; }
    qint64 positionMs() const { return m_positionMs; }
    std::optional<qint64> draggedMs() const { return m_dragMs; }
    std::optional<VideoPlayerAction> busyAction() const { return m_busy; }
    /// "0:03 / 1:05".
    QString timeText() const;

    QSlider* seekBar() const { return m_seek; }
    QAbstractButton* playButton() const { return m_play; }
    QAbstractButton* soundButton() const { return m_sound; }
    QAbstractButton* closeButton() const { return m_close; }
    VideoPlayerActionBar* actionBar() const { return m_actions; }

    void togglePlayback();
    Task<> toggleMuted();
    Task<> runAction(VideoPlayerAction action);

    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void start();
    Task<> openVideo();
    /// A button's action: its failure is the action's own and is only logged here.
    Task<> runActionLogged(VideoPlayerAction action);
    void sync();
    void placeChildren();

    VideoMessagePlayerInputs m_in;
    std::unique_ptr<MediaPlayback> m_player;
    QList<QMetaObject::Connection> m_subscriptions;
    qint64 m_durationMs = 0;
    qint64 m_positionMs = 0;
    std::optional<qint64> m_dragMs;
    bool m_loading = true;
    bool m_playing = false;
    bool m_failed = false;
    bool m_muted = true;
    std::optional<VideoPlayerAction> m_busy;
    QWidget* m_surface = nullptr;
    QWidget* m_controls = nullptr;
    QSlider* m_seek = nullptr;
    QAbstractButton* m_play = nullptr;
    QAbstractButton* m_sound = nullptr;
    QAbstractButton* m_close = nullptr;
    QWidget* m_time = nullptr;
    QWidget* m_spinner = nullptr;
    VideoPlayerActionBar* m_actions = nullptr;
    LifeGuard m_life;
};

/// Shows the player as a dialog over a black barrier at 58 %; completes when it closes.
Task<> showVideoMessagePlayer(QWidget* context, VideoMessagePlayerInputs inputs);

/// Paints a frame fitted inside `box` keeping its aspect ratio, on black, centred.
void paintVideoFrame(QPainter& p, const QRectF& box, const QImage& frame, qreal radius);

} // namespace pelican
