#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"
#include "protocol/identity/ai_data_consent_snapshot.h"
#include "state/identity/ai_data_consent_remote.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The AI data-sharing consent of one principal: the device's own record
/// ("privacy/ai_data_consent.json", read only), the cached account record with a pending grant
/// or revocation ("privacy/ai_data_consent_account.json") and the account itself through an
/// `AiDataConsentRemote`. Account work runs one call at a time; at most one refresh is in
/// flight. Every step after a wait checks that the identity is still current, so a former
/// principal's work never lands in the new one's state. UI thread only.
class AiDataConsentStore {
public:
    static constexpr qint64 kRefreshFloorMicros = 5LL * 60 * 1000 * 1000;
    /// Larger cache or consent files are ignored.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;

    /// `baseDirectory` holds "principal_cache" (the application documents directory in the app).
    AiDataConsentStore(PrincipalCacheNamespace principal, QString baseDirectory,
        std::function<bool()> isCurrent, std::shared_ptr<AiDataConsentRemote> remote);
    ~AiDataConsentStore();
    AiDataConsentStore(const AiDataConsentStore&) = delete;
    AiDataConsentStore& operator=(const AiDataConsentStore&) = delete;

    const PrincipalCacheNamespace& principal() const;

    /// The consent in force. Waits for the account only when nothing grants locally; throws
    /// `StateError` "AI consent identity changed" once the identity moved or the store is gone.
    Task<std::optional<AiDataConsentRecord>> load();
    /// Reads the account unless a read is running or started less than 5 minutes ago. Never
    /// fails; a failure is logged.
    Task<> refreshInBackground();
    /// Stops the device at once, then asks the account to revoke at `expectedRevision` (else
    /// the known revision): true when the account confirmed. Never fails.
    Task<bool> revoke(std::optional<qint64> expectedRevision = std::nullopt);
    /// Final; closes the remote.
    void dispose();

    std::optional<AiDataConsentRecord> effectiveRecord() const;
    bool isRevoking() const;
    bool hasPendingRevocation() const;
    /// The revision of the known account snapshot.
    std::optional<qint64> accountRevision() const;

    QString localConsentPath() const;
    QString accountCachePath() const;

    /// What the running work shares with the store (internal).
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace pelican
