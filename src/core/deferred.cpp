/*
 * Posts the callable to the application object as a queued call, or runs it in place when no
 * application object exists.
 */
#include "core/deferred.h"

#include "core/spawn.h"

#include <QCoreApplication>

namespace pelican {

void runDeferred(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app) {
        guarded(fn);
        return;
    }
    QMetaObject::invokeMethod(
        app, [fn = std::move(fn)] { guarded(fn); }, Qt::QueuedConnection);
}

} // namespace pelican
