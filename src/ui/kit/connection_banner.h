#pragma once

#include "core/change_notifier.h"
#include "core/clock.h"
#include "ui/kit/observable_bool.h"

#include <QPointer>
#include <QWidget>

namespace pelican {

/// Whether the "disconnected" banner shows: only after `delay` without connection, hidden at
/// the first connected value. Listens to `connected` from construction until dispose.
class ConnectionBannerController : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int kDefaultDelayMs = 5000;

    explicit ConnectionBannerController(ObservableBool* connected, int delayMs = kDefaultDelayMs,
        QObject* parent = nullptr);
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

/// The full-width strip "连接已断开，重连中…（列表可能不是最新）"; takes no space while hidden.
class ConnectionBanner : public QWidget {
    Q_OBJECT
public:
    static const QString& text();

    explicit ConnectionBanner(ObservableBool* connected,
        int delayMs = ConnectionBannerController::kDefaultDelayMs, QWidget* parent = nullptr);
    ~ConnectionBanner() override;

    ConnectionBannerController* controller() const { return m_controller; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionBannerController* m_controller;
};

} // namespace pelican
