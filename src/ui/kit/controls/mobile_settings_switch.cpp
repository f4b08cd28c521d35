/*
 * Shows a two-position switch that never flips itself. A click hands the opposite of the current
 * position to the callback, and the thumb moves only once setMuted stores a new value and asks for
 * a repaint. Sizes, colours and the disabled opacity come from the theme.
 */
#include "ui/kit/controls/mobile_settings_switch.h"

#include "core/spawn.h"

#include <QPainter>

namespace pelican {

MobileSettingsSwitch::MobileSettingsSwitch(bool muted, std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent)
    , m_muted(muted)
    , m_onChanged(std::move(onChanged))
{
    // Qt's own checked state stays out of it, so m_muted is the one record of the position.
    setCheckable(false);
    setEnabled(bool(m_onChanged));
    setFixedSize(sizeHint());
    setAccessibleName(QString());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onChanged) {
            const bool next = !m_muted;
            guarded([this, next] { m_onChanged(next); });
        }
    });
}

void MobileSettingsSwitch::setMuted(bool muted)
{
    if (m_muted == muted)
        return;
    m_muted = muted;
    update();
}

QSize MobileSettingsSwitch::sizeHint() const
{
    return theme().toggle.box.toSize();
}

void MobileSettingsSwitch::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->toggle;
    p.setRenderHint(QPainter::Antialiasing);
    if (!ctx.enabled)
        p.setOpacity(t.disabledOpacity);
    const QRectF box(rect());
    const QRectF track(box.center().x() - t.track.width() / 2, box.center().y() - t.track.height() / 2,
        t.track.width(), t.track.height());
    p.setPen(Qt::NoPen);
    p.setBrush(m_muted ? t.trackOn : t.trackOff);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The thumb fills the track's height less an inset at both ends: a track 30 high with an inset
    // of 2 gives a thumb 26 across.
    const qreal d = track.height() - 2 * t.thumbInset;
    const qreal x = m_muted ? track.right() - t.thumbInset - d : track.left() + t.thumbInset;
    p.setBrush(t.thumb);
    p.drawEllipse(QRectF(x, track.top() + t.thumbInset, d, d));
}

void MobileSettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
