#pragma once

#include "net/push/im_push_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The push installation operations over the IM request core. On a lease-only core only
/// `revokePushInstallationWithLease` is meant to be called.
class ImPushClient final : public ImPushApi, public PushInstallationLeaseRevoker {
public:
    explicit ImPushClient(std::shared_ptr<ImClient> core);

    Task<PushInstallationResult> upsertPushInstallation(PushInstallationUpsert upsert) override;
    /// True when the answer's "revoked" is exactly true.
    Task<bool> revokePushInstallation(QString appInstanceId) override;
    /// Without a token and without the request core's retry and log lines: the lease is the
    /// credential. True when the answer's "revoked" is exactly true.
    Task<bool> revokePushInstallationWithLease(QString appInstanceId, QString revokeLease) override;

    /// For sign-out: a revoker bound to the cached IM token when it outlives 6 s (none when
    /// there is no such token; no exchange is made), or one over this client's core when it
    /// has no token cache.
    std::shared_ptr<PushInstallationRevoker> capturePushRevoker();

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
