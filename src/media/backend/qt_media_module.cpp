#include "media/backend/qt_media_module.h"

#include "core/errors.h"
#include "core/program_module.h"
#include "log/log.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Set on the thread that registers; read by any that makes a player.
std::atomic<bool> g_registered = false;

// The module registers its implementations here when its entry is called; it stays loaded.
bool loadQtMediaModule()
{
    const QString failure = enterProgramModule(u"pelican_media"_s, "pelican_media_register");
    if (!failure.isEmpty()) {
        Log::w(u"im.media"_s, u"media module unavailable: "_s + failure);
        return false;
    }
    return g_registered;
}

} // namespace

bool ensureQtMedia()
{
    if (g_registered)
        return true;
    static const bool loaded = loadQtMediaModule();
    return loaded || g_registered;
}

void markQtMediaRegistered() { g_registered = true; }

void throwQtMediaUnavailable() { throw StateError(u"media module unavailable"_s); }

} // namespace pelican
