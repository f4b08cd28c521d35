/*
 * Draws an agent's face for two kinds of caller: the `AgentAvatar` widget, which loads its photo
 * through its own `ImageSlot`, and `paintAgentFace()`, which asks a shared `PaintedPhotos`. Both
 * end in `drawAgentFace()`, where a photo wins over the glyph face of a known kind, and that over
 * the default gradient face. The widget requests its photo when first shown and repaints when the
 * slot reports a change.
 */
#include "ui/im/agent_avatar.h"

#include "ui/im/avatar_layout.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/paint/image_slot.h"
#include "ui/im/room_avatar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace pelican {

namespace {

/// A soft shadow approximated by stacked translucent rounded rects.
void drawSoftShadow(QPainter& p, const QRectF& box, qreal radius, const QColor& color, qreal blur)
{
    // Six layers, the widest first, each with a sixth of the alpha. With a blur of 12 they reach
    // 6, 5, 4, 3, 2 and 1 pixels beyond the box, so the overlap is densest near the box and fades
    // outwards.
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
        const qreal grow = blur * i / steps / 2;
        QColor c = color;
        c.setAlphaF(color.alphaF() / steps);
        QPainterPath path;
        path.addRoundedRect(box.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        p.fillPath(path, c);
    }
}

void drawAgentFaceIn(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& kind, const QImage* photo)
{
    const auto& t = ctx.theme->agent;
    const qreal size = box.width();
    const qreal radius = t.radiusFactor * size;
    p.setRenderHint(QPainter::Antialiasing);
    if (photo) {
        avatar_paint::drawCover(p, *photo, box, radius);
        return;
    }
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel border, which is centred on the path, wholly inside
    // the box.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const qreal glyphSize = t.glyphFactor * size;
    if (const auto* face = agentFaceFor(kind, *ctx.theme)) {
        p.fillPath(path, face->fill);
        p.setPen(QPen(face->border, 1));
        p.drawPath(path);
        QFont font = ctx.theme->font(glyphSize, face->weight);
        if (face->monospace) {
            font.setFamilies({ ctx.theme->type.monoFamily });
            font.setStyleHint(QFont::Monospace);
        }
        p.setFont(font);
        p.setPen(face->ink);
        p.drawText(box, Qt::AlignCenter, face->glyph);
        return;
    }
    if (agentAvatarHasShadow(size, *ctx.theme)) {
        // The shadow falls inside the widget: the face is drawn over it.
        drawSoftShadow(p, box.translated(0, t.shadowDy).adjusted(2, 2, -2, -2), radius, t.shadow, t.shadowBlur / 2);
    }
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, t.gradientStart);
    gradient.setColorAt(1, t.gradientEnd);
    p.fillPath(path, gradient);
    p.setPen(t.defaultInk);
    p.setFont(ctx.theme->font(glyphSize, 400));
    p.drawText(box, Qt::AlignCenter, t.defaultGlyph);
}

void drawAgentFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& kind, const QImage* photo)
{
    // The inner function changes hints, pen and font and returns from several places; saving here
    // keeps that from leaking into whatever the caller paints next.
    p.save();
    drawAgentFaceIn(p, ctx, box, kind, photo);
    p.restore();
}

} // namespace

AgentAvatar::AgentAvatar(QString runtimeKind, qreal size, std::optional<QString> avatarUrl, QWidget* parent)
    : QWidget(parent)
    , m_kind(std::move(runtimeKind))
    , m_size(size)
    , m_avatarUrl(std::move(avatarUrl))
    , m_photo(new ImageSlot(this))
{
    setFixedSize(sizeHint());
    connect(m_photo, &ImageSlot::changed, this, qOverload<>(&QWidget::update));
}

AgentAvatar::~AgentAvatar() = default;

bool AgentAvatar::showsPhoto() const
{
    return m_photo->isLoaded();
}

bool AgentAvatar::hasShadow() const
{
    // Repeats the order of choice in `drawAgentFaceIn()`, where only the default face has a
    // shadow; the two must change together.
    return !showsPhoto() && !agentFaceFor(m_kind, theme()) && agentAvatarHasShadow(m_size, theme());
}

QSize AgentAvatar::sizeHint() const
{
    // Rounded up so that a fractional size fits: 36.5 gives a 37-pixel widget, while `faceRect()`
    // stays 36.5 wide.
    const int side = int(std::ceil(m_size));
    return QSize(side, side);
}

QRectF AgentAvatar::faceRect() const
{
    return QRectF(0, 0, m_size, m_size);
}

void AgentAvatar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set even when the URL turns out unusable, so hiding and showing the widget again does not
    // repeat the request.
    m_started = true;
    if (auto url = usablePhotoUrl(m_avatarUrl))
        m_photo->setUrl(*url, agentPhotoDecodeSize(m_size, devicePixelRatioF()));
}

void AgentAvatar::paint(QPainter& p, const PaintContext& ctx) const
{
    drawAgentFace(p, ctx, faceRect(), m_kind, showsPhoto() ? &m_photo->image() : nullptr);
}

void paintAgentFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& runtimeKind,
    const std::optional<QString>& avatarUrl, PaintedPhotos* photos)
{
    const auto url = usablePhotoUrl(avatarUrl);
    // A blank URL or a null `photos` leaves the pointer null, and the glyph face is drawn.
    const QImage* photo = url && photos
        ? photos->photo(*url, agentPhotoDecodeSize(box.width(), ctx.devicePixelRatio))
        : nullptr;
    drawAgentFace(p, ctx, box, runtimeKind, photo);
}

void AgentAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
