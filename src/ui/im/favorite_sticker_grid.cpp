/*
 * Shows the favourite stickers as a grid of cells that follows a sticker library. The constructor
 * and each change signal of the library run rebuild(), which reuses the cells cached in m_cells,
 * makes the missing ones and then settles the empty hint, the height of the scroll area and the
 * sync status row. The picture of a favourite that is not builtin arrives later through a
 * coroutine. Taps go to the callbacks in m_actions, if set, with the favourite looked up afresh.
 */
#include "ui/im/favorite_sticker_grid.h"

#include "core/spawn.h"
#include "state/sticker/sticker_library.h"
#include "ui/im/sticker_cell.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

namespace {

// The arguments are taken by value because the coroutine's frame outlives the call that made it.
// The library is used only before the wait and must not be null on entry.
Task<> stickerLoadFavoriteImage(QPointer<StickerLibrary> library, StickerFavorite favorite, QPointer<StickerCell> cell)
{
    auto lookup = library->pathOf(favorite);
    const auto path = co_await std::move(lookup);
    // The cell may have been destroyed during the lookup, so the QPointer is tested after the
    // wait. Without a path the cell stays as it was.
    if (!cell || !path)
        co_return;
    QPixmap image;
    image.load(*path);
    cell->setImage(image);
}

} // namespace

FavoriteStickerGrid::FavoriteStickerGrid(StickerPanelActions actions, int columns, bool floating, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_floating(floating)
{
    const auto& t = theme().sticker;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_statusRow = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(int(t.gridPad), 4, int(t.gridPad), 0);
    m_status = new QLabel(m_statusRow);
    m_status->setObjectName(QStringLiteral("sticker-sync-status"));
    m_status->setFont(theme().font(t.textSize));
    m_status->setWordWrap(true);
    m_retry = new QPushButton(QStringLiteral("重试"), m_statusRow);
    m_retry->setObjectName(QStringLiteral("sticker-sync-retry"));
    m_retry->setFlat(true);
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_actions.library)
            m_actions.library->refresh();
    });
    statusLayout->addWidget(m_status, 1);
    statusLayout->addWidget(m_retry);
    column->addWidget(m_statusRow);

    // Made without a parent: setWidget() below gives the grid to the scroll area, which owns it
    // from then on.
    m_grid = new StickerGrid(columns);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_grid);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);

    m_empty = new QLabel(floating ? QStringLiteral("悬停或右键聊天里的图片、表情，点「收藏表情」即可收藏到这里")
                                  : QStringLiteral("长按聊天里的图片或表情，选择「收藏表情」即可收藏到这里"),
        this);
    m_empty->setObjectName(QStringLiteral("sticker-favorites-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setFont(theme().font(t.textSize));
    column->addWidget(m_empty, 1);

    if (m_actions.library)
        connect(m_actions.library.data(), &ChangeNotifier::changed, this, &FavoriteStickerGrid::rebuild);
    rebuild();
}

void FavoriteStickerGrid::fitScroll()
{
    // isHidden() tells whether the hint itself was hidden. isVisible() would also be false while
    // the parent is not on screen yet and would pick the wrong branch.
    if (m_empty->isHidden()) {
        // Undoes an earlier setFixedHeight(), which pins both the minimum and the maximum.
        m_scroll->setMinimumHeight(0);
        m_scroll->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    // Without favourites the add cell takes only its own row.
    const int width = this->width() > 0 ? this->width() : m_grid->sizeHint().width();
    // The height follows from the width, which is why resizeEvent() runs this again.
    m_scroll->setFixedHeight(m_grid->heightForWidth(width));
}

void FavoriteStickerGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitScroll();
}

QString FavoriteStickerGrid::statusText() const
{
    return m_statusRow->isHidden() ? QString() : m_status->text();
}

StickerFavorite FavoriteStickerGrid::current(const StickerFavorite& favorite) const
{
    // A sync may have given the favourite its document since the cell was made.
    if (m_actions.library)
        if (auto now = m_actions.library->favoriteById(favorite.id))
            return *now;
    // Without a library, or once the favourite has left it, the copy held by the cell is used.
    return favorite;
}

// Returns the cached cell for a known id, so a library change does not load its picture again. The
// callbacks hold the favourite as it was when the cell was made and therefore pass it through
// current().
QWidget* FavoriteStickerGrid::favoriteCell(const StickerFavorite& favorite)
{
    if (auto it = m_cells.find(favorite.id); it != m_cells.end())
        return it->second;
    auto* cell = new StickerCell(
        QStringLiteral("收藏的表情"),
        [this, favorite] {
            if (m_actions.onSelect)
                m_actions.onSelect(FavoriteStickerSelection { current(favorite) });
        },
        [this, favorite] {
            if (m_actions.onRemove)
                m_actions.onRemove(current(favorite));
        });
    cell->setObjectName(favoriteStickerCellKey(favorite.id));
    if (const auto* builtin = favorite.builtin())
        cell->setImage(stickerAssetPixmap(builtin->assetPath()));
    else if (m_actions.library)
        spawn(stickerLoadFavoriteImage(m_actions.library, favorite, QPointer<StickerCell>(cell)));
    m_cells.emplace(favorite.id, cell);
    return cell;
}

void FavoriteStickerGrid::rebuild()
{
    auto* library = m_actions.library.data();
    std::vector<QWidget*> cells;
    auto* add = m_cells.count(QString()) ? m_cells[QString()] : nullptr;
    if (!add) {
        auto* cell = new StickerCell(QStringLiteral("从相册添加表情"), [this] {
            if (m_actions.onAdd)
                m_actions.onAdd();
        });
        cell->setObjectName(QStringLiteral("sticker-add-favorite"));
        cell->showAddGlyph();
        add = cell;
        m_cells.emplace(QString(), add);
    }
    cells.push_back(add);
    // Collects the cells still in use. favoriteCell() searches m_cells, so the map may only be
    // replaced after the loop. Ids that are no longer favourites drop out with it.
    std::map<QString, QWidget*> kept { { QString(), add } };
    if (library) {
        for (const auto& favorite : library->favorites()) {
            auto* cell = favoriteCell(favorite);
            cells.push_back(cell);
            kept.emplace(favorite.id, cell);
        }
    }
    m_cells = std::move(kept);
    m_grid->setCells(cells);

    // The add cell is pushed in every case, so a single cell means there are no favourites.
    const bool empty = cells.size() == 1;
    m_empty->setVisible(empty);
    m_scroll->setVerticalScrollBarPolicy(empty ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    auto* column = static_cast<QVBoxLayout*>(layout());
    // With stretch 0 the hint gets the spare height. Its visibility has to be set before
    // fitScroll(), which reads it.
    column->setStretchFactor(m_scroll, empty ? 0 : 1);
    fitScroll();

    QString status;
    bool retry = false;
    if (library) {
        // One line serves three states, and a message wins over pending changes, which win over a
        // running sync. With no message and 3 pending changes it reads "正在同步 3 张收藏…". Only a
        // message brings up the retry button.
        if (const auto& message = library->syncMessage()) {
            status = *message;
            retry = true;
        } else if (library->pendingChangeCount() > 0) {
            status = QStringLiteral("正在同步 ") + QString::number(library->pendingChangeCount())
                + QStringLiteral(" 张收藏…");
        } else if (library->isSyncing()) {
            status = QStringLiteral("正在同步收藏…");
        }
    }
    m_status->setText(status);
    m_retry->setVisible(retry);
    m_statusRow->setVisible(!status.isEmpty());
}

} // namespace pelican
