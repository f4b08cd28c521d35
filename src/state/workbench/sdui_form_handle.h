#pragma once

#include "core/json.h"

namespace pelican {

/// A form mounted on a workbench page, as the host sees it. The form node implements it and
/// registers itself with the page's `SduiHost` under its form id while mounted.
class SduiFormHandle {
public:
    virtual ~SduiFormHandle();

    /// Checks every field, shows the messages and tells whether all passed.
    virtual bool validate() = 0;
    /// The current values by field name in schema order, without absent or empty-text values
    /// (an object): what a submit sends.
    virtual Json values() const = 0;
};

} // namespace pelican
