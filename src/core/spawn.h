#pragma once

#include "core/task.h"

#include <QString>

#include <functional>

namespace pelican {

/// Where a failure that escaped a detached task or a callback is reported. The logger installs
/// itself here; the default writes to stderr. Arguments: tag, message, exception type name.
using CrashSink = std::function<void(const QString& tag, const QString& message, const QString& type)>;
void setCrashSink(CrashSink sink);
void reportCrash(const QString& message, const QString& type);

namespace detail {
QString currentTypeForCrash();
}

/// True for the failures that mean "the owner cancelled this": aborted requests and sockets.
/// Detached work that ends with one leaves quietly.
bool isCancellation(const std::exception& error);

/// Starts work without awaiting it. An exception that escapes is logged under tag "crash",
/// message "zone", with the exception's type only.
template<typename T>
void spawn(Task<T>&& task)
{
    [](Task<T> t) -> Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            if (!isCancellation(e))
                reportCrash(QStringLiteral("zone"), detail::currentTypeForCrash());
        } catch (...) {
            reportCrash(QStringLiteral("zone"), detail::currentTypeForCrash());
        }
    }(std::move(task));
}

/// Runs `fn` and swallows (and reports) any exception: for slots and timer callbacks.
void guarded(const std::function<void()>& fn);

} // namespace pelican
