#pragma once

#include "ui/im/sticker_panel_actions.h"

#include <QWidget>

#include <functional>

namespace pelican {

/// The strip below the emoji panel: emoji, favourite stickers, super stickers. The current tab's
/// button is drawn raised; a tap reports the button's tab.
class StickerTabStrip : public QWidget {
    Q_OBJECT
public:
    StickerTabStrip(StickerPanelTab tab, std::function<void(StickerPanelTab)> onTab, bool floating,
        QWidget* parent = nullptr);

    void setTab(StickerPanelTab tab);
    StickerPanelTab tab() const { return m_tab; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StickerPanelTab m_tab;
    bool m_floating;
};

} // namespace pelican
