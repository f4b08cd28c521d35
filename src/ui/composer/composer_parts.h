#pragma once

#include "core/clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace pelican {

class BusySpinner;

/// The glyphs of the composer's actions.
enum class ComposerGlyph { Smiley, KeyboardHide, Folder, Scissors, Mic, Keyboard, Plus, Close };

/// The smiley of the emoji action on a 22-unit grid scaled to `box`: the face ring, the two
/// eyes and the closed mouth.
struct SmileyGeometry {
    QPointF centre;
    qreal radius = 0;
    qreal stroke = 0;
    std::array<QRectF, 2> eyes;
    qreal eyeRadius = 0;
    QPainterPath mouth;

    static SmileyGeometry layout(const QRectF& box);
};
void paintSmiley(QPainter& p, const SmileyGeometry& geometry, const QColor& color);
void paintComposerGlyph(QPainter& p, ComposerGlyph glyph, const QRectF& box, const QColor& color);

/// A 44 by 44 round target with a tooltip, announced as a button with its label; a 2-pixel
/// accent ring while it has the focus. Disabled, it takes no focus. Only the disc reacts to the
/// pointer.
class ComposerAction : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 44;

    ComposerAction(ComposerGlyph glyph, QString label, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return accessibleName(); }
    void setGlyph(ComposerGlyph glyph);
    ComposerGlyph glyph() const { return m_glyph; }
    /// Icon side; with a box side the icon keeps its colour in that box and is dimmed to
    /// `disabledOpacity` while disabled, else it turns grey.
    void setIconSize(qreal side, std::optional<qreal> box = std::nullopt, qreal disabledOpacity = 1);
    /// A filled round plate behind the glyph.
    void setPlate(std::optional<QColor> plate);
    /// The glyph's box inside the target.
    QRectF glyphBox() const;
    QSize sizeHint() const override { return { kSide, kSide }; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ComposerGlyph m_glyph;
    qreal m_iconSide = 25;
    std::optional<qreal> m_box;
    qreal m_disabledOpacity = 1;
    std::optional<QColor> m_plate;
    bool m_hover = false;
};

/// The filled "发送" button: a small spinner while sending, announced as "正在发送" then.
class ComposerSendButton : public QAbstractButton {
    Q_OBJECT
public:
    ComposerSendButton(QSize size, QWidget* parent = nullptr);
    void setSending(bool sending);
    bool isSending() const { return m_sending; }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    bool m_sending = false;
    BusySpinner* m_spinner = nullptr;
};

/// A round send plate with an up arrow: an accent gradient with a soft shadow when enabled, a
/// flat muted plate when not.
class ComposerRoundSend : public QAbstractButton {
    Q_OBJECT
public:
    ComposerRoundSend(QString label, int side, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { m_side + 8, m_side + 8 }; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF plate() const;
    int m_side;
};

/// "停止录音并转写": a small dark rounded square on a light round plate.
struct StopButtonGeometry {
    QRectF plate;
    QRectF square;
    static StopButtonGeometry layout(const QRectF& target);
};

class ComposerStopButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ComposerStopButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 44, 44 }; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
};

/// The nine animated bars; t runs 0..1 in 900 ms on `clock()` while shown. Pointers pass
/// through it.
class ComposerWaveform : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPeriodMs = 900;

    explicit ComposerWaveform(QColor color, QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return m_color; }
    /// The bars at phase `t` (0..1), centred vertically in `box`.
    static std::array<QRectF, 9> barRects(const QRectF& box, qreal t);
    QSize sizeHint() const override { return { 76, 36 }; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal phase() const;
    QColor m_color;
    Timer m_frame;
};

/// "MM:SS" since `startMicros`, whole seconds clamped to 0..60; "00:00" without a start.
QString voiceElapsedText(std::optional<qint64> startMicros, qint64 nowMicros);

/// The running time of a voice message, refreshed every second on `clock()` while shown.
class VoiceMessageElapsed : public QLabel {
    Q_OBJECT
public:
    explicit VoiceMessageElapsed(QColor color, QWidget* parent = nullptr);
    void setStart(std::optional<qint64> startMicros);
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<qint64> m_start;
    Timer m_tick;
};

/// "转写中…" for the first second, then "转写中… Ns"; counts from `restart()`.
class TranscribingRow : public QWidget {
    Q_OBJECT
public:
    explicit TranscribingRow(QWidget* parent = nullptr);
    void restart();
    QString text() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    qint64 m_sinceMicros = 0;
    QLabel* m_label = nullptr;
    Timer m_tick;
};

/// "按住 说话", "松开发送" while held, "松开取消" while cancel is armed. Reports the raw pointer
/// script of the mouse (pointer -1) and of touch points; a lost grab cancels the tracked pointer.
class ComposerHoldButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMousePointer = -1;
    /// A cancel that names no point: whatever is tracked.
    static constexpr int kAnyPointer = -2;
    struct Handlers {
        // Each absent one leaves its part of the hold unreported.
        /// The press.
        std::function<void(int pointer, qreal y)> down {};
        /// The pointer moved while held.
        std::function<void(int pointer, qreal y)> move {};
        /// The release.
        std::function<void(int pointer)> up {};
        /// The pointer went without a release (a lost grab, the window deactivated).
        std::function<void(int pointer)> cancel {};
    };

    explicit ComposerHoldButton(Handlers handlers, QWidget* parent = nullptr);
    void setHolding(bool holding, bool cancelArmed);
    QString text() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Handlers m_handlers;
    bool m_holding = false;
    bool m_cancelArmed = false;
    bool m_mouseDown = false;
};

} // namespace pelican
