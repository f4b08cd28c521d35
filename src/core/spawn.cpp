/*
 * Routes escaped failures to one process-wide sink, or to stderr when none is set. `guarded` and
 * the detached tasks of `spawn` both end in `reportCrash`.
 */
#include "core/spawn.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/ws_connection.h"

#include <cstdio>

namespace pelican {

namespace {
CrashSink& sink()
{
    // Built at first use, so it works whatever the order of static initialisation.
    static CrashSink s;
    return s;
}
} // namespace

void setCrashSink(CrashSink s)
{
    sink() = std::move(s);
}

void reportCrash(const QString& message, const QString& type)
{
    // A sink that throws is caught and the report falls through to stderr, so the failure is still
    // seen.
    if (sink()) {
        try {
            sink()(QStringLiteral("crash"), message, type);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "[crash] %s type=%s\n", message.toUtf8().constData(),
        type.toUtf8().constData());
}

QString detail::currentTypeForCrash()
{
    return currentExceptionTypeName();
}

bool isCancellation(const std::exception& error)
{
    if (isAbortedHttp(error))
        return true;
    const auto* ws = dynamic_cast<const WsException*>(&error);
    return ws && ws->kind() == WsErrorKind::Aborted;
}

void guarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        // Unlike `spawn`, this reports cancellations too.
        reportCrash(QStringLiteral("zone"), currentExceptionTypeName());
    }
}

} // namespace pelican
