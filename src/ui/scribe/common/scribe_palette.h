/*
 * Keeps the fixed colours of the Scribe screens as functions that build a fresh opaque colour on
 * every call, so nothing here depends on static initialisation order or on the theme.
 */
#pragma once

#include <QColor>

namespace pelican {

/// The colours that carry meaning on the Scribe meeting screens (one place for all of them).
struct ScribePalette {
    // QColor::fromRgb ignores the top byte and sets full opacity; a translucent variant needs
    // setAlpha on the returned copy, as the pulse rings do.
    static QColor accent() { return QColor::fromRgb(0xFF5E4D); }
    static QColor strongRed() { return QColor::fromRgb(0xE0432F); }
    static QColor amber() { return QColor::fromRgb(0xE0B257); }
    static QColor darkAmber() { return QColor::fromRgb(0xB7872A); }
    static QColor lightGrey() { return QColor::fromRgb(0xC4C8CC); }
    static QColor otherState() { return QColor::fromRgb(0xD2D5D8); }
    static QColor darkText() { return QColor::fromRgb(0x1D2125); }
    static QColor bodyText() { return QColor::fromRgb(0x4A4F54); }
    static QColor mutedText() { return QColor::fromRgb(0x9AA0A6); }
    static QColor accentSoft() { return QColor::fromRgb(0xFFF1EE); }
    static QColor track() { return QColor::fromRgb(0xE2E0DD); }
    static QColor hairline() { return QColor::fromRgb(0xECEBE8); }
    static QColor desktopCanvas() { return QColor::fromRgb(0xF7F8FA); }
    static QColor recordingPage() { return QColor::fromRgb(0xF6F5F3); }
};

} // namespace pelican
