#pragma once

#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/text_style.h"
#include "ui/kit/style/theme.h"

#include <QRectF>

class QWidget;

namespace pelican {

/// What a painted item needs besides its own state: theme, text scale, interaction state and
/// the visible rect. Items read colours, sizes and fonts from `theme` only.
struct PaintContext {
    const Theme* theme = &pelican::theme();
    qreal textScale = 1.0;
    qreal devicePixelRatio = 1.0;
    QRectF visibleRect;
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool selected = false;
    bool enabled = true;
    TargetPlatform platform = TargetPlatform::Windows;

    /// The context of `widget`: its scopes (text scale, platform), its state and its rect.
    static PaintContext forWidget(const QWidget* widget);

    /// A font of the theme at `px` (scaled by `textScale`) and `weight`.
    QFont font(qreal px, int weight = 400) const;
    /// `style`'s font scaled by `textScale`.
    QFont font(const TextStyle& style) const { return style.font(textScale); }
};

} // namespace pelican
