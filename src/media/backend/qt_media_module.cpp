#include "media/backend/qt_media_module.h"

#include "core/errors.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QLibrary>

#include <atomic>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Set on the thread that registers; read by any that makes a player.
std::atomic<bool> g_registered = false;

// The module registers its implementations here when its entry is called; it stays loaded.
bool loadQtMediaModule()
{
    QLibrary module(QCoreApplication::applicationDirPath() + u"/pelican_media"_s);
    using Register = void (*)();
    const auto enter = reinterpret_cast<Register>(module.resolve("pelican_media_register"));
    if (!enter) {
        Log::w(u"im.media"_s, u"media module unavailable: "_s + module.errorString());
        return false;
    }
    enter();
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
