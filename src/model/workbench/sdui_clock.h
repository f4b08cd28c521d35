#pragma once

#include <QDateTime>

namespace pelican {

/// The clock of the workbench's relative times and date defaults: the ambient kernel clock, so
/// tests run on a fixed now.
class SduiClock {
public:
    SduiClock() = delete;
    /// The current local date and time.
    static QDateTime now();
};

} // namespace pelican
