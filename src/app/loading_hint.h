#pragma once

#include <QWidget>

namespace pelican {

/// The loading screen: "加载中…" centred in small grey type on the page background. It is drawn
/// from the text's outline in the theme's Han face (Noto Sans CJK SC, 12 px), not set in type: the
/// first frame shows it while the font configuration is still being read, and needs no font.
class LoadingHint : public QWidget {
    Q_OBJECT
public:
    explicit LoadingHint(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelican
