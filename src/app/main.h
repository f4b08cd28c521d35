#pragma once

#include <QApplication>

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

/// The runner's application object: an exception that escapes an event handler is logged as
/// "crash" "uncaught" and the event counts as unhandled, instead of ending the process.
class Q_DECL_EXPORT GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/// Starts the application inside the guarded zone. Returns at once; the root app shows once
/// the media runtime and the update wiring are ready, while the runner runs the event loop.
Q_DECL_EXPORT void runApp(const AppHost& host);

} // namespace pelican
