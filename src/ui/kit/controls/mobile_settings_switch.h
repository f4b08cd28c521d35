#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QAbstractButton>

#include <functional>

namespace pelican {

/// A compact switch in a 51 by 44 box, on when `muted` is true; calls `onChanged` with the new
/// position and is disabled without it. The switch shows the position it was given: the owner
/// passes the new value back with `setMuted`.
class MobileSettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    MobileSettingsSwitch(bool muted, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    void setMuted(bool muted);
    /// The position shown: on (true) or off.
    bool isOn() const { return m_muted; }

    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_muted;
    std::function<void(bool)> m_onChanged;
};

} // namespace pelican
