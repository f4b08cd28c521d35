#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QAbstractButton>
#include <QIcon>

#include <functional>

namespace pelican {

/// A round icon button: a 44 by 44 target with a 36-pixel circle holding the icon. Enabled
/// only with an action; announced as a button with its label.
class GlassIslandButton : public QAbstractButton {
    Q_OBJECT
public:
    GlassIslandButton(QIcon icon, std::function<void()> onPressed, QString semanticLabel,
        qreal iconSize = 20, QString buttonKey = QString(), QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onPressed;
    qreal m_iconSize;
};

/// Draws `icon` tinted with `color` into `box`.
void paintTintedIcon(QPainter& p, const QIcon& icon, const QRectF& box, const QColor& color, qreal dpr);

} // namespace pelican
