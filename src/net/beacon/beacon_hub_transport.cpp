/*
 * Gives the abstract transport's virtual destructor its single out-of-line definition.
 */
#include "net/beacon/beacon_hub_transport.h"

namespace pelican {

BeaconHubTransport::~BeaconHubTransport() = default;

} // namespace pelican
