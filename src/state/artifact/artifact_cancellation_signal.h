#pragma once

#include <functional>
#include <memory>

namespace pelican {

/// A one-shot signal. Copies share one state; `cancel` fires it once and runs the hook that the
/// running attempt set (which breaks its connection at once).
class ArtifactCancellationSignal {
public:
    ArtifactCancellationSignal();

    void cancel();
    bool isCancelled() const;
    /// Runs `hook` on `cancel`, or at once when the signal has fired already.
    void setOnCancel(std::function<void()> hook);
    void clearOnCancel();

private:
    struct State {
        bool cancelled = false;
        std::function<void()> hook;
    };
    std::shared_ptr<State> m_state;
};

} // namespace pelican
