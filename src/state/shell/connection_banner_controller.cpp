/*
 * Turns a connection flag into a delayed banner. `evaluate()` runs at construction and on each
 * change: a connection cancels the timer and hides the banner, its loss starts the timer, which
 * checks again before showing.
 */
#include "state/shell/connection_banner_controller.h"

namespace pelican {

ConnectionBannerController::ConnectionBannerController(
    ObservableBool* connected, int delayMs, QObject* parent)
    : ControllerBase(parent)
    , m_connected(connected)
    , m_delayMs(delayMs)
{
    if (connected)
        connect(connected, &ChangeNotifier::changed, this, &ConnectionBannerController::evaluate);
    evaluate();
}

ConnectionBannerController::~ConnectionBannerController() = default;

void ConnectionBannerController::evaluate()
{
    if (isDisposed())
        return;
    // A null or destroyed source counts as disconnected.
    const bool connected = m_connected && m_connected->value();
    if (connected) {
        m_timer.cancel();
        if (m_bannerVisible) {
            m_bannerVisible = false;
            notifyChanged();
        }
        return;
    }
    // Repeated signals do not extend the wait: with 5000 ms, another one at 3000 ms still leaves
    // the banner due at 5000.
    if (m_timer.isActive() || m_bannerVisible)
        return;
    m_timer.start(m_delayMs, [this] {
        m_timer.cancel();
        if (isDisposed() || (m_connected && m_connected->value()))
            return;
        m_bannerVisible = true;
        notifyChanged();
    });
}

void ConnectionBannerController::dispose()
{
    if (isDisposed())
        return;
    if (m_connected)
        disconnect(m_connected, nullptr, this, nullptr);
    m_timer.cancel();
    ControllerBase::dispose();
}

} // namespace pelican
