#pragma once

#include <QtGlobal>

class QWidget;

namespace pelican {

class ChannelHost;

/// What the runner hands to the application when it starts it.
struct AppHost {
    /// Native ends of the method channels; must outlive the application.
    ChannelHost* channels = nullptr;
    /// The top-level window the runner made; the root app fills it.
    QWidget* window = nullptr;
};

/// Starts the application inside the guarded zone. Returns once the root window shows;
/// the runner then runs the event loop.
Q_DECL_EXPORT void runApp(const AppHost& host);

} // namespace pelican
