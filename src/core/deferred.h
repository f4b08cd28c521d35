#pragma once

#include <functional>

namespace pelican {

/// Runs `fn` from the event loop once the current event has been handled (at once when there
/// is no application object).
void runDeferred(std::function<void()> fn);

} // namespace pelican
