/*
 * Draws a turning three-quarter arc and keeps it centred on a box of its host. The timer runs from
 * the show event to the hide event, so a hidden spinner asks for no repaints. A helper object
 * watches the host and recomputes the position from a callback, so a changed box takes effect at
 * the host's next resize or show.
 */
#include "ui/kit/controls/busy_spinner.h"

#include <QEvent>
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
    // The extra 8 pixels leave room around the arc for half the pen width and the round caps: a
    // side of 24 gives a 32-pixel widget.
    const int side = int(m_side) + 8;
    return { side, side };
}

void BusySpinner::showEvent(QShowEvent*)
{
    // Steps of 30 degrees every 80 ms make a full turn in 12 ticks, or 960 ms.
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
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated start angle
    // turns the arc clockwise.
    p.drawArc(box, -m_angle * 16, 270 * 16);
}

namespace {

class CenterOnHost final : public QObject {
public:
    CenterOnHost(QWidget* host, QWidget* centered, std::function<QRectF()> box)
        : QObject(centered)
        , m_centered(centered)
        , m_box(std::move(box))
    {
        host->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            place();
        return false;
    }

private:
    void place()
    {
        const QSize size = m_centered->sizeHint();
        const QPointF centre = m_box().center();
        // Adding 0.5 before truncating rounds to the nearest pixel: a centre at 50 and a width of
        // 33 give 33.5, which becomes 34.
        m_centered->setGeometry(QRect(QPoint(int(centre.x() - size.width() / 2.0 + 0.5),
                                          int(centre.y() - size.height() / 2.0 + 0.5)),
            size));
    }

    QWidget* m_centered;
    std::function<QRectF()> m_box;
};

} // namespace

BusySpinner* placedBusySpinner(
    QWidget* host, QColor color, qreal side, std::function<QRectF()> place)
{
    auto* spinner = new BusySpinner(color, side, host);
    spinner->hide();
    new CenterOnHost(host, spinner, std::move(place));
    return spinner;
}

BusySpinner* centeredBusySpinner(QWidget* host, QColor color, qreal side)
{
    return placedBusySpinner(host, color, side, [host] { return QRectF(host->rect()); });
}

} // namespace pelican
