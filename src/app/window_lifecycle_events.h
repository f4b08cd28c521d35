#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pelican {

class HomeLifecycle;

/// Feeds the home page's lifecycle handlers from Qt: the application state (active, inactive,
/// hidden, suspended), the window's minimised state as hidden, quitting as detached, and the
/// window's focus, blur, minimise and restore.
class WindowLifecycleEvents : public QObject {
    Q_OBJECT
public:
    WindowLifecycleEvents(QWidget* window, HomeLifecycle& lifecycle, QObject* parent = nullptr);
    ~WindowLifecycleEvents() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onApplicationState(Qt::ApplicationState state);

    QPointer<QWidget> m_window;
    HomeLifecycle& m_lifecycle;
    bool m_minimized = false;
};

} // namespace pelican
