#pragma once

#include "core/clock.h"
#include "state/artifact/artifact_transfer_snapshots.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace pelican {

class ArtifactGlyphView;

/// Looks of the artifact preview surface and its pane.
struct ArtifactPreviewTokens {
    QColor ground = QColor::fromRgba(0xFFF6F4F1);
    QColor accent = QColor::fromRgba(0xFFC25E3F);
    QColor icon = QColor::fromRgba(0xFF666666);
    QColor darkText = QColor::fromRgba(0xFF383838);
    QColor title = QColor::fromRgba(0xFF202020);
    QColor divider = QColor::fromRgba(0x121F1D1A);
    QColor lineDivider = QColor::fromRgba(0xFFECE9E4);
    qreal inset = 24;
    qreal ring = 30;
    qreal ringStroke = 2.4;
    qreal stateIcon = 34;
    qreal stateGap = 12;
    qreal stateTextSize = 14;
    qreal stateLineHeight = 1.45;
    qreal retryGap = 10;
    qreal minTarget = 44;
    qreal textSize = 12.5;
    qreal textLineHeight = 1.55;
    qreal textInset = 18;
    qreal lineTextSize = 12;
    qreal lineInset = 16;
    qreal linePadding = 8;
    qreal headerHeight = 48;
    qreal headerGap = 12;
    qreal titleSize = 13;
    qreal headerIcon = 19;
    qreal headerSpinner = 17;
    qreal audioIcon = 52;
    qreal audioGap = 16;
    qreal playButton = 48;
    qreal minZoom = 0.8;
    qreal maxZoom = 6;

    static const ArtifactPreviewTokens& standard();
};

/// received / total within 0..1 when the total is known and at least 1.
std::optional<double> artifactPreviewProgress(qint64 received, std::optional<qint64> total);

/// A ring of progress: the share when known, else turning; still when motion is reduced.
class ArtifactProgressRing final : public QWidget {
    Q_OBJECT
public:
    ArtifactProgressRing(std::optional<double> progress, qreal side, QWidget* parent = nullptr);

    const std::optional<double>& progress() const { return m_progress; }
    bool isTurning() const { return m_turn.isActive(); }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> m_progress;
    qreal m_side;
    Timer m_turn;
    int m_angle = 0;
};

/// What a preview shows while it is not ready or failed: a ring or an icon, the phase text and,
/// with `onRetry`, "重试".
class ArtifactPreviewStateView final : public QWidget {
    Q_OBJECT
public:
    ArtifactPreviewStateView(ArtifactPreviewPhase phase, qint64 receivedBytes, std::optional<qint64> totalBytes,
        std::function<void()> onRetry, QWidget* parent = nullptr);

    ArtifactPreviewPhase phase() const { return m_phase; }
    bool isBusy() const;
    /// Null without `onRetry`.
    QAbstractButton* retryButton() const { return m_retry; }
    /// The ring while busy, else null.
    ArtifactProgressRing* ring() const { return m_ring; }
    /// The phase's icon while not busy, else null.
    ArtifactGlyphView* icon() const { return m_icon; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ArtifactPreviewPhase m_phase;
    ArtifactProgressRing* m_ring = nullptr;
    ArtifactGlyphView* m_icon = nullptr;
    QLabel* m_text;
    QAbstractButton* m_retry = nullptr;
};

} // namespace pelican
