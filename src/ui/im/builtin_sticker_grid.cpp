/*
 * Shows the built-in stickers of one category or the recent ones, with a row of tabs above a
 * scrolling grid or an empty label. A tab click goes through selectCategory to rebuild, and a
 * change in the library calls rebuild directly. That method reads m_category, collects the
 * stickers and makes a new grid only when the list differs from m_shown. A click on a cell hands
 * its sticker to the onSelect action. Both m_shown and the cell callbacks hold bare sticker
 * pointers, so the sticker entries must outlive this widget.
 */
#include "ui/im/builtin_sticker_grid.h"

#include "state/sticker/sticker_library.h"
#include "ui/im/sticker_cell.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

namespace {

/// One category tab: heavier, darker text and a short bar under it while selected.
class StickerCategoryTab final : public QAbstractButton {
public:
    StickerCategoryTab(QString label, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        const auto& t = theme().sticker;
        // The width is measured at weight 600, the selected weight, so the tab neither clips nor
        // moves its neighbours when its text turns heavier.
        const QFontMetrics metrics(theme().font(t.textSize + 1, 600));
        setFixedSize(metrics.horizontalAdvance(label) + int(t.categoryGap), int(t.categoryRowHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& t = theme().sticker;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(theme().font(t.textSize + 1, isChecked() ? 600 : 400));
        p.setPen(isChecked() ? t.categoryTextSelected : t.categoryText);
        p.drawText(rect(), Qt::AlignCenter, text());
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.categoryTextSelected);
            // The bar is centred, and its lower edge sits 4 pixels above the bottom of the tab.
            const QRectF bar(QPointF(width() / 2.0 - t.categoryBar.width() / 2, height() - t.categoryBar.height() - 4),
                t.categoryBar);
            p.drawRoundedRect(bar, 1, 1);
        }
    }
};

} // namespace

// Makes the tab row, the scroll area and the empty label first, because rebuild() at the end uses
// them all.
BuiltinStickerGrid::BuiltinStickerGrid(StickerPanelActions actions, int columns, bool floating, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_columns(columns)
    , m_floating(floating)
{
    const auto& t = theme().sticker;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_tabs = new QWidget(this);
    m_tabs->setFixedHeight(int(t.categoryRowHeight));
    auto* row = new QHBoxLayout(m_tabs);
    row->setContentsMargins(int(floating ? t.categoryInsetFloating : t.categoryInset), 0, 0, 0);
    row->setSpacing(0);
    const auto addTab = [&](std::optional<BuiltinStickerCategory> category, const QString& label, const QString& key) {
        auto* tab = new StickerCategoryTab(label, m_tabs);
        tab->setObjectName(key);
        // The category is kept as a number, with -1 for the recent list, which has no category.
        // rebuild() compares against this property, so both places must use the same mapping.
        tab->setProperty("stickerCategory", category ? int(*category) : -1);
        connect(tab, &QAbstractButton::clicked, this, [this, category] { selectCategory(category); });
        row->addWidget(tab);
    };
    addTab(BuiltinStickerCategory::Popular, builtinStickerCategoryLabel(BuiltinStickerCategory::Popular),
        superStickerCategoryTabKey(BuiltinStickerCategory::Popular));
    addTab(std::nullopt, QStringLiteral("最近"), QStringLiteral("super-sticker-tab-recent"));
    for (auto category : { BuiltinStickerCategory::Faces, BuiltinStickerCategory::Gestures, BuiltinStickerCategory::Symbols })
        addTab(category, builtinStickerCategoryLabel(category), superStickerCategoryTabKey(category));
    row->addStretch(1);
    column->addWidget(m_tabs);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);

    m_empty = new QLabel(QStringLiteral("还没有用过的超级表情"), this);
    m_empty->setObjectName(QStringLiteral("super-sticker-recent-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(theme().font(t.textSize));
    column->addWidget(m_empty, 1);

    // The library may be absent; the category tabs still work then, and the recent list is empty.
    if (m_actions.library)
        connect(m_actions.library.data(), &ChangeNotifier::changed, this, &BuiltinStickerGrid::rebuild);
    rebuild();
}

void BuiltinStickerGrid::selectCategory(std::optional<BuiltinStickerCategory> category)
{
    if (m_category == category)
        return;
    m_category = category;
    rebuild();
}

std::vector<QString> BuiltinStickerGrid::shownIds() const
{
    std::vector<QString> ids;
    for (const auto* sticker : m_shown)
        ids.push_back(sticker->id);
    return ids;
}

// Brings the tabs and the grid in line with m_category and the library.
void BuiltinStickerGrid::rebuild()
{
    const int selected = m_category ? int(*m_category) : -1;
    for (auto* tab : m_tabs->findChildren<StickerCategoryTab*>())
        tab->setChecked(tab->property("stickerCategory").toInt() == selected);

    std::vector<const BuiltinSticker*> stickers;
    if (m_category) {
        stickers = builtinStickersIn(*m_category);
    } else if (m_actions.library) {
        // Ids that match no built-in sticker are left out, and the order of the recent list is
        // kept.
        for (const auto& id : m_actions.library->builtinRecents())
            if (const auto* sticker = builtinStickerById(id))
                stickers.push_back(sticker);
    }
    // The same pointers in the same order mean the cells can stay, and with them the scroll
    // position. Testing m_grid lets the first run through: an empty first list would equal the
    // empty m_shown and no grid would be made.
    if (stickers == m_shown && m_grid)
        return;
    m_shown = stickers;

    m_grid = new StickerGrid(m_columns);
    std::vector<QWidget*> cells;
    for (const auto* sticker : stickers) {
        auto* cell = new StickerCell(QStringLiteral("超级表情 ") + sticker->name, [this, sticker] {
            if (m_actions.onSelect)
                m_actions.onSelect(BuiltinStickerSelection { sticker });
        });
        cell->setObjectName(builtinStickerCellKey(sticker->id));
        cell->setImage(stickerAssetPixmap(sticker->assetPath()));
        if (m_floating)
            cell->setDelayedToolTip(sticker->name, theme().sticker.cellToolTipMs, int(theme().sticker.cellToolTipBelow));
        cells.push_back(cell);
    }
    m_grid->setCells(cells);
    m_scroll->setWidget(m_grid); // the previous grid and its cells go with it
    const bool empty = stickers.empty();
    // Just one of the two is visible, so it gets the whole space below the tabs.
    m_scroll->setVisible(!empty);
    m_empty->setVisible(empty);
}

} // namespace pelican
