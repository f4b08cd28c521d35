#pragma once

#include "ui/im/sticker_panel_actions.h"

#include <QWidget>

#include <map>

class QLabel;
class QPushButton;
class QScrollArea;

namespace pelican {

class StickerGrid;

/// The favourite stickers: a sync status line, the add cell and one cell per favourite, or the
/// add cell and a hint when there are none. Follows the library.
class FavoriteStickerGrid : public QWidget {
    Q_OBJECT
public:
    FavoriteStickerGrid(StickerPanelActions actions, int columns, bool floating, QWidget* parent = nullptr);

    /// The status line as shown; empty when hidden.
    QString statusText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void fitScroll();
    QWidget* favoriteCell(const StickerFavorite& favorite);
    StickerFavorite current(const StickerFavorite& favorite) const;

    StickerPanelActions m_actions;
    bool m_floating;
    QLabel* m_status = nullptr;
    QPushButton* m_retry = nullptr;
    QWidget* m_statusRow = nullptr;
    QScrollArea* m_scroll = nullptr;
    StickerGrid* m_grid = nullptr;
    QLabel* m_empty = nullptr;
    std::map<QString, QWidget*> m_cells;
};

} // namespace pelican
