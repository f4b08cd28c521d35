#include "core/network/qt_network.h"

// Every test program links the network implementations and registers them before its tests,
// where the app loads them as its network module.
namespace {
const bool g_networkRegistered = (pelican::registerQtNetwork(), true);
} // namespace
