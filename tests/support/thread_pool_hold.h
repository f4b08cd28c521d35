#pragma once

#include <memory>

namespace pelican::test {

/// Occupies every thread of the app's worker pool until `release` (or the end of the scope),
/// so work handed to a worker visibly waits: a call that returns while its work is held did not
/// do that work on the calling thread.
class ThreadPoolHold {
public:
    /// Returns once every pool thread is held.
    ThreadPoolHold();
    ~ThreadPoolHold();
    ThreadPoolHold(const ThreadPoolHold&) = delete;
    ThreadPoolHold& operator=(const ThreadPoolHold&) = delete;

    void release();

    struct Gate;

private:
    // Shared with the held threads, which may still be waking when the hold goes.
    std::shared_ptr<Gate> m_gate;
    bool m_released = false;
};

} // namespace pelican::test
