/*
 * Shows a menu as a sheet or dialog of grouped rows and returns the chosen item to the awaiting
 * caller. The sheet numbers its rows in display order; a click closes the surrounding modal route
 * with that number, while the cancel button dismisses the route without one. The coroutine at the
 * end turns the number back into an item of the menu it kept, so both sides must count the items
 * in the same order.
 */
#include "ui/workbench/sdui_menu_sheet.h"

#include "state/workbench/sdui_menu_groups.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/workbench_tokens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// One item row: the label, and for an item that is on a check mark and a soft ground.
class SduiMenuRow final : public QAbstractButton {
public:
    // Keeps the address of the palette, not a copy, so the palette must outlive the row. The last
    // row of a card is told so because it draws no divider.
    SduiMenuRow(const SduiMenuItem& item, const SduiPalette& palette, bool last, QWidget* parent)
        : QAbstractButton(parent)
        , m_on(item.on)
        , m_last(last)
        , m_palette(&palette)
    {
        setText(item.label);
        setAccessibleName(item.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(int(workbenchTokens().rowHeight));
        // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse check
        // in the paint event depends on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        if (m_on)
            p.fillRect(r, m_palette->primarySoft);
        // A faint black, 10 of 255, laid over the ground already there, so an item that is on
        // still shows its soft colour under the pointer.
        if (underMouse() || focusRingShown(this))
            p.fillRect(r, QColor(0, 0, 0, 10));
        p.setPen(m_on ? m_palette->primaryDeep : m_palette->ink);
        p.setFont(theme().font(workbenchTokens().bodySize, m_on ? 600 : 400));
        // The 44 kept free on the right holds the check mark, which starts 36 from the edge and is
        // 20 wide, so text and mark stay 8 apart.
        p.drawText(r.adjusted(16, 0, -44, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (m_on)
            paintSduiGlyph(p, QRectF(r.right() - 36, r.center().y() - 10, 20, 20), m_palette->primaryDeep, u"check"_s);
        if (!m_last) {
            p.setPen(QPen(m_palette->line, 1));
            p.drawLine(QPointF(16, r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!clickOnEnterKey(event))
            QAbstractButton::keyPressEvent(event);
    }

private:
    bool clickOnEnterKey(QKeyEvent* event);

    bool m_on;
    bool m_last;
    const SduiPalette* m_palette;
};

// Clicks on Return or the keypad's Enter and reports whether it took the key; other keys, Space
// among them, go on to the base class.
bool SduiMenuRow::clickOnEnterKey(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    click();
    return true;
}

class SduiMenuCard final : public QWidget {
public:
    SduiMenuCard(const SduiPalette& palette, QWidget* parent)
        : QWidget(parent)
        , m_palette(&palette)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override { sduiPaintRoundedGround(this, m_palette->paper, workbenchTokens().menuCardRadius); }

private:
    const SduiPalette* m_palette;
};

} // namespace

SduiMenuSheet::SduiMenuSheet(const SduiMenu& menu, bool desktop, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"sdui-menu-sheet"_s);
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, desktop ? 16 : 10, 16, 16);
    column->setSpacing(8);
    // The desktop form has no handle, so null is an expected answer here and the larger top margin
    // stands in for it.
    if (QWidget* grabber = sduiChoiceGrabber(palette.ink.lighter(), desktop, this))
        column->addWidget(grabber);
    auto* head = new QHBoxLayout;
    head->addWidget(sduiLabel(sduiMenuTitle(menu), palette.ink, t.menuTitleSize, 700, this), 1);
    auto* cancel = new SduiSheetButton(u"取消"_s, SduiSheetButton::textLook(palette.subtle), this);
    cancel->setObjectName(u"sdui-menu-cancel"_s);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // The route is looked up at the click, not in the constructor, because the sheet is built
        // before it is placed in one. Outside a route the button does nothing.
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    head->addWidget(cancel);
    column->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* groupsBox = new QWidget;
    auto* groups = new QVBoxLayout(groupsBox);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(int(t.groupGap));
    // Runs on across the groups and does not restart with each card: with groups of 2 and 3 items,
    // the second card's rows are 2, 3 and 4.
    int index = 0;
    for (const auto& group : sduiMenuGroups(menu)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        if (!group.section.isEmpty())
            block->addWidget(sduiLabel(group.section, palette.muted, t.smallSize, 400, groupsBox));
        auto* card = new SduiMenuCard(palette, groupsBox);
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (std::size_t i = 0; i < group.items.size(); ++i) {
            auto* row = new SduiMenuRow(group.items[i], palette, i + 1 == group.items.size(), card);
            row->setObjectName(u"sdui-menu-item-"_s + QString::number(index));
            // The index is captured by value, so each row keeps its own number while the counter
            // moves on.
            connect(row, &QAbstractButton::clicked, this, [this, index] {
                if (auto* route = ModalRoute::of(this))
                    route->close(QVariant(index));
            });
            rows->addWidget(row);
            ++index;
        }
        block->addWidget(card);
        groups->addLayout(block);
    }
    // Takes up spare height so that a short menu keeps its cards at the top instead of spreading
    // them.
    groups->addStretch(1);
    sduiSetScrollContent(scroll, groupsBox);
    column->addWidget(scroll, 1);
}

// The width comes from the tokens whatever the labels need; the height follows the content but is
// at least 200, so a content height of 150 yields 200.
QSize SduiMenuSheet::sizeHint() const
{
    const QSize inner = QWidget::sizeHint();
    return QSize(int(workbenchTokens().menuWidth), std::max(inner.height(), 200));
}

void SduiMenuSheet::paintEvent(QPaintEvent*)
{
    sduiPaintRoundedGround(this, sduiPaletteOf(this).bg, workbenchTokens().sheetRadius);
}

// The menu is taken by value so that it lives in the coroutine while the sheet is open and can
// still be indexed after the wait.
Task<std::optional<SduiMenuItem>> showSduiMenuSheet(QWidget* context, SduiMenu menu, bool desktop)
{
    const auto& t = workbenchTokens();
    SduiChoiceLayerOptions options;
    // The sheet paints its own rounded ground, so the layer's must not show behind its corners.
    options.background = QColor(Qt::transparent);
    options.barrier = t.sheetBarrier;
    options.desktopWidth = t.menuWidth;
    auto* sheet = new SduiMenuSheet(menu, desktop);
    const auto answer = co_await showSduiChoiceLayer(context, sheet, desktop, options);
    if (!answer)
        co_return std::nullopt;
    const int index = answer->toInt();
    // A number outside the menu counts as no choice, the same as a dismissal; with 3 items only 0
    // to 2 pass.
    if (index < 0 || std::size_t(index) >= menu.items.size())
        co_return std::nullopt;
    co_return menu.items[std::size_t(index)];
}

} // namespace pelican
