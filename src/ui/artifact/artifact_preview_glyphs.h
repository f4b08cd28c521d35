#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

class QPainter;

namespace pelican {

enum class ArtifactGlyph {
    Document,
    EyeOff,
    ShieldCross,
    Lock,
    TimerOff,
    CloudOff,
    Error,
    Refresh,
    Download,
    Close,
    Play,
    Pause,
    AudioWave,
    FullScreen,
};

/// Paints a line glyph into `box`; strokes scale with the box.
void paintArtifactGlyph(QPainter& p, ArtifactGlyph glyph, const QRectF& box, const QColor& color);

/// A glyph on its own, `side` square.
class ArtifactGlyphView final : public QWidget {
    Q_OBJECT
public:
    ArtifactGlyphView(ArtifactGlyph glyph, qreal side, QColor color, QWidget* parent = nullptr);
    ArtifactGlyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ArtifactGlyph m_glyph;
    QColor m_color;
};

/// A painted button of a glyph and an optional text: flat, or outlined and rounded; at least
/// 44 × 44; hover and focus drawn; Enter and Return click it.
class ArtifactGlyphButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { Flat, Outlined, Filled };

    ArtifactGlyphButton(ArtifactGlyph glyph, qreal glyphSize, QString text, Look look, QWidget* parent = nullptr);

    void setGlyph(ArtifactGlyph glyph);
    ArtifactGlyph glyph() const { return m_glyph; }
    /// Shows a turning ring in place of the glyph.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy != nullptr; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ArtifactGlyph m_glyph;
    qreal m_glyphSize;
    Look m_look;
    QWidget* m_busy = nullptr;
};

} // namespace pelican
