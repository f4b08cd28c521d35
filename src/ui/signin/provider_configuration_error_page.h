#pragma once

#include <QWidget>

namespace pelican {

/// "应用配置错误": the full screen of a build whose provider configuration cannot be used.
/// Nothing on it can be operated.
class ProviderConfigurationErrorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxColumnWidth = 420;
    explicit ProviderConfigurationErrorPage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelican
