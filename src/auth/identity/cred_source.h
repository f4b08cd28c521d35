#pragma once

#include <QString>

namespace pelican {

/// Where the credentials of the current session live.
enum class CredSource {
    /// Restored from, or saved to, secure storage.
    Store,
    /// Only in memory for this run.
    Memory,
};

/// "CredSource.store", "CredSource.memory".
QString toString(CredSource source);

} // namespace pelican
