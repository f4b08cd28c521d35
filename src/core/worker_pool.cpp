#include "core/worker_pool.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace pelican {

Q_GLOBAL_STATIC(QThreadPool, g_workerPool)

QThreadPool* workerPool()
{
    // As Qt's global pool, its work ends before the application object goes: a task still
    // running then would use what the application's teardown has already destroyed.
    static const bool waitsAtExit = [] {
        qAddPostRoutine([] { g_workerPool()->waitForDone(); });
        return true;
    }();
    Q_UNUSED(waitsAtExit);
    return g_workerPool();
}

} // namespace pelican
