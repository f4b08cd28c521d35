#pragma once

#include "core/clock.h"
#include "ui/kit/paint/paint_context.h"

#include <QImage>
#include <QWidget>

#include <future>
#include <optional>

namespace pelican {

/// A thin bar filled to a fraction (0..1); painted, no input.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressBar(QWidget* parent = nullptr);

    void setProgress(double progress);
    double progress() const { return m_progress; }
    QSize sizeHint() const override;
    /// The filled part inside `box` (pure layout).
    static QRectF fillRect(const QRectF& box, double progress);
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress = 0;
};

/// The status dot in the tone's colour, or a turning spinner while busy; the spinner stands
/// still when motion is reduced.
class UpdateStatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit UpdateStatusIndicator(QWidget* parent = nullptr);

    void setState(const QColor& color, bool spinning);
    bool spinning() const { return m_spinning; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncTimer();

    QColor m_color;
    bool m_spinning = false;
    int m_angle = 0;
    Timer m_turn;
};

/// The app icon from "assets/pelican_avatar.png"; a badge stands in when it cannot be loaded.
class UpdateAppIcon : public QWidget {
    Q_OBJECT
public:
    static inline const QString kAssetPath = QStringLiteral(":/assets/pelican_avatar.png");

    explicit UpdateAppIcon(qreal side, QWidget* parent = nullptr, QString assetPath = kAssetPath);

    /// The asset failed to load and the badge is shown.
    bool showsBadge() const { return m_image.isNull(); }
    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_side;
    QImage m_image;
    // The icon as drawn at one scale (its image's) and corner radius.
    struct Drawn {
        QImage image;
        qreal radius = 0;
        bool fits(qreal scale, qreal r) const
        {
            return !image.isNull() && image.devicePixelRatio() == scale && radius == r;
        }
    };
    // As last drawn; the first is made on the pool.
    mutable Drawn m_drawn;
    mutable std::shared_future<Drawn> m_firstDrawn;
};

/// Starts decoding the app icon away from the UI thread, so the first `UpdateAppIcon` finds it
/// ready.
void prefetchUpdateAppIcon();

/// The forced-update surface's icon: a ring around an upward arrow.
void paintUpdateArrowIcon(QPainter& p, const QRectF& box, const QColor& color);

} // namespace pelican
