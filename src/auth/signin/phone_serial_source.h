#pragma once

#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

/// Finds the serial number of a registered company work phone.
class PhoneSerialSource {
public:
    virtual ~PhoneSerialSource();
    /// The device serial, or none when the device has none that can be read.
    virtual Task<std::optional<QString>> detect() = 0;
};

/// The desktop's source: a desktop is never a work phone, so it answers none at once.
class NoPhoneSerialSource final : public PhoneSerialSource {
public:
    Task<std::optional<QString>> detect() override;
};

} // namespace pelican
