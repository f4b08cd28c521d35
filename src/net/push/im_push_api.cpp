/*
 * Defines both revoker interfaces' virtual destructors, so deletion through them destroys the
 * derived object.
 */
#include "net/push/im_push_api.h"

namespace pelican {

PushInstallationRevoker::~PushInstallationRevoker() = default;
PushInstallationLeaseRevoker::~PushInstallationLeaseRevoker() = default;

} // namespace pelican
