#pragma once

#include "core/task.h"

#include <functional>

namespace pelican {

/// Keeps a return from an activity the app started itself (a file picker, a share sheet) from
/// counting as a real return from the background. One process-wide instance; UI thread only.
class ExternalActivityResumeGuard {
public:
    ExternalActivityResumeGuard() = default;
    ExternalActivityResumeGuard(const ExternalActivityResumeGuard&) = delete;
    ExternalActivityResumeGuard& operator=(const ExternalActivityResumeGuard&) = delete;

    /// The app-wide guard, made on first use.
    static ExternalActivityResumeGuard& shared();

    /// Runs `action` as an external activity and answers its result; its failure passes on.
    template<typename T>
    Task<T> run(std::function<Task<T>()> action)
    {
        begin();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await action();
                end();
            } else {
                T result = co_await action();
                end();
                co_return result;
            }
        } catch (...) {
            end();
            throw;
        }
    }

    /// The app went to the background: remembered only while an activity runs.
    void noteBackgrounded();
    /// True once after a background during an activity (and forgets it); false otherwise.
    bool consumeResumeSuppression();

    int activeCount() const { return m_activeCount; }

private:
    void begin() { ++m_activeCount; }
    void end();

    int m_activeCount = 0;
    bool m_backgroundedDuringActivity = false;
    bool m_suppressNextResume = false;
};

} // namespace pelican
