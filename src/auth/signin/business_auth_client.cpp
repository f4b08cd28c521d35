/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "auth/signin/business_auth_client.h"

namespace pelican {

BusinessAuthClient::~BusinessAuthClient() = default;

} // namespace pelican
