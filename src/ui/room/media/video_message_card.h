#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/playback/media_playback.h"
#include "media/playback/video_preview_session.h"
#include "media/upload/im_media_upload_client.h"

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

enum class VideoMessageCardState { Pending, Failed, Ambiguous, Sent };

/// "room-video-" and the id, or "placeholder" for an empty id.
QString videoMessageCardKey(const QString& id);
/// Width over height of the metadata, else of the probed size, else 0.5625.
qreal videoPreviewAspectRatio(const std::optional<ImFileMeta>& meta, std::optional<int> probedWidth,
    std::optional<int> probedHeight);
/// The text of the send-state strip; empty for a sent card.
QString videoSendStateText(VideoMessageCardState state, qreal uploadProgress, const std::optional<QString>& statusText);

using VideoPlayerCallback = std::function<Task<>()>;

struct VideoMessageCardInputs {
    VideoMessageSource source;
    VideoMessageCardState state = VideoMessageCardState::Sent;
    bool playable = false;
    /// 0..1 while pending.
    qreal uploadProgress = 0;
    std::optional<QString> statusText;
    ImMediaRuntimeAvailability runtimeAvailability = ImMediaRuntimeAvailability::Unavailable;
    /// The player's actions; each absent one is greyed there.
    VideoPlayerCallback onForward {};
    VideoPlayerCallback onDownload {};
    VideoPlayerCallback onOpenExternally {};
    /// Empty: the media runtime's preview.
    VideoPreviewSessionFactory sessionFactory {};
    /// The player of the dialog; empty: the Qt one.
    MediaPlaybackFactory playerFactory {};
};

/// A video of the timeline: the paused, muted first frame, a duration badge, a play badge when
/// it can be played and a strip with the send state. A tap opens the player dialog. Each
/// result of the preview counts only for the session and generation that asked for it.
class VideoMessageCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 232;

    explicit VideoMessageCard(VideoMessageCardInputs inputs, QWidget* parent = nullptr);
    ~VideoMessageCard() override;

    const VideoMessageCardInputs& inputs() const { return m_in; }
    /// Another source (`sameAs` false) or runtime starts a new session.
    void setInputs(VideoMessageCardInputs inputs);

    VideoPreviewSession* session() const { return m_session.get(); }
    bool loading() const { return m_loading; }
    bool unavailable() const { return m_unavailable; }
    qint64 durationMs() const { return m_durationMs; }
    std::optional<int> probedWidth() const { return m_width; }
    std::optional<int> probedHeight() const { return m_height; }
    quint64 generation() const { return m_generation; }
    qreal aspectRatio() const;
    bool playEnabled() const;
    /// The accessible label of the tap target.
    QString tapLabel() const;
    QWidget* tapTarget() const { return m_overlay; }
    QWidget* surface() const { return m_surface; }

    /// Opens the player dialog when play is enabled; completes when it closes.
    Task<> showPlayer();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class VideoCardOverlay;
    void replaceSession(bool notify);
    void disposeSession();
    bool isCurrent(const VideoPreviewSession* session, quint64 generation) const;
    /// Holds the session until its open has ended: a replaced session still has that wait running.
    Task<> openSession(std::shared_ptr<VideoPreviewSession> session, quint64 generation);
    void refresh();

    VideoMessageCardInputs m_in;
    std::shared_ptr<VideoPreviewSession> m_session;
    QList<QMetaObject::Connection> m_subscriptions;
    qint64 m_durationMs = 0;
    std::optional<int> m_width;
    std::optional<int> m_height;
    bool m_loading = false;
    bool m_unavailable = false;
    bool m_started = false;
    quint64 m_generation = 0;
    QWidget* m_surface = nullptr;
    QWidget* m_overlay = nullptr;
    QWidget* m_spinner = nullptr;
    LifeGuard m_life;
};

} // namespace pelican
