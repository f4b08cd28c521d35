#pragma once

#include "ui/im/sticker_panel_actions.h"

#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;

namespace pelican {

class StickerGrid;

/// The super stickers: the category row ("热门", "最近", "表情", "手势", "符号") and the grid of
/// the chosen category. Starts at "热门" each time it is made; follows the library.
class BuiltinStickerGrid : public QWidget {
    Q_OBJECT
public:
    BuiltinStickerGrid(StickerPanelActions actions, int columns, bool floating, QWidget* parent = nullptr);

    /// None for the recent list.
    std::optional<BuiltinStickerCategory> category() const { return m_category; }
    void selectCategory(std::optional<BuiltinStickerCategory> category);
    /// The ids shown, in order.
    std::vector<QString> shownIds() const;

private:
    void rebuild();

    StickerPanelActions m_actions;
    int m_columns;
    bool m_floating;
    std::optional<BuiltinStickerCategory> m_category = BuiltinStickerCategory::Popular;
    std::vector<const BuiltinSticker*> m_shown;
    QWidget* m_tabs = nullptr;
    QScrollArea* m_scroll = nullptr;
    StickerGrid* m_grid = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace pelican
