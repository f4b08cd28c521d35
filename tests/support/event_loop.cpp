/*
 * Pumps Qt events until a test's condition holds, and writes fixture files into a temporary
 * directory.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>

namespace pelican::test {

bool runUntil(const std::function<bool()>& done, int guardMs)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        // Checked only while the condition is still false, so a condition that already holds
        // succeeds whatever the guard.
        if (guard.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

TempDir::TempDir() = default;

QString TempDir::writeFile(const QString& name, const QByteArray& bytes) const
{
    const QString path = filePath(name);
    QFile file(path);
    // A short write throws as well.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("test file could not be written");
    return path;
}

} // namespace pelican::test
