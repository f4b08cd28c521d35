#include "ui/media/qt_media.h"

// A test program links the Qt Multimedia implementations and registers them before its tests,
// where the app loads them as its media module.
namespace {
const bool g_qtMediaRegistered = (pelican::registerQtMedia(), true);
} // namespace
