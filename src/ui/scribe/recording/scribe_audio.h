#pragma once

#include "core/change_notifier.h"
#include "core/clock.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "ui/scribe/recording/scribe_audio_player.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace pelican {

class DetailTouch;

/// Whole seconds as "mm:ss", from one hour on "h:mm:ss" (0 gives "00:00", 3725 "1:02:05").
QString scribeDuration(qint64 seconds);
/// Seconds of "mm:ss" or "h:mm:ss": the parts are folded as value × 60 + part, a part that is
/// no decimal number counting 0. None when the result does not fit 64-bit milliseconds.
std::optional<double> scribeTimestamp(const QString& text);
/// Whole milliseconds of a time in seconds; none when absent, not finite or beyond 64 bits.
std::optional<qint64> scribeMillis(std::optional<double> seconds);

/// Carries seek requests to the audio bar: the last requested position in seconds.
class ScribeAudioController : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    double position() const { return m_position; }
    void seek(double seconds);

private:
    double m_position = 0;
};

/// The track of the bar: pure layout, paint and hit test.
struct ScribeAudioTrack {
    struct Bar {
        QRectF rect;
        bool played = false;
    };
    /// Bars of the waveform; empty for the plain track.
    QList<Bar> bars;
    QRectF track;
    QRectF played;
    QPointF knob;

    static ScribeAudioTrack layout(const QSizeF& size, double fraction, const QList<double>& waveform);
    void paint(QPainter& p) const;
    /// The position a press at `x` on a track `width` wide asks for; none while `duration` is
    /// not above 0.
    static std::optional<double> hitTest(double x, double width, double duration);
};

/// The compact player of a meeting's audio. One bar plays in the whole application: starting
/// one pauses and resets the one that played before. Its player is made on the first play; a
/// 500 ms ticker on the ambient clock reads it while the source is open.
class ScribeAudio : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kTickMs = 500;
    static constexpr int kWideFrom = 420;
    static inline const QString kPlayFailed = QStringLiteral("音频暂时无法播放，请重试");
    static inline const QString kRateFailed = QStringLiteral("暂时无法调整播放速度");

    ScribeAudio(QString source, qint64 durationSeconds, ScribeAudioController* controller,
        QList<double> waveform, bool desktop, QWidget* parent = nullptr);
    ~ScribeAudio() override;

    /// The bar that owns playback, or null.
    static ScribeAudio* active();

    bool isPlaying() const { return m_playing; }
    bool isOpened() const { return m_opened; }
    bool isBusy() const { return m_busy; }
    bool isWide() const { return width() >= kWideFrom; }
    double position() const { return m_position; }
    /// The player's duration when it reported one, else the one known beforehand.
    double duration() const;
    double rate() const { return m_rate; }
    const std::optional<QString>& error() const { return m_error; }
    QString timeText() const;
    /// The application's lifecycle: any state but active pauses an open bar.
    void setApplicationState(Qt::ApplicationState state);

    Task<> toggle(bool startPlaying = true);
    Task<> scrub(double seconds);
    void changeRate(double rate);
    /// The rate after `rate` in the cycle 1.0, 1.25, 1.5, 2.0.
    static double nextRate(double rate);

    DetailTouch* playButton() const { return m_play; }
    QWidget* trackView() const { return m_track; }
    DetailTouch* backButton() const { return m_back; }
    DetailTouch* forwardButton() const { return m_forward; }
    DetailTouch* rateButton() const { return m_rateTap; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class ScribeAudioTrackView;
    Task<> deactivate();
    Task<> pausePlayer();
    void seekPlayer(double seconds);
    void onSeekRequested();
    void onTick();
    void syncTicker();
    void refresh();

    QString m_source;
    qint64 m_knownDuration;
    QPointer<ScribeAudioController> m_controller;
    QList<double> m_waveform;
    bool m_desktop;
    std::unique_ptr<ScribeAudioPlayer> m_player;
    Timer m_ticker;
    bool m_playing = false;
    bool m_opened = false;
    bool m_busy = false;
    double m_position = 0;
    double m_playerDuration = 0;
    double m_rate = 1.0;
    std::optional<QString> m_error;
    DetailTouch* m_play = nullptr;
    QWidget* m_playFace = nullptr;
    QWidget* m_track = nullptr;
    QLabel* m_time = nullptr;
    DetailTouch* m_back = nullptr;
    DetailTouch* m_forward = nullptr;
    DetailTouch* m_rateTap = nullptr;
    QLabel* m_rateLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    LifeGuard m_life;
};

} // namespace pelican
