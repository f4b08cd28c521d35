#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "state/shell/observable_bool.h"

#include <QPointer>

namespace pelican {

/// Whether the "disconnected" banner shows: only after `delay` without connection, hidden at
/// the first connected value. Listens to `connected` from construction until dispose.
class ConnectionBannerController : public ControllerBase {
    Q_OBJECT
public:
    static constexpr int kDefaultDelayMs = 5000;

    explicit ConnectionBannerController(
        ObservableBool* connected, int delayMs = kDefaultDelayMs, QObject* parent = nullptr);
    ~ConnectionBannerController() override;

    bool isBannerVisible() const { return m_bannerVisible; }
    bool isWaiting() const { return m_timer.isActive(); }
    void dispose() override;

private:
    void evaluate();

    QPointer<ObservableBool> m_connected;
    int m_delayMs;
    Timer m_timer;
    bool m_bannerVisible = false;
};

} // namespace pelican
