#pragma once

#include "core/clock.h"

#include <QColor>
#include <QWidget>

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

} // namespace pelican
