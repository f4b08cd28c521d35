#pragma once

#include "core/clock.h"
#include "scribe/scribe_voice_compose.h"

#include <QWidget>

#include <array>
#include <memory>

class QLabel;

namespace pelican {

class ScribeFormTap;

/// The 26 bars above the ball: moving in red while listening, standing grey otherwise.
class ScribeVoiceWave : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 26;
    static constexpr qreal kBarWidth = 3;
    static constexpr qreal kMaxHeight = 30;

    explicit ScribeVoiceWave(QWidget* parent = nullptr);

    /// Bar heights in pixels at animation `t` (0 to 1).
    static std::array<qreal, kBars> heights(double t, bool listening);
    /// Where the bars go in a box (pure layout).
    static QList<QRectF> barRects(const QRectF& box, const std::array<qreal, kBars>& heights);

    void setPhase(double t, bool listening);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_t = 0;
    bool m_listening = false;
};

/// The round microphone ball (key "scribe-voice-ball"): held with the pointer or Space. While
/// listening a ring spreads from it.
class ScribeVoiceBall : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kSide = 64;

    struct Ring {
        qreal scale = 0;
        qreal opacity = 0;
    };

    explicit ScribeVoiceBall(QWidget* parent = nullptr);

    static Ring ring(double t);
    /// The ball's circle in a box of the widget's size (pure layout).
    static QRectF circle(const QSizeF& size);
    /// Whether `point` lies on the ball.
    static bool hits(const QSizeF& size, QPointF point);

    void setLook(bool spinning, bool listening, double t);
    QSize sizeHint() const override;

Q_SIGNALS:
    void pressed();
    void released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void endHold();

    bool m_spinning = false;
    bool m_listening = false;
    double m_t = 0;
    bool m_holding = false;
};

/// The hold-to-talk panel at the bottom of the booking form: the bubble with what was heard
/// (a tap opens a text editor), the wave and the ball.
class ScribeVoiceCompose : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kWavePeriodMs = 950;

    ScribeVoiceCompose(ScribeClient& client, ScribeVoiceComposeModel::Submit onSubmit, bool desktop,
        std::unique_ptr<ScribeVoicePcmSource> microphone = nullptr, QWidget* parent = nullptr);
    ~ScribeVoiceCompose() override;

    ScribeVoiceComposeModel* model() const { return m_model.get(); }
    void setBusy(bool busy) { m_model->setBusy(busy); }
    ScribeFormTap* bubble() const { return m_bubble; }
    QLabel* bubbleLabel() const { return m_bubbleText; }
    ScribeVoiceBall* ball() const { return m_ball; }
    ScribeVoiceWave* wave() const { return m_wave; }
    /// Opens the text editor for typing the sentence.
    Task<> editText();

private:
    void refresh();
    void tick();

    std::unique_ptr<ScribeVoiceComposeModel> m_model;
    bool m_desktop;
    ScribeFormTap* m_bubble = nullptr;
    QLabel* m_bubbleText = nullptr;
    ScribeVoiceWave* m_wave = nullptr;
    ScribeVoiceBall* m_ball = nullptr;
    Timer m_frames;
    qint64 m_startMs = 0;
    bool m_editing = false;
    LifeGuard m_life;
};

} // namespace pelican
