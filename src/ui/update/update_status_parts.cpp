/*
 * Paints the small widgets of the update surfaces: a progress bar, a dot or spinner, the app icon
 * and an arrow glyph. Each widget's paint event hands over to a public paint that takes its
 * painter and context from outside. The decoded app icon is shared by the process through one
 * future behind a mutex, filled by the prefetch or by the first icon widget that needs it. Each
 * icon widget then has a rounded copy made on the worker pool and paints that copy, making its own
 * when the prepared one is late or does not fit.
 */
#include "ui/update/update_status_parts.h"

#include "core/worker_pool.h"
#include "ui/kit/navigation/reduced_motion.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {
constexpr int kSpinnerStepMs = 50;
// With a step each 50 ms, 30 degrees make a full turn in 12 steps, or 600 ms.
constexpr int kSpinnerStepDegrees = 30;
} // namespace

UpdateProgressBar::UpdateProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A layout short of room squeezes a preferred height to nothing.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

void UpdateProgressBar::setProgress(double progress)
{
    // Infinity and NaN both become an empty bar, while a finite 1.4 is clamped to a full one.
    m_progress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    update();
}

QSize UpdateProgressBar::sizeHint() const
{
    return QSize(160, int(std::ceil(theme().update.progressHeight)));
}

QRectF UpdateProgressBar::fillRect(const QRectF& box, double progress)
{
    return QRectF(box.topLeft(), QSizeF(box.width() * std::clamp(progress, 0.0, 1.0), box.height()));
}

void UpdateProgressBar::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->update;
    p.setRenderHint(QPainter::Antialiasing);
    // The widget's height is the theme's rounded up, so the bar is centred in it: a 4.5 px bar in
    // a 5 px widget starts at 0.25.
    const QRectF box(QPointF(0, (height() - t.progressHeight) / 2), QSizeF(width(), t.progressHeight));
    const qreal r = t.progressHeight / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(t.progressTrack);
    p.drawRoundedRect(box, r, r);
    const QRectF fill = fillRect(box, m_progress);
    if (fill.width() > 0) {
        p.setBrush(ctx.theme->colors.brandWarm);
        p.drawRoundedRect(fill, r, r);
    }
}

void UpdateProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

UpdateStatusIndicator::UpdateStatusIndicator(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize UpdateStatusIndicator::sizeHint() const
{
    const int side = int(std::ceil(theme().update.spinnerSize));
    return QSize(side, side);
}

void UpdateStatusIndicator::setState(const QColor& color, bool spinning)
{
    m_color = color;
    m_spinning = spinning;
    syncTimer();
    update();
}

// Brings the timer in line with the state, visibility and motion setting. It has to run after a
// change to the first two, which is why the setter and the show and hide events call it. A timer
// already running is left alone, so repeated state updates do not delay the next step.
void UpdateStatusIndicator::syncTimer()
{
    if (m_spinning && isVisible() && !prefersReducedMotion(this)) {
        if (!m_turn.isActive()) {
            m_turn.startRepeating(kSpinnerStepMs, [this] {
                m_angle = (m_angle + kSpinnerStepDegrees) % 360;
                update();
            });
        }
    } else {
        m_turn.cancel();
    }
}

void UpdateStatusIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncTimer();
}

void UpdateStatusIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncTimer();
}

