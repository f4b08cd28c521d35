/*
 * Defines the virtual destructor that runs when a store is deleted through its base.
 */
#include "core/secure_store.h"

namespace pelican {

SecureStore::~SecureStore() = default;

} // namespace pelican
