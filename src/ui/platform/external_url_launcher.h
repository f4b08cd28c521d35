#pragma once

#include "core/task.h"

#include <QUrl>

#include <functional>

namespace pelican {

/// Opens an address in the application the system picks: whether it was handed over. May throw.
using ExternalUrlLauncher = std::function<Task<bool>(QUrl)>;

/// The system launcher (`QDesktopServices`).
ExternalUrlLauncher systemUrlLauncher();

} // namespace pelican
