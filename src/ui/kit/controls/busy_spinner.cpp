#include "ui/kit/controls/busy_spinner.h"

#include <QPainter>

namespace pelican {

BusySpinner::BusySpinner(QColor color, qreal side, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_side(side)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize BusySpinner::sizeHint() const
{
    const int side = int(m_side) + 8;
    return { side, side };
}

void BusySpinner::showEvent(QShowEvent*)
{
    m_turn.startRepeating(80, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::hideEvent(QHideEvent*) { m_turn.cancel(); }

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - m_side) / 2, (height() - m_side) / 2, m_side, m_side);
    p.setPen(QPen(m_color, std::max<qreal>(2, m_side / 12), Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace pelican
