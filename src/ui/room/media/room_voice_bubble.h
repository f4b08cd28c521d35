#pragma once

#include "core/clock.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "media/playback/room_voice_playback.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_voice_transcript.h"
#include "state/room/room_chat_row.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace pelican {

class ImFileCacheAccess;

struct RoomVoiceMessageBubbleInputs {
    QString bubbleKey;
    QString transcriptKey;
    QString transcriptRetryKey;
    QString unreadKey;
    ImFileMeta meta;
    bool mine = false;
    bool desktop = true;
    bool directionalCorners = true;
    /// Downloads the voice file; none: the bubble cannot be played.
    ImFileCacheAccess* fileAccess = nullptr;
    /// Empty: the media runtime's playback.
    RoomVoicePlaybackFactory playbackFactory {};
    bool canPlay = false;
    RoomRowState rowState = RoomRowState::Sent;
    bool unread = false;
    /// Absent: playing does not clear the unread mark.
    std::function<void()> onListened {};
    std::optional<ImVoiceTranscript> transcript;
    bool showTranscript = false;
    bool transcriptLoading = false;
    bool transcriptFailed = false;
    /// Absent: a failed transcript offers no retry.
    std::function<void()> onRetryTranscript {};
    /// The user's text scale on mobile (1: none).
    qreal textScale = 1;
};

/// The transcript panel's text for the inputs, in the panel's order of choice.
QString roomVoiceTranscriptText(const std::optional<ImVoiceTranscript>& transcript, bool loading, bool failed);

/// Bar `i` of the waveform at animation value `v`: its height and vertical scale.
struct RoomVoiceBar {
    qreal height = 0;
    qreal width = 0;
    qreal scale = 0;
    qreal opacity = 0;
};
RoomVoiceBar roomVoiceBar(int i, qreal v, bool playing, bool compact);

/// A voice message: a pill that grows with the recording, a play button, a waveform that moves
/// while it plays, the duration and an unread dot; the transcript panel below when asked. One
/// bubble plays at a time in the whole process: a start waits for the previous bubble's stop.
class RoomVoiceMessageBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWaveMs = 780;
    /// How far the unread dot stands out of the pill.
    static constexpr int kDotInset = 4;

    explicit RoomVoiceMessageBubble(RoomVoiceMessageBubbleInputs inputs, QWidget* parent = nullptr);
    ~RoomVoiceMessageBubble() override;

    const RoomVoiceMessageBubbleInputs& inputs() const { return m_in; }
    /// Another voice file or file access stops this one and forgets what it opened.
    void setInputs(RoomVoiceMessageBubbleInputs inputs);

    /// Stops the bubble that plays now, if any; completes once it stopped.
    static Task<> stopActive();
    static RoomVoiceMessageBubble* active();

    bool loading() const { return m_loading; }
    bool playing() const { return m_playing; }
    bool waveRunning() const { return m_wave.isActive(); }
    qreal waveValue() const { return m_waveValue; }
    RoomVoicePlayback* playback() const { return m_playback.get(); }
    const std::optional<QString>& openedPath() const { return m_openedPath; }
    QWidget* pill() const { return m_pill; }
    QWidget* unreadDot() const { return m_dot; }
    QWidget* transcriptPanel() const { return m_panel; }
    QAbstractButton* retryButton() const { return m_retry; }
    /// The accessible label of the pill.
    QString pillLabel() const;
    bool tappable() const;

    void togglePlayback();

    QSize sizeHint() const override;
    qreal pillHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class RoomVoicePill;
    Task<> startPlayback();
    Task<> pause();
    Task<> stopForHandoff();
    RoomVoicePlayback* ensurePlayback();
    void notifyPlaybackStarted();
    void syncWaveAnimation();
    void rebuildPanel();
    void relayout();
    void refreshPill();

    RoomVoiceMessageBubbleInputs m_in;
    std::unique_ptr<RoomVoicePlayback> m_playback;
    std::optional<QString> m_openedPath;
    bool m_loading = false;
    bool m_playing = false;
    bool m_listenedReported = false;
    quint64 m_generation = 0;
    Timer m_wave;
    qint64 m_waveStartMs = 0;
    qreal m_waveValue = 0;
    QWidget* m_pill = nullptr;
    QWidget* m_dot = nullptr;
    QWidget* m_panel = nullptr;
    QAbstractButton* m_retry = nullptr;
    LifeGuard m_life;
};

} // namespace pelican
