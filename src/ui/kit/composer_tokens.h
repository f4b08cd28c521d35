#pragma once

#include <QColor>

namespace pelican {

/// Visual tokens of the composer's text field: inline thumbnails and the sticker picture.
struct ComposerTokens {
    qreal thumbMaxWidth = 280;
    qreal thumbMargin = 3;
    qreal thumbBorderWidth = 1;
    qreal thumbRadius = 3;
    QColor thumbBorder = QColor::fromRgba(0x1F1F1D1A);
    QColor thumbGround = QColor::fromRgba(0xFFF3F3F2);
    QColor brokenIcon = QColor::fromRgba(0xFF9A9A9E);
    qreal brokenIconSize = 24;
    /// The sticker picture when its asset is missing: a warm tile.
    QColor stickerFallback = QColor::fromRgba(0xFFF2C46D);
    QColor stickerFallbackInk = QColor::fromRgba(0xFF6B4A1A);
};

const ComposerTokens& composerTokens();

} // namespace pelican
