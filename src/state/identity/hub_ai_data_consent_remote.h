#pragma once

#include "net/beacon/beacon_hub_transport.h"
#include "state/identity/ai_data_consent_remote.h"

#include <memory>

namespace pelican {

/// The account's AI consent over the Beacon hub's plugin "crm" ("ai_consent.get", ".grant",
/// ".revoke"). Borrows a transport on first use, keeps it between calls and drops it after a
/// transport failure (forcing a refresh of the hub client after an auth rejection). Answers
/// must echo the plugin, the op and the request id. UI thread only; the caller issues one call
/// at a time.
class HubAiDataConsentRemote final : public AiDataConsentRemote {
public:
    static constexpr qint64 kAcquireWindowMicros = 5LL * 1000 * 1000;
    static constexpr qint64 kAcquirePollMs = 100;
    static constexpr qint64 kRequestTimeoutMs = 15000;

    explicit HubAiDataConsentRemote(BeaconHubAcquire acquire);
    ~HubAiDataConsentRemote() override;

    /// Always asks for this build's disclosure version; a transient failure is read once more.
    Task<AiDataConsentSnapshot> aiConsentGet(QString disclosureVersion) override;
    Task<AiDataConsentSnapshot> aiConsentGrant(std::optional<qint64> expectedRevision) override;
    Task<AiDataConsentSnapshot> aiConsentRevoke(std::optional<qint64> expectedRevision) override;
    /// Later calls fail with `StateError` "Consent transport closed".
    void close() override;

    /// "consent-<now µs>-<32 random bits in hex>".
    static QString mintRequestId();

    struct Inner;

private:
    std::shared_ptr<Inner> m_inner;
};

} // namespace pelican
