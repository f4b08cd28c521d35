#pragma once

#include "log/log.h"

#include <QString>

namespace pelican::test {

/// True when a line of the process log not yet handed to a store contains `fragment`.
inline bool logHasLine(const QString& fragment)
{
    for (const auto& line : Log::pendingLines()) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

} // namespace pelican::test
