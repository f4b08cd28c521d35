#pragma once

namespace pelican {

struct AppHost;

/// Process start: opens the daily log files in the background and shows the root window.
void startEntry(const AppHost& host);

} // namespace pelican
