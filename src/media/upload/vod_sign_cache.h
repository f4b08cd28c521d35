#pragma once

#include "core/completer.h"
#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// A signature handed to one upload; `fromCache`: served without a fetch.
struct VodSignLease {
    QString signature;
    bool fromCache = false;
    /// "VodSignLease(fromCache=true)": never the signature.
    QString toString() const;
};

/// The longest time a signature is kept, in seconds.
inline constexpr qint64 vodSignCacheTtlSeconds = 14400;

/// The process-wide cache of the upload signature: one signature serves every upload until five
/// minutes before it expires, and at most one fetch runs at a time. UI thread only; never
/// persisted.
class VodSignCache {
public:
    /// Fetches a signature under the asking upload's own token and budget.
    using Fetch = std::function<Task<QString>()>;
    /// Throws the asking upload's own failure ("vod_upload_cancelled",
    /// "vod_flow_deadline_exceeded") once it may not go on; returns otherwise.
    using Liveness = std::function<void()>;

    /// `wallSeconds`: epoch seconds with a millisecond fraction; default the ambient clock.
    explicit VodSignCache(std::function<double()> wallSeconds = {});
    ~VodSignCache();
    VodSignCache(const VodSignCache&) = delete;
    VodSignCache& operator=(const VodSignCache&) = delete;

    /// The cached signature while it is fresh; otherwise joins the fetch in flight or starts one
    /// with `fetch`. When a joined fetch fails because its own upload was cancelled or ran out of
    /// time, a caller that is still live (`ensureLive`) joins or starts a fetch of its own instead
    /// of taking that failure. Any other failure reaches every waiter.
    Task<VodSignLease> get(Fetch fetch, Liveness ensureLive = {});
    /// Forgets the cached signature; a running fetch goes on.
    void invalidate();

    /// Until when the cached signature is served (epoch seconds); none when nothing is cached.
    std::optional<double> cachedUntil() const;
    bool isFetching() const;

private:
    struct State;
    struct Flight;
    static Task<> runFetch(std::shared_ptr<State> state, std::shared_ptr<Flight> flight,
        Completer<QString> done, Fetch fetch);

    std::shared_ptr<State> m_state;
};

/// The one cache of the process, made on first use.
VodSignCache& defaultVodSignCache();

} // namespace pelican
