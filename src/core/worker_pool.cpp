#include "core/worker_pool.h"

#include <QThreadPool>

namespace pelican {

Q_GLOBAL_STATIC(QThreadPool, g_workerPool)

QThreadPool* workerPool() { return g_workerPool(); }

} // namespace pelican
