/*
 * Supplies the serial source that reports no serial, without waiting.
 */
#include "auth/signin/phone_serial_source.h"

namespace pelican {

PhoneSerialSource::~PhoneSerialSource() = default;

Task<std::optional<QString>> NoPhoneSerialSource::detect() { co_return std::nullopt; }

} // namespace pelican
