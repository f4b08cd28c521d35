#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace pelican {

/// A one-shot cancellation that its holders listen to. Copies share it; a default-made signal
/// is never cancelled by anyone else. UI thread only.
class ScribeCancelSignal {
public:
    ScribeCancelSignal();

    /// Marks it cancelled and runs the listeners once; later calls do nothing.
    void cancel();
    bool isCancelled() const;
    /// Runs `listener` on cancellation (at once when already cancelled); answers an id for
    /// `unlisten`.
    quint64 listen(std::function<void()> listener);
    void unlisten(quint64 id);

private:
    struct State {
        bool cancelled = false;
        quint64 nextId = 1;
        std::map<quint64, std::function<void()>> listeners;
    };
    std::shared_ptr<State> m_state;
};

} // namespace pelican
