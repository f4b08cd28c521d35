#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pelican {

/// The cancel handle a caller hands to one upload (or to all uploads of a runtime) and shares
/// with every step of it. Live until the first `cancel()`; a cancelled token stays cancelled.
/// UI thread only.
class ImUploadCancelToken {
public:
    using Listener = std::function<void()>;
    /// Unregisters its listener; calling it again, or after `cancel()`, does nothing.
    using Remover = std::function<void()>;

    ImUploadCancelToken() = default;
    ImUploadCancelToken(const ImUploadCancelToken&) = delete;
    ImUploadCancelToken& operator=(const ImUploadCancelToken&) = delete;

    bool isCancelled() const { return m_cancelled; }
    /// Marks the token cancelled and runs each listener once, in registration order. A listener
    /// that throws is skipped over; the rest still run and nothing reaches the caller.
    void cancel();
    /// Registers `listener`. On a cancelled token it runs at once, before this returns.
    Remover addListener(Listener listener);

private:
    struct Entry {
        std::uint64_t id;
        Listener listener;
    };
    bool m_cancelled = false;
    std::uint64_t m_nextId = 1;
    std::vector<Entry> m_entries;
    /// Outlived by nobody: removers that run after the token is gone do nothing.
    std::shared_ptr<ImUploadCancelToken*> m_self = std::make_shared<ImUploadCancelToken*>(this);
};

/// Unregisters a listener however the step it guards ends.
struct ImUploadCancelRegistration {
    ImUploadCancelToken::Remover remove;

    ImUploadCancelRegistration() = default;
    ImUploadCancelRegistration(const ImUploadCancelRegistration&) = delete;
    ImUploadCancelRegistration& operator=(const ImUploadCancelRegistration&) = delete;
    ~ImUploadCancelRegistration()
    {
        if (remove)
            remove();
    }
};

} // namespace pelican
