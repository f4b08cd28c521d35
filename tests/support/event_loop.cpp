#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace pelican::test {

bool runUntil(const std::function<bool()>& done, int guardMs)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

TempDir::TempDir() = default;

} // namespace pelican::test
