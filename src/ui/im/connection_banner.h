/*
 * Declares a widget that shows or hides itself as the controller it makes from a connected flag
 * and a delay tells it to.
 */
#pragma once

#include "state/shell/connection_banner_controller.h"

#include <QWidget>

namespace pelican {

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
    // Set once in the constructor, so controller() is never null.
    ConnectionBannerController* m_controller;
};

} // namespace pelican
