#pragma once

#include "core/task.h"

#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace pelican::test {

/// Runs the event loop until `done()` holds. The real-time limit only guards against a hang
/// (a failing test), it is never a wait the test relies on.
bool runUntil(const std::function<bool()>& done, int guardMs = 10000);

/// Runs the event loop until the task ends and returns its result or rethrows its failure.
/// (QCoro's own waitFor never returns when the task throws.)
template<typename T>
T await(Task<T>&& task, int guardMs = 10000)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [](Task<T> t, bool* d, std::exception_ptr* e, decltype(result)* r) -> Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                r->emplace(true);
            } else {
                r->emplace(co_await std::move(t));
            }
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &done, &error, &result);
    if (!runUntil([&] { return done; }, guardMs))
        throw std::runtime_error("task did not finish");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

/// A temporary directory removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace pelican::test
