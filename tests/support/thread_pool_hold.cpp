/*
 * Starts one blocking task per pool thread and waits until each has reported on `held`. `release`
 * then gives every task one `mayGo` permit, and a second call does nothing.
 */
#include "support/thread_pool_hold.h"

#include "core/worker_pool.h"

#include <QSemaphore>
#include <QThreadPool>

namespace pelican::test {

struct ThreadPoolHold::Gate {
    int threads = 0;
    QSemaphore held;
    QSemaphore mayGo;
};

ThreadPoolHold::ThreadPoolHold()
    : m_gate(std::make_shared<Gate>())
{
    m_gate->threads = workerPool()->maxThreadCount();
    for (int i = 0; i < m_gate->threads; ++i) {
        workerPool()->start([gate = m_gate] {
            gate->held.release();
            gate->mayGo.acquire();
        });
    }
    // Waits longer if other work still occupies a thread.
    m_gate->held.acquire(m_gate->threads);
}

ThreadPoolHold::~ThreadPoolHold() { release(); }

void ThreadPoolHold::release()
{
    if (m_released)
        return;
    m_released = true;
    m_gate->mayGo.release(m_gate->threads);
}

} // namespace pelican::test
