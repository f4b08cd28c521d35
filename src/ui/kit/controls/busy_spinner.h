#pragma once

#include "core/clock.h"

#include <QColor>
#include <QWidget>

#include <functional>

namespace pelican {

/// A turning arc for work that runs; it turns only while shown, on the ambient clock.
class BusySpinner final : public QWidget {
    Q_OBJECT
public:
    BusySpinner(QColor color, qreal side, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    qreal m_side;
    Timer m_turn;
    int m_angle = 0;
};

/// A spinner over the middle of `host` (a busy button, a tile), kept there as the host is resized;
/// hidden until shown. Mouse events pass through to the host.
BusySpinner* centeredBusySpinner(QWidget* host, QColor color, qreal side);
/// The same, centred on the box `place` gives for the host as it is now.
BusySpinner* placedBusySpinner(
    QWidget* host, QColor color, qreal side, std::function<QRectF()> place);

} // namespace pelican
