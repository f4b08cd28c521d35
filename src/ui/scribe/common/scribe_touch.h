#pragma once

#include "core/clock.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

namespace pelican {

/// The tap target of the Scribe meeting screens: its whole area reacts, also where the child
/// paints nothing; Tab reaches it, Enter and Space press it. Announced as a button with
/// `label`, enabled exactly when it has an action.
class DetailTouch : public QAbstractButton {
    Q_OBJECT
public:
    /// Takes `child` (may be null) into a margin-free layout.
    DetailTouch(QWidget* child, std::function<void()> onTap, QString label = {}, QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    bool hasAction() const { return bool(m_onTap); }
    QWidget* child() const { return m_child; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QWidget* m_child;
    std::function<void()> m_onTap;
};

/// The tap area of the booking screens: a `DetailTouch` without label.
class ScribeFormTap : public DetailTouch {
    Q_OBJECT
public:
    ScribeFormTap(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);
};

/// A filled circle holding a glyph at `glyphShare` of its side ("stop" draws a rounded square);
/// a plain dot without glyph, nothing without fill.
class ScribeRoundFace : public QWidget {
    Q_OBJECT
public:
    ScribeRoundFace(qreal side, std::optional<QColor> fill, QString glyph = {}, QColor glyphColor = Qt::white,
        qreal glyphShare = 0.4, QWidget* parent = nullptr);
    void setGlyph(const QString& glyph);
    void setFill(std::optional<QColor> fill);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_side;
    std::optional<QColor> m_fill;
    QString m_glyph;
    QColor m_glyphColor;
    qreal m_glyphShare;
};

/// One ring of the pulse: its scale of the 96-pixel circle and its opacity.
struct DetailPulseRing {
    double scale = 0;
    double opacity = 0;
};

/// The softly pulsing round badge: two rings spreading out of a circle holding a glyph. The
/// animation repeats every 2 s on the ambient clock while shown (a still frame when the platform
/// asks for reduced motion).
class DetailPulse : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPeriodMs = 2000;
    static constexpr int kSide = 96;

    DetailPulse(QString glyph, qreal size, qreal glyphSize, QWidget* parent = nullptr);

    /// Ring `index` (0 or 1) at animation `value` (0 to 1).
    static DetailPulseRing ring(double value, int index);
    /// Pins the animation value (the gallery's stills); none lets it run.
    void setFixedValue(std::optional<double> value);
    double value() const;
    QSize sizeHint() const override { return { kSide, kSide }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString m_glyph;
    qreal m_size;
    qreal m_glyphSize;
    std::optional<double> m_fixed;
    qint64 m_startMs = 0;
    Timer m_frames;
};

} // namespace pelican
