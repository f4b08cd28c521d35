#pragma once

#include "core/task.h"

#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace pelican::test {

/// Runs the event loop until `done()` holds. The real-time limit only guards against a hang
/// (a failing test), it is never a wait the test relies on.
bool runUntil(const std::function<bool()>& done, int guardMs = 10000);

namespace detail {
template <typename T> struct AwaitState {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};
} // namespace detail

/// Runs the event loop until the task ends and returns its result or rethrows its failure.
/// (QCoro's own waitFor never returns when the task throws.) When the guard fires first, the
/// task keeps running on its own: it owns the place its outcome goes to.
template <typename T> T await(Task<T>&& task, int guardMs = 10000)
{
    const auto state = std::make_shared<detail::AwaitState<T>>();
    auto runner = [](Task<T> t, std::shared_ptr<detail::AwaitState<T>> s) -> Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->result.emplace(true);
            } else {
                s->result.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    if (!runUntil([&] { return state->done; }, guardMs))
        throw std::runtime_error("task did not finish");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

/// A temporary directory removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    /// Writes `bytes` to `name` inside the directory and answers its path.
    QString writeFile(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

} // namespace pelican::test
