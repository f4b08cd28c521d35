/*
 * Translates Qt's application and window signals into calls on one lifecycle object, which is held
 * by reference and must outlive this one. The constructor reports the present state, since the
 * event filter sees only what happens later. After that, application state changes arrive by
 * signal and window changes through the filter, with the last minimised state remembered to detect
 * real transitions.
 */
#include "window_lifecycle_events.h"

#include "assembly/home_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace pelican {

WindowLifecycleEvents::WindowLifecycleEvents(QWidget* window, HomeLifecycle& lifecycle, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_lifecycle(lifecycle)
{
    if (m_window) {
        m_window->installEventFilter(this);
        m_minimized = m_window->isMinimized();
        m_lifecycle.onWindowState(m_window->isVisible() && !m_minimized, m_window->isActiveWindow());
    } else {
        // Without a window there is nothing to filter, so only the application's signals are
        // forwarded from here on.
        m_lifecycle.onWindowUnknown();
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
            &WindowLifecycleEvents::onApplicationState);
        connect(app, &QCoreApplication::aboutToQuit, this,
            [this] { m_lifecycle.onLifecycleState(AppLifecycleState::Detached); });
    }
}

WindowLifecycleEvents::~WindowLifecycleEvents()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowLifecycleEvents::onApplicationState(Qt::ApplicationState state)
{
    m_lifecycle.onLifecycleState(appLifecycleStateOf(state));
}

bool WindowLifecycleEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        m_lifecycle.onWindowFocus();
        break;
    case QEvent::WindowDeactivate:
        m_lifecycle.onWindowBlur();
        break;
    case QEvent::WindowStateChange: {
        const bool minimized = m_window->isMinimized();
        // This event also comes for changes such as maximising, so it is compared with the
        // remembered state: normal to maximised reports nothing, normal to minimised reports once.
        if (minimized && !m_minimized) {
            // A minimised desktop window is the app in the background.
            m_lifecycle.onWindowMinimize();
            m_lifecycle.onLifecycleState(AppLifecycleState::Hidden);
        } else if (!minimized && m_minimized) {
            // The window's state is reported before the app counts as resumed, just as the
            // minimise comes before hidden.
            m_lifecycle.onWindowState(m_window->isVisible(), m_window->isActiveWindow());
            m_lifecycle.onLifecycleState(AppLifecycleState::Resumed);
        }
        m_minimized = minimized;
        break;
    }
    case QEvent::Hide:
        m_lifecycle.onWindowMinimize();
        break;
    case QEvent::Show:
        m_lifecycle.onWindowState(true, m_window->isActiveWindow());
        break;
    default:
        break;
    }
    // Returning false lets the window handle the event as usual; this filter only watches.
    return false;
}

} // namespace pelican
