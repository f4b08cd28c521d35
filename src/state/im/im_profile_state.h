#pragma once

#include "core/clock.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_member.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImProfileApi;

/// Whose own profile is held; compared as a whole.
struct ImProfileIdentityKey {
    /// Without a trailing "/".
    QString imBaseUrl;
    quint64 identityEpoch = 0;
    /// The principal of the person's cache namespace.
    QString cachePrincipal;
    /// The IM principal of the IM runtime plan.
    QString imPrincipal;

    friend bool operator==(const ImProfileIdentityKey&, const ImProfileIdentityKey&) = default;
};

/// The signed-in person's own avatar URL and signature from the IM server. A load retries a
/// retriable failure up to three times (after 1, 3 and 10 s, or the server's longer
/// retry-after); any later bind, refresh or local change cancels it, so a slow answer never
/// overwrites a newer value. Does not notify: `refresh` takes the caller's change action.
/// UI thread.
class ImProfileState {
public:
    using IsCurrent = std::function<bool()>;
    using OnChanged = std::function<void()>;
    using OnError = std::function<void(std::exception_ptr error)>;

    static constexpr int kMaxRetries = 3;

    ImProfileState();
    ~ImProfileState();
    ImProfileState(const ImProfileState&) = delete;
    ImProfileState& operator=(const ImProfileState&) = delete;

    const std::optional<ImProfileIdentityKey>& identityKey() const { return m_identityKey; }
    const std::optional<QString>& avatarUrl() const { return m_avatarUrl; }
    const std::optional<QString>& signature() const { return m_signature; }
    bool hasPendingRetry() const { return m_retryTimer.isActive(); }

    /// Cancels a running load; the values survive only when `key` equals the bound key.
    void bind(std::optional<ImProfileIdentityKey> key);
    /// Loads the bound identity's profile; completes after the first attempt, retries run on
    /// their timers. `onError` hears each failure that happened while the load was current.
    Task<> refresh(std::shared_ptr<ImProfileApi> client, IsCurrent isCurrent, OnChanged onChanged,
        OnError onError);
    /// Both cancel a running load, so its answer cannot overwrite the local change.
    void setSignature(std::optional<QString> signature);
    void setAvatarUrl(std::optional<QString> avatarUrl);

    /// The wait before retry `attempt` + 1 (attempt 0, 1, 2): the back-off or the server's
    /// longer retry-after.
    static qint64 retryDelayMs(int attempt, std::optional<qint64> retryAfterSeconds);

private:
    struct Load {
        std::shared_ptr<ImProfileApi> client;
        IsCurrent isCurrent;
        OnChanged onChanged;
        OnError onError;
        QString imPrincipal;
        quint64 generation = 0;
    };

    void cancelLoad();
    bool isLoadCurrent(const Load& load) const;
    Task<> attempt(Load load, int n);

    std::optional<ImProfileIdentityKey> m_identityKey;
    std::optional<QString> m_avatarUrl;
    std::optional<QString> m_signature;
    LifeGuard m_life;
    Timer m_retryTimer;
};

/// Fetches the profile; applies it and gives true only when `isCurrent` still holds and the
/// answer is for `expectedPrincipal`. IM failures pass through.
Task<bool> loadImProfileSnapshotIfCurrent(std::shared_ptr<ImProfileApi> client,
    QString expectedPrincipal, std::function<bool()> isCurrent,
    std::function<void(const ImProfile&)> apply);

/// Stores the signature; gives the stored one (trimmed, none when blank). Throws `StateError`
/// "stale profile signature response" when `isCurrent` no longer holds after the answer.
Task<std::optional<QString>> setImProfileSignatureIfCurrent(
    std::shared_ptr<ImProfileApi> client, std::function<bool()> isCurrent, QString signature);

} // namespace pelican
