/*
 * Holds the workbench's fixed measures as default member initialisers, read through one shared
 * const instance. Nothing can change them at run time, so a new value here reaches all readers of
 * that instance after a rebuild. Lengths are `qreal`, so code handing them to integer Qt calls has
 * to convert them.
 */
#pragma once

#include <QColor>
#include <QSizeF>

namespace pelican {

/// Sizes and fixed colours of the workbench's pages, sheets and feedback; the other colours
/// come from the workbench palette (`SduiPalette`).
struct WorkbenchTokens {
    // Page canvas.
    QColor desktopCanvas = QColor::fromRgba(0xFFF7F8FA);
    qreal desktopSideInset = 32;
    qreal desktopHomeTop = 24;
    qreal desktopSecondaryTop = 6;
    qreal desktopHomeMaxWidth = 1040;
    qreal desktopSecondaryMaxWidth = 820;
    qreal desktopHomeGap = 24;
    qreal homeTitleSize = 22;
    qreal homeSubtitleSize = 13;
    qreal topBarHeight = 48;
    qreal topBarTitleSize = 17;
    qreal emptySize = 14;
    // Error view.
    qreal errorCircle = 72;
    qreal errorGlyph = 34;
    qreal errorTitleSize = 18;
    qreal errorBodySize = 14;
    qreal errorHintSize = 12;
    qreal errorMaxWidth = 360;
    // Toasts.
    int toastMs = 3000;
    qreal toastMaxWidth = 360;
    qreal toastMargin = 24;
    qreal toastHeight = 48;
    qreal toastRadius = 12;
    qreal toastTextSize = 14;
    QColor mobileToastGround = QColor::fromRgba(0xFF323232);
    // Barriers.
    QColor sheetBarrier = QColor::fromRgba(0x52202020);
    // The top byte is the alpha: 0x33 is 51 of 255, a 20% veil, while 0x5C below is 92 of 255,
    // about 36%.
    QColor desktopConfirmBarrier = QColor::fromRgba(0x33202020);
    QColor mobileConfirmBarrier = QColor::fromRgba(0x5C202020);
    // Choice layer and confirmation.
    qreal choiceDefaultWidth = 460;
    qreal choiceDefaultMaxHeight = 620;
    qreal confirmMaxWidth = 420;
    qreal dialogRadius = 16;
    qreal sheetRadius = 28;
    // Width first: 38 wide and 4 high.
    QSizeF grabber { 38, 4 };
    qreal grabberGap = 10;
    qreal pad = 20;
    // Sheets.
    qreal sheetTitleSize = 19;
    qreal menuTitleSize = 17;
    qreal captionSize = 13;
    qreal bodySize = 14;
    qreal smallSize = 12;
    qreal fieldHeight = 44;
    qreal fieldRadius = 12;
    qreal buttonHeight = 52;
    qreal buttonRadius = 14;
    qreal rowHeight = 48;
    qreal menuCardRadius = 18;
    qreal groupGap = 16;
    qreal chipHeight = 30;
    qreal inputWidth = 520;
    qreal menuWidth = 380;
    qreal directoryWidth = 520;
    // The phone share of 0.7 gives the same 560 on a screen 800 high.
    qreal directoryHeight = 560;
    /// On phones the directory sheet takes this share of the screen height.
    qreal directoryPhoneShare = 0.7;
    qreal directoryTitleSize = 16;
    // Pull-to-refresh.
    qreal pullTrigger = 64;
    qreal pullMax = 110;
    qreal pullDragRatio = 0.5;
    qreal pullIndicator = 40;
    qreal pullStroke = 2.5;
    // Date control.
    qreal dateHeaderSize = 19;
    qreal dateCellHeight = 38;
    // This is 47 / 38, and 38 is `dateCellHeight`: as width over height it makes a cell 47 wide. A
    // new cell height alone keeps the ratio, so the width changes with it.
    qreal dateCellAspect = 1.236842105263158;
    qreal datePillHeight = 30;
    // Skeletons.
    qreal skeletonAppMaxWidth = 288;
    qreal skeletonBlockRadius = 8;
    qreal skeletonCardRadius = 16;
    qreal skeletonGap = 16;
};
// The same object on each call, so references to it may be kept.
const WorkbenchTokens& workbenchTokens();

} // namespace pelican