void UpdateStatusIndicator::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->update;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (!m_spinning) {
        const QRectF dot(box.center() - QPointF(t.dotSize / 2, t.dotSize / 2), QSizeF(t.dotSize, t.dotSize));
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(dot);
        return;
    }
    const qreal w = 2;
    // Inset by the pen width, so the stroke, which lies half outside the ring's outline, is not
    // cut at the widget's edge.
    const QRectF ring = box.adjusted(w, w, -w, -w);
    QColor track = m_color;
    track.setAlphaF(0.25);
    p.setPen(QPen(track, w));
    p.drawEllipse(ring);
    p.setPen(QPen(m_color, w, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. Thus 90 is the
    // top, and subtracting the angle turns the arc clockwise: at 30 it starts at 60 degrees and
    // sweeps 100 clockwise, ending at -40.
    p.drawArc(ring, (90 - m_angle) * 16, -100 * 16);
}

void UpdateStatusIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

namespace {

// The app icon decoded once for the process: the sign-in page shows it on the first screen, and
// its first decoding (the image readers included) is a good part of that screen's cost.
std::mutex& appIconMutex()
{
    // Allocated once and not deleted, so it stays usable whatever the order in which static
    // objects are destroyed.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_future<QImage>& appIconLoad()
{
    static auto* load = new std::shared_future<QImage>;
    return *load;
}

// The bundled icon is a PNG: read as one, without asking every image format plug-in whether it
// reads PNG too, which loads each of them (and their libraries) first.
QImage decodeAppIcon()
{
    QImageReader reader(UpdateAppIcon::kAssetPath, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QImage appIconImage(const QString& path)
{
    // Other paths bypass the shared future and are decoded on each call.
    if (path != UpdateAppIcon::kAssetPath)
        return QImage(path);
    std::shared_future<QImage> load;
    {
        const std::lock_guard lock(appIconMutex());
        // Nobody has started the decoding, so it happens here with the lock held: a second caller
        // waits for this result instead of decoding again. The image's shared state outlives the
        // local promise through the stored future.
        if (!appIconLoad().valid()) {
            std::promise<QImage> here;
            appIconLoad() = here.get_future().share();
            here.set_value(decodeAppIcon());
        }
        load = appIconLoad();
    }
    // Still decoding on the pool (a busy pool, say): decoding here is no slower than waiting.
    if (load.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return decodeAppIcon();
    return load.get();
}

// The icon as drawn at `scale`: scaled once, its rounded corners cut in, so that a paint only
// blends it untransformed (clipped and scaled, each paint sent its rows to the pool's threads
// and waited for them).
QImage roundedIcon(const QImage& image, qreal side, qreal scale, qreal radiusFactor)
{
    // At least one pixel, since an empty image cannot be painted on. A side of 40 at scale 1.25
    // gives 50 pixels.
    const int pixels = std::max(1, int(std::lround(side * scale)));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(0, 0, pixels, pixels);
        QPainterPath clip;
        clip.addRoundedRect(box, pixels * radiusFactor, pixels * radiusFactor);
        p.setClipPath(clip);
        p.drawImage(box, image.scaled(out.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // Makes the 50 pixels count as 40 logical units again, and records the scale that
    // `Drawn::fits` compares. It is set after the painter has ended, so the drawing above works in
    // plain pixels.
    out.setDevicePixelRatio(scale);
    return out;
}

} // namespace

void prefetchUpdateAppIcon()
{
    // Shared with the pool's task, which keeps the promise alive after this function returns.
    auto decoded = std::make_shared<std::promise<QImage>>();
    {
        const std::lock_guard lock(appIconMutex());
        // A second call, or one after an icon widget has decoded the image itself, starts nothing.
        // Otherwise the future is stored before the task starts, so a widget built in between
        // finds it pending.
        if (appIconLoad().valid())
            return;
        appIconLoad() = decoded->get_future().share();
    }
    // The application's pool: it is waited for before the application goes.
    workerPool()->start([decoded] { decoded->set_value(decodeAppIcon()); });
}

UpdateAppIcon::UpdateAppIcon(qreal side, QWidget* parent, QString assetPath)
    : QWidget(parent)
    , m_side(side)
    , m_image(appIconImage(assetPath))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    // Without an image no job is started and the future stays invalid; paint then draws the badge.
    if (m_image.isNull())
        return;
    // For the screen it most likely shows on; a paint at another scale makes its own.
    auto rounded = std::make_shared<std::promise<Drawn>>();
    m_firstDrawn = rounded->get_future().share();
    // The theme and pixel ratio are read here on the UI thread, and the task holds copies only, so
    // the widget may be destroyed before it runs.
    workerPool()->start([rounded, image = m_image, side = m_side, scale = devicePixelRatioF(),
                            radius = theme().avatar.radiusFactor] {
        rounded->set_value(Drawn { roundedIcon(image, side, scale, radius), radius });
    });
}

QSize UpdateAppIcon::sizeHint() const
{
    const int s = int(std::ceil(m_side));
    return QSize(s, s);
}

void UpdateAppIcon::paint(QPainter& p, const PaintContext& ctx) const
{
    const qreal radius = ctx.theme->avatar.radiusFactor;
    if (!m_image.isNull()) {
        // The horizontal factor of the whole transform, device pixel ratio included. Zero or a
        // mirrored painter falls back to 1.
        const qreal scale = p.deviceTransform().m11() > 0 ? p.deviceTransform().m11() : 1;
        if (!m_drawn.fits(scale, radius)) {
            using namespace std::chrono_literals;
            // Takes the pool's copy only if it is finished and made for this scale and radius; the
            // zero wait keeps the paint from blocking.
            const bool prepared = m_firstDrawn.valid()
                && m_firstDrawn.wait_for(0s) == std::future_status::ready
                && m_firstDrawn.get().fits(scale, radius);
            m_drawn = prepared ? m_firstDrawn.get()
                               : Drawn { roundedIcon(m_image, m_side, scale, radius), radius };
            // The future is dropped after this first look, used or not. A later change of scale or
            // radius redraws the icon here and replaces the kept copy.
            m_firstDrawn = {};
        }
        p.drawImage(QPointF(0, 0), m_drawn.image);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), QSizeF(m_side, m_side));
    QPainterPath clip;
    clip.addRoundedRect(box, m_side * radius, m_side * radius);
    p.fillPath(clip, ctx.theme->update.badgeGround);
    p.setPen(ctx.theme->colors.white);
    p.setFont(ctx.font(m_side * 0.46, 700));
    p.drawText(box, Qt::AlignCenter, u"鹈"_s);
}

void UpdateAppIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

void paintUpdateArrowIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the box but keeps a minimum: 48 px gives 3, 16 px gives 1.5.
    const qreal w = std::max<qreal>(1.5, box.width() / 16);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = box.adjusted(w, w, -w, -w);
    p.drawEllipse(ring);
    const QPointF c = ring.center();
    const qreal h = ring.height();
    // Y grows downwards, so the shaft runs up to `c.y() - h * 0.22`, the very point where the two
    // strokes of the head meet.
    p.drawLine(QPointF(c.x(), c.y() + h * 0.22), QPointF(c.x(), c.y() - h * 0.22));
    QPainterPath head;
    head.moveTo(c.x() - h * 0.16, c.y() - h * 0.06);
    head.lineTo(c.x(), c.y() - h * 0.22);
    head.lineTo(c.x() + h * 0.16, c.y() - h * 0.06);
    p.drawPath(head);
    p.restore();
}

} // namespace pelican
