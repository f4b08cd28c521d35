/*
 * Keeps exceptions thrown by event handlers from unwinding into Qt's event loop, and passes the
 * start of the application on to the entry code.
 */
#include "main.h"

#include "core/errors.h"
#include "entry_internal.h"
#include "log/log.h"

namespace pelican {

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Log::e(QStringLiteral("crash"), QStringLiteral("uncaught"), e);
    } catch (...) {
        // Not a std::exception, so only its type name can be logged.
        Log::e(QStringLiteral("crash"), QStringLiteral("uncaught"), currentExceptionTypeName());
    }
    return false;
}

void runApp(const AppHost& host)
{
    startEntry(host);
}

} // namespace pelican
