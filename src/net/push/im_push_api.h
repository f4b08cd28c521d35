#pragma once

#include "core/task.h"
#include "protocol/push/push_installation.h"

namespace pelican {

/// Revokes a push installation with the signed-in identity.
class PushInstallationRevoker {
public:
    virtual ~PushInstallationRevoker();
    /// True when the server revoked the installation.
    virtual Task<bool> revokePushInstallation(QString appInstanceId) = 0;
};

/// Revokes an installation by its revoke lease; needs no signed-in identity.
class PushInstallationLeaseRevoker {
public:
    virtual ~PushInstallationLeaseRevoker();
    virtual Task<bool> revokePushInstallationWithLease(QString appInstanceId, QString revokeLease) = 0;
};

/// The push installation operations of a server.
class ImPushApi : public PushInstallationRevoker {
public:
    virtual Task<PushInstallationResult> upsertPushInstallation(PushInstallationUpsert upsert) = 0;
};

} // namespace pelican
